/*
** zul_sqlite_types.cpp - dates and fixed-length character values on SQLite:
** the conversions a statement's values are given before SQLite stores or
** compares them.
**
** The text is cut into tokens; the tables the statement names are read from
** its FROM, JOIN, UPDATE and INSERT INTO clauses, and a name is a column of
** the kind its table (or the only kind among the statement's tables that
** have it) gives it. Conversions are written around tokens, never into
** strings, quoted names or comments.
*/
#include "zul_sqlite_types.h"

#include <cctype>
#include <cstring>
#include <map>

ZulColumnKind zul_ColumnKindOf(const char* decltype_) {
  if (!decltype_ || !*decltype_) return ZUL_COL_OTHER;
  std::string d;
  for (const char* p = decltype_; *p; p++)
    d += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  if (d.find("DATE") != std::string::npos || d.find("TIME") != std::string::npos)
    return ZUL_COL_DATE;
  bool fixed = d.compare(0, 4, "CHAR") == 0 || d.compare(0, 5, "NCHAR") == 0;
  if (fixed && d.find("VARYING") == std::string::npos) return ZUL_COL_CHAR;
  return ZUL_COL_OTHER;
}

ZulColumnLimits zul_ColumnLimitsOf(const char* decltype_) {
  ZulColumnLimits limits;
  if (!decltype_ || !*decltype_) return limits;
  std::string d;
  for (const char* p = decltype_; *p; p++)
    if (*p != ' ') d += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  if (d.find("DATE") != std::string::npos || d.find("TIME") != std::string::npos) return limits;
  size_t open = d.find('(');
  long n = 0;
  size_t at = open == std::string::npos ? d.size() : open + 1;
  while (at < d.size() && std::isdigit(static_cast<unsigned char>(d[at])) && n < 1000000000)
    n = n * 10 + (d[at++] - '0');
  std::string rest = at < d.size() ? d.substr(at) : std::string();
  if (open != std::string::npos && d.find("CHAR") < open) {
    if (rest == ")" || rest == "CHAR)" || rest == "BYTE)") limits.width = static_cast<int>(n);
    return limits;
  }
  bool decimal = d.compare(0, 6, "NUMBER") == 0 || d.compare(0, 7, "NUMERIC") == 0 ||
                 d.compare(0, 7, "DECIMAL") == 0;
  if (d.find("INT") != std::string::npos && d.find("INTERVAL") == std::string::npos) {
    limits.whole = true;
    limits.exact = true;
    limits.number = true;
    return limits;
  }
  limits.exact = decimal;
  limits.number = decimal || d.find("REAL") != std::string::npos ||
                  d.find("FLOA") != std::string::npos || d.find("DOUB") != std::string::npos;
  if (!decimal || open == std::string::npos || n <= 0 || n > 1000) return limits;
  long scale = 0;
  if (rest.size() > 2 && rest[0] == ',' && rest.back() == ')') {
    /* a negative scale rounds to tens, hundreds, ...; a scale above the
    ** precision keeps zeros after the point: at most 1000 places either way */
    bool negative = rest[1] == '-';
    size_t k = negative ? 2 : 1, first = k;
    const long most = 1000;
    while (k + 1 < rest.size() && std::isdigit(static_cast<unsigned char>(rest[k])) &&
           scale <= most)
      scale = scale * 10 + (rest[k++] - '0');
    if (k == first || k + 1 != rest.size() || scale > most) return limits;
    if (negative) scale = -scale;
  } else if (rest != ")") {
    return limits;
  }
  limits.whole = scale <= 0;
  limits.precision = static_cast<int>(n);
  limits.scale = static_cast<int>(scale);
  return limits;
}

namespace {

struct Tk {
  enum Kind { Word, Quoted, Str, Num, Bind, Op, Space } kind;
  std::string text;
  int depth = 0;
};

bool IdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IdentChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#';
}

std::string Lower(const std::string& s) {
  std::string r = s;
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

/* A name as SQLite compares it: without its quotes, in lower case. */
std::string Folded(const std::string& name) {
  if (name.size() >= 2 && (name[0] == '"' || name[0] == '`' || name[0] == '['))
    return Lower(name.substr(1, name.size() - 2));
  return Lower(name);
}

std::vector<Tk> Tokens(const std::string& s) {
  std::vector<Tk> out;
  int depth = 0;
  size_t i = 0, n = s.size();
  while (i < n) {
    char c = s[i];
    size_t j = i + 1;
    Tk::Kind k = Tk::Op;
    if (c == '\'' || c == '"' || c == '`') {
      while (j < n && !(s[j] == c && !(j + 1 < n && s[j + 1] == c))) j += s[j] == c ? 2 : 1;
      j = j < n ? j + 1 : n;
      k = c == '\'' ? Tk::Str : Tk::Quoted;
    } else if (c == '-' && j < n && s[j] == '-') {
      while (j < n && s[j] != '\n') j++;
      k = Tk::Space;
    } else if (c == '/' && j < n && s[j] == '*') {
      size_t e = s.find("*/", j + 1);
      j = e == std::string::npos ? n : e + 2;
      k = Tk::Space;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      while (j < n && std::isspace(static_cast<unsigned char>(s[j]))) j++;
      k = Tk::Space;
    } else if (IdentStart(c)) {
      while (j < n && IdentChar(s[j])) j++;
      k = Tk::Word;
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '.' && j < n && std::isdigit(static_cast<unsigned char>(s[j])))) {
      while (j < n && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '.')) j++;
      k = Tk::Num;
    } else if ((c == ':' || c == '@' || c == '$') && j < n && IdentChar(s[j])) {
      while (j < n && IdentChar(s[j])) j++;
      k = Tk::Bind;
    } else if (c == '?') {
      while (j < n && std::isdigit(static_cast<unsigned char>(s[j]))) j++;
      k = Tk::Bind;
    } else if ((c == '<' && j < n && (s[j] == '=' || s[j] == '>')) ||
               ((c == '>' || c == '!' || c == '=') && j < n && s[j] == '=') ||
               (c == '|' && j < n && s[j] == '|')) {
      j++;
    }
    if (c == ')') depth--;
    out.push_back({k, s.substr(i, j - i), depth});
    if (c == '(' && k == Tk::Op) depth++;
    i = j;
  }
  return out;
}

