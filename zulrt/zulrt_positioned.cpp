/*
** The texts of WHERE CURRENT OF: the FOR UPDATE query given its row
** identity column, and the table names that must agree between the cursor
** and the positioned statement.
*/
#include "zulrt_positioned.h"

#include <cctype>

namespace {

/* One token at some parenthesis depth: a word (upper-cased unless quoted),
** or a single character of punctuation. */
struct Token {
  std::string text;
  bool word = false;
  bool quoted = false;
  int depth = 0;
  size_t at = 0; /* where it starts in the text */
};

bool WordChar(char ch) {
  return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '$' || ch == '#';
}

/* The tokens of text; strings and comments are passed over. False for a
** quote or comment left open. */
bool Tokens(const std::string& s, std::vector<Token>* out) {
  int depth = 0;
  size_t i = 0, n = s.size();
  while (i < n) {
    char ch = s[i];
    if (std::isspace(static_cast<unsigned char>(ch))) {
      i++;
    } else if (ch == '-' && i + 1 < n && s[i + 1] == '-') {
      while (i < n && s[i] != '\n') i++;
    } else if (ch == '/' && i + 1 < n && s[i + 1] == '*') {
      size_t e = s.find("*/", i + 2);
      if (e == std::string::npos) return false;
      i = e + 2;
    } else if (ch == '\'') {
      size_t j = i + 1;
      for (;; j++) {
        if (j >= n) return false;
        if (s[j] == '\'') {
          if (j + 1 < n && s[j + 1] == '\'') {
            j++;
            continue;
          }
          break;
        }
      }
      out->push_back({"'", false, false, depth, i});
      i = j + 1;
    } else if (ch == '"') {
      size_t e = s.find('"', i + 1);
      if (e == std::string::npos) return false;
      out->push_back({s.substr(i, e + 1 - i), true, true, depth, i});
      i = e + 1;
    } else if (WordChar(ch)) {
      size_t j = i;
      std::string w;
      while (j < n && WordChar(s[j]))
        w += static_cast<char>(std::toupper(static_cast<unsigned char>(s[j++])));
      out->push_back({w, true, false, depth, i});
      i = j;
    } else {
      if (ch == ')') depth--;
      out->push_back({std::string(1, ch), false, false, ch == ')' ? depth : depth, i});
      if (ch == '(') depth++;
      i++;
    }
  }
  return true;
}

bool Is(const Token& t, const char* word) { return t.word && !t.quoted && t.text == word; }

/* A table name starting at token k: name or schema.name; k moves past it. */
bool TableName(const std::vector<Token>& t, size_t* k, std::string* name) {
  if (*k >= t.size() || !t[*k].word) return false;
  *name = t[*k].text;
  (*k)++;
  while (*k + 1 < t.size() && t[*k].text == "." && t[*k + 1].word) {
    *name += "." + t[*k + 1].text;
    *k += 2;
  }
  return true;
}

/* Words that end a FROM list at the top level. */
bool EndsFrom(const Token& t) {
  static const char* const kEnds[] = {"WHERE", "GROUP", "ORDER",     "HAVING", "CONNECT", "START",
                                      "FOR",   "UNION", "INTERSECT", "MINUS",  "EXCEPT"};
  for (const char* e : kEnds)
    if (Is(t, e)) return true;
  return false;
}

}  // namespace

std::string zulrt_WithRowIdentity(const std::string& query, std::string* table, std::string* why) {
  why->clear();
  std::vector<Token> t;
  if (!Tokens(query, &t)) return std::string();
  bool for_update = false;
  for (size_t k = 0; k + 1 < t.size(); k++)
    if (t[k].depth == 0 && Is(t[k], "FOR") && Is(t[k + 1], "UPDATE")) for_update = true;
  if (!for_update) return std::string();
  if (t.empty() || !Is(t[0], "SELECT")) {
    *why = "the cursor's query is not a single SELECT";
    return std::string();
  }
  size_t from = 0;
  for (size_t k = 1; k < t.size() && !from; k++)
    if (t[k].depth == 0 && Is(t[k], "FROM")) from = k;
  for (size_t k = 1; k < t.size(); k++)
    if (t[k].depth == 0 &&
        (Is(t[k], "UNION") || Is(t[k], "INTERSECT") || Is(t[k], "MINUS") || Is(t[k], "EXCEPT"))) {
      *why = "the cursor's query combines several queries";
      return std::string();
    }
  if (!from) {
    *why = "the cursor's query reads no table";
    return std::string();
  }
  size_t k = from + 1;
  if (k < t.size() && t[k].text == "(") {
    *why = "the cursor's query reads a subquery, not a table";
    return std::string();
  }
  if (!TableName(t, &k, table)) {
    *why = "the cursor's query reads no table";
    return std::string();
  }
  /* an alias may follow; anything more before the end of the FROM list
  ** is a second table or a join */
  if (k < t.size() && t[k].word && !EndsFrom(t[k]) && !Is(t[k], "JOIN") && !Is(t[k], "INNER") &&
      !Is(t[k], "LEFT") && !Is(t[k], "RIGHT") && !Is(t[k], "FULL") && !Is(t[k], "CROSS") &&
      !Is(t[k], "NATURAL"))
    k++;
  if (k < t.size() && !EndsFrom(t[k]) && t[k].text != ";") {
    *why = "the cursor's query reads more than one table";
    return std::string();
  }
  std::string out = query;
  size_t at = t[from].at;
  while (at > 0 && std::isspace(static_cast<unsigned char>(out[at - 1]))) at--;
  out.insert(at, ", ROWID");
  return out;
}

bool zulrt_PositionedTable(const std::string& text, std::string* table) {
  std::vector<Token> t;
  if (!Tokens(text, &t) || t.empty()) return false;
  size_t k = 1;
  if (Is(t[0], "DELETE")) {
    if (k < t.size() && Is(t[k], "FROM")) k++;
  } else if (!Is(t[0], "UPDATE")) {
    return false;
  }
  return TableName(t, &k, table);
}
