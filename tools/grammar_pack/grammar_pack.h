/*
** The grammar-table packer: reads the automaton that bison reports in XML,
** renumbers it into the parse engine's terminal, nonterminal and rule
** numbering, checks it against the grammar's reference rule list and its
** expected counts, packs the tables, decodes them again to prove the
** packing, and writes them as C++ source.
*/
#ifndef GRAMMAR_PACK_H
#define GRAMMAR_PACK_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

/* One rule in engine numbering (rule 1 is the accept rule). */
struct PackRule {
  int lhs = 0;                      /* nonterminal number */
  std::vector<std::string> rhs;     /* symbol names as the rule list writes them */
  std::vector<int> rhs_nonterminal; /* per rhs symbol: nonterminal number, or -1 */
  int subgrammar = 0;
};

/* One state: its explicit moves by terminal, its default and its kernel. */
struct PackState {
  std::map<int, int> actions;  /* terminal -> value (> 0 shift, <= 0 reduce) */
  std::map<int, int> gotos;    /* nonterminal -> state */
  int default_rule = 0;        /* 0 for none */
  std::vector<std::pair<int, int>> kernel; /* (rule, dot) in engine rule numbers */
  int subgrammar = 0;
};

/* The whole grammar in engine numbering. */
struct PackGrammar {
  std::string name;                       /* "g2" */
  std::vector<std::string> terminal_names; /* per terminal */
  std::vector<int> terminal_codes;        /* per terminal */
  std::vector<std::string> nonterminal_names;
  std::vector<int> nonterminal_subgrammar;
  std::vector<PackRule> rules;            /* index 0 is the placeholder */
  std::vector<PackState> states;
  std::vector<std::string> subgrammar_names;
  std::vector<int> rule_offset;           /* per rule */
  int highest_code = 0;                   /* top of the token map */
};

/* The packed vectors. */
struct PackTables {
  std::vector<int16_t> token_map;
  std::vector<int16_t> default_reduction, action_base;
  std::vector<int16_t> default_goto, goto_base;
  std::vector<int16_t> values, check;
};

/* What the grammar must come out with (the .expect file). */
struct PackExpect {
  std::string symbol;                /* C++ name of the tables object */
  std::string facility;
  int rules = -1, nonterminals = -1, terminals = -1, states = -1, token_map_top = -1;
  struct Sub {
    std::string name;
    int nonterminals, states;
  };
  std::vector<Sub> subgrammars;
  struct Codes {
    int first, last, offset;  /* codes first..last are terminal code - offset */
  };
  std::vector<Codes> codes;
  std::string chars;                 /* single-character terminals from 3 on */
  int conflicts_sr = 0;              /* shift/reduce conflicts resolved by shifting */
};

/* Reads the .expect file. Returns false with *error. */
bool pack_read_expect(const std::string &path, PackExpect *out, std::string *error);

/*
** Reads bison's XML report and the reference rule list ("N [sub] lhs : rhs"
** per line) into *g. Checks that bison's rules are the listed ones, in the
** listed order, and assigns sub-grammars to rules, nonterminals and states.
** Returns false with *error.
*/
bool pack_read_grammar(const std::string &xml_path, const std::string &rules_path,
                       const PackExpect &expect, PackGrammar *g, std::string *error);

/*
** Checks the grammar source against g and the expectations: its %expect
** (none counts as 0) is the expected shift/reduce conflicts, and every
** alternative of its rules section carries exactly one comment holding only
** a number, its rule's (the first alternative is rule 2, after the accept
** rule), as many alternatives as g has rules. Returns false with *error
** naming the file, the line and the rule.
*/
bool pack_check_grammar_source(const std::string &grammar_path, const PackGrammar &g,
                               const PackExpect &expect, std::string *error);

/* Checks the counts of *g against the expectations. Returns false with *error. */
bool pack_check_counts(const PackGrammar &g, const PackExpect &expect, std::string *error);

/* Packs g into *t. Returns false with *error when a value does not fit. */
bool pack_tables(const PackGrammar &g, PackTables *t, std::string *error);

/*
** Decodes every (state, terminal) action and every goto of g from the packed
** tables through the engine's own decoding and compares. Returns false with
** *error naming the first difference.
*/
bool pack_verify(const PackGrammar &g, const PackTables &t, std::string *error);

/* Writes the C++ source defining the GrammarTables object. */
bool pack_write_source(const PackGrammar &g, const PackTables &t, const PackExpect &expect,
                       const std::string &path, std::string *error);

/* Rule k as "lhs : rhs" (the tables' rule_names); with several sub-grammars
** every nonterminal carries its sub-grammar as a bracketed prefix. */
std::string pack_rule_text(const PackGrammar &g, size_t k);

/* s as a C string literal, quotes and backslashes escaped. */
std::string pack_c_string(const std::string &s);

/*
** The name of every rule, indexed by rule number (entry 0 empty): the left
** side, "__", then the right side's words joined by "_" ("empty" for an
** empty right side), where a word is a symbol with runs of "_" made one and
** trailing ones dropped, and a quoted character is spelt out (";" semi).
** The accept rule is "accept"; a mid-rule step is the name of the rule it
** stands in, then "__step", and stands as "step" in that rule. A name
** already taken (in rule order) gets its sub-grammar's name appended, or
** else "_2", "_3"... Returns false with *error
** for a symbol that makes no name.
*/
bool pack_rule_names(const PackGrammar &g, std::vector<std::string> *names, std::string *error);

/* Writes the header naming the rules: namespace NAMErule, enum Rule. */
bool pack_write_rule_header(const PackGrammar &g, const std::string &rules_file,
                            const std::string &path, std::string *error);

/* Writes the unpacked automaton as text (read back by the tests). */
bool pack_write_dump(const PackGrammar &g, const std::string &path, std::string *error);

#endif /* GRAMMAR_PACK_H */
