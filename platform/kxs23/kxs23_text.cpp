/*
** kxs23_text.cpp - reading statement texts at their top level.
*/
#include "kxs23_text.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace {

bool word_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#';
}

/* The offset just past a literal, a quoted name or a comment starting at i,
** or i when none starts there. */
size_t skip_quoted(const std::string &t, size_t i) {
  char c = t[i];
  if (c == '\'' || c == '"') {
    size_t j = i + 1;
    while (j < t.size()) {
      if (t[j] == c) {
        if (j + 1 < t.size() && t[j + 1] == c) {
          j += 2;
          continue;
        }
        return j + 1;
      }
      j++;
    }
    return t.size();
  }
  if (c == '-' && i + 1 < t.size() && t[i + 1] == '-') {
    size_t nl = t.find('\n', i);
    return nl == std::string::npos ? t.size() : nl + 1;
  }
  if (c == '/' && i + 1 < t.size() && t[i + 1] == '*') {
    size_t end = t.find("*/", i + 2);
    return end == std::string::npos ? t.size() : end + 2;
  }
  return i;
}

/* Calls visit(offset) for each top-level position where a word starts;
** stops when it returns true. Returns the offset it stopped at, or npos. */
template <class Visit>
size_t scan_top(const std::string &t, size_t from, Visit visit) {
  int depth = 0;
  size_t i = from;
  while (i < t.size()) {
    size_t past = skip_quoted(t, i);
    if (past != i) {
      i = past;
      continue;
    }
    char c = t[i];
    if (c == '(') depth++;
    else if (c == ')') depth--;
    if (depth == 0 && (c == ',' || (word_char(c) && (i == 0 || !word_char(t[i - 1])))) && visit(i))
      return i;
    i++;
  }
  return std::string::npos;
}

bool word_at(const std::string &t, size_t i, const char *word) {
  size_t n = std::strlen(word);
  if (i + n > t.size()) return false;
  for (size_t k = 0; k < n; k++)
    if (std::toupper(static_cast<unsigned char>(t[i + k])) != word[k]) return false;
  return i + n == t.size() || !word_char(t[i + n]);
}

/* The offset of the next word after i (skipping the word at i). */
size_t next_word(const std::string &t, size_t i) {
  while (i < t.size() && word_char(t[i])) i++;
  while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) i++;
  return i;
}

/* The end of the name that starts at i (a host name may be qualified:
** rec.member, rec->member). */
size_t name_end(const std::string &t, size_t i) {
  for (;;) {
    while (i < t.size() && word_char(t[i])) i++;
    if (i + 1 < t.size() && t[i] == '.' && word_char(t[i + 1])) {
      i++;
    } else if (i + 2 < t.size() && t[i] == '-' && t[i + 1] == '>' && word_char(t[i + 2])) {
      i += 2;
    } else {
      return i;
    }
  }
}

/* The text with every host reference as the run-time library sends it: one
** placeholder, its indicator (":x:i", ":x INDICATOR :i") taken away, the
** placeholder keeping its name. Literals, comments and "::" casts stay. */
std::string placeholders_as_sent(const std::string &t) {
  std::string out;
  out.reserve(t.size());
  size_t i = 0;
  while (i < t.size()) {
    size_t past = skip_quoted(t, i);
    if (past != i) {
      out.append(t, i, past - i);
      i = past;
      continue;
    }
    if (t[i] == ':' && i + 1 < t.size() && t[i + 1] == ':') {
      out += "::";
      i += 2;
      continue;
    }
    if (t[i] != ':' || i + 1 >= t.size() || !word_char(t[i + 1])) {
      out += t[i++];
      continue;
    }
    size_t e = name_end(t, i + 1);
    out.append(t, i, e - i);
    if (e + 1 < t.size() && t[e] == ':' && word_char(t[e + 1])) {
      e = name_end(t, e + 1);
    } else {
      size_t k = e;
      while (k < t.size() && std::isspace(static_cast<unsigned char>(t[k]))) k++;
      if (k > e && word_at(t, k, "INDICATOR")) {
        size_t m = k + 9;
        while (m < t.size() && std::isspace(static_cast<unsigned char>(t[m]))) m++;
        if (m + 1 < t.size() && t[m] == ':' && word_char(t[m + 1])) e = name_end(t, m + 1);
      }
    }
    i = e;
  }
  return out;
}

/* The distinct placeholder names of a text as sent, in order of first
** use. */
std::vector<std::string> distinct_placeholders(const std::string &t) {
  std::vector<std::string> names;
  size_t i = 0;
  while (i < t.size()) {
    size_t past = skip_quoted(t, i);
    if (past != i) {
      i = past;
      continue;
    }
    if (t[i] == ':' && i + 1 < t.size() && t[i + 1] == ':') {
      i += 2;
      continue;
    }
    if (t[i] != ':' || i + 1 >= t.size() || !word_char(t[i + 1])) {
      i++;
      continue;
    }
    size_t e = name_end(t, i + 1);
    std::string name = t.substr(i + 1, e - i - 1);
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    i = e;
  }
  return names;
}

