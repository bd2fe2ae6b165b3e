/*
** zul_pg_text.cpp - statement texts rewritten for PostgreSQL.
*/
#include "zul_pg_text.h"
#include "zul_dialect_forms.h"
#include "zul_dialect_text.h"

#include <cctype>
#include <strings.h>

namespace {

bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#';
}

std::string Lower(const std::string& t) {
  std::string r = t;
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

/* The digit groups of a text as numbers, in their order ("2024-03-01" and
** "2024-3-1" both {2024,3,1}): what two writings of one date agree on. */
std::string DigitGroups(const std::string& text) {
  return "CAST(string_to_array(btrim(regexp_replace(" + text +
         ", '[^0-9]+', ' ', 'g')), ' ') AS numeric[])";
}

/* to_date(t, f): t read in format f as a timestamp to the second. The
** server's to_timestamp takes a month, day or year written as zero for one
** not given (month 00 is January, year 0000 the year 1); such a date is
** refused instead, as the date input of a timestamp refuses it: the
** numbers the text holds must be the numbers of the date written back in
** the same format. A refused date fails as a timestamp that does not read
** ("no such date: 2024-00-10"). */
std::string CheckedToDate(const std::string& t, const std::string& f) {
  const std::string text = "CAST(" + t + " AS text)";
  const std::string read = "to_timestamp(" + text + "," + f + ")";
  return "CAST(CASE WHEN " + DigitGroups(text) + " IS DISTINCT FROM " +
         DigitGroups("to_char(" + read + "," + f + ")") + " THEN CAST('no such date: ' || " + text +
         " AS timestamp) ELSE " + read + " END AS timestamp(0))";
}

class Translator {
 public:
  Translator(const std::string& s, std::vector<std::string>* params, bool to_char_numbers)
      : s_(s), params_(params), to_char_numbers_(to_char_numbers) {}

  /* Translate s_[b, e) into out; false on an unterminated construct. */
  bool Run(size_t b, size_t e, std::string* out) {
    char prev_sig = 0; /* last significant character written */
    size_t i = b;
    while (i < e) {
      char c = s_[i];
      size_t skip = SkipOpaque(i, e);
      if (skip == std::string::npos) return false;
      if (skip != i) {
        out->append(s_, i, skip - i);
        if (c != '-' && c != '/') prev_sig = c;
        i = skip;
        continue;
      }
      if (c == ':' && i + 1 < e && s_[i + 1] == ':') {
        out->append("::");
        i += 2;
        prev_sig = ':';
        continue;
      }
      if (c == ':' && i + 1 < e && IsIdentChar(s_[i + 1]) && prev_sig != ':') {
        size_t j = i + 1;
        while (j < e && IsIdentChar(s_[j])) j++;
        *out += "$" + std::to_string(ParamNumber(s_.substr(i, j - i)));
        prev_sig = 'x';
        i = j;
        continue;
      }
      if (IsIdentStart(c)) {
        size_t j = i;
        while (j < e && IsIdentChar(s_[j])) j++;
        std::string word = s_.substr(i, j - i);
        std::string lower = Lower(word);
        size_t k = j;
        while (k < e && std::isspace(static_cast<unsigned char>(s_[k]))) k++;
        bool called = k < e && s_[k] == '(';
        bool qualified = prev_sig == '.' || (k < e && s_[k] == '.');
        prev_sig = 'x';
        if (called && !qualified) {
          size_t end = 0;
          bool done = false;
          if (!RewriteCall(lower, k, e, out, &end, &done)) return false;
          if (done) {
            i = end;
            continue;
          }
        }
        if (!called && !qualified && lower == "sysdate") {
          *out += "LOCALTIMESTAMP(0)";
        } else if (!called && !qualified && lower == "user") {
          *out += "upper(current_user)";
        } else if (!called && !(k < e && s_[k] == '.') && lower == "rowid") {
          /* the row's physical identity, also after a table's alias */
          *out += "ctid";
        } else if (word.find('#') != std::string::npos) {
          *out += '"' + lower + '"';
        } else {
          *out += word;
        }
        i = j;
        continue;
      }
      *out += c;
      if (!std::isspace(static_cast<unsigned char>(c))) prev_sig = c;
      i++;
    }
    return true;
  }

 private:
  /* The end of a string, quoted identifier, dollar-quoted text or comment
  ** starting at i; i itself when none starts there; npos when it is not
  ** terminated before e (comments may run to the end). */
  size_t SkipOpaque(size_t i, size_t e) const {
    char c = s_[i];
    if (c == '\'' || c == '"') {
      size_t j = i + 1;
      while (j < e) {
        if (s_[j] == c) {
          if (j + 1 < e && s_[j + 1] == c) {
            j += 2;
            continue;
          }
          return j + 1;
        }
        j++;
      }
      return std::string::npos;
    }
    if (c == '-' && i + 1 < e && s_[i + 1] == '-') {
      size_t j = s_.find('\n', i);
      return j == std::string::npos || j > e ? e : j;
    }
    if (c == '/' && i + 1 < e && s_[i + 1] == '*') {
      size_t j = s_.find("*/", i + 2);
      return j == std::string::npos || j + 2 > e ? e : j + 2;
    }
    if (c == '$' && (i == 0 || !IsIdentChar(s_[i - 1]))) {
      size_t j = i + 1;
      while (j < e && (std::isalnum(static_cast<unsigned char>(s_[j])) || s_[j] == '_')) j++;
      if (j < e && s_[j] == '$' && !(j > i + 1 && std::isdigit(static_cast<unsigned char>(s_[i + 1])))) {
        std::string tag = s_.substr(i, j - i + 1);
        size_t close = s_.find(tag, j + 1);
        if (close == std::string::npos || close + tag.size() > e) return std::string::npos;
        return close + tag.size();
      }
    }
    return i;
  }

  int ParamNumber(const std::string& name) {
    for (size_t n = 0; n < params_->size(); n++)
      if (strcasecmp((*params_)[n].c_str(), name.c_str()) == 0) return static_cast<int>(n) + 1;
    params_->push_back(name);
    return static_cast<int>(params_->size());
  }

  /* The top-level arguments of the call whose '(' is at open: their ranges
  ** and the index after the closing ')'. */
  bool SplitArgs(size_t open, size_t e, std::vector<std::pair<size_t, size_t>>* args,
                 size_t* after) const {
    int depth = 0;
    size_t start = open + 1;
    for (size_t i = open + 1; i < e;) {
      size_t skip = SkipOpaque(i, e);
      if (skip == std::string::npos) return false;
      if (skip != i) {
        i = skip;
        continue;
      }
      char c = s_[i];
      if (c == '(') {
        depth++;
      } else if (c == ')') {
        if (depth == 0) {
          args->push_back({start, i});
          *after = i + 1;
          return true;
        }
        depth--;
      } else if (c == ',' && depth == 0) {
        args->push_back({start, i});
        start = i + 1;
      }
      i++;
    }
    return false;
  }

  /* Rewrite a call of one of the functions PostgreSQL lacks or takes
  ** differently. *done is false when the call is left as written. */
  bool RewriteCall(const std::string& fn, size_t open, size_t e, std::string* out, size_t* end,
                   bool* done) {
    *done = false;
    if (fn != "decode" && fn != "nvl" && fn != "to_date" && fn != "to_number" && fn != "replace" &&
        !(fn == "to_char" && to_char_numbers_))
      return true;
    std::vector<std::pair<size_t, size_t>> ranges;
    size_t after = 0;
    if (!SplitArgs(open, e, &ranges, &after)) return false;
    std::vector<std::string> a;
    for (const auto& r : ranges) {
      std::string t;
      if (!Run(r.first, r.second, &t)) return false;
      a.push_back(t);
    }
    size_t n = a.size();
    std::string r;
    if (fn == "decode" && n >= 3) {
      r = "(CASE";
      size_t pairs = (n - 1) / 2;
      for (size_t p = 0; p < pairs; p++)
        r += " WHEN (" + a[0] + ") IS NOT DISTINCT FROM (" + a[1 + 2 * p] + ") THEN " + a[2 + 2 * p];
      if ((n - 1) % 2 == 1) r += " ELSE " + a[n - 1];
      r += " END)";
    } else if (fn == "nvl" && n == 2) {
      r = "coalesce(" + a[0] + "," + a[1] + ")";
    } else if (fn == "to_date" && n == 1) {
      r = "CAST(CAST(" + a[0] + " AS text) AS timestamp(0))";
    } else if (fn == "to_date" && n == 2) {
      r = CheckedToDate(a[0], a[1]);
    } else if (fn == "to_char" && n == 1) {
      /* a number as its text, without the zeros that end its fraction */
      r = "CAST(trim_scale(CAST(" + a[0] + " AS numeric)) AS text)";
    } else if (fn == "to_number" && n == 1) {
      r = "CAST(CAST(" + a[0] + " AS text) AS numeric)";
    } else if (fn == "replace" && (n == 2 || n == 3)) {
      r = "replace(";
      for (size_t k = 0; k < n; k++) r += std::string(k ? "," : "") + "CAST(" + a[k] + " AS text)";
      if (n == 2) r += ",''";
      r += ")";
    } else {
      return true; /* another form: PostgreSQL's own function of that name */
    }
    *out += r;
    *end = after;
    *done = true;
    return true;
  }

  const std::string& s_;
  std::vector<std::string>* params_;
  bool to_char_numbers_;
};

}  // namespace