/* SQL's reserved words, each between blanks. */
const char kKeywords[] =
    " select from where and or not in is null like between exists case when then else end"
    " as on join inner left right full outer cross natural using group order by having"
    " limit offset union intersect except all distinct insert into values update set"
    " delete returning default collate escape glob regexp match asc desc with recursive"
    " window over partition filter cast true false conflict do nothing replace ignore"
    " abort fail rollback current_date current_time current_timestamp indexed ";

bool Keyword(const Tk& t) {
  return t.kind == Tk::Word &&
         std::strstr(kKeywords, (" " + Lower(t.text) + " ").c_str()) != nullptr;
}

/* Whether a function yields a number (or NULL) whatever its arguments hold:
** counts, sums, lengths, the numeric functions and the decimal arithmetic's
** calls but those that may yield dates (a statement may be typed with its
** operators already written as those calls). ROUND and TRUNC are not among
** them: of a date they give a date. */
bool IsNumberFunction(const std::string& fn) {
  static const char* const kNumberFunctions[] = {
      "count",   "sum",     "avg",     "abs",     "mod",     "length",        "instr",
      "power",   "sqrt",    "sign",    "ceil",    "ceiling", "floor",         "to_number",
      "zul_add", "zul_sub", "zul_mul", "zul_div", "zul_neg", "zul_mul_chain", "zul_literal"};
  for (const char* f : kNumberFunctions)
    if (fn == f) return true;
  return false;
}

class Typer {
 public:
  Typer(const std::string& sql, const ZulSqliteSchema& schema) : schema_(schema), t_(Tokens(sql)) {
    for (size_t i = 0; i < t_.size(); i++)
      if (t_[i].kind != Tk::Space) sig_.push_back(i);
    pre_.resize(t_.size());
    post_.resize(t_.size());
    assignment_.assign(sig_.size(), false);
    replaced_.assign(sig_.size(), std::string());
    numbered_.assign(sig_.size(), false);
    table_token_.assign(sig_.size(), false);
  }

  void Run(ZulTypedSql* out) {
    ReadTables();
    NumberOperands();
    WriteUpdate();
    WriteInsert();
    for (size_t p = 0; p < sig_.size(); p++) {
      if (IsComparison(p) && !assignment_[p]) Comparison(p);
      if (IsWord(p, "between")) Between(p);
      if (IsWord(p, "in")) InList(p);
    }
    KeptComparisons();
    if (!query_before_.empty()) {
      pre_[sig_[query_b_]] = query_before_ + pre_[sig_[query_b_]];
      post_[sig_[query_e_]] += query_after_;
    }
    DateItems(&out->date_items, &out->number_items);
    out->sql.clear();
    for (size_t p = 0; p < sig_.size(); p++)
      if (!replaced_[p].empty()) t_[sig_[p]].text = replaced_[p];
    for (size_t i = 0; i < t_.size(); i++) out->sql += pre_[i] + t_[i].text + post_[i];
  }

 private:
  /* ----------------------------------------------------------- tokens */

  const Tk& S(size_t p) const { return t_[sig_[p]]; }
  bool Has(size_t p) const { return p < sig_.size(); }
  bool IsOp(size_t p, const char* op) const {
    return Has(p) && S(p).kind == Tk::Op && S(p).text == op;
  }
  bool IsWord(size_t p, const char* w) const {
    return Has(p) && S(p).kind == Tk::Word && Lower(S(p).text) == w;
  }
  bool IsName(size_t p) const {
    return Has(p) && (S(p).kind == Tk::Quoted || (S(p).kind == Tk::Word && !Keyword(S(p))));
  }
  bool IsValue(size_t p) const { return Has(p) && (S(p).kind == Tk::Str || S(p).kind == Tk::Bind); }
  bool IsComparison(size_t p) const {
    static const char* const kOps[] = {"=", "==", "<>", "!=", "<", "<=", ">", ">="};
    if (!Has(p) || S(p).kind != Tk::Op) return false;
    for (const char* o : kOps)
      if (S(p).text == o) return true;
    return false;
  }
  /* An operator that binds its operand tighter than a comparison. */
  bool Binds(size_t p) const {
    static const char* const kOps[] = {"+", "-", "*", "/",  "%",  "||",
                                       ".", "&", "|", "<<", ">>", "~"};
    if (!Has(p)) return false;
    if (IsWord(p, "collate") || IsOp(p, "(")) return true;
    if (S(p).kind != Tk::Op) return false;
    for (const char* o : kOps)
      if (S(p).text == o) return true;
    return false;
  }

  /* The matching ')' of the '(' at p, or npos. */
  size_t Close(size_t p) const {
    for (size_t q = p + 1; Has(q); q++)
      if (IsOp(q, ")") && S(q).depth == S(p).depth) return q;
    return std::string::npos;
  }
  size_t Open(size_t p) const {
    for (size_t q = p; q-- > 0;)
      if (IsOp(q, "(") && S(q).depth == S(p).depth) return q;
    return std::string::npos;
  }

  /* Wraps the significant tokens [b, e] in fn( ... ). */
  void Wrap(size_t b, size_t e, const char* fn) {
    pre_[sig_[b]] = std::string(fn) + "(" + pre_[sig_[b]];
    post_[sig_[e]] += ")";
  }
  static const char* Conversion(ZulColumnKind k) {
    return k == ZUL_COL_DATE ? "zul_date_in" : k == ZUL_COL_CHAR ? "rtrim" : nullptr;
  }

  /* --------------------------------------------------- number operands */

  bool IsArithmetic(size_t p) const {
    static const char* const kOps[] = {"+", "-", "*", "/", "%"};
    if (!Has(p) || S(p).kind != Tk::Op) return false;
    for (const char* o : kOps)
      if (S(p).text == o) return true;
    return false;
  }

