/*
** grammar_pack: turns bison's XML report of a grammar into the parse
** engine's packed tables (a C++ source file), after checking the grammar
** against its reference rule list and expected counts and proving that the
** packed tables decode to the same automaton. Run by the build; exits 1 with
** a message on the first disagreement, so a drifting grammar fails the build.
** It also writes the header that names the rules for the action routines.
** Given the grammar source, it checks the rule number in the comment of
** each of its alternatives and its %expect too.
**
**   grammar_pack NAME REPORT.xml RULES.txt EXPECT OUT.cpp DUMP.txt RULES.h [GRAMMAR.y]
*/
#include <cstdio>
#include <filesystem>
#include <string>

#include "grammar_pack.h"

int main(int argc, char **argv) {
  if (argc != 8 && argc != 9) {
    std::fprintf(stderr,
                 "usage: grammar_pack NAME REPORT.xml RULES.txt EXPECT OUT.cpp DUMP.txt RULES.h "
                 "[GRAMMAR.y]\n");
    return 2;
  }
  std::string error;
  PackExpect expect;
  PackGrammar g;
  PackTables t;
  g.name = argv[1];
  bool ok = pack_read_expect(argv[4], &expect, &error) &&
            pack_read_grammar(argv[2], argv[3], expect, &g, &error) &&
            pack_check_counts(g, expect, &error) &&
            (argc < 9 || pack_check_grammar_source(argv[8], g, expect, &error)) &&
            pack_tables(g, &t, &error) && pack_verify(g, t, &error) &&
            pack_write_source(g, t, expect, argv[5], &error) &&
            pack_write_dump(g, argv[6], &error) &&
            pack_write_rule_header(g, std::filesystem::path(argv[3]).filename().string(), argv[7],
                                   &error);
  if (!ok) {
    std::fprintf(stderr, "grammar_pack: %s: %s\n", argv[1], error.c_str());
    std::remove(argv[5]);
    std::remove(argv[7]);
    return 1;
  }
  std::printf("grammar_pack: %s: %zu terminals, %zu nonterminals, %zu rules, %zu states, %zu packed\n",
              argv[1], g.terminal_names.size() - 1, g.nonterminal_names.size(), g.rules.size() - 1,
              g.states.size(), t.values.size());
  return 0;
}
