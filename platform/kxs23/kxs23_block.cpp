/*
** kxs23_block.cpp - the SQL statements of a KX/SQL block checked against the
** database. The block is read only as far as it takes to find them: its
** declarations (variables, cursors with their parameters, records anchored
** to a table or a cursor, nested procedures and functions), its compound
** statements (IF, CASE, the loops, nested blocks, exception handlers) and,
** inside them, the SQL statements: SELECT INTO, INSERT, UPDATE, DELETE and
** the queries of cursors, of OPEN ... FOR and of cursor FOR loops. Each is
** prepared with the block's own variables in scope written as
** placeholders; what the reader does not understand it passes over to the
** next ';' without a report, since no database here compiles KX/SQL.
*/
#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kxs23_internal.h"
#include "logon_area.h"

namespace {

/* ---------------------------------------------------------------- tokens */

enum class Tk { Word, Quoted, Number, String, Host, Op };

struct Tok {
  Tk kind = Tk::Op;
  size_t at = 0;   /* offset in the text */
  size_t len = 0;  /* bytes in the text (a host's indicator included) */
  std::string key; /* Word: upper case; Quoted: the name inside the quotes;
                    ** Host: the host name; others: the text */
};

bool word_start(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool word_char(char c) {
  return word_start(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '$' || c == '#';
}

size_t word_end(const std::string &t, size_t i) {
  while (i < t.size() && word_char(t[i])) i++;
  return i;
}

size_t skip_blanks(const std::string &t, size_t i) {
  while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) i++;
  return i;
}

/* A host reference at i (':' and a name), with the indicator joined to it
** (":h:i" or ":h INDICATOR :i"); returns its end. */
size_t host_end(const std::string &t, size_t i, std::string *name) {
  size_t e = word_end(t, i + 1);
  *name = t.substr(i + 1, e - i - 1);
  if (e + 1 < t.size() && t[e] == ':' && word_start(t[e + 1])) return word_end(t, e + 1);
  size_t k = skip_blanks(t, e);
  size_t w = word_end(t, k);
  if (k > e && w - k == 9) {
    std::string word = t.substr(k, 9);
    for (char &c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    size_t m = skip_blanks(t, w);
    if (word == "INDICATOR" && m + 1 < t.size() && t[m] == ':' && word_start(t[m + 1]))
      return word_end(t, m + 1);
  }
  return e;
}

/* The end of a number at i: digits, a fraction, an exponent (never the
** ".." of a range). */
size_t number_end(const std::string &t, size_t i) {
  auto digits = [&](size_t k) {
    while (k < t.size() && std::isdigit(static_cast<unsigned char>(t[k]))) k++;
    return k;
  };
  i = digits(i);
  if (i + 1 < t.size() && t[i] == '.' && std::isdigit(static_cast<unsigned char>(t[i + 1])))
    i = digits(i + 1);
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    size_t k = i + 1;
    if (k < t.size() && (t[k] == '+' || t[k] == '-')) k++;
    if (k < t.size() && std::isdigit(static_cast<unsigned char>(t[k]))) i = digits(k);
  }
  return i;
}

/* The end of a literal or quoted name opened by quote at i. */
size_t quoted_end(const std::string &t, size_t i) {
  char q = t[i];
  for (size_t j = i + 1; j < t.size(); j++) {
    if (t[j] != q) continue;
    if (q == '\'' && j + 1 < t.size() && t[j + 1] == q) {
      j++;
      continue;
    }
    return j + 1;
  }
  return t.size();
}

std::vector<Tok> tokenize(const std::string &t) {
  static const char *const kPairs[] = {":=", "..", "||", "<=", ">=", "<>",
                                       "!=", "^=", "=>", "**", "<<", ">>"};
  std::vector<Tok> out;
  size_t i = 0;
  while (i < t.size()) {
    char c = t[i];
    char next = i + 1 < t.size() ? t[i + 1] : '\0';
    if (std::isspace(static_cast<unsigned char>(c))) {
      i++;
      continue;
    }
    if (c == '-' && next == '-') {
      size_t nl = t.find('\n', i);
      i = nl == std::string::npos ? t.size() : nl + 1;
      continue;
    }
    if (c == '/' && next == '*') {
      size_t e = t.find("*/", i + 2);
      i = e == std::string::npos ? t.size() : e + 2;
      continue;
    }
    Tok k;
    k.at = i;
    size_t e;
    if (c == '\'' || c == '"') {
      e = quoted_end(t, i);
      k.kind = c == '"' ? Tk::Quoted : Tk::String;
      k.key = c == '"' ? t.substr(i + 1, e > i + 2 ? e - i - 2 : 0) : t.substr(i, e - i);
    } else if (c == ':' && word_start(next)) {
      e = host_end(t, i, &k.key);
      k.kind = Tk::Host;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      e = number_end(t, i);
      k.kind = Tk::Number;
      k.key = t.substr(i, e - i);
    } else if (word_start(c)) {
      e = word_end(t, i);
      k.kind = Tk::Word;
      k.key = t.substr(i, e - i);
      for (char &ch : k.key) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    } else {
      e = i + 1;
      for (const char *pair : kPairs)
        if (c == pair[0] && next == pair[1]) e = i + 2;
      k.kind = Tk::Op;
      k.key = t.substr(i, e - i);
    }
    k.len = e - i;
    out.push_back(k);
    i = e;
  }
  return out;
}

/* ------------------------------------------------------------- the reader */

/* A name the block declares. */
struct Var {
  enum Kind { Scalar, Record, Cursor, Unknown, Name, TypeName };
  std::string key;
  Kind kind = Unknown;
  bool fields_known = false;
  std::vector<std::string> fields; /* a record's fields, upper case */
  int columns = -1;                /* a cursor's select-list length, -1 when not known */
  std::string query;               /* the query a cursor or a record reads, as sent */
};

/* How the block uses one host variable. */
struct HostUse {
  std::string name;
  bool read = false;
  bool written = false;
};

/* The kinds of SQL statement the reader checks. */
enum class Sql { Query, Dml };

bool scalar_type(const std::string &w) {
  static const char *const kScalars[] = {
      "NUMBER",        "INTEGER",  "INT",       "SMALLINT",  "DECIMAL",        "DEC",
      "NUMERIC",       "FLOAT",    "REAL",      "DOUBLE",    "BINARY_INTEGER", "PLS_INTEGER",
      "NATURAL",       "NATURALN", "POSITIVE",  "POSITIVEN", "SIGNTYPE",       "BINARY_FLOAT",
      "BINARY_DOUBLE", "CHAR",     "CHARACTER", "VARCHAR",   "VARCHAR2",       "NCHAR",
      "NVARCHAR2",     "STRING",   "LONG",      "RAW",       "DATE",           "TIMESTAMP",
      "BOOLEAN",       "ROWID",    "UROWID",    "CLOB",      "BLOB",           "NCLOB",
      "INTERVAL"};
  for (const char *s : kScalars)
    if (w == s) return true;
  return false;
}

/* Words that stand before a '(' without calling anything: the block
** language's and SQL's own words, and the calls that are SQL syntax rather
** than functions of a database's list (CAST, COALESCE, ...). */
bool no_call(const std::string &w) {
  static const char *const kWords[] = {
      "AND",     "OR",     "NOT",   "IN",       "EXISTS",   "IS",     "LIKE",     "BETWEEN",
      "WHEN",    "THEN",   "ELSE",  "ELSIF",    "IF",       "WHILE",  "CASE",     "RETURN",
      "ANY",     "ALL",    "SOME",  "PRIOR",    "VALUES",   "INTO",   "USING",    "LOOP",
      "REVERSE", "SELECT", "WITH",  "CAST",     "COALESCE", "NULLIF", "GREATEST", "LEAST",
      "EXTRACT", "TRIM",   "TREAT", "MULTISET", "END",      "OUT",    "NOCOPY"};
  for (const char *k : kWords)
    if (w == k) return true;
  return false;
}

/* Calls of the block language itself, and the calls the client layer
** provides on every database (rewritten where a database lacks them):
** never looked up. */
bool language_call(const std::string &w) {
  static const char *const kCalls[] = {"RAISE_APPLICATION_ERROR",
                                       "SQLERRM",
                                       "SQLCODE",
                                       "NVL",
                                       "DECODE",
                                       "TO_DATE",
                                       "TO_NUMBER",
                                       "TO_CHAR",
                                       "REPLACE"};
  for (const char *k : kCalls)
    if (w == k) return true;
  return false;
}

class BlockCheck {
 public:
  BlockCheck(KxsContext *kc, ZulHda *area, const std::string &text)
      : kc_(kc), area_(area), text_(text), toks_(tokenize(text)) {}

  KxsResult run() {
    for (const Tok &t : toks_)
      if (t.kind == Tk::Host) host(t.key);
    if (kc_->cb->block_begin) kc_->cb->block_begin(kc_, kc_->host);
    while (i_ < toks_.size()) {
      size_t before = i_;
      if (word(i_, "DECLARE") || word(i_, "BEGIN")) block();
      else skip_statement();
      if (i_ == before) i_++;
    }
    if (kc_->cb->block_end) kc_->cb->block_end(kc_, kc_->host);
    kxs_match_binds(kc_, static_cast<int>(hosts_.size()));
    if (kc_->cb->set_bind_mode)
      for (size_t p = 0; p < hosts_.size(); p++) {
        const HostUse &h = hosts_[p];
        int direction = h.written && !h.read ? 1 : h.read && !h.written ? 2 : 3;
        kc_->cb->set_bind_mode(kc_, kc_->host, static_cast<int>(p) + 1, direction);
      }
    return refused_ ? KxsResult::Refused : KxsResult::Ok;
  }

 private:
  KxsContext *kc_;
  ZulHda *area_;
  const std::string &text_;
  std::vector<Tok> toks_;
  size_t i_ = 0;
  std::vector<std::vector<Var>> scopes_;
  std::vector<HostUse> hosts_;
  bool refused_ = false;
  std::map<std::string, bool> routines_; /* names looked up: whether each exists */

  /* ------------------------------------------------------ token tests */

  bool word(size_t k, const char *w) const {
    return k < toks_.size() && toks_[k].kind == Tk::Word && toks_[k].key == w;
  }
  bool op(size_t k, const char *o) const {
    return k < toks_.size() && toks_[k].kind == Tk::Op && toks_[k].key == o;
  }
  bool name(size_t k) const {
    return k < toks_.size() && (toks_[k].kind == Tk::Word || toks_[k].kind == Tk::Quoted);
  }
  int column(size_t k) const {
    return static_cast<int>(k < toks_.size() ? toks_[k].at : text_.size()) + 1;
  }
  std::string spelling(size_t k) const { return text_.substr(toks_[k].at, toks_[k].len); }

  /* The first ';' at the top level from k on, or the end. */
  size_t statement_end(size_t k) const {
    int depth = 0;
    for (; k < toks_.size(); k++) {
      if (op(k, "(")) depth++;
      else if (op(k, ")")) depth--;
      else if (op(k, ";") && depth <= 0) return k;
    }
    return toks_.size();
  }

  /* The ')' that closes the '(' at k, or the end. */
  size_t closing(size_t k) const {
    int depth = 0;
    for (; k < toks_.size(); k++) {
      if (op(k, "(")) depth++;
      else if (op(k, ")") && --depth == 0) return k;
    }
    return toks_.size();
  }

  /* The word w at the top level of an expression from k on (a CASE
  ** expression's own words passed over), or the ';' that ends the
  ** statement first, or the end. */
  size_t find_word(size_t k, const char *w) const {
    int depth = 0, cases = 0;
    for (; k < toks_.size(); k++) {
      if (op(k, "(")) depth++;
      else if (op(k, ")")) depth--;
      else if (depth == 0 && op(k, ";")) return k;
      else if (depth == 0 && word(k, "CASE")) cases++;
      else if (depth == 0 && cases > 0 && word(k, "END")) cases--;
      else if (depth == 0 && cases == 0 && word(k, w)) return k;
    }
    return toks_.size();
  }

  /* The first top-level word of words in [k, end), or end. */
  size_t find_any(size_t k, size_t end, std::initializer_list<const char *> words) const {
    int depth = 0;
    for (; k < end; k++) {
      if (op(k, "(")) depth++;
      else if (op(k, ")")) depth--;
      else if (depth == 0)
        for (const char *w : words)
          if (word(k, w)) return k;
    }
    return end;
  }

  void skip_statement() {
    size_t e = statement_end(i_);
    use_hosts(i_, e, true, false);
    i_ = std::min(e + 1, toks_.size());
  }

  /* ---------------------------------------------------------- names */

  Var *find(size_t k) {
    if (!name(k)) return nullptr;
    for (auto s = scopes_.rbegin(); s != scopes_.rend(); ++s)
      for (auto v = s->rbegin(); v != s->rend(); ++v)
        if (v->key == toks_[k].key) return &*v;
    return nullptr;
  }

  void declare(Var v) {
    if (scopes_.empty()) scopes_.emplace_back();
    scopes_.back().push_back(std::move(v));
  }

  HostUse &host(const std::string &n) {
    for (HostUse &h : hosts_)
      if (h.name == n) return h;
    hosts_.push_back({n});
    return hosts_.back();
  }

  void use_hosts(size_t a, size_t b, bool read, bool written) {
    for (size_t k = a; k < b && k < toks_.size(); k++)
      if (toks_[k].kind == Tk::Host) {
        HostUse &h = host(toks_[k].key);
        h.read = h.read || read;
        h.written = h.written || written;
      }
  }

  void report(int number, size_t k, const std::string &text) {
    kxs_report(kc_, number, column(k), text);
    refused_ = true;
  }

  /* ------------------------------------------------ tables and fields */

  static void collect_field(void *data, const KxsItem *item) {
    std::string n(item->name, static_cast<size_t>(item->name_len));
    for (char &c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    static_cast<std::vector<std::string> *>(data)->push_back(n);
  }

  /* The select-list names of query through the database vector; false
  ** (after a report at k of what the database raised) when not read. */
  bool describe_fields(const std::string &query, size_t k, std::vector<std::string> *fields) {
    const KxsDatabaseVector *db = kc_->db;
    if (!db || !db->open || !db->parse || !db->describe_items || !db->close) return false;
    KxsFrameScope frame(kc_);
    int cursor = -1;
    int rc = db->open(kc_, kc_->host, &cursor);
    if (rc == 0 && !frame.raised()) {
      rc = db->parse(kc_, kc_->host, cursor, query.c_str(), static_cast<int>(query.size()));
      if (rc == 0) rc = db->describe_items(kc_, kc_->host, cursor, collect_field, fields);
      if (rc != 0 && !frame.raised()) kxs23_Raise(kc_, rc, kxs_last_error(kc_, area_).c_str());
      db->close(kc_, kc_->host, cursor, 0);
    }
    if (frame.raised()) {
      report(kxs_message_of(frame.raised()), k, frame.text());
      return false;
    }
    return rc == 0;
  }

  /* The columns of the table or view the name parts at parts give (owner
  ** and name, or name); false after a report at the first part when there
  ** is no such table, or when they could not be read. */
  bool table_fields(const std::vector<size_t> &parts, std::vector<std::string> *fields) {
    const KxsDatabaseVector *db = kc_->db;
    if (!db || !db->describe || parts.empty() || parts.size() > 2) return false;
    std::string owner = parts.size() == 2 ? spelling(parts[0]) : "";
    std::string table = spelling(parts.back());
    std::string full = owner.empty() ? table : owner + "." + table;
    int kind = 0, found = 0;
    {
      KxsFrameScope frame(kc_);
      found = db->describe(kc_, kc_->host, owner.c_str(), table.c_str(), &kind);
      if (frame.raised()) {
        report(kxs_message_of(frame.raised()), parts[0], frame.text());
        return false;
      }
    }
    if (!found) {
      report(KXS_MSG_NO_TABLE, parts[0], "table or view " + full + " does not exist");
      return false;
    }
    return describe_fields("SELECT * FROM " + full, parts[0], fields);
  }

  /* A record's fields, read on first use from the query it reads. */
  bool fields_of(Var *v, size_t k) {
    if (!v->fields_known && !v->query.empty())
      v->fields_known = describe_fields(v->query, k, &v->fields);
    return v->fields_known;
  }

  /* The name parts of a dotted name in [a, b): their token indexes, or
  ** none when the tokens are not such a name. */
  std::vector<size_t> name_parts(size_t a, size_t b) const {
    std::vector<size_t> parts;
    for (size_t k = a; k < b; k += 2) {
      if (!name(k) || (k + 1 < b && !op(k + 1, "."))) return {};
      parts.push_back(k);
    }
    return parts;
  }

  /* ------------------------------------------------------------ calls */

  /*
  ** The call by the name at k: unless the block declares the name or it is
  ** the language's own, the database must have a function or procedure of
  ** that name; one it lacks is reported at k, once a name. A name with one
  ** qualifier (schema.fn) is looked up as written, as a statement's call
  ** would find it; a qualifier the block declares (a collection's method,
  ** v.EXTEND(1)), a host variable's, and names of three parts or over a
  ** database link are not looked up.
  */
  void routine_exists(size_t k) {
    const KxsDatabaseVector *db = kc_->db;
    if (!db || !db->describe_routine || !name(k) || op(k + 1, ".") || op(k + 1, "@") ||
        op(k - 1, "%"))
      return;
    bool qualified = op(k - 1, ".");
    if (qualified && (k < 2 || !name(k - 2) || op(k - 3, ".") || op(k - 3, ":") || find(k - 2)))
      return;
    if (!qualified && find(k)) return;
    const std::string &key = toks_[k].key;
    if (!qualified && toks_[k].kind == Tk::Word && (no_call(key) || language_call(key))) return;
    std::string spelt = qualified ? spelling(k - 2) + "." + spelling(k) : spelling(k);
    size_t at = qualified ? k - 2 : k;
    auto known = routines_.find(spelt);
    if (known != routines_.end()) return;
    int kind = 0, found = 0;
    {
      KxsFrameScope frame(kc_);
      found = db->describe_routine(kc_, kc_->host, spelt.c_str(), &kind);
      if (frame.raised()) {
        routines_[spelt] = true;
        report(kxs_message_of(frame.raised()), at, frame.text());
        return;
      }
    }
    routines_[spelt] = found != 0;
    if (!found) report(KXS_MSG_BAD_NAME, at, "function or procedure " + spelt + " does not exist");
  }

  /* The calls in the expressions of [a, b): each name before a '(' that is
  ** no table's (those are the SQL statements', checked as statements). */
  void calls_exist(size_t a, size_t b) {
    for (size_t k = a; k < b && k < toks_.size(); k++)
      if (name(k) && op(k + 1, "(")) routine_exists(k);
  }

  /* --------------------------------------------------- declarations */

  /* What a declaration's type tokens [a, b) make of a variable. */
  Var classify(size_t a, size_t b) {
    Var v;
    if (a >= b) return v;
    size_t pct = a;
    while (pct < b && !op(pct, "%")) pct++;
    if (pct + 1 < b && (word(pct + 1, "ROWTYPE") || word(pct + 1, "TYPE"))) {
      std::vector<size_t> parts = name_parts(a, pct);
      if (parts.empty()) return v;
      if (word(pct + 1, "ROWTYPE")) return rowtype(parts);
      return anchored(parts);
    }
    if (word(a, "REF") || word(a, "SYS_REFCURSOR")) {
      v.kind = Var::Cursor;
      return v;
    }
    Var *named = find(a);
    if (named && named->kind == Var::TypeName) return v;
    if (toks_[a].kind == Tk::Word && scalar_type(toks_[a].key)) v.kind = Var::Scalar;
    return v;
  }

  /* parts%ROWTYPE: a record of a cursor's or a table's columns. */
  Var rowtype(const std::vector<size_t> &parts) {
    Var v;
    v.kind = Var::Record;
    Var *cursor = parts.size() == 1 ? find(parts[0]) : nullptr;
    if (cursor && cursor->kind == Var::Cursor) {
      v.query = cursor->query;
      return v;
    }
    v.fields_known = table_fields(parts, &v.fields);
    return v;
  }

  /* parts%TYPE: a variable's kind, or a column of a table (which must
  ** have it). */
  Var anchored(const std::vector<size_t> &parts) {
    Var v;
    Var *base = find(parts[0]);
    if (parts.size() == 1) {
      if (base && (base->kind == Var::Scalar || base->kind == Var::Record)) v = *base;
      return v;
    }
    v.kind = Var::Scalar;
    if (base && base->kind == Var::Record) return v;
    std::vector<size_t> table(parts.begin(), parts.end() - 1);
    std::vector<std::string> fields;
    const std::string &col = toks_[parts.back()].key;
    if (table_fields(table, &fields) &&
        std::find(fields.begin(), fields.end(), col) == fields.end())
      report(KXS_MSG_BAD_NAME, parts.back(),
             spelling(parts.back()) + " is no column of " + spelling(table.back()));
    return v;
  }

  /* Parameters in ( ... ) at k: each a variable of its own. */
  std::vector<Var> parameters(size_t k) {
    std::vector<Var> params;
    size_t close = closing(k);
    bool at_name = true;
    int depth = 0;
    for (size_t p = k + 1; p < close; p++) {
      if (op(p, "(")) depth++;
      else if (op(p, ")")) depth--;
      else if (depth == 0 && op(p, ",")) at_name = true;
      else if (at_name && name(p)) {
        Var v;
        v.key = toks_[p].key;
        params.push_back(v);
        at_name = false;
      }
    }
    return params;
  }

  void declarations() {
    while (i_ < toks_.size() && !word(i_, "BEGIN") && !word(i_, "END")) {
      size_t before = i_;
      declaration();
      if (i_ == before) i_++;
    }
  }

  void declaration() {
    if (word(i_, "CURSOR")) return cursor_declaration();
    if (word(i_, "PROCEDURE") || word(i_, "FUNCTION")) return subprogram();
    if ((word(i_, "TYPE") || word(i_, "SUBTYPE")) && name(i_ + 1)) {
      Var t;
      t.key = toks_[i_ + 1].key;
      t.kind = Var::TypeName;
      declare(t);
      return skip_statement();
    }
    if (!name(i_) || word(i_, "PRAGMA")) return skip_statement();
    size_t end = statement_end(i_);
    Var v;
    if (word(i_ + 1, "EXCEPTION")) {
      v.kind = Var::Name;
    } else {
      size_t a = word(i_ + 1, "CONSTANT") ? i_ + 2 : i_ + 1;
      size_t b = a;
      while (b < end && !op(b, ":=") && !word(b, "DEFAULT") &&
             !(word(b, "NOT") && word(b + 1, "NULL")))
        b++;
      v = classify(a, b);
      use_hosts(b, end, true, false);
      calls_exist(b, end);
    }
    v.key = toks_[i_].key;
    declare(v);
    i_ = std::min(end + 1, toks_.size());
  }

  /* CURSOR name [(parameters)] [RETURN type] IS query; its query checked
  ** with the parameters in scope. */
  void cursor_declaration() {
    size_t end = statement_end(i_);
    Var c;
    c.kind = Var::Cursor;
    if (name(i_ + 1)) c.key = toks_[i_ + 1].key;
    std::vector<Var> params;
    if (op(i_ + 2, "(")) params = parameters(i_ + 2);
    size_t is = find_any(i_ + 2, end, {"IS"});
    if (is + 1 < end) {
      scopes_.push_back(params);
      c.columns = check_sql(is + 1, end, Sql::Query, &c.query);
      scopes_.pop_back();
    }
    declare(c);
    i_ = std::min(end + 1, toks_.size());
  }

  /* PROCEDURE or FUNCTION name [(parameters)] [RETURN type] IS|AS body,
  ** or a forward declaration ending in ';'. */
  void subprogram() {
    Var s;
    s.kind = Var::Name;
    if (name(i_ + 1)) s.key = toks_[i_ + 1].key;
    declare(s);
    std::vector<Var> params;
    if (op(i_ + 2, "(")) params = parameters(i_ + 2);
    size_t end = statement_end(i_);
    size_t is = find_any(i_ + 2, end, {"IS", "AS"});
    if (is == end) {
      i_ = std::min(end + 1, toks_.size());
      return;
    }
    i_ = is + 1;
    scopes_.push_back(params);
    body();
    scopes_.pop_back();
  }

  /* ----------------------------------------------------- statements */

  /* A block: [DECLARE declarations] BEGIN statements [EXCEPTION handlers]
  ** END [label]; */
  void block() {
    scopes_.emplace_back();
    if (word(i_, "DECLARE")) i_++;
    body();
    scopes_.pop_back();
  }

  void body() {
    declarations();
    if (word(i_, "BEGIN")) {
      i_++;
      statements();
    }
    if (word(i_, "EXCEPTION")) {
      i_++;
      while (word(i_, "WHEN")) {
        size_t then = find_word(i_ + 1, "THEN");
        i_ = std::min(then + 1, toks_.size());
        statements();
      }
    }
    if (word(i_, "END")) {
      i_++;
      if (name(i_)) i_++;
      if (op(i_, ";")) i_++;
    }
  }

  void statements() {
    while (i_ < toks_.size() && !word(i_, "END") && !word(i_, "EXCEPTION") && !word(i_, "ELSE") &&
           !word(i_, "ELSIF") && !word(i_, "WHEN")) {
      size_t before = i_;
      statement();
      if (i_ == before) i_++;
    }
  }

  /* END word [label] ; of a compound statement. */
  void end_of(const char *w) {
    if (!word(i_, "END")) return;
    i_++;
    if (word(i_, w)) i_++;
    if (name(i_)) i_++;
    if (op(i_, ";")) i_++;
  }

  /* An expression from i_ up to the word w (its host variables read); i_
  ** is then at w, or where the statement ended without it. */
  void expression_to(const char *w) {
    size_t at = find_word(i_, w);
    use_hosts(i_, at, true, false);
    calls_exist(i_, at);
    i_ = at;
  }

  /* A condition and the word w after it. */
  void condition_then(const char *w) {
    expression_to(w);
    if (word(i_, w)) i_++;
  }

  void statement() {
    if (i_ >= toks_.size()) return;
    if (op(i_, "<<")) {
      while (i_ < toks_.size() && !op(i_, ">>")) i_++;
      i_ = std::min(i_ + 1, toks_.size());
      return;
    }
    if (toks_[i_].kind == Tk::Host) return assignment();
    if (toks_[i_].kind != Tk::Word) return skip_statement();
    const std::string &w = toks_[i_].key;
    if (w == "DECLARE" || w == "BEGIN") return block();
    if (w == "IF") return if_statement();
    if (w == "CASE") return case_statement();
    if (w == "LOOP") return loop_body();
    if (w == "WHILE") {
      i_++;
      expression_to("LOOP");
      return loop_body();
    }
    if (w == "FOR" || w == "FORALL") return for_loop();
    if (w == "SELECT" || w == "WITH" || w == "INSERT" || w == "UPDATE" || w == "DELETE") {
      size_t end = statement_end(i_);
      check_sql(i_, end, w == "SELECT" || w == "WITH" ? Sql::Query : Sql::Dml, nullptr);
      i_ = std::min(end + 1, toks_.size());
      return;
    }
    if (w == "OPEN") return open_statement();
    if (w == "FETCH") return fetch_statement();
    static const char *const kPlain[] = {"NULL",  "RETURN", "EXIT",     "CONTINUE",  "GOTO",
                                         "RAISE", "COMMIT", "ROLLBACK", "SAVEPOINT", "SET",
                                         "LOCK",  "CLOSE",  "PIPE"};
    if (w == "RETURN" || w == "EXIT" || w == "CONTINUE") calls_exist(i_ + 1, statement_end(i_));
    for (const char *p : kPlain)
      if (w == p) return skip_statement();
    assignment();
  }

  /* target := value, or a call, whose arguments a procedure may read and
  ** write. */
  void assignment() {
    size_t end = statement_end(i_);
    size_t set = i_;
    while (set < end && !op(set, ":=")) set++;
    if (set < end) {
      use_hosts(i_, set, false, true);
      use_hosts(set, end, true, false);
      calls_exist(set + 1, end);
    } else {
      use_hosts(i_, end, true, true);
      /* a call statement: the procedure, with or without arguments */
      if (name(i_) && (op(i_ + 1, ";") || i_ + 1 == end)) routine_exists(i_);
      calls_exist(i_, end);
    }
    i_ = std::min(end + 1, toks_.size());
  }

  void if_statement() {
    i_++;
    condition_then("THEN");
    statements();
    while (word(i_, "ELSIF")) {
      i_++;
      condition_then("THEN");
      statements();
    }
    if (word(i_, "ELSE")) {
      i_++;
      statements();
    }
    end_of("IF");
  }

  void case_statement() {
    i_++;
    if (!word(i_, "WHEN")) expression_to("WHEN");
    while (word(i_, "WHEN")) {
      i_++;
      condition_then("THEN");
      statements();
    }
    if (word(i_, "ELSE")) {
      i_++;
      statements();
    }
    end_of("CASE");
  }

  /* LOOP statements END LOOP [label]; */
  void loop_body() {
    if (!word(i_, "LOOP")) return skip_statement();
    i_++;
    statements();
    end_of("LOOP");
  }

  /* FOR index IN [REVERSE] low .. high LOOP, FOR record IN cursor[(args)]
  ** LOOP, FOR record IN (query) LOOP, and FORALL index IN ... statement:
  ** the index or record is in scope of the body. */
  void for_loop() {
    bool forall = word(i_, "FORALL");
    Var index;
    index.kind = Var::Scalar;
    if (name(i_ + 1)) index.key = toks_[i_ + 1].key;
    if (!word(i_ + 2, "IN")) return skip_statement();
    i_ += 3;
    if (word(i_, "REVERSE")) i_++;
    Var *cursor = find(i_);
    if (!forall && op(i_, "(") && (word(i_ + 1, "SELECT") || word(i_ + 1, "WITH"))) {
      size_t close = closing(i_);
      index.kind = Var::Record;
      index.columns = check_sql(i_ + 1, close, Sql::Query, &index.query);
      i_ = std::min(close + 1, toks_.size());
    } else if (!forall && cursor && cursor->kind == Var::Cursor &&
               (word(i_ + 1, "LOOP") || op(i_ + 1, "("))) {
      index.kind = Var::Record;
      index.query = cursor->query;
      i_++;
      if (op(i_, "(")) {
        size_t close = closing(i_);
        use_hosts(i_, close, true, false);
        i_ = std::min(close + 1, toks_.size());
      }
    } else {
      size_t stop = forall ? find_any(i_, statement_end(i_),
                                      {"INSERT", "UPDATE", "DELETE", "EXECUTE", "MERGE"})
                           : find_word(i_, "LOOP");
      use_hosts(i_, stop, true, false);
      calls_exist(i_, stop);
      i_ = stop;
    }
    scopes_.push_back({index});
    if (forall) statement();
    else loop_body();
    scopes_.pop_back();
  }

  /* OPEN cursor [(args)] [FOR query]; the query is checked, a cursor
  ** variable is read and written. */
  void open_statement() {
    size_t end = statement_end(i_);
    size_t k = i_ + 1;
    use_hosts(k, k + 1, true, true);
    k++;
    if (op(k, "(")) k = closing(k) + 1;
    if (word(k, "FOR") && (word(k + 1, "SELECT") || word(k + 1, "WITH") || op(k + 1, "("))) {
      use_hosts(i_ + 2, k, true, false);
      check_sql(k + 1, end, Sql::Query, nullptr);
    } else {
      use_hosts(i_ + 2, end, true, false);
    }
    i_ = std::min(end + 1, toks_.size());
  }

  /* FETCH cursor [BULK COLLECT] INTO targets [LIMIT n]; against the select
  ** list of a cursor the block declares. */
  void fetch_statement() {
    size_t end = statement_end(i_);
    Var *cursor = find(i_ + 1);
    use_hosts(i_ + 1, i_ + 2, true, true);
    size_t into = find_any(i_ + 2, end, {"INTO"});
    bool bulk = word(i_ + 2, "BULK");
    if (into < end) {
      size_t limit = find_any(into + 1, end, {"LIMIT"});
      int width = into_width(into + 1, limit);
      use_hosts(limit, end, true, false);
      if (!bulk && cursor && cursor->kind == Var::Cursor && cursor->columns >= 0 && width >= 0)
        kc_->into_checks.push_back({column(i_), width, cursor->columns, true});
    }
    i_ = std::min(end + 1, toks_.size());
  }

  /* The width of the INTO targets in [a, b) (a record counts its fields),
  ** -1 when one is not known; the host variables among them are written. */
  int into_width(size_t a, size_t b) {
    use_hosts(a, b, false, true);
    int width = 0;
    size_t s = a;
    for (size_t k = a; k <= b; k++) {
      if (k < b && !op(k, ",")) continue;
      size_t n = k - s;
      Var *v = find(s);
      if (n == 1 && toks_[s].kind == Tk::Host) width++;
      else if (n == 1 && v && v->kind == Var::Scalar) width++;
      else if (n == 1 && v && v->kind == Var::Record && fields_of(v, s))
        width += static_cast<int>(v->fields.size());
      else if (n == 3 && v && v->kind == Var::Record && op(s + 1, ".") && name(s + 2)) width++;
      else return -1;
      s = k + 1;
    }
    return width;
  }

  /* ------------------------------------------------- SQL statements */

  /* Whether the word at k starts a clause that ends a FROM list. */
  bool clause_after_from(size_t k) const {
    static const char *const kClauses[] = {"WHERE", "GROUP",     "ORDER",     "HAVING", "CONNECT",
                                           "START", "UNION",     "INTERSECT", "MINUS",  "EXCEPT",
                                           "FOR",   "RETURNING", "RETURN",    "WINDOW"};
    for (const char *c : kClauses)
      if (word(k, c)) return true;
    return false;
  }

  /* Tokens of [a, b) that stay as written whatever they name: the tables
  ** a statement names, the column list of an INSERT and the targets of an
  ** UPDATE's SET. */
  std::vector<bool> written_as_is(size_t a, size_t b) const {
    std::vector<bool> keep(b - a, false);
    std::vector<bool> in_from{false}; /* per parenthesis depth: inside a FROM list */
    for (size_t k = a; k < b; k++) {
      if (op(k, "(")) in_from.push_back(false);
      else if (op(k, ")") && in_from.size() > 1) in_from.pop_back();
      else if (word(k, "FROM")) in_from.back() = true;
      else if (clause_after_from(k)) in_from.back() = false;
      bool table = word(k - 1, "FROM") || word(k - 1, "JOIN") || word(k - 1, "UPDATE") ||
                   word(k - 1, "INTO") || word(k - 1, "TABLE") ||
                   (op(k - 1, ",") && in_from.back());
      if (table && name(k)) keep[k - a] = true;
    }
    if (word(a, "INSERT") && word(a + 1, "INTO")) {
      size_t k = a + 2;
      while (k < b && !op(k, "(") && !word(k, "VALUES") && !word(k, "SELECT")) k++;
      if (op(k, "(") && !word(k + 1, "SELECT") && !word(k + 1, "WITH"))
        for (size_t e = closing(k); k < e && k < b; k++) keep[k - a] = true;
    }
    if (word(a, "UPDATE")) {
      size_t set = find_any(a, b, {"SET"});
      size_t stop = find_any(set, b, {"WHERE", "RETURNING", "RETURN"});
      bool target = true;
      int depth = 0;
      for (size_t k = set + 1; k < stop; k++) {
        if (op(k, "(")) depth++;
        else if (op(k, ")")) depth--;
        else if (depth == 0 && op(k, "=")) target = false;
        else if (depth == 0 && op(k, ",")) target = true;
        if (target) keep[k - a] = true;
      }
    }
    return keep;
  }

  /* Whether the record name at k stands for a table alias of the statement
  ** in [a, b): it occurs there without a field after it. */
  bool alias(size_t a, size_t b, size_t k) const {
    for (size_t j = a; j < b; j++)
      if (j != k && name(j) && toks_[j].key == toks_[k].key && !op(j + 1, ".") && !op(j - 1, "."))
        return true;
    return false;
  }

  /* The text of [a, b) as it goes to the database, without [cut, cut_end):
  ** host references without their indicators and, with variables set, the
  ** block's variables and record fields as placeholders; what stands
  ** between two tokens stays as it was. */
  std::string sent(size_t a, size_t b, size_t cut, size_t cut_end, bool variables) {
    std::vector<bool> keep = written_as_is(a, b);
    std::map<std::string, int> numbers;
    std::string out;
    size_t last = toks_[a].at; /* the end of the last token written */
    for (size_t k = a; k < b; k++) {
      if (k == cut) {
        k = cut_end - 1;
        out += ' ';
        last = k + 1 < toks_.size() ? toks_[k + 1].at : text_.size();
        continue;
      }
      const Tok &t = toks_[k];
      out += text_.substr(last, t.at - last);
      last = t.at + t.len;
      if (t.kind == Tk::Host) {
        out += ":" + t.key;
        continue;
      }
      Var *v = variables && !keep[k - a] && !op(k - 1, ".") && !op(k + 1, "(") && !word(k - 1, "AS")
                   ? find(k)
                   : nullptr;
      std::string key;
      if (v && v->kind == Var::Record && op(k + 1, ".") && name(k + 2) && !alias(a, b, k)) {
        key = t.key + "." + toks_[k + 2].key;
        k += 2;
        last = toks_[k].at + toks_[k].len;
      } else if (v && (v->kind == Var::Scalar || v->kind == Var::Unknown) && !op(k + 1, ".")) {
        key = t.key;
      }
      if (key.empty()) {
        out += spelling(k);
        continue;
      }
      auto it = numbers.emplace(key, static_cast<int>(numbers.size()) + 1).first;
      out += ":kxsv" + std::to_string(it->second);
    }
    return out;
  }

  /* A record field of [a, b) that the record does not have: reported. */
  bool fields_exist(size_t a, size_t b) {
    for (size_t k = a; k + 2 < b; k++) {
      Var *v = op(k - 1, ".") ? nullptr : find(k);
      if (!v || v->kind != Var::Record || !op(k + 1, ".") || !name(k + 2) || alias(a, b, k) ||
          !fields_of(v, k))
        continue;
      const std::string &f = toks_[k + 2].key;
      if (std::find(v->fields.begin(), v->fields.end(), f) == v->fields.end()) {
        report(KXS_MSG_BAD_NAME, k + 2, spelling(k) + " has no field " + spelling(k + 2));
        return false;
      }
    }
    return true;
  }

  /*
  ** Checks the SQL statement in [a, b): prepared with the block's
  ** variables as placeholders, and when the database refuses that, as
  ** written (a name that is a column of the statement's tables is the
  ** column); a refusal is reported at the statement. A SELECT's INTO list
  ** (or a DML statement's RETURNING INTO) is cut out, and a SELECT INTO is
  ** queued for the second phase. Returns the select list's length, -1
  ** after a report; *as_sent (when given) gets the text that was accepted.
  */
  int check_sql(size_t a, size_t b, Sql kind, std::string *as_sent) {
    if (a >= b) return -1;
    size_t cut = b, cut_end = b, into = b, into_end = b;
    bool bulk = false;
    if (kind == Sql::Query) {
      into = find_any(a, b, {"INTO"});
      if (into < b) {
        into_end = find_any(into, b, {"FROM"});
        bulk = into >= a + 2 && word(into - 2, "BULK");
        cut = bulk ? into - 2 : into;
        cut_end = into_end;
      }
    } else {
      cut = find_any(a, b, {"RETURNING", "RETURN"});
      into = find_any(cut, b, {"INTO"});
    }
    int width = into < b ? into_width(into + 1, into_end) : -1;
    use_hosts(a, into, true, false);
    use_hosts(into_end, b, true, false);
    if (!fields_exist(a, b)) return -1;
    std::string with_vars = sent(a, b, cut, cut_end, true);
    KxsRefusal refusal;
    int columns = 0;
    int rc = kxs_prepare(kc_, area_, with_vars, false, &columns, &refusal);
    std::string accepted = with_vars;
    if (rc != 0) {
      std::string as_written = sent(a, b, cut, cut_end, false);
      KxsRefusal again;
      if (as_written != with_vars &&
          kxs_prepare(kc_, area_, as_written, false, &columns, &again) == 0) {
        rc = 0;
        accepted = as_written;
      }
    }
    if (rc != 0) {
      report(kxs_message_of(rc), a, refusal.text);
      return -1;
    }
    if (kind == Sql::Query && into < b && !bulk && width >= 0)
      kc_->into_checks.push_back({column(a), width, columns, true});
    if (as_sent) *as_sent = accepted;
    return columns;
  }
};

}  // namespace

KxsResult kxs_check_block(KxsContext *kc, ZulHda *area, const std::string &text) {
  BlockCheck check(kc, area, text);
  return check.run();
}
