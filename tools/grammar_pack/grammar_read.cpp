/*
** Reading the packer's inputs: the expectations file, bison's XML report and
** the reference rule list; renumbering bison's automaton into the engine's
** numbering and assigning sub-grammars.
*/
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "grammar_pack.h"
#include "xml_reader.h"

namespace {

// Binary mode keeps the bytes as they are on disk. An empty file is not an error: *out becomes an
// empty string, and only a file that cannot be opened returns false.
bool read_file(const std::string &path, std::string *out, std::string *error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open " + path;
    return false;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  *out = ss.str();
  return true;
}

// Accepts a decimal integer that fills the whole string, so "12x" fails because the parse stops at
// the x. The limit of a million either way also turns away the clamped value strtol gives on
// overflow, and keeps the cast to int lossless. *out is left alone on failure, so callers'
// starting values survive.
bool to_int(const std::string &s, int *out) {
  if (s.empty()) return false;
  char *end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  if (*end || v < -1000000 || v > 1000000) return false;
  *out = static_cast<int>(v);
  return true;
}

/*
** The rule-list spelling of a grammar-source name: "$end" is "end$", a
** character literal 'c' is "c", a mid-rule symbol mid_N is $$N, and a
** ".sub" suffix (which keeps same-named nonterminals of different
** sub-grammars apart in the source) is dropped.
*/
std::string list_name(const std::string &xml_name) {
  if (xml_name == "$end") return "end$";
  // The length test keeps a lone quote or an empty pair of quotes from counting as a literal. The
  // literal ';' comes back as ";" in double quotes, three characters long either way.
  if (xml_name.size() >= 3 && xml_name.front() == '\'' && xml_name.back() == '\'')
    return "\"" + xml_name.substr(1, xml_name.size() - 2) + "\"";
  std::string n = xml_name;
  size_t dot = n.find('.');
  // A name that starts with a dot is kept whole, since cutting there would leave nothing. The cut
  // comes before the mid_ test below, so mid_12.expr first becomes mid_12 and then $$12.
  if (dot != std::string::npos && dot > 0) n.erase(dot);
  // Only digits may follow mid_, so an ordinary nonterminal such as mid_point keeps its name.
  if (n.compare(0, 4, "mid_") == 0 && n.size() > 4 &&
      n.find_first_not_of("0123456789", 4) == std::string::npos)
    return "$$" + n.substr(4);
  return n;
}

// One line of the reference list, already split. An empty sub means that the line had no bracketed
// tag, and an empty rhs stands for an empty right side.
struct ListRule {
  int number;
  std::string sub;
  std::string lhs;
  std::vector<std::string> rhs;
};

/*
** Calls each(where, words) for every line of a text file that is neither
** empty nor a "#" comment, with the line split at blanks; where names the
** file and line. Stops at the first false. Returns false with *error.
*/
bool for_each_line(const std::string &path, std::string *error,
                   const std::function<bool(const std::string &, const std::vector<std::string> &)> &each) {
  std::string text;
  if (!read_file(path, &text, error)) return false;
  std::istringstream in(text);
  std::string line;
  int lineno = 0;
  while (std::getline(in, line)) {
    lineno++;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    std::vector<std::string> words;
    std::string w;
    while (ls >> w) words.push_back(w);
    if (!each(path + ":" + std::to_string(lineno), words)) return false;
  }
  return true;
}

// Takes lines such as "12 [expr] sum : sum PLUS term". Numbers must run from 1 without gaps or
// repeats, so afterwards rules[k] holds rule k + 1, which pack_read_grammar relies on when it
// compares by index.
bool read_rule_list(const std::string &path, std::vector<ListRule> *rules, std::string *error) {
  bool ok = for_each_line(path, error, [&](const std::string &where, const std::vector<std::string> &words) {
    ListRule r;
    // i walks over the words after the number: first the optional tag, then the left side, then
    // the colon.
    size_t i = 1;
    // The shortest valid line has three words: the number, the left side and the colon.
    if (words.size() < 3 || !to_int(words[0], &r.number)) {
      *error = where + ": rule number expected";
      return false;
    }
    // The length must be above 2, so "[]" is not taken for a tag with an empty name.
    if (words[i].size() > 2 && words[i].front() == '[' && words[i].back() == ']') {
      r.sub = words[i].substr(1, words[i].size() - 2);
      i++;
    }
    if (i + 1 >= words.size() || words[i + 1] != ":") {
      *error = where + ": 'lhs :' expected";
      return false;
    }
    r.lhs = words[i];
    for (i += 2; i < words.size(); i++) r.rhs.push_back(words[i]);
    // "(empty)" means an empty right side only when it stands alone. A line that ends at the colon
    // gives the same result.
    if (r.rhs.size() == 1 && r.rhs[0] == "(empty)") r.rhs.clear();
    if (r.number != static_cast<int>(rules->size()) + 1) {
      *error = where + ": rule " + std::to_string(rules->size() + 1) + " expected";
      return false;
    }
    rules->push_back(r);
    return true;
  });
  if (ok && rules->empty()) {
    *error = path + ": no rules";
    return false;
  }
  return ok;
}

}  // namespace