  /* What the side of a comparison that starts at p and runs away from it
  ** (step 1 or -1) is: 1 a number (a numeric literal, arithmetic or a
  ** numeric function at its own level, or in parentheses), -1 a text or a
  ** date (a string literal at its level, a date column or date function
  ** anywhere in it, but within date arithmetic that yields a number), 0
  ** neither. */
  int NumericSide(size_t p, int step) {
    static const char* const kDateFunctions[] = {"to_date", "add_months", "last_day", "zul_sysdate",
                                                 "zul_date_in"};
    if (!Has(p)) return 0;
    int depth = S(p).depth;
    bool number = false;
    for (size_t q = p; Has(q); q += static_cast<size_t>(step)) {
      const Tk& t = S(q);
      if (t.depth < depth) break;
      bool level = t.depth == depth;
      /* a CASE (the rewrite's DECODE) is what its results are */
      size_t other = level ? MatchingCase(q, step) : std::string::npos;
      if (other != std::string::npos) {
        int results = ResultsNumeric(step > 0 ? q : other, step > 0 ? other : q);
        if (results < 0) return -1;
        number = number || results > 0;
        q = other;
        if (q == 0 && step < 0) break;
        continue;
      }
      if (level && (IsComparison(q) || IsOp(q, ",") || IsOp(q, ";") || Keyword(t))) break;
      /* the arithmetic that may take dates: a date when an operand makes
      ** it one (IsDate), else a number; what it holds is read no further */
      size_t w = std::string::npos, close = std::string::npos;
      if (step > 0 && t.kind == Tk::Word && IsOp(q + 1, "(")) {
        w = q;
        close = Close(q + 1);
      } else if (step < 0 && IsOp(q, ")")) {
        size_t open = Open(q);
        if (open != std::string::npos && open > 0 && S(open - 1).kind == Tk::Word) {
          w = open - 1;
          close = q;
        }
      }
      if (w != std::string::npos && close != std::string::npos && DateArithmetic(w)) {
        if (IsDate(w, close)) return -1;
        number = number || S(w).depth == depth;
        q = step > 0 ? close : w;
        if (q == 0 && step < 0) break;
        continue;
      }
      if (level && t.kind == Tk::Str) return -1;
      if (IsName(q) && !table_token_[q] && ColumnAt(q, q) == ZUL_COL_DATE) return -1;
      if (level) {
        /* NVL, COALESCE, IFNULL, MIN and MAX are what their arguments are */
        size_t open = step > 0 ? q + 1 : IsOp(q, ")") ? Open(q) : std::string::npos;
        size_t call = step > 0 ? q : open == std::string::npos || open == 0 ? open : open - 1;
        if (call != std::string::npos && IsOp(call + 1, "(") && IsChoiceFunction(call)) {
          size_t end = Close(call + 1);
          int args = end == std::string::npos ? 0 : ArgumentsNumeric(call + 1, end);
          if (args < 0) return -1;
          number = number || args > 0;
        }
      }
      if (t.kind == Tk::Word && IsOp(q + 1, "(")) {
        std::string fn = Lower(t.text);
        for (const char* f : kDateFunctions)
          if (fn == f) return -1;
        /* ROUND and TRUNC count too: one of a date has a date inside it,
        ** which makes the side a date all the same */
        number = number || (level && (IsNumberFunction(fn) || fn == "round" || fn == "trunc"));
      }
      size_t open = step > 0 ? q : IsOp(q, ")") ? Open(q) : std::string::npos;
      if (level && open != std::string::npos && IsOp(open, "(") &&
          !(open > 0 && S(open - 1).kind == Tk::Word && !Keyword(S(open - 1))) &&
          !IsWord(open + 1, "select") && !IsWord(open + 1, "with")) {
        /* a parenthesized expression: what it holds */
        int inner = NumericSide(step > 0 ? q + 1 : q - 1, step);
        if (inner < 0) return -1;
        number = number || inner > 0;
      }
      number =
          number ||
          (level && (t.kind == Tk::Num || IsArithmetic(q) || (t.kind == Tk::Bind && numbered_[q])));
      if (q == 0 && step < 0) break;
    }
    return number ? 1 : 0;
  }

  /* Whether the word at w names NVL, COALESCE, IFNULL, MIN or MAX, whose
  ** value is one of its arguments' values. */
  bool IsChoiceFunction(size_t w) const {
    if (!Has(w) || S(w).kind != Tk::Word) return false;
    std::string fn = Lower(S(w).text);
    return fn == "nvl" || fn == "coalesce" || fn == "ifnull" || fn == "min" || fn == "max";
  }

  /* The END of the CASE at q (step 1), or the CASE of the END at q (step
  ** -1), at q's depth; npos when q is neither or has no match. */
  size_t MatchingCase(size_t q, int step) const {
    const char* from = step > 0 ? "case" : "end";
    const char* to = step > 0 ? "end" : "case";
    if (!IsWord(q, from)) return std::string::npos;
    int depth = S(q).depth, open = 0;
    for (size_t k = q; Has(k); k += static_cast<size_t>(step)) {
      if (S(k).depth == depth) {
        if (IsWord(k, from)) open++;
        if (IsWord(k, to) && --open == 0) return k;
      }
      if (S(k).depth < depth || (k == 0 && step < 0)) break;
    }
    return std::string::npos;
  }

  /* What one result starting at p is (an argument of NVL, a result of a
  ** CASE): NumericSide's answer, and for a column alone 1 when its
  ** declared type holds numbers. */
  int ResultNumeric(size_t p) {
    if (IsWord(p, "distinct") || IsWord(p, "all")) p++;
    int side = NumericSide(p, 1);
    if (side != 0) return side;
    if (S(p).kind == Tk::Bind && numbered_[p] && !Binds(p + 1)) return 1;
    size_t e = p;
    while (IsOp(e + 1, ".") && IsName(e + 2)) e += 2;
    std::string column;
    bool alone = IsName(p) && !IsOp(e + 1, "(") &&
                 (!Has(e + 1) || IsOp(e + 1, ",") || IsOp(e + 1, ")") || Keyword(S(e + 1)));
    return alone && LimitsAt(p, e, &column).number ? 1 : 0;
  }

  /* What the results of the CASE [b, e] (after each THEN and ELSE at its
  ** level) are: -1 when one is a text or a date, 1 when one is a number,
  ** else 0. */
  int ResultsNumeric(size_t b, size_t e) {
    int depth = S(b).depth, inner = 0, verdict = 0;
    for (size_t k = b + 1; k < e; k++) {
      if (S(k).depth != depth) continue;
      if (IsWord(k, "case")) inner++;
      if (IsWord(k, "end")) inner--;
      if (inner != 0 || !(IsWord(k, "then") || IsWord(k, "else"))) continue;
      int r = ResultNumeric(k + 1);
      if (r < 0) return -1;
      verdict = verdict || r > 0 ? 1 : 0;
    }
    return verdict;
  }

