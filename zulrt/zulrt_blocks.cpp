/*
** Reading the two KX/SQL block forms that open a cursor variable.
*/
#include "zulrt_blocks.h"

#include <cctype>

namespace {

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) b++;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) e--;
  return s.substr(b, e - b);
}

/* Whether s starts with word (any case) followed by a non-name character. */
bool StartsWithWord(const std::string& s, const char* word) {
  size_t n = 0;
  for (; word[n]; n++)
    if (n >= s.size() || std::toupper(static_cast<unsigned char>(s[n])) != word[n]) return false;
  return n == s.size() || !(std::isalnum(static_cast<unsigned char>(s[n])) || s[n] == '_');
}

bool NameChar(char ch) {
  return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '$' || ch == '#';
}

/* The places of the semicolons of s outside strings, quoted names and
** comments; false for one of those left open. */
bool Semicolons(const std::string& s, std::string::size_type* first, size_t* count) {
  *count = 0;
  *first = std::string::npos;
  for (size_t i = 0; i < s.size(); i++) {
    char ch = s[i];
    if (ch == '\'' || ch == '"') {
      size_t e = s.find(ch, i + 1);
      if (e == std::string::npos) return false;
      i = e;
    } else if (ch == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      size_t e = s.find('\n', i);
      i = e == std::string::npos ? s.size() : e;
    } else if (ch == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      size_t e = s.find("*/", i + 2);
      if (e == std::string::npos) return false;
      i = e + 1;
    } else if (ch == ';') {
      if (*first == std::string::npos) *first = i;
      (*count)++;
    }
  }
  return true;
}

/* A placeholder ":name" at the start of s: its name, and s after it. */
bool Placeholder(const std::string& s, std::string* name, std::string* rest) {
  if (s.size() < 2 || s[0] != ':' || !NameChar(s[1])) return false;
  size_t e = 1;
  while (e < s.size() && NameChar(s[e])) e++;
  *name = s.substr(1, e - 1);
  *rest = Trim(s.substr(e));
  return true;
}

}  // namespace

ZulrtBlockForm zulrt_ReadBlock(const std::string& text) {
  ZulrtBlockForm form;
  std::string s = Trim(text);
  if (!StartsWithWord(s, "BEGIN")) return form;
  s = Trim(s.substr(5));
  /* the one statement, then END and an optional semicolon */
  size_t first = 0, count = 0;
  if (!Semicolons(s, &first, &count) || count < 1 || count > 2) return form;
  std::string tail = Trim(s.substr(first + 1));
  if (!StartsWithWord(tail, "END")) return form;
  tail = Trim(tail.substr(3));
  if (!(tail.empty() || tail == ";")) return form;
  std::string stmt = Trim(s.substr(0, first));
  std::string name, rest;
  if (StartsWithWord(stmt, "OPEN") && Placeholder(Trim(stmt.substr(4)), &name, &rest) &&
      StartsWithWord(rest, "FOR")) {
    form.kind = ZulrtBlockForm::kOpenFor;
    form.target = name;
    form.body = Trim(rest.substr(3));
  } else if (Placeholder(stmt, &name, &rest) && rest.compare(0, 2, ":=") == 0) {
    form.kind = ZulrtBlockForm::kAssignCall;
    form.target = name;
    form.body = Trim(rest.substr(2));
  }
  if (form.body.empty()) form = ZulrtBlockForm();
  return form;
}

std::string zulrt_QuotedName(const std::string& name) {
  std::string out = "\"";
  for (char ch : name) {
    out += ch;
    if (ch == '"') out += '"';
  }
  return out + "\"";
}
