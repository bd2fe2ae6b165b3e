/*
** zul_dialect_text.cpp - statement kinds and the SQLite rewrite.
*/
#include "zul_dialect_text.h"

#include "zul73.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {

bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#';
}

/* The upper-cased words of a statement, up to max words, skipping comments,
** opening parentheses and white space. */
std::vector<std::string> LeadingWords(const std::string& s, size_t max) {
  std::vector<std::string> words;
  size_t i = 0, n = s.size();
  while (i < n && words.size() < max) {
    char c = s[i];
    if (std::isspace(static_cast<unsigned char>(c)) || c == '(') {
      i++;
    } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
      while (i < n && s[i] != '\n') i++;
    } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      size_t e = s.find("*/", i + 2);
      i = e == std::string::npos ? n : e + 2;
    } else if (IsIdentStart(c)) {
      std::string w;
      while (i < n && IsIdentChar(s[i])) w += static_cast<char>(std::toupper(s[i++]));
      words.push_back(w);
    } else {
      break;
    }
  }
  return words;
}

std::string RestAfterKeyword(const std::string& s, const char* kw) {
  std::string upper;
  for (char c : s) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  size_t p = upper.find(kw);
  if (p == std::string::npos) return "";
  std::string rest = s.substr(p + std::string(kw).size());
  size_t b = rest.find_first_not_of(" \t\r\n");
  size_t e = rest.find_last_not_of(" \t\r\n;");
  if (b == std::string::npos || e == std::string::npos || e < b) return "";
  return rest.substr(b, e - b + 1);
}

/* Per byte of s: its parenthesis depth when it is code, -1 inside a string,
** a quoted identifier or a comment. */
std::vector<int> CodeDepth(const std::string& s) {
  std::vector<int> lvl(s.size(), -1);
  int depth = 0;
  size_t i = 0, n = s.size();
  while (i < n) {
    char c = s[i];
    if (c == '\'' || c == '"' || c == '`') {
      size_t j = i + 1;
      while (j < n && !(s[j] == c && !(j + 1 < n && s[j + 1] == c))) j += s[j] == c ? 2 : 1;
      i = j < n ? j + 1 : n;
    } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
      size_t j = s.find('\n', i);
      i = j == std::string::npos ? n : j;
    } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      size_t j = s.find("*/", i + 2);
      i = j == std::string::npos ? n : j + 2;
    } else {
      if (c == ')') depth--;
      lvl[i] = depth;
      if (c == '(') depth++;
      i++;
    }
  }
  return lvl;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

/* The outer-join marker "(+)" (blanks allowed inside) at i: its length, or 0. */
size_t MarkerAt(const std::string& s, const std::vector<int>& lvl, size_t i) {
  if (s[i] != '(' || lvl[i] < 0) return 0;
  size_t j = i + 1;
  while (j < s.size() && std::isspace(static_cast<unsigned char>(s[j]))) j++;
  if (j >= s.size() || s[j] != '+') return 0;
  j++;
  while (j < s.size() && std::isspace(static_cast<unsigned char>(s[j]))) j++;
  return j < s.size() && s[j] == ')' ? j + 1 - i : 0;
}

