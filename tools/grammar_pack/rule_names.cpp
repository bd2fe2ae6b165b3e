/*
** The names of a grammar's rules, made from each rule's left and right
** sides, and the header that gives them to the action routines. A name
** follows its rule's text, not its number: inserting a rule shifts the
** numbers of every later rule and leaves their names as they were, and the
** header (written at every build) carries the new numbers.
*/
#include <fstream>
#include <set>

#include "grammar_pack.h"

namespace {

/* The words quoted one-character terminals stand as. */
const struct {
  char c;
  const char *word;
} kCharWords[] = {
    {';', "semi"},     {',', "comma"},  {'(', "lparen"}, {')', "rparen"}, {'[', "lbracket"},
    {']', "rbracket"}, {'{', "lbrace"}, {'}', "rbrace"}, {'*', "star"},   {':', "colon"},
    {'=', "eq"},       {'+', "plus"},   {'-', "minus"},  {'.', "dot"},    {'/', "slash"},
    {'<', "lt"},       {'>', "gt"},     {'#', "hash"},   {'^', "caret"},  {'@', "at"},
    {'&', "amp"},      {'~', "tilde"},  {'|', "bar"},    {'?', "query"},  {'%', "percent"},
    {'!', "bang"},
};

bool is_step(const std::string &symbol) { return symbol.compare(0, 2, "$$") == 0; }

/* The word symbol stands as in a name; empty when it makes none. */
std::string word(const std::string &symbol) {
  if (symbol == "$accept") return "accept";
  if (symbol == "end$") return "end";
  if (is_step(symbol)) return "step";
  if (symbol.size() == 3 && symbol.front() == '"' && symbol.back() == '"') {
    for (const auto &w : kCharWords)
      if (w.c == symbol[1]) return w.word;
    return "";
  }
  std::string out;
  for (char c : symbol) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && c != '_') return "";
    if (c == '_' && (out.empty() || out.back() == '_')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  if (!out.empty() && out[0] >= '0' && out[0] <= '9') return "";
  return out;
}

/* name, or else name_SUB (its sub-grammar's name, with several), or else
** name_2, name_3...: the first not yet in taken; added to taken. */
std::string unique(const PackGrammar &g, size_t k, const std::string &name,
                   std::set<std::string> *taken) {
  std::string candidate = name;
  if (taken->count(candidate) && g.subgrammar_names.size() > 1)
    candidate = name + "_" + g.subgrammar_names[g.rules[k].subgrammar];
  for (int n = 2; taken->count(candidate); n++) candidate = name + "_" + std::to_string(n);
  taken->insert(candidate);
  return candidate;
}

}  // namespace

bool pack_rule_names(const PackGrammar &g, std::vector<std::string> *names, std::string *error) {
  names->assign(g.rules.size(), "");
  std::set<std::string> taken;
  auto bad = [&](size_t k, const std::string &symbol) {
    *error = "rule " + std::to_string(k) + ": symbol " + symbol + " makes no name";
    return false;
  };
  /* the rules of the grammar first, then the steps named after them */
  for (size_t k = 1; k < g.rules.size(); k++) {
    const std::string &lhs = g.nonterminal_names[g.rules[k].lhs];
    if (is_step(lhs)) continue;
    std::string lw = word(lhs);
    if (lw.empty()) return bad(k, lhs);
    if (lw == "accept") {
      (*names)[k] = unique(g, k, lw, &taken);
      continue;
    }
    std::string rhs;
    for (const std::string &symbol : g.rules[k].rhs) {
      std::string w = word(symbol);
      if (w.empty()) return bad(k, symbol);
      rhs += (rhs.empty() ? "" : "_") + w;
    }
    (*names)[k] = unique(g, k, lw + "__" + (rhs.empty() ? "empty" : rhs), &taken);
  }
  for (size_t k = 1; k < g.rules.size(); k++) {
    const std::string &lhs = g.nonterminal_names[g.rules[k].lhs];
    if (!is_step(lhs)) continue;
    size_t user = 0;
    for (size_t j = k + 1; j < g.rules.size() && !user; j++)
      for (const std::string &symbol : g.rules[j].rhs)
        if (symbol == lhs && !is_step(g.nonterminal_names[g.rules[j].lhs])) user = j;
    if (!user) {
      *error = "rule " + std::to_string(k) + ": step " + lhs + " stands in no later rule";
      return false;
    }
    (*names)[k] = unique(g, k, (*names)[user] + "__step", &taken);
  }
  return true;
}

bool pack_write_rule_header(const PackGrammar &g, const std::string &rules_file,
                            const std::string &path, std::string *error) {
  std::vector<std::string> names;
  if (!pack_rule_names(g, &names, error)) return false;
  std::string space = g.name + "rule";
  std::string guard;
  for (char c : g.name + "_RULES_H")
    guard += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  std::ofstream out(path);
  if (!out) {
    *error = "cannot write " + path;
    return false;
  }
  out << "// The rules of grammar " << g.name << " by name, written by grammar_pack from "
      << rules_file
      << ".\n// Do not edit: a name is made from its rule's text (precomp/grammar/README.md).\n"
      << "#ifndef " << guard << "\n#define " << guard << "\n\n#include <cstdint>\n\n"
      << "namespace " << space << " {\n\nenum Rule : int16_t {\n";
  for (size_t k = 1; k < g.rules.size(); k++)
    out << "  " << names[k] << " = " << k << ",  // " << pack_rule_text(g, k) << "\n";
  out << "};\n\n/* Every rule's name with the text of the rule it was made from. */\n"
      << "struct NamedRule {\n  Rule rule;\n  const char *name;\n  const char *text;\n};\n"
      << "inline constexpr NamedRule kNamedRules[] = {\n";
  for (size_t k = 1; k < g.rules.size(); k++)
    out << "    {" << names[k] << ", " << pack_c_string(names[k]) << ", "
        << pack_c_string(pack_rule_text(g, k)) << "},\n";
  out << "};\n\n}  // namespace " << space << "\n\n#endif  // " << guard << "\n";
  out.close();
  if (!out) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}