// Settings may come in any order. A repeated single-valued setting overwrites the earlier one,
// while codes and subgrammar lines add up in file order, and pack_check_counts depends on that
// order for the sub-grammars.
bool pack_read_expect(const std::string &path, PackExpect *out, std::string *error) {
  bool ok = for_each_line(path, error, [&](const std::string &where, const std::vector<std::string> &words) {
    const std::string &key = words[0];
    std::vector<std::string> args(words.begin() + 1, words.end());
    // Reads argument i as a number and reports a missing or malformed one with its place, so the
    // branches below can return its result directly.
    auto num = [&](size_t i, int *v) {
      if (i >= args.size() || !to_int(args[i], v)) {
        *error = where + ": number expected";
        return false;
      }
      return true;
    };
    // The argument count is part of the test for the text settings, so "symbol" without a value
    // drops through to the unknown-setting error at the end.
    if (key == "symbol" && args.size() == 1) out->symbol = args[0];
    else if (key == "facility" && args.size() == 1) out->facility = args[0];
    else if (key == "chars" && args.size() == 1) out->chars = args[0];
    else if (key == "rules") return num(0, &out->rules);
    else if (key == "nonterminals") return num(0, &out->nonterminals);
    else if (key == "terminals") return num(0, &out->terminals);
    else if (key == "states") return num(0, &out->states);
    else if (key == "token-map-top") return num(0, &out->token_map_top);
    else if (key == "conflicts") return num(0, &out->conflicts_sr);
    else if (key == "codes") {
      PackExpect::Codes c;
      if (!num(0, &c.first) || !num(1, &c.last) || !num(2, &c.offset)) return false;
      out->codes.push_back(c);
    } else if (key == "subgrammar" && args.size() == 3) {
      PackExpect::Sub s;
      s.name = args[0];
      if (!num(1, &s.nonterminals) || !num(2, &s.states)) return false;
      out->subgrammars.push_back(s);
    } else {
      *error = where + ": unknown setting " + key;
      return false;
    }
    return true;
  });
  if (!ok) return false;
  // The numeric fields start at -1, so a negative value here means the setting was not given.
  // states is left out on purpose of this list: while it is negative, pack_check_counts skips the
  // comparison. conflicts starts at 0, so a file without it expects none.
  if (out->symbol.empty() || out->facility.empty() || out->rules < 0 || out->nonterminals < 0 ||
      out->terminals < 0 || out->token_map_top < 0) {
    *error = path + ": symbol, facility, rules, nonterminals, terminals and token-map-top are required";
    return false;
  }
  return true;
}

