/*
** Packing the parse tables into shared value and check vectors, decoding
** them again through the engine's own rules, and writing them out.
*/
#include "grammar_pack.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>

#include "grammar_tables.h"

namespace {

/* One row to pack: (column, value) pairs. Columns are terminals for a
** state's actions and states for a nonterminal's gotos. */
struct Row {
  int index;    /* state, or nonterminal */
  bool action;  /* true for a state's actions */
  std::vector<std::pair<int, int>> entries;
  int width() const { return entries.empty() ? 0 : entries.back().first - entries.front().first + 1; }
};

bool fits16(long v) { return v > -32768 && v <= 32767; }

}  // namespace

bool pack_tables(const PackGrammar &g, PackTables *t, std::string *error) {
  size_t nstates = g.states.size(), nnts = g.nonterminal_names.size();
  if (!fits16(static_cast<long>(nstates)) || !fits16(static_cast<long>(g.rules.size())) ||
      !fits16(g.highest_code)) {
    *error = "grammar too large for 16-bit tables";
    return false;
  }

  t->token_map.assign(g.highest_code + 1, 2);
  t->token_map[0] = 1;
  for (size_t term = 3; term < g.terminal_codes.size(); term++)
    t->token_map[g.terminal_codes[term]] = static_cast<int16_t>(term);

  std::vector<Row> rows;
  t->default_reduction.assign(nstates, 0);
  for (size_t s = 0; s < nstates; s++) {
    const PackState &st = g.states[s];
    t->default_reduction[s] = static_cast<int16_t>(st.default_rule);
    Row r{static_cast<int>(s), true, {}};
    for (const auto &[term, v] : st.actions) r.entries.emplace_back(term, v);
    rows.push_back(r);
  }
  /* Each nonterminal's default goto is its most frequent target; the other
  ** gotos are its row. */
  std::vector<std::map<int, int>> gotos(nnts);  /* nonterminal -> (from -> to) */
  for (size_t s = 0; s < nstates; s++)
    for (const auto &[nt, to] : g.states[s].gotos) gotos[nt][static_cast<int>(s)] = to;
  t->default_goto.assign(nnts, -1);
  for (size_t n = 0; n < nnts; n++) {
    std::map<int, int> freq;
    for (const auto &[from, to] : gotos[n]) freq[to]++;
    int best = -1, count = 0;
    for (const auto &[to, c] : freq)
      if (c > count) {
        best = to;
        count = c;
      }
    t->default_goto[n] = static_cast<int16_t>(best);
    Row r{static_cast<int>(n), false, {}};
    for (const auto &[from, to] : gotos[n])
      if (to != best) r.entries.emplace_back(from, to);
    rows.push_back(r);
  }

  /* Widest rows first, then the fullest; each goes to the lowest base where
  ** all its columns are free and no other row has that base. Identical
  ** action rows share a base (their lookups answer alike). */
  std::vector<const Row *> order;
  for (const Row &r : rows)
    if (!r.entries.empty()) order.push_back(&r);
  std::stable_sort(order.begin(), order.end(), [](const Row *a, const Row *b) {
    if (a->width() != b->width()) return a->width() > b->width();
    return a->entries.size() > b->entries.size();
  });
  t->action_base.assign(nstates, GRAMMAR_DEFAULT_ONLY);
  t->goto_base.assign(nnts, GRAMMAR_DEFAULT_ONLY);
  std::vector<int> values, check;
  std::vector<bool> used;
  std::set<int> bases;
  std::map<std::vector<std::pair<int, int>>, int> shared;
  size_t first_free = 0;
  for (const Row *r : order) {
    int base = 0;
    auto same = r->action ? shared.find(r->entries) : shared.end();
    if (r->action && same != shared.end()) {
      base = same->second;
    } else {
      while (first_free < used.size() && used[first_free]) first_free++;
      int lowest = static_cast<int>(first_free) - r->entries.front().first;
      for (base = std::max(lowest, -r->entries.front().first);; base++) {
        if (bases.count(base) || base == GRAMMAR_DEFAULT_ONLY) continue;
        bool ok = true;
        for (const auto &[col, v] : r->entries) {
          size_t i = static_cast<size_t>(base + col);
          if (i < used.size() && used[i]) {
            ok = false;
            break;
          }
        }
        if (ok) break;
      }
      for (const auto &[col, v] : r->entries) {
        size_t i = static_cast<size_t>(base + col);
        if (i >= used.size()) {
          used.resize(i + 1, false);
          values.resize(i + 1, 0);
          check.resize(i + 1, -1);
        }
        used[i] = true;
        values[i] = v;
        check[i] = col;
      }
      bases.insert(base);
      if (r->action) shared[r->entries] = base;
    }
    if (!fits16(base)) {
      *error = "a table base does not fit 16 bits";
      return false;
    }
    (r->action ? t->action_base : t->goto_base)[r->index] = static_cast<int16_t>(base);
  }
  if (values.empty()) {
    values.push_back(0);
    check.push_back(-1);
  }
  if (!fits16(static_cast<long>(values.size()))) {
    *error = "packed tables longer than 16-bit indexes allow";
    return false;
  }
  t->values.assign(values.begin(), values.end());
  t->check.assign(check.begin(), check.end());
  return true;
}