/* The outer-join rewrite: a query written with "(+)" after the columns of
** the optional side, in the form
**     SELECT ... FROM t1 a, t2 b, ... WHERE c1 AND c2 AND ... [GROUP|ORDER ...]
** becomes
**     SELECT ... FROM <tables without a marker> LEFT JOIN t2 b ON <b's
**     marked conditions> ... WHERE <the other conditions> [GROUP|ORDER ...]
** Conditions on the optional side without a marker stay in WHERE, where
** they filter the joined rows as before. Texts of any other shape (markers
** in a subquery, joins or subqueries in FROM, OR or BETWEEN at the top of
** WHERE, a condition marking two tables) are returned unchanged, and SQLite
** rejects the marker itself. */
std::string RewriteFlatOuterJoins(const std::string& s) {
  std::vector<int> lvl = CodeDepth(s);
  size_t n = s.size();
  bool marked = false;
  for (size_t i = 0; i < n; i++) {
    if (!MarkerAt(s, lvl, i)) continue;
    if (lvl[i] != 0) return s;
    marked = true;
  }
  if (!marked) return s;
  /* Whole words at depth 0, as [begin, end) with their lower-case text. */
  struct Word {
    size_t b, e;
    std::string w;
  };
  std::vector<Word> words;
  for (size_t i = 0; i < n;) {
    if (lvl[i] == 0 && IsIdentStart(s[i]) && (i == 0 || !IsIdentChar(s[i - 1]))) {
      size_t j = i;
      std::string w;
      while (j < n && IsIdentChar(s[j])) w += static_cast<char>(std::tolower(s[j++]));
      words.push_back({i, j, w});
      i = j;
    } else {
      i++;
    }
  }
  auto find = [&](const char* w, size_t from) -> size_t {
    for (const Word& x : words)
      if (x.b >= from && x.w == w) return x.b;
    return std::string::npos;
  };
  size_t f = find("from", 0);
  size_t w = f == std::string::npos ? f : find("where", f);
  if (w == std::string::npos) return s;
  size_t e = n;
  for (const char* k : {"group", "order", "having", "union", "intersect", "except", "minus"}) {
    size_t p = find(k, w);
    if (p < e) e = p;
  }
  for (const Word& x : words)
    if (x.b > w && x.b < e && (x.w == "or" || x.w == "between")) return s;
  /* Split [b, end) at depth-0 separators: a comma, or the word "and". */
  auto split = [&](size_t b, size_t end, bool by_and) {
    std::vector<std::string> parts;
    size_t start = b;
    for (size_t i = b; i < end; i++) {
      if (lvl[i] != 0) continue;
      if (!by_and && s[i] == ',') {
        parts.push_back(Trim(s.substr(start, i - start)));
        start = i + 1;
      }
      if (by_and && (i == 0 || !IsIdentChar(s[i - 1])) && i + 3 <= end &&
          (s[i] == 'a' || s[i] == 'A') && (s[i + 1] == 'n' || s[i + 1] == 'N') &&
          (s[i + 2] == 'd' || s[i + 2] == 'D') && (i + 3 == end || !IsIdentChar(s[i + 3]))) {
        parts.push_back(Trim(s.substr(start, i - start)));
        start = i + 3;
      }
    }
    parts.push_back(Trim(s.substr(start, end - start)));
    return parts;
  };
  std::vector<std::string> tables = split(f + 4, w, false);
  std::vector<std::string> aliases;
  for (const std::string& t : tables) {
    std::vector<std::string> tw;
    size_t i = 0;
    while (i < t.size()) {
      while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) i++;
      size_t j = i;
      while (j < t.size() && !std::isspace(static_cast<unsigned char>(t[j]))) j++;
      if (j > i) tw.push_back(t.substr(i, j - i));
      i = j;
    }
    if (tw.empty() || tw.size() > 3 || t.find('(') != std::string::npos) return s;
    for (const std::string& x : tw) {
      std::string l;
      for (char c : x) l += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (l == "join" || l == "on" || l == "using") return s;
    }
    std::string a = tw.back();
    for (char& c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    aliases.push_back(a);
  }
  std::vector<std::string> conds = split(w + 5, e, true);
  std::vector<std::vector<std::string>> on(tables.size());
  std::vector<std::string> rest;
  for (const std::string& c : conds) {
    std::vector<int> cl = CodeDepth(c);
    std::string plain, alias;
    bool bad = false;
    for (size_t i = 0; i < c.size();) {
      size_t m = MarkerAt(c, cl, i);
      if (!m) {
        plain += c[i++];
        continue;
      }
      /* The column before the marker: alias.column */
      size_t k = plain.find_last_not_of(" \t\r\n");
      size_t b = k == std::string::npos ? 0 : k + 1;
      while (b > 0 && (IsIdentChar(plain[b - 1]) || plain[b - 1] == '.')) b--;
      std::string col = plain.substr(b, k == std::string::npos ? 0 : k + 1 - b);
      size_t dot = col.find('.');
      std::string a = dot == std::string::npos ? "" : col.substr(0, dot);
      for (char& ch : a) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (a.empty() || (!alias.empty() && a != alias)) bad = true;
      alias = a;
      i += m;
    }
    if (bad) return s;
    if (alias.empty()) {
      rest.push_back(c);
      continue;
    }
    size_t t = 0;
    while (t < aliases.size() && aliases[t] != alias) t++;
    if (t == aliases.size()) return s;
    on[t].push_back(Trim(plain));
  }
  std::string inner, joins;
  for (size_t t = 0; t < tables.size(); t++) {
    if (on[t].empty()) {
      inner += (inner.empty() ? "" : ", ") + tables[t];
      continue;
    }
    joins += " LEFT JOIN " + tables[t] + " ON ";
    for (size_t k = 0; k < on[t].size(); k++) joins += (k ? " AND " : "") + on[t][k];
  }
  if (inner.empty()) return s;
  std::string out = s.substr(0, f) + "from " + inner + joins;
  for (size_t k = 0; k < rest.size(); k++) out += (k ? " AND " : " WHERE ") + rest[k];
  return out + " " + s.substr(e);
}