bool zul_TranslateForPostgres(const std::string& text, ZulPgText* out, std::string* why,
                              bool names_are_dates, bool to_char_numbers, bool numbers_as_written) {
  out->sql.clear();
  out->params.clear();
  std::string forms;
  if (!zul_RewriteSqlFormsTyped(text, names_are_dates, numbers_as_written, &forms, why))
    return false;
  const std::string sql = zul_RewriteOuterJoins(forms);
  if (zul_HasOuterJoinMarker(sql)) {
    *why = kOuterJoinRefusal;
    return false;
  }
  Translator t(sql, &out->params, to_char_numbers);
  if (!t.Run(0, sql.size(), &out->sql)) {
    *why = "unterminated string, quoted name or parenthesis";
    return false;
  }
  return true;
}

namespace {

/* One token of a query for the FOR UPDATE OF rewrite: a name (quoted or
** not), or one character of punctuation; strings and comments are left
** out. */
struct QTok {
  std::string text;
  bool name = false;
  int depth = 0;
  size_t at = 0, end = 0; /* where it stands in the text */
};

bool QueryTokens(const std::string& s, std::vector<QTok>* out) {
  int depth = 0;
  size_t i = 0, n = s.size();
  while (i < n) {
    char c = s[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      i++;
    } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
      while (i < n && s[i] != '\n') i++;
    } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      size_t e = s.find("*/", i + 2);
      if (e == std::string::npos) return false;
      i = e + 2;
    } else if (c == '\'' || c == '"') {
      size_t j = i + 1;
      for (;; j++) {
        if (j >= n) return false;
        if (s[j] == c) {
          if (j + 1 < n && s[j + 1] == c) {
            j++;
            continue;
          }
          break;
        }
      }
      if (c == '"') out->push_back({s.substr(i, j + 1 - i), true, depth, i, j + 1});
      i = j + 1;
    } else if (IsIdentStart(c)) {
      size_t j = i;
      while (j < n && IsIdentChar(s[j])) j++;
      out->push_back({s.substr(i, j - i), true, depth, i, j});
      i = j;
    } else {
      if (c == ')') depth--;
      out->push_back({std::string(1, c), false, depth, i, i + 1});
      if (c == '(') depth++;
      i++;
    }
  }
  return true;
}