/* The INTO list of a query: counted, and cut out of the text. */
void cut_into_list(KxsText *r) {
  std::string &t = r->sql;
  size_t into = kxs_find_word(t, "INTO");
  if (into == std::string::npos) return;
  size_t from = kxs_find_word(t, "FROM", into);
  size_t end = from == std::string::npos ? t.size() : from;
  int commas = 0;
  bool any = false;
  scan_top(t, into + 4, [&](size_t i) {
    if (i >= end) return true;
    if (t[i] == ',') commas++;
    else any = true;
    return false;
  });
  for (size_t i = into + 4; i < end && !any; i++) any = t[i] == ':';
  r->into_count = any ? commas + 1 : 0;
  t = t.substr(0, into) + t.substr(end);
}

/* The offset of the first ';' at the top level at or after from; npos when
** none. */
size_t top_level_semicolon(const std::string &t, size_t from) {
  int depth = 0;
  for (size_t i = from; i < t.size();) {
    size_t past = skip_quoted(t, i);
    if (past != i) {
      i = past;
      continue;
    }
    if (t[i] == '(') depth++;
    else if (t[i] == ')') depth--;
    else if (t[i] == ';' && depth == 0) return i;
    i++;
  }
  return std::string::npos;
}

/* Whether the text from i on is "BEGIN NULL; END" (blanks and ';' aside). */
bool null_body(const std::string &t, size_t i) {
  auto skip = [&](size_t k) {
    while (k < t.size() && (std::isspace(static_cast<unsigned char>(t[k])) || t[k] == ';')) k++;
    return k;
  };
  for (const char *word : {"BEGIN", "NULL", "END"}) {
    i = skip(i);
    if (!word_at(t, i, word)) return false;
    i += std::strlen(word);
  }
  return skip(i) == t.size();
}

}  // namespace

size_t kxs_find_word(const std::string &text, const char *word, size_t from) {
  return scan_top(text, from, [&](size_t i) { return word_at(text, i, word); });
}

std::string kxs_trim(const std::string &text) {
  size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) b++;
  while (e > b && (std::isspace(static_cast<unsigned char>(text[e - 1])) || text[e - 1] == ';')) e--;
  return text.substr(b, e - b);
}

KxsText kxs_read_text(const std::string &text) {
  KxsText r;
  r.sql = kxs_trim(text);
  if (r.sql.find(':') != std::string::npos) r.sql = placeholders_as_sent(r.sql);
  r.names = distinct_placeholders(r.sql);
  r.placeholders = static_cast<int>(r.names.size());
  const std::string &t = r.sql;
  size_t first = 0;
  while (first < t.size() && t[first] == '(') first++;
  if (word_at(t, first, "SELECT") || word_at(t, first, "WITH")) {
    r.kind = KxsTextKind::Query;
    cut_into_list(&r);
    return r;
  }
  if (word_at(t, 0, "DECLARE")) {
    size_t second = next_word(t, 0);
    if (word_at(t, second, "CURSOR")) {
      /* DECLARE CURSOR name IS query; BEGIN NULL; END: a declared cursor's
      ** frame, its one statement the query (any other such text is a block) */
      size_t is = kxs_find_word(t, "IS", second);
      size_t tail = is == std::string::npos ? std::string::npos : top_level_semicolon(t, is);
      if (tail != std::string::npos && null_body(t, tail + 1)) {
        r.kind = KxsTextKind::CursorDecl;
        r.sql = kxs_trim(t.substr(is + 2, tail - (is + 2)));
        return r;
      }
    } else {
      size_t third = next_word(t, second);
      if (second < t.size() && word_at(t, third, "TABLE")) {
        /* DECLARE name TABLE (columns): a temporary table of the session */
        r.kind = KxsTextKind::TableDecl;
        std::string name = t.substr(second, third - second);
        r.sql = "CREATE TEMPORARY TABLE " + kxs_trim(name) + " " + t.substr(next_word(t, third));
        return r;
      }
    }
    r.kind = KxsTextKind::Block;
    return r;
  }
  if (word_at(t, 0, "BEGIN")) {
    r.kind = KxsTextKind::Block;
    return r;
  }
  if (word_at(t, 0, "CREATE")) {
    size_t w = next_word(t, 0);
    if (word_at(t, w, "OR")) w = next_word(t, next_word(t, w)); /* OR REPLACE */
    for (const char *unit : {"PROCEDURE", "FUNCTION", "PACKAGE", "TRIGGER", "TYPE"})
      if (word_at(t, w, unit)) r.kind = KxsTextKind::Unit;
  }
  return r;
}