/* Whether [b, e) of s is one parenthesised group as a whole. */
bool WhollyParenthesised(const std::string& s, const std::vector<int>& lvl, size_t b, size_t e) {
  if (e <= b + 1 || s[b] != '(' || s[e - 1] != ')' || lvl[b] < 0) return false;
  for (size_t i = b + 1; i + 1 < e; i++)
    if (lvl[i] == lvl[b] && (s[i] == ')' || s[i] == '(')) return false;
  return lvl[e - 1] == lvl[b];
}

/* Whether the word w (lower case) stands in [b, e) of s at depth d (any
** depth of code for d < 0). */
bool WordAtDepth(const std::string& s, const std::vector<int>& lvl, size_t b, size_t e, int d, const char* w) {
  size_t n = std::strlen(w);
  for (size_t i = b; i + n <= e; i++) {
    if ((d < 0 ? lvl[i] < 0 : lvl[i] != d) || (i > 0 && IsIdentChar(s[i - 1])) ||
        (i + n < s.size() && IsIdentChar(s[i + n])))
      continue;
    size_t k = 0;
    while (k < n && std::tolower(static_cast<unsigned char>(s[i + k])) == w[k]) k++;
    if (k == n) return true;
  }
  return false;
}

/* The conditions joined by AND in [b, e) of s, with the parentheses that
** only group them taken away: "(a AND (b AND c))" gives a, b and c. A
** parenthesised group holding OR stays whole. */
void Conjuncts(const std::string& s, const std::vector<int>& lvl, size_t b, size_t e,
               std::vector<std::string>* out) {
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) b++;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) e--;
  if (WhollyParenthesised(s, lvl, b, e)) {
    int inner = lvl[b] + 1;
    if (!WordAtDepth(s, lvl, b + 1, e - 1, inner, "or")) {
      Conjuncts(s, lvl, b + 1, e - 1, out);
      return;
    }
  }
  int d = b < e ? lvl[b] : 0;
  if (d < 0) d = 0;
  size_t start = b;
  for (size_t i = b; i < e; i++) {
    if (lvl[i] != d || (i > 0 && IsIdentChar(s[i - 1])) || i + 3 > e || (i + 3 < s.size() && IsIdentChar(s[i + 3])))
      continue;
    if (std::tolower(static_cast<unsigned char>(s[i])) == 'a' &&
        std::tolower(static_cast<unsigned char>(s[i + 1])) == 'n' &&
        std::tolower(static_cast<unsigned char>(s[i + 2])) == 'd') {
      Conjuncts(s, lvl, start, i, out);
      start = i + 3;
    }
  }
  if (start == b) {
    out->push_back(s.substr(b, e - b));
    return;
  }
  Conjuncts(s, lvl, start, e, out);
}

