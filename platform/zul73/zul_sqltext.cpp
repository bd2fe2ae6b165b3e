/*
** zul_sqltext.cpp - statement kinds and the SQLite rewrite.
*/
#include "zul_sqltext.h"

#include "zul73.h"

#include <cctype>
#include <vector>

namespace {

// Sorts SQL statements by kind and rewrites them into text SQLite accepts, scanning characters
// instead of parsing. Classification looks at up to four leading words and, for ALTER SESSION,
// also extracts the setting text. The rewrite walks the whole statement, passing literals,
// comments and bind variables through and changing only certain bare words. The two entry points
// keep no state between calls and need no particular order.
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
      // A digit, quote, semicolon or other symbol ends the scan, so "COMMIT;" yields the single
      // word COMMIT.
      break;
    }
  }
  return words;
}

// Searches an upper-cased copy of equal length, so the offset found also fits s and the result
// keeps its original case. kw must be upper case: "alter session set x = 1;" with SET gives "x =
// 1".
std::string RestAfterKeyword(const std::string& s, const char* kw) {
  std::string upper;
  for (char c : s) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  size_t p = upper.find(kw);
  if (p == std::string::npos) return "";
  std::string rest = s.substr(p + std::string(kw).size());
  size_t b = rest.find_first_not_of(" \t\r\n");
  size_t e = rest.find_last_not_of(" \t\r\n;");
  // For "SET ;" b stops at the semicolon but e finds nothing, so both ends need the check.
  if (b == std::string::npos || e == std::string::npos || e < b) return "";
  return rest.substr(b, e - b + 1);
}

}  // namespace

ZulSqlKind zul_ClassifySql(const std::string& sql) {
  // Fields a branch does not assign keep their default-constructed values, as does the whole
  // result for a statement with no leading word.
  ZulSqlKind k;
  // Four words are needed to recognise ALTER DATABASE CLOSE NORMAL.
  std::vector<std::string> w = LeadingWords(sql, 4);
  if (w.empty()) return k;
  const std::string& a = w[0];
  if (a == "SELECT" || a == "WITH" || a == "VALUES") {
    k.ft = ZUL_FT_SELECT;
    k.type = ZUL_STMT_QUERY;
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
    // "ROLLBACK TO x" has three words, so it counts as a transaction statement but gets no control
    // action.
    if (w.size() == 1 || (w.size() == 2 && w[1] == "WORK")) k.control = ZUL_CTL_ROLLBACK;
  } else if (a == "ALTER" && w.size() >= 2 && w[1] == "DATABASE") {
    k.ft = ZUL_FT_ALTER_DB;
    // Holds unless a form below matches exactly; ALTER DATABASE OPEN followed by another word
    // stays here.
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

std::string zul_TranslateForSqlite(const std::string& s) {
  std::string out;
  out.reserve(s.size() + 16);
  size_t i = 0, n = s.size();
  // Blanks and comments leave this unchanged, so a dot still qualifies the next word across them.
  char prev_sig = 0;  /* last non-blank character written */
  while (i < n) {
    char c = s[i];
    if (c == '\'' || c == '"' || c == '`') {
      size_t j = i + 1;
      while (j < n) {
        if (s[j] == c) {
          // A doubled quote is an escaped one: 'it''s' is copied as one literal.
          if (j + 1 < n && s[j + 1] == c) {
            j += 2;
            continue;
          }
          break;
        }
        j++;
      }
      // Steps past the closing quote, or stops at the end of the text when the literal is
      // unterminated.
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
      // Copying the name whole keeps :user from being rewritten as the bare word user.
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
      // A dot on either side marks a column or object name, so t.user and user.t stay as written.
      bool qualified = prev_sig == '.' || (k < n && s[k] == '.');
      if (!called && !qualified && lower == "sysdate") {
        out += "zul_sysdate()";
      } else if (!called && !qualified && lower == "user") {
        out += "zul_user()";
      } else if (word.find('#') != std::string::npos) {
        // SQLite does not accept # in an unquoted name, so obj# becomes "obj#". The word holds no
        // quotes that would need escaping.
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