// Works in a fixed order, because each part needs the one before: terminals and nonterminals give
// the name maps, rules are resolved through those maps, and states refer to rules and symbols by
// engine number. On failure *g may be partly filled, so it is usable only after a true result.
bool pack_read_grammar(const std::string &xml_path, const std::string &rules_path,
                       const PackExpect &expect, PackGrammar *g, std::string *error) {
  std::string doc;
  if (!read_file(xml_path, &doc, error)) return false;
  XmlNode root;
  if (!xml_parse(doc, &root, error)) {
    *error = xml_path + ": " + *error;
    return false;
  }
  std::vector<ListRule> list;
  if (!read_rule_list(rules_path, &list, error)) return false;

  const XmlNode *grammar = root.first("grammar");
  const XmlNode *automaton = root.first("automaton");
  const XmlNode *xrules = grammar ? grammar->first("rules") : nullptr;
  const XmlNode *xterms = grammar ? grammar->first("terminals") : nullptr;
  const XmlNode *xnts = grammar ? grammar->first("nonterminals") : nullptr;
  if (!automaton || !xrules || !xterms || !xnts) {
    *error = xml_path + ": not a bison XML report";
    return false;
  }

  /* Terminals: bison numbers $end 0, error 1, $undefined 2 and the declared
  ** tokens from 3; the engine wants end$ at 1, error at 2 and a placeholder
  ** at 0, and keeps the declared tokens where they are. */
  std::map<std::string, int> terminal_of;  /* XML name -> engine terminal */
  auto xt = xterms->all("terminal");
  // Starts at 3 so that the three reserved symbols have room even if the report leaves one out.
  // With 57 as the highest symbol number, ntokens becomes 58, which is also the number of the
  // first nonterminal.
  int ntokens = 3;
  for (const XmlNode *t : xt) {
    int sym = 0;
    if (t->attr("symbol-number") && to_int(*t->attr("symbol-number"), &sym) && sym >= ntokens)
      ntokens = sym + 1;
  }
  /* bison does not list its undefined-token symbol (2); it is the placeholder. */
  g->terminal_names.assign(ntokens, "");
  g->terminal_codes.assign(ntokens, 0);
  // Filled in advance because the report may not list symbol 2. Entries 1 and 2 get no such
  // default, so a report without $end or error fails the check for missing terminals below.
  g->terminal_names[0] = "-end of file-";
  g->terminal_codes[0] = 256;
  for (const XmlNode *t : xt) {
    int sym = 0, code = 0;
    const std::string *name = t->attr("name");
    if (!name || !t->attr("symbol-number") || !to_int(*t->attr("symbol-number"), &sym) ||
        !t->attr("token-number") || !to_int(*t->attr("token-number"), &code) || sym < 0 ||
        sym >= ntokens) {
      *error = xml_path + ": malformed terminal";
      return false;
    }
    int engine = sym == 0 ? 1 : sym == 1 ? 2 : sym == 2 ? 0 : sym;
    // The key is the name as the report spells it, not its list_name form, because transitions and
    // reductions later look symbols up by that spelling.
    terminal_of[*name] = engine;
    // The three reserved terminals get fixed names and codes here, whatever the report says about
    // them. Only the declared tokens keep the report's code.
    if (engine == 0) {
      g->terminal_names[0] = "-end of file-";
      g->terminal_codes[0] = 256;
    } else if (engine == 1) {
      g->terminal_names[1] = "end$";
      g->terminal_codes[1] = 257;
    } else if (engine == 2) {
      g->terminal_names[2] = "error";
      g->terminal_codes[2] = 258;
    } else {
      g->terminal_names[engine] = list_name(*name);
      g->terminal_codes[engine] = code;
    }
  }
  // An empty name marks a number that no terminal claimed. Tokens keep their bison numbers, so a
  // gap would leave an entry without a symbol.
  for (int i = 0; i < ntokens; i++)
    if (g->terminal_names[i].empty()) {
      *error = xml_path + ": terminal " + std::to_string(i) + " missing";
      return false;
    }

  /* Nonterminals follow the tokens in bison's numbering, $accept first. */
  std::map<std::string, int> nonterminal_of;
  auto xn = xnts->all("nonterminal");
  g->nonterminal_names.assign(xn.size(), "");
  for (const XmlNode *n : xn) {
    int sym = 0;
    const std::string *name = n->attr("name");
    if (!name || !n->attr("symbol-number") || !to_int(*n->attr("symbol-number"), &sym) ||
        sym < ntokens || sym - ntokens >= static_cast<int>(xn.size())) {
      *error = xml_path + ": malformed nonterminal";
      return false;
    }
    // With 58 tokens, symbol 58 becomes nonterminal 0 and symbol 60 becomes nonterminal 2. A
    // number that is skipped keeps an empty name and is caught later, as a nonterminal without
    // rules.
    nonterminal_of[*name] = sym - ntokens;
    g->nonterminal_names[sym - ntokens] = list_name(*name);
  }
  if (g->nonterminal_names.empty() || g->nonterminal_names[0] != "$accept") {
    *error = xml_path + ": nonterminal 0 is not $accept";
    return false;
  }

  /* Rules: bison's rule k is the engine's rule k + 1, which must be the
  ** rule list's rule k + 1 symbol for symbol. */
  auto xr = xrules->all("rule");
  // Equal lengths are checked first, so that list[k] is in range for each rule in the loop below.
  if (xr.size() != list.size()) {
    *error = "bison has " + std::to_string(xr.size()) + " rules, the rule list " +
             std::to_string(list.size());
    return false;
  }
  // One entry more than bison has rules: index 0 stays an empty placeholder, so an engine rule
  // number is its own index.
  g->rules.assign(xr.size() + 1, PackRule());
  std::vector<std::string> sub_names;
  for (size_t k = 0; k < xr.size(); k++) {
    int number = -1;
    if (!xr[k]->attr("number") || !to_int(*xr[k]->attr("number"), &number) ||
        number != static_cast<int>(k)) {
      *error = xml_path + ": rules out of order at " + std::to_string(k);
      return false;
    }
    const XmlNode *lhs = xr[k]->first("lhs");
    const XmlNode *rhs = xr[k]->first("rhs");
    if (!lhs || !rhs || !nonterminal_of.count(lhs->text)) {
      *error = xml_path + ": malformed rule " + std::to_string(k);
      return false;
    }
    PackRule &r = g->rules[k + 1];
    r.lhs = nonterminal_of[lhs->text];
    for (const XmlNode *s : rhs->all("symbol")) {
      // The name is stored in the list's spelling for the comparison below, but looked up in the
      // report's spelling. list_name drops the suffix after a dot, so a lookup by its result could
      // not tell expr.a from expr.b.
      r.rhs.push_back(list_name(s->text));
      auto it = nonterminal_of.find(s->text);
      r.rhs_nonterminal.push_back(it == nonterminal_of.end() ? -1 : it->second);
      if (it == nonterminal_of.end() && !terminal_of.count(s->text)) {
        *error = xml_path + ": unknown symbol " + s->text;
        return false;
      }
    }
    const ListRule &want = list[k];
    std::string have_lhs = list_name(lhs->text);
    if (have_lhs != want.lhs || r.rhs != want.rhs) {
      std::string h = have_lhs + " :", w = want.lhs + " :";
      for (const auto &x : r.rhs) h += " " + x;
      for (const auto &x : want.rhs) w += " " + x;
      *error = "rule " + std::to_string(k + 1) + " differs from the rule list: grammar has \"" + h +
               "\", the list \"" + w + "\"";
      return false;
    }
    // A rule without a tag belongs to a sub-grammar named after the facility. Sub-grammars are
    // numbered as they first appear, so number 0 is the one that holds the accept rule.
    std::string sub = want.sub.empty() ? expect.facility : want.sub;
    auto pos = std::find(sub_names.begin(), sub_names.end(), sub);
    if (pos == sub_names.end()) {
      sub_names.push_back(sub);
      pos = sub_names.end() - 1;
    }
    r.subgrammar = static_cast<int>(pos - sub_names.begin());
  }
  g->subgrammar_names = sub_names;

  /* Nonterminals take the sub-grammar of the rules that define them. */
  g->nonterminal_subgrammar.assign(g->nonterminal_names.size(), -1);
  for (size_t k = 1; k < g->rules.size(); k++) {
    // s is a reference into the table: -1 means no rule has defined this nonterminal yet, the
    // first rule sets it, and later rules must agree.
    int &s = g->nonterminal_subgrammar[g->rules[k].lhs];
    if (s >= 0 && s != g->rules[k].subgrammar) {
      *error = "nonterminal " + g->nonterminal_names[g->rules[k].lhs] +
               " has rules in two sub-grammars";
      return false;
    }
    s = g->rules[k].subgrammar;
  }
  for (size_t n = 0; n < g->nonterminal_subgrammar.size(); n++)
    if (g->nonterminal_subgrammar[n] < 0) {
      *error = "nonterminal " + g->nonterminal_names[n] + " has no rules";
      return false;
    }

  /* Each sub-grammar's rules form one range; its routine numbers them from
  ** 1, except that the range holding the accept rule numbers it 0. */
  g->rule_offset.assign(g->rules.size(), 0);
  for (size_t s = 0; s < sub_names.size(); s++) {
    // first is 0 until the sub-grammar's first rule is met; rules count from 1, so 0 cannot be a
    // real rule. From then on each further rule must directly follow last, or another
    // sub-grammar's rules lie in between.
    int first = 0, last = 0;
    for (size_t k = 1; k < g->rules.size(); k++)
      if (g->rules[k].subgrammar == static_cast<int>(s)) {
        if (!first) first = static_cast<int>(k);
        else if (last != static_cast<int>(k) - 1) {
          *error = "rules of sub-grammar " + sub_names[s] + " are not one range";
          return false;
        }
        last = static_cast<int>(k);
      }
    // The offset is what is taken from an engine rule number. A range starting at rule 1 gets
    // offset 1, so rules 1 and 2 become 0 and 1; a range starting at rule 50 gets 49, so rule 50
    // becomes 1.
    int offset = first == 1 ? 1 : first - 1;
    for (int k = first; k <= last; k++) g->rule_offset[k] = offset;
  }

  /* States. */
  auto xs = automaton->all("state");
  g->states.assign(xs.size(), PackState());
  int disabled = 0;
  for (size_t i = 0; i < xs.size(); i++) {
    int number = -1;
    if (!xs[i]->attr("number") || !to_int(*xs[i]->attr("number"), &number) ||
        number != static_cast<int>(i)) {
      *error = xml_path + ": states out of order at " + std::to_string(i);
      return false;
    }
    PackState &st = g->states[i];
    std::string where = "state " + std::to_string(i);
    if (const XmlNode *items = xs[i]->first("itemset")) {
      for (const XmlNode *it : items->all("item")) {
        int rule = 0, dot = 0;
        if (!it->attr("rule-number") || !to_int(*it->attr("rule-number"), &rule) ||
            !it->attr("dot") || !to_int(*it->attr("dot"), &dot) || rule < 0 ||
            rule + 1 >= static_cast<int>(g->rules.size())) {
          *error = where + ": malformed item";
          return false;
        }
        // Items with the dot at the start were added by closure and are dropped. The one exception
        // is the accept rule's item in state 0, which is that state's kernel although nothing has
        // been read yet.
        if (dot > 0 || (i == 0 && rule == 0)) st.kernel.emplace_back(rule + 1, dot);
      }
    }
    if (st.kernel.empty()) {
      *error = where + ": no kernel items";
      return false;
    }
    const XmlNode *actions = xs[i]->first("actions");
    if (!actions) {
      *error = where + ": no actions";
      return false;
    }
    // PackState can hold a shift or a reduction for a terminal, but has no value for a forced
    // error, such as bison makes for %nonassoc.
    if (const XmlNode *errors = actions->first("errors"))
      if (!errors->children.empty()) {
        *error = where + ": explicit error actions cannot be packed";
        return false;
      }
    if (const XmlNode *trans = actions->first("transitions")) {
      for (const XmlNode *t : trans->all("transition")) {
        const std::string *type = t->attr("type");
        const std::string *sym = t->attr("symbol");
        int target = -1;
        // Target 0 is refused too: no move leads back to the start state, and a shift must be
        // stored as a value above 0 to be told from a reduction.
        if (!type || !sym || !t->attr("state") || !to_int(*t->attr("state"), &target) ||
            target <= 0 || target >= static_cast<int>(xs.size())) {
          *error = where + ": malformed transition";
          return false;
        }
        if (*type == "shift" && terminal_of.count(*sym)) {
          st.actions[terminal_of[*sym]] = target;
        } else if (*type == "goto" && nonterminal_of.count(*sym)) {
          st.gotos[nonterminal_of[*sym]] = target;
        } else {
          *error = where + ": transition " + *type + " on " + *sym;
          return false;
        }
      }
    }
    // Must come after the transitions, because the checks below look in st.actions for the shifts
    // already stored there.
    if (const XmlNode *reds = actions->first("reductions")) {
      for (const XmlNode *r : reds->all("reduction")) {
        const std::string *sym = r->attr("symbol");
        const std::string *rule = r->attr("rule");
        const std::string *enabled = r->attr("enabled");
        int rn = 0;
        if (!sym || !rule || !enabled) {
          *error = where + ": malformed reduction";
          return false;
        }
        // Both branches end in engine numbering: "accept" is rule 1, and the report's rule 4
        // becomes 5, to be stored as -5 for a single terminal.
        if (*rule == "accept") rn = 1;
        else if (to_int(*rule, &rn) && rn >= 0 && rn + 1 < static_cast<int>(g->rules.size())) rn++;
        else {
          *error = where + ": reduction by unknown rule " + *rule;
          return false;
        }
        // A disabled reduction is only counted, never stored. It must have a shift on the same
        // terminal; one that lost to another reduction finds no positive action there and fails
        // the run.
        if (*enabled != "true") {
          /* A conflict resolved against this reduction: the shift stays. */
          if (!terminal_of.count(*sym) || !st.actions.count(terminal_of[*sym]) ||
              st.actions[terminal_of[*sym]] <= 0) {
            *error = where + ": disabled reduction on " + *sym + " without a shift";
            return false;
          }
          disabled++;
          continue;
        }
        // The default is kept apart from the explicit actions, so the map holds only the terminals
        // that the report names.
        if (*sym == "$default") {
          st.default_rule = rn;
        } else if (terminal_of.count(*sym)) {
          int t = terminal_of[*sym];
          if (st.actions.count(t)) {
            *error = where + ": two actions on " + *sym;
            return false;
          }
          // rn is at least 1 here, so the stored value is negative and cannot be mistaken for a
          // shift.
          st.actions[t] = -rn;
        } else {
          *error = where + ": reduction on " + *sym;
          return false;
        }
      }
    }
    /* The sub-grammar of a state: that of its completed kernel rule (the
    ** lowest-numbered if several), else of its lowest-numbered kernel rule. */
    int completed = 0, lowest = 0;
    for (const auto &[rule, dot] : st.kernel) {
      // Say the kernel is rule 5 with dot 1 of 3 symbols and rule 7 with dot 2 of 2. Then
      // completed is 7 and lowest is 5, and the state goes to the sub-grammar of rule 7.
      if (dot == static_cast<int>(g->rules[rule].rhs.size()) && (!completed || rule < completed))
        completed = rule;
      if (!lowest || rule < lowest) lowest = rule;
    }
    st.subgrammar = g->rules[completed ? completed : lowest].subgrammar;
  }
  // The count must match exactly: fewer conflicts than expected fail as well as more, so the
  // expectations file has to follow the grammar.
  if (disabled != expect.conflicts_sr) {
    *error = "bison resolved " + std::to_string(disabled) + " shift/reduce conflicts, expected " +
             std::to_string(expect.conflicts_sr);
    return false;
  }

  /* The token map: code 0 is end$, every declared code its terminal, every
  ** other code error. */
  g->highest_code = expect.token_map_top;
  // Starts at 3 because the reserved terminals carry the fixed codes set above, which need not lie
  // below the top of the map.
  for (size_t t = 3; t < g->terminal_codes.size(); t++)
    if (g->terminal_codes[t] > g->highest_code || g->terminal_codes[t] <= 0) {
      *error = "terminal " + g->terminal_names[t] + " has code " +
               std::to_string(g->terminal_codes[t]) + ", outside the token map";
      return false;
    }
  return true;
}

