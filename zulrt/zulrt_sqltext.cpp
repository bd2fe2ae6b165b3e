/*
** Statement-text scanner of the run-time library: placeholders become
** numbered parameters; the INTO clause of SELECT ... INTO is taken out.
*/
#include "zulrt_sqltext.h"

#include <cctype>
#include <cstring>

namespace {

bool NameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#';
}

/* Whether the word at text[i] is kw (any case) with word boundaries. */
bool WordAt(const std::string& text, size_t i, const char* kw) {
  size_t n = std::strlen(kw);
  if (i + n > text.size()) return false;
  if (i > 0 && NameChar(text[i - 1])) return false;
  for (size_t k = 0; k < n; k++)
    if (std::toupper(static_cast<unsigned char>(text[i + k])) != kw[k]) return false;
  return i + n == text.size() || !NameChar(text[i + n]);
}

/* The end of a placeholder name starting at i (after the colon): name
** characters, with "." or "->" joining member names. */
size_t NameEnd(const std::string& text, size_t i) {
  size_t j = i;
  while (j < text.size()) {
    if (NameChar(text[j])) {
      j++;
    } else if (text[j] == '.' && j + 1 < text.size() && NameChar(text[j + 1]) && j > i) {
      j++;
    } else if (text[j] == '-' && j + 2 < text.size() && text[j + 1] == '>' && NameChar(text[j + 2]) && j > i) {
      j += 2;
    } else {
      break;
    }
  }
  return j;
}

/* After a placeholder ending at j: the end of its indicator, or j. */
size_t IndicatorEnd(const std::string& text, size_t j) {
  if (j + 1 < text.size() && text[j] == ':' && NameChar(text[j + 1])) return NameEnd(text, j + 1);
  size_t k = j;
  while (k < text.size() && std::isspace(static_cast<unsigned char>(text[k]))) k++;
  if (k > j && WordAt(text, k, "INDICATOR")) {
    size_t m = k + 9;
    while (m < text.size() && std::isspace(static_cast<unsigned char>(text[m]))) m++;
    if (m + 1 < text.size() && text[m] == ':' && NameChar(text[m + 1])) return NameEnd(text, m + 1);
  }
  return j;
}

/* Length of a quoted run or comment at i, or 0 when none starts there;
** SIZE_MAX when it is not closed. */
size_t SkipQuoted(const std::string& text, size_t i) {
  char c = text[i];
  if (c == '\'' || c == '"') {
    size_t j = i + 1;
    while (j < text.size()) {
      if (text[j] == c) {
        if (j + 1 < text.size() && text[j + 1] == c) {
          j += 2;
          continue;
        }
        return j + 1 - i;
      }
      j++;
    }
    return SIZE_MAX;
  }
  if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
    size_t e = text.find('\n', i);
    return (e == std::string::npos ? text.size() : e) - i;
  }
  if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
    size_t e = text.find("*/", i + 2);
    return e == std::string::npos ? SIZE_MAX : e + 2 - i;
  }
  return 0;
}

}  // namespace

ZulrtScanResult zulrt_ScanSql(const std::string& text, bool select_into, ZulrtScannedSql* out) {
  out->sql.clear();
  out->output.clear();
  out->parameters = 0;
  out->names.clear();
  out->sql.reserve(text.size() + 16);
  int depth = 0;
  bool in_into = false, into_seen = false, select_seen = false;
  char prev = 0;  /* last character copied outside quotes, for "::" */
  size_t i = 0;
  while (i < text.size()) {
    size_t q = SkipQuoted(text, i);
    if (q == SIZE_MAX) return ZULRT_SCAN_UNCLOSED;
    if (q > 0) {
      if (!in_into) out->sql.append(text, i, q);
      i += q;
      prev = 0;
      continue;
    }
    char c = text[i];
    if (c == '(') depth++;
    if (c == ')' && depth > 0) depth--;
    if (select_into && depth == 0 && !select_seen && WordAt(text, i, "SELECT")) select_seen = true;
    if (select_into && depth == 0 && select_seen && !into_seen && WordAt(text, i, "INTO")) {
      in_into = into_seen = true;
      i += 4;
      continue;
    }
    if (in_into && depth == 0 && WordAt(text, i, "FROM")) {
      in_into = false;
      out->sql += ' ';
    }
    if (c == ':' && prev != ':' && i + 1 < text.size() && NameChar(text[i + 1])) {
      size_t name_end = NameEnd(text, i + 1);
      size_t j = IndicatorEnd(text, name_end);
      out->output.push_back(in_into);
      out->names.push_back(text.substr(i + 1, name_end - i - 1));
      if (!in_into) {
        out->parameters++;
        out->sql += ":b" + std::to_string(out->parameters);
      }
      i = j;
      prev = 'b';
      continue;
    }
    if (c == ':' && i + 1 < text.size() && text[i + 1] == ':') {
      /* a type cast: both colons go through unchanged */
      if (!in_into) out->sql += "::";
      i += 2;
      prev = ':';
      continue;
    }
    if (!in_into) out->sql += c;
    if (!std::isspace(static_cast<unsigned char>(c))) prev = c;
    i++;
  }
  if (select_into && !into_seen) return ZULRT_SCAN_NO_INTO;
  return ZULRT_SCAN_OK;
}