  /* What the arguments of the call whose '(' is at open and ')' at close
  ** are, as ResultsNumeric tells. */
  int ArgumentsNumeric(size_t open, size_t close) {
    int verdict = 0;
    for (const auto& a : Args(open, close)) {
      int r = ResultNumeric(a.first);
      if (r < 0) return -1;
      verdict = verdict || r > 0 ? 1 : 0;
    }
    return verdict;
  }

  /* The CASE around a result that is [b, e] alone (after a THEN or an
  ** ELSE, before a WHEN, an ELSE or the END): true with *b and *e that
  ** CASE ... END. */
  bool EnclosingCase(size_t* b, size_t* e) const {
    if (*b == 0 || !(IsWord(*b - 1, "then") || IsWord(*b - 1, "else"))) return false;
    if (!(IsWord(*e + 1, "when") || IsWord(*e + 1, "else") || IsWord(*e + 1, "end"))) return false;
    if (S(*b - 1).depth != S(*b).depth || S(*e + 1).depth != S(*e).depth) return false;
    size_t c = *b - 1;
    int inner = 0;
    for (;; c--) {
      if (S(c).depth == S(*b).depth) {
        if (IsWord(c, "end")) inner++;
        if (IsWord(c, "case") && inner-- == 0) break;
      }
      if (c == 0 || S(c).depth < S(*b).depth) return false;
    }
    size_t end = MatchingCase(c, 1);
    if (end == std::string::npos) return false;
    *b = c;
    *e = end;
    return true;
  }

  /* A bind value that is an operand of arithmetic, or compared with a
  ** number, is read as a number: to_number(value), which passes a number
  ** as it is and fails on a text that is no number, as PostgreSQL reads
  ** its parameter there. Without it a character value would be compared
  ** as text with a number (never equal, always greater) or taken as 0 in
  ** arithmetic. Runs before the other rewrites, which wrap it in turn. */
  void NumberOperands() {
    /* a bind read as a number makes the NVL or CASE it is a result of a
    ** number, which may make another bind compared with it one: again
    ** until none is added */
    for (bool added = true; added;) {
      added = false;
      for (size_t p = 0; p < sig_.size(); p++) {
        if (S(p).kind != Tk::Bind || numbered_[p] || !NumberOperand(p)) continue;
        numbered_[p] = true;
        added = true;
      }
    }
    for (size_t p = 0; p < sig_.size(); p++)
      if (numbered_[p]) Wrap(p, p, "to_number");
  }

  /* Whether the bind at p is read as a number (NumberOperands). */
  bool NumberOperand(size_t p) {
    bool arithmetic = (p > 0 && IsArithmetic(p - 1)) || IsArithmetic(p + 1);
    /* a bind that is an argument of NVL or COALESCE, or a result of a
    ** CASE, is compared as the call or the CASE is: its side is the
    ** bind's */
    size_t b = p, e = p;
    for (;;) {
      if (EnclosingCase(&b, &e)) continue;
      if (!(b > 1 && (IsOp(b - 1, "(") || IsOp(b - 1, ",")) &&
            (IsOp(e + 1, ")") || IsOp(e + 1, ","))))
        break;
      size_t open = b - 1;
      while (open > 0 && !(IsOp(open, "(") && S(open).depth == S(b).depth - 1)) open--;
      if (!IsOp(open, "(")) break;
      if (open == 0 || S(open - 1).kind != Tk::Word) break;
      if (!IsChoiceFunction(open - 1)) break;
      size_t close = Close(open);
      if (close == std::string::npos) break;
      b = open - 1;
      e = close;
    }
    /* a choice the bind is passed on by that is an operand of the decimal
    ** arithmetic (a call of it, after the arithmetic's rewrite) is a
    ** number, unless it yields a date */
    if (b != p && !IsDate(b, e) && b > 1 && (IsOp(b - 1, "(") || IsOp(b - 1, ","))) {
      size_t open = b - 1;
      while (open > 0 && !(IsOp(open, "(") && S(open).depth == S(b).depth - 1)) open--;
      size_t close = IsOp(open, "(") ? Close(open) : std::string::npos;
      arithmetic =
          arithmetic || (open > 0 && close != std::string::npos && KeepsDigits(open - 1, close));
    }
    bool compared = (b > 1 && IsComparison(b - 1) && NumericSide(b - 2, -1) > 0) ||
                    (IsComparison(e + 1) && NumericSide(e + 2, 1) > 0);
    return arithmetic || compared;
  }

  /* Whether the word at w names a call of the arithmetic that may take
  ** dates (zul_date_add, zul_date_sub, zul_add_chain). */
  bool DateArithmetic(size_t w) const {
    if (!Has(w) || S(w).kind != Tk::Word || !IsOp(w + 1, "(")) return false;
    std::string fn = Lower(S(w).text);
    return fn == "zul_date_add" || fn == "zul_date_sub" || fn == "zul_add_chain";
  }

  /* ----------------------------------------------------------- tables */

  /* A table reference at p: name[.name] [[AS] alias]; returns the position
  ** after it. */
  size_t TableEntry(size_t p) {
    if (IsOp(p, "(")) {
      size_t c = Close(p);
      if (c == std::string::npos) return sig_.size();
      p = c + 1;
      if (IsWord(p, "as")) p++;
      if (IsName(p)) table_token_[p++] = true;
      return p;
    }
    if (!IsName(p)) return p;
    std::string table = S(p).text;
    table_token_[p] = true;
    size_t q = p + 1;
    while (IsOp(q, ".") && IsName(q + 1)) {
      table += "." + S(q + 1).text;
      table_token_[q + 1] = true;
      q += 2;
    }
    std::string ref =
        table.substr(table.rfind('.') == std::string::npos ? 0 : table.rfind('.') + 1);
    if (IsWord(q, "as")) q++;
    if (IsName(q) && !IsWord(q, "set")) {
      ref = S(q).text;
      table_token_[q++] = true;
    }
    refs_[Folded(ref)] = table;
    refs_.emplace(Folded(table), table);
    bool known = false;
    for (const std::string& x : tables_) known = known || Folded(x) == Folded(table);
    if (!known) tables_.push_back(table);
    return q;
  }