/* The outer-join rewrite for any grouping of the WHERE clause: the
** conditions are first written as one flat AND list when parentheses only
** group them, then rewritten as above. */
std::string RewriteOuterJoins(const std::string& s) {
  std::vector<int> lvl = CodeDepth(s);
  bool marked = false;
  for (size_t i = 0; i < s.size() && !marked; i++) marked = MarkerAt(s, lvl, i) != 0;
  if (!marked) return s;
  size_t w = std::string::npos, e = s.size();
  for (size_t i = 0; i < s.size(); i++) {
    if (lvl[i] != 0 || !IsIdentStart(s[i]) || (i > 0 && IsIdentChar(s[i - 1]))) continue;
    size_t j = i;
    std::string word;
    while (j < s.size() && IsIdentChar(s[j])) word += static_cast<char>(std::tolower(s[j++]));
    if (word == "where" && w == std::string::npos) w = i;
    if (w != std::string::npos && i > w && e == s.size() &&
        (word == "group" || word == "order" || word == "having" || word == "union" || word == "intersect" ||
         word == "except" || word == "minus"))
      e = i;
    i = j;
  }
  if (w == std::string::npos || WordAtDepth(s, lvl, w + 5, e, -1, "between")) return RewriteFlatOuterJoins(s);
  std::vector<std::string> parts;
  Conjuncts(s, lvl, w + 5, e, &parts);
  std::string flat = s.substr(0, w + 5);
  for (size_t k = 0; k < parts.size(); k++) flat += (k ? " AND " : " ") + parts[k];
  flat += " " + s.substr(e);
  std::string joined = RewriteFlatOuterJoins(flat);
  return joined == flat ? s : joined; /* a shape the rewrite does not take: as written */
}

}  // namespace

std::string zul_RewriteOuterJoins(const std::string& sql) { return RewriteOuterJoins(sql); }

bool zul_HasOuterJoinMarker(const std::string& sql) {
  std::vector<int> lvl = CodeDepth(sql);
  for (size_t i = 0; i < sql.size(); i++)
    if (MarkerAt(sql, lvl, i)) return true;
  return false;
}

size_t zul_ForUpdateAt(const std::string& sql) {
  /* most texts hold no "update" at all: no need to look at their words */
  bool maybe = false;
  for (size_t i = 0; i + 6 <= sql.size() && !maybe; i++)
    maybe = (sql[i] == 'u' || sql[i] == 'U') && (sql[i + 1] == 'p' || sql[i + 1] == 'P');
  if (!maybe) return std::string::npos;
  std::vector<int> lvl = CodeDepth(sql);
  size_t prev_for = std::string::npos;
  for (size_t i = 0; i < sql.size();) {
    if (lvl[i] == 0 && IsIdentStart(sql[i]) && (i == 0 || !IsIdentChar(sql[i - 1]))) {
      size_t j = i;
      std::string w;
      while (j < sql.size() && IsIdentChar(sql[j])) w += static_cast<char>(std::toupper(sql[j++]));
      if (w == "UPDATE" && prev_for != std::string::npos) return prev_for;
      prev_for = w == "FOR" ? i : std::string::npos;
      i = j;
    } else {
      if (lvl[i] != 0 || !std::isspace(static_cast<unsigned char>(sql[i]))) prev_for = std::string::npos;
      i++;
    }
  }
  return std::string::npos;
}

bool zul_SessionSettings(const std::string& text, std::vector<ZulSessionSetting>* out) {
  out->clear();
  size_t i = 0, n = text.size();
  auto blanks = [&]() {
    while (i < n && (std::isspace(static_cast<unsigned char>(text[i])) || text[i] == ';')) i++;
  };
  for (blanks(); i < n; blanks()) {
    ZulSessionSetting s;
    while (i < n && IsIdentChar(text[i]))
      s.name += static_cast<char>(std::toupper(static_cast<unsigned char>(text[i++])));
    blanks();
    if (s.name.empty() || i >= n || text[i] != '=') return false;
    i++;
    blanks();
    if (i < n && text[i] == '\'') {
      for (i++;; i++) {
        if (i >= n) return false;
        if (text[i] == '\'' && i + 1 < n && text[i + 1] == '\'') {
          s.value += '\'';
          i++;
        } else if (text[i] == '\'') {
          i++;
          break;
        } else {
          s.value += text[i];
        }
      }
    } else {
      while (i < n && !std::isspace(static_cast<unsigned char>(text[i])) && text[i] != ';')
        s.value += text[i++];
    }
    if (s.value.empty()) return false;
    out->push_back(s);
  }
  return !out->empty();
}