namespace {

/* A GrammarTables view of packed vectors, for decoding them. */
GrammarTables view_of(const PackGrammar &g, const PackTables &t, std::vector<int16_t> *lhs,
                      std::vector<int16_t> *len) {
  GrammarTables v{};
  v.terminal_count = static_cast<int16_t>(g.terminal_names.size() - 1);
  v.nonterminal_count = static_cast<int16_t>(g.nonterminal_names.size());
  v.rule_count = static_cast<int16_t>(g.rules.size() - 1);
  v.state_count = static_cast<int16_t>(g.states.size());
  v.highest_code = static_cast<int16_t>(g.highest_code);
  v.highest_index = static_cast<int16_t>(t.values.size() - 1);
  v.token_map = t.token_map.data();
  for (const PackRule &r : g.rules) {
    lhs->push_back(static_cast<int16_t>(r.lhs));
    len->push_back(static_cast<int16_t>(r.rhs.size()));
  }
  v.rule_lhs = lhs->data();
  v.rule_length = len->data();
  v.default_reduction = t.default_reduction.data();
  v.default_goto = t.default_goto.data();
  v.action_base = t.action_base.data();
  v.goto_base = t.goto_base.data();
  v.values = t.values.data();
  v.check = t.check.data();
  return v;
}

}  // namespace

bool pack_verify(const PackGrammar &g, const PackTables &t, std::string *error) {
  std::vector<int16_t> lhs, len;
  GrammarTables v = view_of(g, t, &lhs, &len);
  for (int code = 0; code <= g.highest_code; code++) {
    int want = code == 0 ? 1 : 2;
    for (size_t term = 3; term < g.terminal_codes.size(); term++)
      if (g.terminal_codes[term] == code) want = static_cast<int>(term);
    if (grammar_terminal(&v, code) != want) {
      *error = "token map decodes code " + std::to_string(code) + " wrongly";
      return false;
    }
  }
  for (size_t s = 0; s < g.states.size(); s++) {
    const PackState &st = g.states[s];
    if ((t.action_base[s] == GRAMMAR_DEFAULT_ONLY) != st.actions.empty()) {
      *error = "state " + std::to_string(s) + ": default-only mark disagrees with its actions";
      return false;
    }
    for (int term = 0; term <= v.terminal_count; term++) {
      GrammarMove want{VORN_MOVE_ERROR, 0};
      auto it = st.actions.find(term);
      if (it != st.actions.end()) {
        want.kind = it->second > 0 ? VORN_MOVE_SHIFT : VORN_MOVE_REDUCE;
        want.arg = static_cast<int16_t>(it->second > 0 ? it->second : -it->second);
      } else if (st.default_rule > 0) {
        want.kind = VORN_MOVE_REDUCE;
        want.arg = static_cast<int16_t>(st.default_rule);
      }
      GrammarMove have = grammar_action(&v, static_cast<int>(s), term);
      if (have.kind != want.kind || have.arg != want.arg) {
        *error = "state " + std::to_string(s) + ", terminal " + g.terminal_names[term] +
                 ": packed move " + std::to_string(have.kind) + "/" + std::to_string(have.arg) +
                 ", automaton " + std::to_string(want.kind) + "/" + std::to_string(want.arg);
        return false;
      }
    }
    for (const auto &[nt, to] : st.gotos)
      if (grammar_goto(&v, static_cast<int>(s), nt) != to) {
        *error = "state " + std::to_string(s) + ": goto on " + g.nonterminal_names[nt] +
                 " decodes wrongly";
        return false;
      }
  }
  return true;
}