  void ReadTables() {
    for (size_t p = 0; p < sig_.size(); p++) {
      bool from = IsWord(p, "from") || IsWord(p, "join");
      bool into = IsWord(p, "into");
      bool update = IsWord(p, "update") &&
                    (p == 0 || IsWord(p - 1, "with") || IsOp(p - 1, ")") || IsOp(p - 1, ";"));
      if (!from && !into && !update) continue;
      size_t q = p + 1;
      if (update && IsWord(q, "or")) q += 2;
      q = TableEntry(q);
      while (from && IsOp(q, ",") && S(q).depth == S(p).depth) q = TableEntry(q + 1);
    }
  }

  ZulColumnKind Kind(const std::string& table, const std::string& column) {
    std::string key = Folded(table) + "\n" + Folded(column);
    auto it = kinds_.find(key);
    if (it != kinds_.end()) return it->second;
    ZulColumnKind k = schema_.kind ? schema_.kind(table, column) : ZUL_COL_NONE;
    kinds_[key] = k;
    return k;
  }

  /* The kind of a column named with or without its table or alias. */
  ZulColumnKind Resolve(const std::string& qualifier, const std::string& column) {
    if (!qualifier.empty()) {
      auto it = refs_.find(Folded(qualifier));
      return it == refs_.end() ? ZUL_COL_OTHER : Kind(it->second, column);
    }
    ZulColumnKind found = ZUL_COL_NONE;
    for (const std::string& table : tables_) {
      ZulColumnKind k = Kind(table, column);
      if (k == ZUL_COL_NONE) continue;
      if (found != ZUL_COL_NONE && found != k) return ZUL_COL_OTHER;
      found = k;
    }
    return found == ZUL_COL_NONE ? ZUL_COL_OTHER : found;
  }

  ZulColumnLimits Limits(const std::string& table, const std::string& column) {
    return schema_.limits ? schema_.limits(table, column) : ZulColumnLimits();
  }

  /* The declared limits of a column reference [b, e] (name, or
  ** qualifier.name) that a statement writes; *column gets its name. */
  ZulColumnLimits LimitsAt(size_t b, size_t e, std::string* column) {
    if (b == e && IsName(b) && !table_token_[b]) {
      *column = S(b).text;
      for (const std::string& table : tables_)
        if (Kind(table, *column) != ZUL_COL_NONE) return Limits(table, *column);
      return ZulColumnLimits();
    }
    if (e >= b + 2 && IsOp(e - 1, ".") && IsName(e) && IsName(e - 2)) {
      *column = S(e).text;
      auto it = refs_.find(Folded(S(e - 2).text));
      return it == refs_.end() ? ZulColumnLimits() : Limits(it->second, *column);
    }
    return ZulColumnLimits();
  }

  /* The text of the check a value written to a column of those limits goes
  ** through, before and after the value: zul_fit, zul_number or zul_whole;
  ** both empty when the column has no limits. Returns whether it has. */
  static bool CheckText(const ZulColumnLimits& limits, const std::string& column,
                        std::string* before, std::string* after) {
    std::string quoted;
    for (char ch : column) quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
    before->clear();
    after->clear();
    if (limits.width > 0) {
      *before = "zul_fit(";
      *after = ", " + std::to_string(limits.width) + ", '" + quoted + "')";
    } else if (limits.precision > 0) {
      *before = "zul_number(";
      *after = ", " + std::to_string(limits.precision) + ", " + std::to_string(limits.scale) +
               ", '" + quoted + "')";
    } else if (limits.whole) {
      *before = "zul_whole(";
      *after = ", '" + quoted + "')";
    } else if (limits.exact) {
      *before = "zul_exact(";
      *after = ", '" + quoted + "')";
    }
    return !before->empty();
  }

  /* Gives the value [b, e] written to a column of those limits to its
  ** check. */
  void WrapLimits(size_t b, size_t e, const ZulColumnLimits& limits, const std::string& column) {
    std::string before, after;
    if (!CheckText(limits, column, &before, &after)) return;
    pre_[sig_[b]] = before + pre_[sig_[b]];
    post_[sig_[e]] += after;
  }

  /* ---------------------------------------------------------- operands */

  /* An operand [b, e] and its kind; b == npos for none. */
  struct Operand {
    size_t b = std::string::npos, e = 0;
    bool value = false; /* a string literal or bind variable alone */
    ZulColumnKind kind = ZUL_COL_OTHER;
  };

  /* The kind of a column reference [b, e] (name, or qualifier.name). */
  ZulColumnKind ColumnAt(size_t b, size_t e) {
    if (b == e && IsName(b) && !table_token_[b]) return Resolve("", S(b).text);
    if (e >= b + 2 && IsOp(e - 1, ".") && IsName(e) && IsName(e - 2))
      return Resolve(S(e - 2).text, S(e).text);
    return ZUL_COL_OTHER;
  }

  /* Whether [b, e] yields a date: a DATE column, a date function, or date
  ** arithmetic with one date operand. */
  bool IsDate(size_t b, size_t e) {
    if (b > e || !Has(e)) return false;
    if (IsOp(b, "(") && Close(b) == e) return IsDate(b + 1, e - 1);
    if (S(b).kind == Tk::Word && IsOp(b + 1, "(") && Close(b + 1) == e) {
      std::string fn = Lower(S(b).text);
      std::vector<std::pair<size_t, size_t>> args = Args(b + 1, e);
      if (fn == "to_date" || fn == "add_months" || fn == "last_day" || fn == "zul_sysdate" ||
          fn == "zul_date_in")
        return true;
      if (fn == "zul_add_chain") return ChainIsDate(args);
      if (args.empty()) return false;
      bool first = IsDate(args[0].first, args[0].second);
      if (fn == "trunc" || fn == "round" || fn == "nvl" || fn == "coalesce" || fn == "ifnull" ||
          fn == "max" || fn == "min")
        return first;
      bool second = args.size() > 1 && IsDate(args[1].first, args[1].second);
      if (fn == "zul_date_add") return first != second;
      if (fn == "zul_date_sub") return first && !second;
      return false;
    }
    return ColumnAt(b, e) == ZUL_COL_DATE;
  }

