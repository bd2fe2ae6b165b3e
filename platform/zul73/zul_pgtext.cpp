/*
** zul_pgtext.cpp - statement texts rewritten for PostgreSQL.
*/
#include "zul_pgtext.h"
#include "zul_sqlforms.h"
#include "zul_sqltext.h"

#include <cctype>
#include <strings.h>

namespace {

// The cast to unsigned char is required: a plain char above 127 may be negative, and isalpha is
// undefined for negative values other than EOF.
bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
// Digits are accepted here but not at the start of a word, so this test also scans the numeric
// bind ":1". With '#' and '$' included, "file#" is read as one word.
bool IsIdentChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#';
}

std::string Lower(const std::string& t) {
  std::string r = t;
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// Makes one left-to-right pass over s_. Run copies text and replaces words; at a call it hands
// over to RewriteCall, which splits the arguments and sends each back through Run, so nested calls
// are rewritten from the inside out. Every level shares params_, which keeps $n numbers consistent
// across the whole statement.
class Translator {
 public:
  Translator(const std::string& s, std::vector<std::string>* params) : s_(s), params_(params) {}

  /* Translate s_[b, e) into out; false on an unterminated construct. */
  bool Run(size_t b, size_t e, std::string* out) {
    // White space and comments leave this as it was, so "t . user" still counts as qualified. 'x'
    // stands for any word or bind just written. A nested Run starts again at 0.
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
      // Both colons are consumed together; otherwise the second one in "x::text" would start a
      // bind named ":text".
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
        // Looks past white space so that "nvl (a, b)" is seen as a call. Only k moves: i later
        // resumes at j, so the space is still copied when the word is kept.
        size_t k = j;
        while (k < e && std::isspace(static_cast<unsigned char>(s_[k]))) k++;
        bool called = k < e && s_[k] == '(';
        // A dot on either side makes the word part of a longer name, so a column "t.user" or a
        // call "pkg.decode(...)" is not mistaken for the built-in.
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
          // A doubled quote is an escaped one: 'it''s' is a single string, not two.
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
    // Stops before the newline, which Run then copies as ordinary text. The search may run past e,
    // so the result is cut back to this range.
    if (c == '-' && i + 1 < e && s_[i + 1] == '-') {
      size_t j = s_.find('\n', i);
      return j == std::string::npos || j > e ? e : j;
    }
    if (c == '/' && i + 1 < e && s_[i + 1] == '*') {
      size_t j = s_.find("*/", i + 2);
      return j == std::string::npos || j + 2 > e ? e : j + 2;
    }
    // A '$' inside an identifier such as a$b$c does not open a dollar quote, hence the look at the
    // character before it.
    if (c == '$' && (i == 0 || !IsIdentChar(s_[i - 1]))) {
      size_t j = i + 1;
      while (j < e && (std::isalnum(static_cast<unsigned char>(s_[j])) || s_[j] == '_')) j++;
      // The tag may be empty ("$$") but may not start with a digit, since "$1" is a parameter in
      // PostgreSQL.
      if (j < e && s_[j] == '$' && !(j > i + 1 && std::isdigit(static_cast<unsigned char>(s_[i + 1])))) {
        // The tag keeps both dollar signs, so a text opened by "$fn$" is closed only by "$fn$",
        // and a "$$" within it is plain content.
        std::string tag = s_.substr(i, j - i + 1);
        size_t close = s_.find(tag, j + 1);
        if (close == std::string::npos || close + tag.size() > e) return std::string::npos;
        return close + tag.size();
      }
    }
    return i;
  }

  // A name's number is its position in params_ plus one, and the first spelling is the one stored:
  // ":Id" followed by ":ID" gives $1 twice and a single entry ":Id".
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
    // Counts only parentheses opened inside the call, so f(a, g(b, c), d) gives three ranges: the
    // comma in g is at depth 1. Commas and parentheses in strings or comments are skipped
    // beforehand.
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
    // The range ended before the closing parenthesis, which fails the whole translation.
    return false;
  }

  /* Rewrite a call of one of the functions PostgreSQL lacks or takes
  ** differently. *done is false when the call is left as written. */
  bool RewriteCall(const std::string& fn, size_t open, size_t e, std::string* out, size_t* end,
                   bool* done) {
    *done = false;
    // Other functions leave before their arguments are split; Run walks those as ordinary text.
    if (fn != "decode" && fn != "nvl" && fn != "to_date" && fn != "to_number" && fn != "replace")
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
      // After the tested expression come search and result pairs, and an odd count of remaining
      // arguments means a default. decode(x, 1, 'a', 2, 'b', 'c') has n = 6: two pairs, then ELSE
      // 'c'. With n = 5 there is no ELSE and an unmatched value gives NULL.
      size_t pairs = (n - 1) / 2;
      for (size_t p = 0; p < pairs; p++)
        r += " WHEN (" + a[0] + ") IS NOT DISTINCT FROM (" + a[1 + 2 * p] + ") THEN " + a[2 + 2 * p];
      if ((n - 1) % 2 == 1) r += " ELSE " + a[n - 1];
      r += " END)";
    } else if (fn == "nvl" && n == 2) {
      r = "coalesce(" + a[0] + "," + a[1] + ")";
    } else if (fn == "to_date" && n == 1) {
      // Going through text lets a number such as 20240131 be parsed as a date; PostgreSQL has no
      // direct cast from a number to a timestamp.
      r = "CAST(CAST(" + a[0] + " AS text) AS timestamp(0))";
    } else if (fn == "to_date" && n == 2) {
      // to_timestamp returns a value with a time zone; the outer cast drops the zone and the
      // fraction of a second.
      r = "CAST(to_timestamp(CAST(" + a[0] + " AS text)," + a[1] + ") AS timestamp(0))";
    } else if (fn == "to_number" && n == 1) {
      r = "CAST(CAST(" + a[0] + " AS text) AS numeric)";
    } else if (fn == "replace" && (n == 2 || n == 3)) {
      r = "replace(";
      for (size_t k = 0; k < n; k++) r += std::string(k ? "," : "") + "CAST(" + a[k] + " AS text)";
      // PostgreSQL's replace has no two-argument form, so a third argument is supplied.
      if (n == 2) r += ",''";
      r += ")";
    } else {
      // Run now writes the name and scans the arguments a second time. Binds numbered above are
      // found again by name, so their numbers do not change.
      return true; /* another form: PostgreSQL's own function of that name */
    }
    *out += r;
    *end = after;
    *done = true;
    return true;
  }

  // Held by reference: the text must outlive the translator.
  const std::string& s_;
  std::vector<std::string>* params_;
};

}  // namespace

// The order matters: the product's forms and outer joins are rewritten first, and the translator
// then works on their result. On failure out may hold part of a translation, so it is to be used
// only after true.
bool zul_TranslateForPostgres(const std::string& text, ZulPgText* out, std::string* why, bool names_are_dates) {
  out->sql.clear();
  out->params.clear();
  std::string forms;
  if (!zul_RewriteSqlFormsTyped(text, names_are_dates, &forms, why)) return false;
  const std::string sql = zul_RewriteOuterJoins(forms);
  // A marker that survives the rewrite refuses the whole statement, so it never reaches
  // PostgreSQL.
  if (zul_HasOuterJoinMarker(sql)) {
    *why = kOuterJoinRefusal;
    return false;
  }
  Translator t(sql, &out->params);
  if (!t.Run(0, sql.size(), &out->sql)) {
    *why = "unterminated string, quoted name or parenthesis";
    return false;
  }
  return true;
}