bool Word(const QTok& t, const char* w) {
  return t.name && t.text[0] != '"' && strcasecmp(t.text.c_str(), w) == 0;
}

/* A name as PostgreSQL compares it: unquoted in lower case, quoted as it
** stands. */
std::string Folded(const std::string& name) {
  if (name.size() >= 2 && name[0] == '"') return name.substr(1, name.size() - 2);
  return Lower(name);
}

/* One entry of a FROM list: the table as written and the name the query
** knows it by (its alias, or the table's own name without a schema). */
struct FromEntry {
  std::string table;
  std::string ref;
};

/* The top-level FROM list of the query before token `stop`. */
std::vector<FromEntry> FromEntries(const std::vector<QTok>& t, size_t stop) {
  static const char* const kEnds[] = {"where", "group", "order",     "having", "connect", "start",
                                      "for",   "union", "intersect", "minus",  "except",  "window"};
  static const char* const kJoinWords[] = {"join", "inner", "left",  "right",
                                           "full", "outer", "cross", "natural"};
  std::vector<FromEntry> out;
  size_t k = 0;
  while (k < stop && !(t[k].depth == 0 && Word(t[k], "from"))) k++;
  bool expect_table = true;
  for (k++; k < stop; k++) {
    const QTok& x = t[k];
    if (x.depth != 0) continue;
    bool ends = false;
    for (const char* e : kEnds) ends = ends || Word(x, e);
    if (ends) break;
    bool join = false;
    for (const char* j : kJoinWords) join = join || Word(x, j);
    if (x.text == "," || join) {
      expect_table = true;
      continue;
    }
    if (Word(x, "on") || Word(x, "using")) {
      expect_table = false;
      continue;
    }
    if (!expect_table) continue;
    expect_table = false;
    FromEntry e;
    if (x.text == "(") {
      /* a subquery: known by its alias only */
      size_t close = k + 1;
      while (close < stop && !(t[close].depth == 0 && t[close].text == ")")) close++;
      k = close;
    } else if (x.name) {
      e.table = x.text;
      e.ref = x.text;
      while (k + 2 < stop && t[k + 1].text == "." && t[k + 2].name) {
        e.table += "." + t[k + 2].text;
        e.ref = t[k + 2].text;
        k += 2;
      }
    } else {
      continue;
    }
    size_t a = k + 1;
    if (a < stop && Word(t[a], "as")) a++;
    bool alias = a < stop && t[a].depth == 0 && t[a].name;
    for (const char* w : kEnds) alias = alias && !Word(t[a], w);
    for (const char* w : kJoinWords) alias = alias && !Word(t[a], w);
    alias = alias && !Word(t[a], "on") && !Word(t[a], "using");
    if (alias) {
      e.ref = t[a].text;
      k = a;
    }
    if (!e.ref.empty()) out.push_back(e);
  }
  return out;
}

}  // namespace