  /* Whether [b, e] yields a number or NULL whatever its operands hold: a
  ** numeric literal, or a call of a function that gives nothing else (the
  ** decimal arithmetic's calls but those that may yield dates, counts,
  ** sums, lengths). */
  bool IsNumber(size_t b, size_t e) {
    if (b > e || !Has(e)) return false;
    if (IsOp(b, "(") && Close(b) == e) return IsNumber(b + 1, e - 1);
    if (b == e) return S(b).kind == Tk::Num;
    if (S(b).kind != Tk::Word || !IsOp(b + 1, "(") || Close(b + 1) != e) return false;
    return IsNumberFunction(Lower(S(b).text));
  }

  /* Whether zul_add_chain(x1, ..., xn, ops) of the arguments args yields
  ** a date: step by step from the left, a date plus or less a number, or a
  ** number plus a date. */
  bool ChainIsDate(const std::vector<std::pair<size_t, size_t>>& args) {
    if (args.size() < 3 || args.back().first != args.back().second ||
        S(args.back().first).kind != Tk::Str)
      return false;
    const std::string& ops = S(args.back().first).text; /* quoted: '+ - +' */
    bool date = IsDate(args[0].first, args[0].second);
    for (size_t k = 1; k + 1 < args.size(); k++) {
      bool plus = 2 * k - 1 < ops.size() && ops[2 * k - 1] == '+';
      bool next = IsDate(args[k].first, args[k].second);
      date = (date && !next) || (plus && next && !date);
    }
    return date;
  }

  /* The arguments of the call whose '(' is at open and ')' at close. */
  std::vector<std::pair<size_t, size_t>> Args(size_t open, size_t close) const {
    std::vector<std::pair<size_t, size_t>> a;
    size_t start = open + 1;
    for (size_t q = open + 1; q <= close; q++) {
      if ((IsOp(q, ",") && S(q).depth == S(open).depth + 1) || q == close) {
        if (q > start) a.push_back({start, q - 1});
        start = q + 1;
      }
    }
    return a;
  }

  void Classify(Operand* o) {
    if (o->b == o->e && IsValue(o->b)) {
      o->value = true;
      return;
    }
    ZulColumnKind c = ColumnAt(o->b, o->e);
    o->kind = c == ZUL_COL_CHAR ? c : IsDate(o->b, o->e) ? ZUL_COL_DATE : ZUL_COL_OTHER;
  }

  /* The operand that ends at p. */
  Operand Before(size_t p) {
    Operand o;
    if (!Has(p)) return o;
    size_t b = p;
    if (IsOp(p, ")")) {
      b = Open(p);
      if (b == std::string::npos) return o;
      if (b > 0 && S(b - 1).kind == Tk::Word && !Keyword(S(b - 1))) b--;
    } else if (IsName(p)) {
      while (b >= 2 && IsOp(b - 1, ".") && IsName(b - 2)) b -= 2;
    } else if (!IsValue(p)) {
      return o;
    }
    if (b > 0 && Binds(b - 1)) return o;
    o.b = b;
    o.e = p;
    Classify(&o);
    return o;
  }

  /* The operand that starts at p. */
  Operand After(size_t p) {
    Operand o;
    if (!Has(p)) return o;
    size_t e = p;
    if (IsOp(p, "(")) {
      e = Close(p);
    } else if (IsName(p) && IsOp(p + 1, "(")) {
      e = Close(p + 1);
    } else if (IsName(p)) {
      while (IsOp(e + 1, ".") && IsName(e + 2)) e += 2;
    } else if (!IsValue(p)) {
      return o;
    }
    if (e == std::string::npos || Binds(e + 1)) return o;
    o.b = p;
    o.e = e;
    Classify(&o);
    return o;
  }

  /* ------------------------------------------------------- comparisons */

  void Comparison(size_t p) {
    Operand l = Before(p - 1), r = After(p + 1);
    if (p == 0 || l.b == std::string::npos || r.b == std::string::npos) return;
    if (l.value && !r.value && Conversion(r.kind)) Wrap(l.b, l.e, Conversion(r.kind));
    if (r.value && !l.value && Conversion(l.kind)) Wrap(r.b, r.e, Conversion(l.kind));
  }

  /* Whether the function at w may hand kept digits to the value it gives
  ** (zul_sqlite_decimal.h): the decimal arithmetic and functions of the
  ** connection, and date arithmetic but where it yields a date. */
  bool KeepsDigits(size_t b, size_t e) {
    while (IsOp(b, "(") && Close(b) == e) {
      b++;
      e--;
    }
    if (!Has(e) || S(b).kind != Tk::Word || !IsOp(b + 1, "(") || Close(b + 1) != e) return false;
    static const char* const kKeeping[] = {
        "zul_add",       "zul_sub",      "zul_mul",      "zul_div",       "zul_neg",
        "zul_mul_chain", "sum",          "avg",          "mod",           "floor",
        "ceil",          "ceiling",      "power",        "abs",           "round",
        "trunc",         "zul_date_add", "zul_date_sub", "zul_add_chain", "zul_literal"};
    std::string fn = Lower(S(b).text);
    for (const char* f : kKeeping)
      if (fn == f) return !IsDate(b, e);
    return false;
  }

  /* Whether the token at p ends a side of a comparison before it (step -1)
  ** or after it (step 1): the statement's edge, a keyword, a comma, a
  ** parenthesis that opens (before) or closes (after) a group. */
  bool SideEdge(size_t p, int step) const {
    if (!Has(p)) return true;
    if (Keyword(S(p))) return !IsWord(p, "collate") && !IsWord(p, "escape");
    return IsOp(p, ",") || IsOp(p, ";") || IsOp(p, step < 0 ? "(" : ")");
  }