bool zul_SessionSettingHonoured(const std::string& name) {
  return name == "NLS_DATE_FORMAT" || name == "NLS_DATE_LANGUAGE";
}

int zul_UnhonouredSetting(const char* sql, char* name, size_t size) {
  if (!sql) return 0;
  ZulSqlKind k = zul_ClassifySql(sql);
  if (k.control != ZUL_CTL_SESSION) return 0;
  std::vector<ZulSessionSetting> settings;
  std::string first;
  if (!zul_SessionSettings(k.session_setting, &settings)) first = "(not a list of name = value)";
  for (const ZulSessionSetting& s : settings)
    if (first.empty() && !zul_SessionSettingHonoured(s.name)) first = s.name;
  if (first.empty()) return 0;
  if (name && size > 0) {
    size_t c = first.size() < size - 1 ? first.size() : size - 1;
    std::memcpy(name, first.data(), c);
    name[c] = '\0';
  }
  return 1;
}

int zul_SettingRefusal(const char* sql, char* why, size_t size) {
  char name[64];
  if (!zul_UnhonouredSetting(sql, name, sizeof name)) return 0;
  if (why && size > 0)
    std::snprintf(
        why, size,
        "%s has no effect here; ALTER SESSION SET takes NLS_DATE_FORMAT and NLS_DATE_LANGUAGE",
        name);
  return 1;
}

bool zul_TakesNextval(const std::string& sql) {
  size_t at = 0;
  std::vector<int> lvl;
  for (;;) {
    /* most texts hold no "nextval" at all: no need to look at their code */
    size_t hit = std::string::npos;
    for (size_t i = at; i + 7 <= sql.size() && hit == std::string::npos; i++)
      if ((sql[i] == 'n' || sql[i] == 'N') && strncasecmp(sql.c_str() + i, "nextval", 7) == 0)
        hit = i;
    if (hit == std::string::npos) return false;
    if (lvl.empty()) lvl = CodeDepth(sql);
    size_t before = hit;
    while (before > 0 && std::isspace(static_cast<unsigned char>(sql[before - 1]))) before--;
    bool word = (hit + 7 == sql.size() || !IsIdentChar(sql[hit + 7]));
    if (lvl[hit] >= 0 && word && before > 0 && sql[before - 1] == '.' && lvl[before - 1] >= 0)
      return true;
    at = hit + 7;
  }
}