std::string pack_c_string(const std::string &s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", static_cast<unsigned char>(c));
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

namespace {

void write_array(std::ofstream &out, const char *name, const std::vector<int16_t> &v) {
  out << "const int16_t " << name << "[] = {";
  for (size_t i = 0; i < v.size(); i++) out << (i % 16 ? " " : "\n  ") << v[i] << ",";
  out << "\n};\n\n";
}

void write_strings(std::ofstream &out, const char *name, const std::vector<std::string> &v) {
  out << "const char *const " << name << "[] = {\n";
  for (const auto &s : v) out << "  " << pack_c_string(s) << ",\n";
  out << "};\n\n";
}

}  // namespace

std::string pack_rule_text(const PackGrammar &g, size_t k) {
  const PackRule &r = g.rules[k];
  bool tagged = g.subgrammar_names.size() > 1;
  auto nt = [&](int n) {
    return (tagged ? "[" + g.subgrammar_names[g.nonterminal_subgrammar[n]] + "]" : std::string()) +
           g.nonterminal_names[n];
  };
  std::string s = nt(r.lhs) + " :";
  for (size_t i = 0; i < r.rhs.size(); i++)
    s += " " + (r.rhs_nonterminal[i] >= 0 ? nt(r.rhs_nonterminal[i]) : r.rhs[i]);
  return s;
}

bool pack_write_source(const PackGrammar &g, const PackTables &t, const PackExpect &e,
                       const std::string &path, std::string *error) {
  std::ofstream out(path);
  if (!out) {
    *error = "cannot write " + path;
    return false;
  }
  bool multi = g.subgrammar_names.size() > 1;
  out << "// Parse tables of grammar " << g.name
      << ", written by grammar_pack from bison's automaton. Do not edit.\n"
      << "#include \"grammar_tables.h\"\n\nnamespace {\n\n";
  write_array(out, "token_map", t.token_map);
  std::vector<int16_t> codes(g.terminal_codes.begin(), g.terminal_codes.end());
  write_array(out, "terminal_codes", codes);
  std::vector<std::string> names = g.terminal_names;
  names.push_back("-list end-");
  write_strings(out, "token_names", names);
  write_strings(out, "nonterminal_names", g.nonterminal_names);
  std::vector<std::string> rule_names{"-no such reduction-"};
  std::vector<int16_t> length{0}, lhs{0}, offset{0};
  for (size_t k = 1; k < g.rules.size(); k++) {
    rule_names.push_back(pack_rule_text(g, k));
    length.push_back(static_cast<int16_t>(g.rules[k].rhs.size()));
    lhs.push_back(static_cast<int16_t>(g.rules[k].lhs));
    offset.push_back(static_cast<int16_t>(g.rule_offset[k]));
  }
  write_strings(out, "rule_names", rule_names);
  write_array(out, "rule_length", length);
  write_array(out, "rule_lhs", lhs);
  write_array(out, "default_reduction", t.default_reduction);
  write_array(out, "default_goto", t.default_goto);
  write_array(out, "action_base", t.action_base);
  write_array(out, "goto_base", t.goto_base);
  write_array(out, "values", t.values);
  write_array(out, "check", t.check);
  if (multi) {
    std::vector<int16_t> ss, ns;
    for (const auto &st : g.states) ss.push_back(static_cast<int16_t>(st.subgrammar));
    for (int s : g.nonterminal_subgrammar) ns.push_back(static_cast<int16_t>(s));
    write_array(out, "state_subgrammar", ss);
    write_array(out, "nonterminal_subgrammar", ns);
    write_array(out, "rule_offset", offset);
  }
  write_strings(out, "subgrammar_names", g.subgrammar_names);
  out << "}  // namespace\n\n"
      << "extern const GrammarTables " << e.symbol << ";\n"
      << "const GrammarTables " << e.symbol << " = {\n"
      << "  " << pack_c_string(g.name) << ",\n"
      << "  " << g.terminal_names.size() - 1 << ",\n"
      << "  " << g.nonterminal_names.size() << ",\n"
      << "  " << g.rules.size() - 1 << ",\n"
      << "  " << g.states.size() << ",\n"
      << "  " << g.highest_code << ",\n"
      << "  " << t.values.size() - 1 << ",\n"
      << "  " << g.subgrammar_names.size() << ",\n"
      << "  token_map, terminal_codes, token_names, nonterminal_names, rule_names,\n"
      << "  rule_length, rule_lhs, default_reduction, default_goto, action_base, goto_base,\n"
      << "  values, check,\n";
  if (multi)
    out << "  state_subgrammar, nonterminal_subgrammar, rule_offset,\n";
  else
    out << "  nullptr, nullptr, nullptr,\n";
  out << "  subgrammar_names,\n};\n";
  out.close();
  if (!out) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

bool pack_write_dump(const PackGrammar &g, const std::string &path, std::string *error) {
  std::ofstream out(path);
  if (!out) {
    *error = "cannot write " + path;
    return false;
  }
  out << "# The automaton of grammar " << g.name << " before packing, written by grammar_pack.\n"
      << "# state S DEFAULT-RULE SUBGRAMMAR | action S TERMINAL VALUE | goto S NONTERMINAL TARGET\n"
      << "# rule R LHS LENGTH | terminal T CODE NAME\n";
  out << "counts " << g.terminal_names.size() - 1 << " " << g.nonterminal_names.size() << " "
      << g.rules.size() - 1 << " " << g.states.size() << "\n";
  for (size_t term = 0; term < g.terminal_names.size(); term++)
    out << "terminal " << term << " " << g.terminal_codes[term] << " " << g.terminal_names[term] << "\n";
  for (size_t k = 1; k < g.rules.size(); k++)
    out << "rule " << k << " " << g.rules[k].lhs << " " << g.rules[k].rhs.size() << "\n";
  for (size_t s = 0; s < g.states.size(); s++) {
    const PackState &st = g.states[s];
    out << "state " << s << " " << st.default_rule << " " << st.subgrammar << "\n";
    for (const auto &[term, v] : st.actions) out << "action " << s << " " << term << " " << v << "\n";
    for (const auto &[nt, to] : st.gotos) out << "goto " << s << " " << nt << " " << to << "\n";
  }
  out.close();
  if (!out) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}