  /* The one primary (a literal, a bind, a column, a call, a group in
  ** parentheses, a CASE) that is the side of the comparison at p, before
  ** it (step -1) or after it; false when the side is anything else. */
  bool SideOf(size_t p, int step, size_t* b, size_t* e) {
    size_t q = step < 0 ? p - 1 : p + 1;
    if ((step < 0 && p == 0) || !Has(q)) return false;
    size_t first = q, last = q;
    if (step < 0) {
      if (IsOp(q, ")")) {
        first = Open(q);
        if (first == std::string::npos) return false;
        if (first > 0 && S(first - 1).kind == Tk::Word && !Keyword(S(first - 1))) first--;
      } else if (IsWord(q, "end")) {
        first = MatchingCase(q, -1);
      } else if (IsName(q)) {
        while (first >= 2 && IsOp(first - 1, ".") && IsName(first - 2)) first -= 2;
      } else if (!(IsValue(q) || S(q).kind == Tk::Num)) {
        return false;
      }
      if (first == std::string::npos || (first > 0 && !SideEdge(first - 1, -1))) return false;
    } else {
      if (IsOp(q, "(")) {
        last = Close(q);
      } else if (IsWord(q, "case")) {
        last = MatchingCase(q, 1);
      } else if (IsName(q) && IsOp(q + 1, "(")) {
        last = Close(q + 1);
      } else if (IsName(q)) {
        while (IsOp(last + 1, ".") && IsName(last + 2)) last += 2;
      } else if (!(IsValue(q) || S(q).kind == Tk::Num)) {
        return false;
      }
      if (last == std::string::npos || !SideEdge(last + 1, 1)) return false;
    }
    *b = first;
    *e = last;
    return true;
  }

  /* Whether the side [b, e] compares as a number with a number: no text
  ** or date in it, and, a column alone, one whose declared type holds
  ** numbers. */
  bool ComparesAsNumber(size_t b, size_t e) {
    if (IsDate(b, e) || NumericSide(b, 1) < 0) return false;
    std::string column;
    if (IsName(b) && !IsOp(b + 1, "(") && S(b).kind != Tk::Bind)
      return LimitsAt(b, e, &column).number;
    return true;
  }

  /* A comparison of a value that keeps digits behind its shown value (the
  ** result of the decimal arithmetic) with a number compares every kept
  ** digit: a op b is written zul_cmp(a, b) op 0. SQLite alone would compare
  ** the values rounded to 15 digits, where 1/3*3 equals 1. A side must be
  ** one primary (a call, a column, a literal, a bind, a group, a CASE); a
  ** definition (CREATE, ALTER) keeps SQLite's own comparison, as it keeps
  ** SQLite's own arithmetic. */
  void KeptComparisons() {
    if (IsWord(0, "create") || IsWord(0, "alter")) return;
    for (size_t p = 0; p < sig_.size(); p++) {
      if (!IsComparison(p) || assignment_[p]) continue;
      size_t lb, le, rb, re;
      if (!SideOf(p, -1, &lb, &le) || !SideOf(p, 1, &rb, &re)) continue;
      if (!KeepsDigits(lb, le) && !KeepsDigits(rb, re)) continue;
      if (!ComparesAsNumber(lb, le) || !ComparesAsNumber(rb, re)) continue;
      pre_[sig_[lb]] = "zul_cmp(" + pre_[sig_[lb]];
      replaced_[p] = ",";
      post_[sig_[re]] += ") " + S(p).text + " 0";
    }
  }

  /* x [NOT] BETWEEN a AND b */
  void Between(size_t p) {
    size_t end = IsWord(p - 1, "not") ? p - 2 : p - 1;
    if (p == 0 || !Has(end)) return;
    Operand x = Before(end);
    const char* fn = x.b == std::string::npos || x.value ? nullptr : Conversion(x.kind);
    if (!fn) return;
    if (IsValue(p + 1) && IsWord(p + 2, "and")) Wrap(p + 1, p + 1, fn);
    if (IsWord(p + 2, "and") && IsValue(p + 3) && !Binds(p + 4)) Wrap(p + 3, p + 3, fn);
  }

  /* x [NOT] IN (a, b, ...) */
  void InList(size_t p) {
    size_t end = IsWord(p - 1, "not") ? p - 2 : p - 1;
    if (p == 0 || !Has(end) || !IsOp(p + 1, "(")) return;
    Operand x = Before(end);
    const char* fn = x.b == std::string::npos || x.value ? nullptr : Conversion(x.kind);
    size_t close = Close(p + 1);
    if (!fn || close == std::string::npos) return;
    for (const auto& a : Args(p + 1, close))
      if (a.first == a.second && IsValue(a.first)) Wrap(a.first, a.first, fn);
  }

  /* ------------------------------------------------------------ writes */

  /* UPDATE t [alias] SET col = value, ...: each value for a DATE or CHAR
  ** column given to its conversion, each for a column of a declared width
  ** to zul_fit, for a whole-number column to zul_whole. */
  void WriteUpdate() {
    size_t p = 0;
    while (Has(p) && !IsWord(p, "update")) p++;
    while (Has(p) && !IsWord(p, "set")) p++;
    if (!Has(p)) return;
    int depth = S(p).depth;
    static const char* const kEnds[] = {"where", "from", "returning", "order", "limit"};
    size_t q = p + 1;
    while (Has(q)) {
      size_t target = q, eq = q;
      if (IsOp(q, "(")) {
        size_t c = Close(q);
        if (c == std::string::npos) return;
        eq = c + 1;
      } else {
        while (IsOp(eq + 1, ".") && IsName(eq + 2)) eq += 2;
        eq++;
      }
      if (!IsOp(eq, "=")) return;
      assignment_[eq] = true;
      size_t e = eq + 1;
      bool ended = false;
      for (; Has(e); e++) {
        if (S(e).depth < depth) break;
        if (S(e).depth != depth) continue;
        bool end = IsOp(e, ",") || IsOp(e, ";");
        for (const char* w : kEnds) end = end || IsWord(e, w);
        if (end) {
          ended = !IsOp(e, ",");
          break;
        }
      }
      const char* fn = IsOp(target, "(") ? nullptr : Conversion(ColumnAt(target, eq - 1));
      if (fn && e > eq + 1) Wrap(eq + 1, e - 1, fn);
      std::string column;
      ZulColumnLimits limits =
          IsOp(target, "(") ? ZulColumnLimits() : LimitsAt(target, eq - 1, &column);
      if (e > eq + 1 && !IsWord(eq + 1, "default")) WrapLimits(eq + 1, e - 1, limits, column);
      if (ended || !Has(e) || S(e).depth < depth) return;
      q = e + 1;
    }
  }