ZulSqlKind zul_ClassifySql(const std::string& sql) {
  ZulSqlKind k;
  std::vector<std::string> w = LeadingWords(sql, 4);
  if (w.empty()) return k;
  const std::string& a = w[0];
  if (a == "SELECT" || a == "WITH" || a == "VALUES") {
    k.ft = ZUL_FT_SELECT;
    k.type = ZUL_STMT_QUERY;
    if (zul_ForUpdateAt(sql) != std::string::npos || zul_TakesNextval(sql)) k.txn = ZUL_TXN_JOIN;
  } else if (a == "INSERT" || a == "REPLACE") {
    k.ft = ZUL_FT_INSERT;
    k.type = ZUL_STMT_DML;
  } else if (a == "UPDATE") {
    k.ft = ZUL_FT_UPDATE;
    k.type = ZUL_STMT_DML;
  } else if (a == "DELETE") {
    k.ft = ZUL_FT_DELETE;
    k.type = ZUL_STMT_DML;
  } else if (a == "CREATE") {
    k.ft = ZUL_FT_CREATE;
  } else if (a == "DROP") {
    k.ft = ZUL_FT_DROP;
  } else if (a == "BEGIN" || a == "DECLARE") {
    k.ft = ZUL_FT_BLOCK;
  } else if (a == "COMMIT" || a == "END") {
    k.ft = ZUL_FT_COMMIT;
    k.type = ZUL_STMT_TXN;
    if (w.size() == 1 || (w.size() == 2 && w[1] == "WORK")) k.control = ZUL_CTL_COMMIT;
  } else if (a == "ROLLBACK") {
    k.ft = ZUL_FT_ROLLBACK;
    k.type = ZUL_STMT_TXN;
    if (w.size() == 1 || (w.size() == 2 && w[1] == "WORK")) k.control = ZUL_CTL_ROLLBACK;
    if ((w.size() >= 2 && w[1] == "TO") || (w.size() >= 3 && w[1] == "WORK" && w[2] == "TO"))
      k.txn = ZUL_TXN_SAVEPOINT;
  } else if (a == "SAVEPOINT") {
    k.type = ZUL_STMT_TXN;
    k.txn = ZUL_TXN_SAVEPOINT;
  } else if (a == "LOCK" && w.size() >= 2 && w[1] == "TABLE") {
    k.txn = ZUL_TXN_JOIN;
  } else if (a == "SET" && w.size() >= 2 && w[1] == "TRANSACTION") {
    k.type = ZUL_STMT_TXN;
    k.txn = ZUL_TXN_FIRST;
  } else if (a == "ALTER" && w.size() >= 2 && w[1] == "DATABASE") {
    k.ft = ZUL_FT_ALTER_DB;
    k.control = ZUL_CTL_BAD_DATABASE;
    if (w.size() >= 3) {
      const std::string& v = w[2];
      size_t extra = w.size() - 3;
      if (v == "MOUNT" && extra == 0) k.control = ZUL_CTL_MOUNT;
      if (v == "OPEN" && extra == 0) k.control = ZUL_CTL_OPEN;
      if (v == "DISMOUNT" && extra == 0) k.control = ZUL_CTL_DISMOUNT;
      if (v == "CLOSE" && (extra == 0 || (extra == 1 && w[3] == "NORMAL"))) k.control = ZUL_CTL_CLOSE;
    }
  } else if (a == "ALTER" && w.size() >= 2 && w[1] == "SESSION") {
    k.ft = ZUL_FT_ALTER_SESSION;
    k.control = ZUL_CTL_SESSION;
    k.session_setting = RestAfterKeyword(sql, "SET");
  } else if (a == "ALTER") {
    k.ft = ZUL_FT_ALTER;
  }
  return k;
}

namespace {

/* The transaction statements SQLite writes otherwise, or false for any
** other text:
**   - ROLLBACK WORK TO [SAVEPOINT] x: without WORK;
**   - LOCK TABLE t[, ...] IN mode MODE [NOWAIT]: SQLite locks the whole
**     database, not a table; a write that changes nothing takes its write
**     lock for the rest of the transaction and checks that t exists;
**   - SET TRANSACTION READ ONLY: writes refused until the transaction ends
**     (the backend lifts it at commit and rollback); any other setting
**     (READ WRITE, an isolation level, a rollback segment) changes nothing
**     on SQLite, whose transactions are serializable. */
bool TranslateTxnForSqlite(const std::string& sql, std::string* out) {
  ZulSqlKind k = zul_ClassifySql(sql);
  if (k.txn == ZUL_TXN_SAVEPOINT && k.ft == ZUL_FT_ROLLBACK) {
    std::vector<std::string> w = LeadingWords(sql, 5);
    if (w.size() < 2 || w[1] != "WORK") return false;
    size_t to = w.size() > 2 && w[2] == "TO" ? 3 : 2;
    if (to < w.size() && w[to] == "SAVEPOINT") to++;
    if (to >= w.size()) return false;
    *out = "ROLLBACK TO SAVEPOINT " + w[to];
    return true;
  }
  if (k.txn == ZUL_TXN_JOIN && k.ft != ZUL_FT_SELECT) {
    std::string upper;
    for (char c : sql) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    size_t p = upper.find("TABLE");
    if (p == std::string::npos) return false;
    p += 5;
    while (p < sql.size() && std::isspace(static_cast<unsigned char>(sql[p]))) p++;
    size_t e = p;
    while (e < sql.size() && (IsIdentChar(sql[e]) || sql[e] == '.' || sql[e] == '"')) e++;
    if (e == p) return false;
    *out = "DELETE FROM " + sql.substr(p, e - p) + " WHERE 0";
    return true;
  }
  if (k.txn == ZUL_TXN_FIRST) {
    std::vector<std::string> w = LeadingWords(sql, 4);
    bool read_only = w.size() >= 4 && w[2] == "READ" && w[3] == "ONLY";
    *out = read_only ? "PRAGMA query_only = 1" : "PRAGMA query_only = 0";
    return true;
  }
  return false;
}

/* Words SQLite reserves where the product's SQL takes them as names (a
** column named "nothing"): written as quoted names, they name the column
** (RAISE only when it is not called). */
bool SqliteOnlyKeyword(const std::string& lower, bool called) {
  return lower == "nothing" || lower == "notnull" || lower == "isnull" || lower == "deferrable" ||
         (lower == "raise" && !called);
}

}  // namespace

