/*
** What the grammar source says beside bison's reading of it: every
** alternative of a rule in gN.y carries its rule number in a comment, so
** that the source and the rule list can be read side by side, and its
** %expect gives the shift/reduce conflicts bison lets through. Bison reads no
** comment; this check keeps the comments true and the %expect in step with
** the .expect file.
*/
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "grammar_pack.h"

namespace {

/* The number a comment's text holds alone ("5" in " 5 "), or -1. */
int comment_number(const std::string &text) {
  size_t first = text.find_first_not_of(" \t");
  size_t last = text.find_last_not_of(" \t");
  if (first == std::string::npos) return -1;
  std::string t = text.substr(first, last - first + 1);
  if (t.empty() || t.size() > 6 || t.find_first_not_of("0123456789") != std::string::npos)
    return -1;
  return std::stoi(t);
}

}  // namespace

bool pack_check_grammar_source(const std::string &grammar_path, const PackGrammar &g,
                               const PackExpect &expect, std::string *error) {
  std::ifstream in(grammar_path, std::ios::binary);
  if (!in) {
    *error = "cannot open " + grammar_path;
    return false;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  std::string file = grammar_path.substr(grammar_path.find_last_of('/') + 1);

  /* The rules section: from the first line that is "%%" to the next, or the end. */
  size_t pos = 0;
  int line = 1;
  int declared_conflicts = 0; /* %expect: none is 0 */
  auto at_marks = [&](size_t p) {
    return text.compare(p, 2, "%%") == 0 && (p == 0 || text[p - 1] == '\n');
  };
  while (pos < text.size() && !at_marks(pos)) {
    if (text.compare(pos, 8, "%expect ") == 0 && (pos == 0 || text[pos - 1] == '\n'))
      declared_conflicts = std::atoi(text.c_str() + pos + 8);
    if (text[pos] == '\n') line++;
    pos++;
  }
  if (pos >= text.size()) {
    *error = file + ": no rules section";
    return false;
  }
  if (declared_conflicts != expect.conflicts_sr) {
    *error = file + " says %expect " + std::to_string(declared_conflicts) + ", " + g.name +
             ".expect conflicts " + std::to_string(expect.conflicts_sr);
    return false;
  }
  pos += 2;

  bool in_rule = false;
  int rule = 1;             /* engine number of the alternative being read; 1 is the accept rule */
  int numbered = -1;        /* the number its comment gave, -1 for none yet */
  int alternative_line = 0; /* where it began */
  auto close = [&]() {
    if (numbered < 0) {
      *error = file + ":" + std::to_string(alternative_line) + ": rule " + std::to_string(rule) +
               " has no /* " + std::to_string(rule) + " */ comment";
      return false;
    }
    if (numbered != rule) {
      *error = file + ":" + std::to_string(alternative_line) + ": the comment numbers rule " +
               std::to_string(rule) + " as " + std::to_string(numbered);
      return false;
    }
    return true;
  };
  auto open = [&]() {
    rule++;
    numbered = -1;
    alternative_line = line;
  };
  while (pos < text.size() && !at_marks(pos)) {
    char c = text[pos];
    if (c == '\n') {
      line++;
      pos++;
    } else if (c == '/' && pos + 1 < text.size() && text[pos + 1] == '*') {
      size_t end = text.find("*/", pos + 2);
      if (end == std::string::npos) {
        *error = file + ":" + std::to_string(line) + ": unterminated comment";
        return false;
      }
      std::string body = text.substr(pos + 2, end - pos - 2);
      int n = comment_number(body);
      if (n >= 0 && in_rule) {
        if (numbered >= 0) {
          *error = file + ":" + std::to_string(line) + ": rule " + std::to_string(rule) +
                   " carries two numbers";
          return false;
        }
        numbered = n;
      }
      for (char b : body) line += b == '\n';
      pos = end + 2;
    } else if (c == '/' && pos + 1 < text.size() && text[pos + 1] == '/') {
      while (pos < text.size() && text[pos] != '\n') pos++;
    } else if (c == '\'' || c == '"') {
      /* A quoted token: its characters are no punctuation of the rules. */
      size_t p = pos + 1;
      while (p < text.size() && text[p] != c && text[p] != '\n') p += text[p] == '\\' ? 2 : 1;
      pos = p + 1;
    } else if (c == ':' && !in_rule) {
      in_rule = true;
      open();
      pos++;
    } else if (c == '|' && in_rule) {
      if (!close()) return false;
      open();
      pos++;
    } else if (c == ';' && in_rule) {
      if (!close()) return false;
      in_rule = false;
      pos++;
    } else {
      pos++;
    }
  }
  if (in_rule) {
    *error = file + ": the last rule has no ';'";
    return false;
  }
  int rules = static_cast<int>(g.rules.size()) - 1;
  if (rule != rules) {
    *error = file + ": " + std::to_string(rule - 1) + " numbered alternatives, bison has " +
             std::to_string(rules - 1) + " rules besides the accept rule";
    return false;
  }
  return true;
}