bool pack_check_counts(const PackGrammar &g, const PackExpect &e, std::string *error) {
  // Always returns false, so a failed comparison can set the message and leave in one statement.
  auto differ = [&](const char *what, long have, long want) {
    *error = std::string(what) + ": " + std::to_string(have) + ", expected " + std::to_string(want);
    return false;
  };
  // Entry 0 of the terminals and of the rules is a placeholder and is not counted. The
  // nonterminals have no such entry: number 0 is $accept and counts.
  int terminals = static_cast<int>(g.terminal_names.size()) - 1;
  int rules = static_cast<int>(g.rules.size()) - 1;
  int nts = static_cast<int>(g.nonterminal_names.size());
  if (rules != e.rules) return differ("rules", rules, e.rules);
  if (nts != e.nonterminals) return differ("nonterminals", nts, e.nonterminals);
  if (terminals != e.terminals) return differ("terminals", terminals, e.terminals);
  if (e.states >= 0 && static_cast<int>(g.states.size()) != e.states)
    return differ("states", static_cast<long>(g.states.size()), e.states);

  /* The terminal numbering: the single characters in order from 3, then
  ** every code range at its offset, and nothing else. */
  std::vector<bool> covered(g.terminal_names.size(), false);
  // With chars given as ";=", terminal 3 must be ";" with code 59 and terminal 4 must be "=" with
  // code 61. The cast to unsigned char keeps characters above 127 from comparing as negative
  // codes.
  for (size_t i = 0; i < e.chars.size(); i++) {
    size_t t = 3 + i;
    std::string want = std::string("\"") + e.chars[i] + "\"";
    if (t >= g.terminal_names.size() || g.terminal_names[t] != want ||
        g.terminal_codes[t] != static_cast<unsigned char>(e.chars[i])) {
      *error = "terminal " + std::to_string(t) + " is not " + want;
      return false;
    }
    covered[t] = true;
  }
  for (const auto &c : e.codes) {
    for (int code = c.first; code <= c.last; code++) {
      // For a range of 300 to 310 with offset 280, code 300 must be terminal 20 and code 310
      // terminal 30. A result below 3 would fall on a reserved entry and is refused before the
      // table is indexed.
      int t = code - c.offset;
      if (t < 3 || t >= static_cast<int>(g.terminal_codes.size()) || g.terminal_codes[t] != code) {
        *error = "code " + std::to_string(code) + " is not terminal " + std::to_string(t);
        return false;
      }
      covered[t] = true;
    }
  }
  for (size_t t = 3; t < covered.size(); t++)
    if (!covered[t]) {
      *error = "terminal " + g.terminal_names[t] + " (" + std::to_string(t) +
               ") is outside the expected numbering";
      return false;
    }
  std::set<int> codes;
  // insert reports false in second when the code is already in the set. Each code can lead to one
  // terminal only, so a shared code would make two tokens indistinguishable.
  for (size_t t = 3; t < g.terminal_codes.size(); t++)
    if (!codes.insert(g.terminal_codes[t]).second) {
      *error = "code " + std::to_string(g.terminal_codes[t]) + " used twice";
      return false;
    }

  /* Sub-grammar membership. */
  size_t subs = g.subgrammar_names.size();
  // A grammar with a single sub-grammar may leave out the subgrammar lines, and these checks are
  // then skipped. With several, they must be listed in the order in which the rule list first uses
  // them.
  if (!e.subgrammars.empty() || subs > 1) {
    if (e.subgrammars.size() != subs) return differ("sub-grammars", static_cast<long>(subs),
                                                    static_cast<long>(e.subgrammars.size()));
    for (size_t s = 0; s < subs; s++) {
      if (g.subgrammar_names[s] != e.subgrammars[s].name) {
        *error = "sub-grammar " + std::to_string(s) + " is " + g.subgrammar_names[s] +
                 ", expected " + e.subgrammars[s].name;
        return false;
      }
      long n = std::count(g.nonterminal_subgrammar.begin(), g.nonterminal_subgrammar.end(),
                          static_cast<int>(s));
      long st = std::count_if(g.states.begin(), g.states.end(),
                              [&](const PackState &x) { return x.subgrammar == static_cast<int>(s); });
      std::string what = "nonterminals of " + g.subgrammar_names[s];
      if (n != e.subgrammars[s].nonterminals) return differ(what.c_str(), n, e.subgrammars[s].nonterminals);
      what = "states of " + g.subgrammar_names[s];
      // A negative states value in a subgrammar line turns off this one comparison; the
      // nonterminal count is compared regardless.
      if (e.subgrammars[s].states >= 0 && st != e.subgrammars[s].states)
        return differ(what.c_str(), st, e.subgrammars[s].states);
    }
  }
  return true;
}