std::string zul_TranslateForSqlite(const std::string& sql) {
  std::string txn;
  if (TranslateTxnForSqlite(sql, &txn)) return txn;
  /* FOR UPDATE: the backend takes the database's write lock instead */
  size_t for_update = zul_ForUpdateAt(sql);
  const std::string s = RewriteOuterJoins(for_update == std::string::npos ? sql : sql.substr(0, for_update));
  std::string out;
  out.reserve(s.size() + 16);
  size_t i = 0, n = s.size();
  char prev_sig = 0;  /* last non-blank character written */
  while (i < n) {
    char c = s[i];
    if (c == '\'' || c == '"' || c == '`') {
      size_t j = i + 1;
      while (j < n) {
        if (s[j] == c) {
          if (j + 1 < n && s[j + 1] == c) {
            j += 2;
            continue;
          }
          break;
        }
        j++;
      }
      j = j < n ? j + 1 : n;
      out.append(s, i, j - i);
      prev_sig = c;
      i = j;
    } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
      size_t j = s.find('\n', i);
      j = j == std::string::npos ? n : j;
      out.append(s, i, j - i);
      i = j;
    } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      size_t j = s.find("*/", i + 2);
      j = j == std::string::npos ? n : j + 2;
      out.append(s, i, j - i);
      i = j;
    } else if ((c == ':' || c == '@' || c == '?') && i + 1 < n && IsIdentChar(s[i + 1])) {
      /* a bind variable: copy it as it stands */
      size_t j = i + 1;
      while (j < n && IsIdentChar(s[j])) j++;
      out.append(s, i, j - i);
      prev_sig = 'x';
      i = j;
    } else if (IsIdentStart(c) && !(i > 0 && (std::isdigit(static_cast<unsigned char>(s[i - 1]))))) {
      size_t j = i;
      while (j < n && IsIdentChar(s[j])) j++;
      std::string word = s.substr(i, j - i);
      std::string lower;
      for (char ch : word) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      size_t k = j;
      while (k < n && std::isspace(static_cast<unsigned char>(s[k]))) k++;
      bool called = k < n && s[k] == '(';
      bool qualified = prev_sig == '.' || (k < n && s[k] == '.');
      if (!called && !qualified && lower == "sysdate") {
        out += "zul_sysdate()";
      } else if (!called && !qualified && lower == "user") {
        out += "zul_user()";
      } else if (word.find('#') != std::string::npos || SqliteOnlyKeyword(lower, called)) {
        out += '"';
        out += word;
        out += '"';
      } else {
        out += word;
      }
      prev_sig = 'x';
      i = j;
    } else {
      out += c;
      if (!std::isspace(static_cast<unsigned char>(c))) prev_sig = c;
      i++;
    }
  }
  return out;
}