  /* INSERT INTO t [(columns)] VALUES (...), ...: each value for a DATE or
  ** CHAR column given to its conversion, each for a column of a declared
  ** width to zul_fit, for a whole-number column to zul_whole. */
  void WriteInsert() {
    size_t p = 0;
    while (Has(p) && !IsWord(p, "insert") && !IsWord(p, "replace")) p++;
    while (Has(p) && !IsWord(p, "into")) p++;
    if (!Has(p) || !IsName(p + 1)) return;
    std::string table = S(p + 1).text;
    size_t q = p + 2;
    while (IsOp(q, ".") && IsName(q + 1)) {
      table += "." + S(q + 1).text;
      q += 2;
    }
    if (IsWord(q, "as")) q += 2;
    std::vector<std::string> columns;
    if (IsOp(q, "(")) {
      size_t c = Close(q);
      if (c == std::string::npos) return;
      for (const auto& a : Args(q, c))
        if (a.first == a.second) columns.push_back(S(a.first).text);
      q = c + 1;
    } else if (schema_.columns) {
      columns = schema_.columns(table);
    }
    if (!IsWord(q, "values")) {
      InsertQuery(q, table, columns);
      return;
    }
    for (q++; IsOp(q, "(");) {
      size_t c = Close(q);
      if (c == std::string::npos) return;
      std::vector<std::pair<size_t, size_t>> values = Args(q, c);
      for (size_t k = 0; k < values.size() && k < columns.size(); k++) {
        const char* fn = Conversion(Kind(table, columns[k]));
        if (fn && !IsWord(values[k].first, "default")) Wrap(values[k].first, values[k].second, fn);
        if (!IsWord(values[k].first, "default"))
          WrapLimits(values[k].first, values[k].second, Limits(table, columns[k]), columns[k]);
      }
      if (!IsOp(c + 1, ",")) return;
      q = c + 2;
    }
  }

  /* The query of INSERT INTO t [(columns)] query, starting at q: when a
  ** column it writes has limits, its rows go through their checks, the
  ** query becoming a common table expression:
  **     WITH zul_rows(zul_v1, ...) AS (query) SELECT check(zul_v1), ... FROM zul_rows
  ** The text is written around the query once every other rewrite is
  ** done (Run), so that it encloses theirs. */
  void InsertQuery(size_t q, const std::string& table, const std::vector<std::string>& columns) {
    if (columns.empty() || !(IsWord(q, "select") || IsWord(q, "with") || IsOp(q, "("))) return;
    int depth = S(q).depth;
    size_t e = q;
    for (size_t p = q; Has(p) && !(IsOp(p, ";") && S(p).depth == depth); p++) {
      if (S(p).depth == depth &&
          (IsWord(p, "returning") || (IsWord(p, "on") && IsWord(p + 1, "conflict"))))
        return;
      e = p;
    }
    std::string names, items, before, after;
    bool checked = false;
    for (size_t k = 0; k < columns.size(); k++) {
      std::string v = "zul_v" + std::to_string(k + 1);
      names += (k ? ", " : "") + v;
      checked = CheckText(Limits(table, columns[k]), columns[k], &before, &after) || checked;
      items += (k ? ", " : "") + before + v + after;
    }
    if (!checked) return;
    query_b_ = q;
    query_e_ = e;
    query_before_ = "WITH zul_rows(" + names + ") AS (";
    query_after_ = ") SELECT " + items + " FROM zul_rows";
  }

  /* ---------------------------------------------------------- queries */

  /* Which items of the statement's query's select list yield dates, and
  ** which numbers (IsNumber). */
  void DateItems(std::vector<bool>* out, std::vector<bool>* numbers) {
    out->clear();
    numbers->clear();
    size_t p = std::string::npos;
    for (size_t q = 0; Has(q); q++)
      if (IsWord(q, "select") && (p == std::string::npos || S(q).depth < S(p).depth)) p = q;
    if (p == std::string::npos) return;
    int depth = S(p).depth;
    size_t q = p + 1;
    if (IsWord(q, "distinct") || IsWord(q, "all")) q++;
    static const char* const kEnds[] = {"from",  "where",     "group",  "order", "limit",
                                        "union", "intersect", "except", "window"};
    size_t start = q;
    for (;; q++) {
      bool end = !Has(q) || S(q).depth < depth || IsOp(q, ";");
      for (const char* w : kEnds) end = end || (Has(q) && S(q).depth == depth && IsWord(q, w));
      if (end || (IsOp(q, ",") && S(q).depth == depth)) {
        if (q == start) {
          out->clear();
          numbers->clear();
          return;
        }
        size_t e = q - 1;
        if (IsOp(e, "*")) {
          out->clear();
          numbers->clear();
          return;
        }
        /* the item's alias is no part of it */
        if (e > start && IsName(e) && IsWord(e - 1, "as")) e -= 2;
        else if (e > start && IsName(e) && !IsOp(e - 1, ".") && !Binds(e - 1) &&
                 !IsComparison(e - 1) && !Keyword(S(e - 1)))
          e--;
        out->push_back(IsDate(start, e));
        numbers->push_back(!out->back() && IsNumber(start, e));
        start = q + 1;
      }
      if (end) return;
    }
  }

  const ZulSqliteSchema& schema_;
  std::vector<Tk> t_;
  std::vector<size_t> sig_;                 /* the tokens that are not blanks or comments */
  std::vector<std::string> pre_, post_;     /* text written before and after each token */
  std::vector<bool> assignment_;            /* per significant token: an "=" of a SET list */
  std::vector<std::string> replaced_;       /* per significant token: its text written, if other */
  std::vector<bool> numbered_;              /* per significant token: a bind read as a number */
  std::vector<bool> table_token_;           /* per significant token: a table's name or alias */
  std::map<std::string, std::string> refs_; /* alias or table name -> the table as written */
  std::vector<std::string> tables_;         /* the tables the statement names */
  std::map<std::string, ZulColumnKind> kinds_; /* looked up already */
  size_t query_b_ = 0, query_e_ = 0;           /* an INSERT's query, when its rows are checked */
  std::string query_before_, query_after_;     /* the text written around it */
};

}  // namespace

void zul_TypeForSqlite(const std::string& sql, const ZulSqliteSchema& schema, ZulTypedSql* out) {
  Typer(sql, schema).Run(out);
}