bool zul_ForUpdateOfTables(const std::string& sql, const ZulHasColumn& has_column, std::string* out,
                           std::string* why) {
  *out = sql;
  size_t at = zul_ForUpdateAt(sql);
  if (at == std::string::npos) return true;
  std::vector<QTok> t;
  if (!QueryTokens(sql, &t)) return true;
  size_t f = 0;
  while (f < t.size() && t[f].at < at) f++;
  /* FOR UPDATE OF name[.name...] [, ...] */
  if (f + 2 >= t.size() || !Word(t[f + 2], "of")) return true;
  std::vector<std::vector<std::string>> columns;
  size_t k = f + 3;
  while (k < t.size() && t[k].name) {
    std::vector<std::string> parts{t[k].text};
    while (k + 2 < t.size() && t[k + 1].text == "." && t[k + 2].name) {
      parts.push_back(t[k + 2].text);
      k += 2;
    }
    columns.push_back(parts);
    k++;
    if (k < t.size() && t[k].text == ",") {
      k++;
      continue;
    }
    break;
  }
  if (columns.empty()) return true;
  size_t list_end = t[k - 1].end;
  std::vector<FromEntry> from = FromEntries(t, f);
  std::vector<std::string> refs;
  for (const std::vector<std::string>& c : columns) {
    const std::string& column = c.back();
    std::string ref;
    if (c.size() > 1) {
      /* qualified: the alias or table before the column */
      const std::string& q = c[c.size() - 2];
      for (const FromEntry& e : from)
        if (Folded(e.ref) == Folded(q) || Folded(e.table) == Folded(q)) ref = e.ref;
      if (ref.empty()) {
        *why = "FOR UPDATE OF " + q + "." + column + ": the query reads no table " + q;
        return false;
      }
    } else if (from.size() == 1) {
      ref = from[0].ref;
    } else {
      int holders = 0;
      for (const FromEntry& e : from)
        if (!e.table.empty() && has_column(e.table, column)) {
          ref = e.ref;
          holders++;
        }
      if (holders != 1) {
        *why =
            "FOR UPDATE OF " + column + ": " +
            (holders == 0
                 ? std::string("no table the query reads has that column")
                 : std::string("several tables the query reads have that column; name its table"));
        return false;
      }
    }
    bool seen = false;
    for (const std::string& r : refs) seen = seen || Folded(r) == Folded(ref);
    if (!seen) refs.push_back(ref);
  }
  std::string list;
  for (size_t i = 0; i < refs.size(); i++) list += (i ? ", " : "") + refs[i];
  *out = sql.substr(0, t[f + 2].end) + " " + list + sql.substr(list_end);
  return true;
}
