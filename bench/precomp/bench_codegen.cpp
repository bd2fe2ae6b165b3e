// The whole kazc run (both passes and the generated C file) beside ECPG's
// precompiler on the same program in the same run: numbered functions that
// between them hold every kind of statement (declare sections of scalars,
// arrays, VARCHARs, structs and indicators; SELECT INTO; DML; cursors read
// in FETCH loops and updated WHERE CURRENT OF; host arrays; dynamic SQL;
// WHENEVER; transactions; DDL; AT clauses; DEFINE and IFDEF). ECPG reads an
// equivalent program: its own spelling of the directives, and no
// declaration of the second database's name. Reports, with their goals, the
// time and peak memory ratios to ECPG on 100,000 and on 1,000,000 lines,
// how kazc scales between the two, and kazc with full parsing (the system
// headers read) beside the C preprocessor, gcc -E, on 100,000 lines of
// mostly plain C with 3,000 statements;
// and the load average before and after. ECPG's time grows faster than the
// program on the larger one (it looks every cursor's name up in a list).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_spawn.h"

namespace {

using bench_spawn::Best;
using bench_spawn::Better;
using bench_spawn::KazcEnvironment;
using bench_spawn::Measure;
using bench_spawn::ProgramDir;

/* Which precompiler a generated program is for: the two spell the
** conditional directives differently, and only kazc declares the name of
** the second database before its first AT clause. */
enum class Dialect { kKazc, kEcpg };

/*
** The program's functions, numbered, take their statements from these
** shapes in the order of kShapeOrder; @ stands for the function's number, $ for it modulo 8
** (ECPG looks a name up in its list of definitions at every identifier, so
** the program defines a few names again and again), and `IFDEF`, `ELSE`,
** `ENDIF` and `DEFINE` for the dialect's directives. Every function opens
** with a declare section of its own (scalars, an indicator, a VARCHAR, a
** struct, host arrays with an indicator array, a statement buffer), a
** WHENEVER SQLERROR and some plain C, and ends with its error label.
*/
const char *const kShapes[] = {
    /* SELECT INTO with an indicator and into a struct, INSERT, UPDATE, DELETE */
    "  EXEC SQL SELECT seller, total INTO :seller_@, :total_@:total_ind_@ FROM orders WHERE id = "
    ":id_@;\n"
    "  EXEC SQL SELECT id, name, price INTO :item_@ FROM items WHERE id = :id_@;\n"
    "  EXEC SQL INSERT INTO orders (id, seller, total) VALUES (:id_@, :seller_@, :total_@);\n"
    "  EXEC SQL UPDATE orders SET total = total + :total_@ WHERE id = :id_@;\n"
    "  EXEC SQL DELETE FROM items WHERE order_id = :id_@ AND price < :total_@;\n"
    "  EXEC SQL COMMIT WORK;\n",
    /* host arrays in and out, the indicator array on the way out */
    "  for (i = 0; i < 10; i++) {\n"
    "    ids_@[i] = x + i;\n"
    "    prices_@[i] = i * 2.5;\n"
    "  }\n"
    "  EXEC SQL INSERT INTO items (id, order_id, price) VALUES (:ids_@, :id_@, :prices_@);\n"
    "  EXEC SQL SELECT id, price INTO :ids_@, :prices_@:price_inds_@ FROM items WHERE order_id = "
    ":id_@;\n"
    "  EXEC SQL ROLLBACK WORK;\n",
    /* a cursor read in a FETCH loop, each row updated where the cursor stands */
    "  EXEC SQL DECLARE c_@ CURSOR FOR SELECT id, note FROM orders WHERE seller = :seller_@ FOR "
    "UPDATE;\n"
    "  EXEC SQL OPEN c_@;\n"
    "  EXEC SQL WHENEVER NOT FOUND DO BREAK;\n"
    "  for (;;) {\n"
    "    EXEC SQL FETCH c_@ INTO :id_@, :note_@:note_ind_@;\n"
    "    if (note_ind_@ < 0) continue;\n"
    "    EXEC SQL UPDATE orders SET total = 0 WHERE CURRENT OF c_@;\n"
    "  }\n"
    "  EXEC SQL WHENEVER NOT FOUND CONTINUE;\n"
    "  EXEC SQL CLOSE c_@;\n"
    "  EXEC SQL COMMIT WORK;\n",
    /* dynamic SQL: PREPARE and EXECUTE, EXECUTE IMMEDIATE */
    "  strcpy(stmt_@, \"UPDATE orders SET total = :t WHERE id = :i\");\n"
    "  EXEC SQL PREPARE s_@ FROM :stmt_@;\n"
    "  EXEC SQL EXECUTE s_@ USING :total_@, :id_@;\n"
    "  EXEC SQL EXECUTE IMMEDIATE :stmt_@;\n"
    "  EXEC SQL COMMIT WORK;\n",
    /* a cursor over a prepared query */
    "  strcpy(stmt_@, \"SELECT total FROM orders WHERE id = :i\");\n"
    "  EXEC SQL PREPARE q_@ FROM :stmt_@;\n"
    "  EXEC SQL DECLARE d_@ CURSOR FOR q_@;\n"
    "  EXEC SQL OPEN d_@ USING :id_@;\n"
    "  EXEC SQL FETCH d_@ INTO :total_@;\n"
    "  EXEC SQL CLOSE d_@;\n",
    /* statements AT the second database, DDL, a DEFINE and a conditional on it */
    "  EXEC SQL AT ledger SELECT COUNT(*) INTO :id_@ FROM orders WHERE seller = :seller_@;\n"
    "  EXEC SQL AT ledger INSERT INTO audit (id, note) VALUES (:id_@, :note_@);\n"
    "  EXEC SQL AT ledger COMMIT WORK;\n"
    "  EXEC SQL CREATE TABLE tmp_@ (id INTEGER, note VARCHAR(40));\n"
    "  EXEC SQL DROP TABLE tmp_@;\n"
    "  DEFINE MODE_$;\n"
    "  IFDEF MODE_$;\n"
    "  EXEC SQL ROLLBACK WORK;\n"
    "  ELSE;\n"
    "  EXEC SQL COMMIT WORK;\n"
    "  ENDIF;\n",
};

/* The shape of each function in a cycle of ten: a cursor in one
** function of five, as ECPG looks every cursor statement's name up in its
** list of all cursors the program has declared. */
const int kShapeOrder[] = {0, 1, 2, 0, 3, 5, 0, 1, 4, 5};

/* The parts of every function before and after its shape's statements. */
const char kHead[] =
    "/* unit @ */\n"
    "int fn_@(int x)\n"
    "{\n"
    "  EXEC SQL BEGIN DECLARE SECTION;\n"
    "    int id_@;\n"
    "    double total_@;\n"
    "    short total_ind_@;\n"
    "    char seller_@[21];\n"
    "    VARCHAR note_@[41];\n"
    "    short note_ind_@;\n"
    "    struct item_@ { int id; char name[21]; double price; } item_@;\n"
    "    int ids_@[10];\n"
    "    double prices_@[10];\n"
    "    short price_inds_@[10];\n"
    "    char stmt_@[200];\n"
    "  EXEC SQL END DECLARE SECTION;\n"
    "  int i, y = x;\n"
    "  EXEC SQL WHENEVER SQLERROR GOTO failed_@;\n"
    "  id_@ = x;\n"
    "  for (i = 0; i < x % 7; i++) y = (y << 1) ^ i;\n"
    "  if (y > 100) total_@ = y / 3.0;\n"
    "  else total_@ = 0;\n";
const char kTail[] =
    "  return id_@ + (int)total_@ + y;\n"
    "failed_@:\n"
    "  EXEC SQL WHENEVER SQLERROR CONTINUE;\n"
    "  EXEC SQL ROLLBACK WORK;\n"
    "  return -1;\n"
    "}\n";

/* Replaces each whole word from by to in text. */
void ReplaceWord(std::string *text, const std::string &from, const std::string &to) {
  for (size_t at = text->find(from); at != std::string::npos;
       at = text->find(from, at + to.size())) {
    text->replace(at, from.size(), to);
  }
}

/* Function n of the program for dialect. */
std::string UnitText(int n, Dialect dialect) {
  std::string text = std::string(kHead) + kShapes[kShapeOrder[n % std::size(kShapeOrder)]] + kTail;
  const bool kazc = dialect == Dialect::kKazc;
  ReplaceWord(&text, "DEFINE ", kazc ? "EXEC ZULMAR DEFINE " : "EXEC SQL define ");
  ReplaceWord(&text, "IFDEF ", kazc ? "EXEC ZULMAR IFDEF " : "EXEC SQL ifdef ");
  ReplaceWord(&text, "  ELSE;", kazc ? "  EXEC ZULMAR ELSE;" : "  EXEC SQL else;");
  ReplaceWord(&text, "ENDIF;", kazc ? "EXEC ZULMAR ENDIF;" : "EXEC SQL endif;");
  ReplaceWord(&text, "@", std::to_string(n));
  ReplaceWord(&text, "$", std::to_string(n % 8));
  return text;
}

/* How often word occurs in text. */
int Occurrences(const std::string &text, const std::string &word) {
  int count = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size()))
    count++;
  return count;
}

/*
** Writes a program of lines lines for dialect to file: the headers and
** the communications area, the second database's name (kazc), then
** numbered functions (UnitText) while they fit, and empty lines to the end.
** Returns the number of embedded statements and directives written.
*/
int WriteProgram(const std::string &file, int lines, Dialect dialect) {
  std::ofstream out(file);
  out << "#include <stdio.h>\n#include <stdlib.h>\n#include <string.h>\nEXEC SQL INCLUDE sqlca;\n";
  if (dialect == Dialect::kKazc) out << "EXEC SQL DECLARE ledger DATABASE;\n";
  else out << "/* the second database is named by its AT clauses */\n";
  int written = 5, statements = 0;
  for (int n = 0;; n++) {
    std::string unit = UnitText(n, dialect);
    int unit_lines = Occurrences(unit, "\n");
    if (written + unit_lines > lines) break;
    out << unit;
    written += unit_lines;
    statements += Occurrences(unit, "EXEC ");
  }
  for (; written < lines; written++) out << "\n";
  return statements;
}

/*
** Writes a program of mostly plain C to file (the one full parsing is set
** beside gcc -E on): one declare section of 150 scalars and 10
** structs of 5 members (200 host variables), then functions of plain C
** lines, each with one embedded statement, to lines lines with
** statements statements in all.
*/
void WriteCProgram(const std::string &file, int lines, int statements) {
  std::ofstream out(file);
  int written = 0;
  out << "#include <stdio.h>\n#include <string.h>\nEXEC SQL BEGIN DECLARE SECTION;\n";
  written += 3;
  for (int i = 0; i < 75; i++, written++) out << "  int n" << i << ";\n";
  for (int i = 0; i < 75; i++, written++) out << "  char s" << i << "[" << 8 + i % 40 << "];\n";
  for (int r = 0; r < 10; r++, written++)
    out << "  struct rec" << r
        << " { int id; char name[20]; double labour; short bay; char code[4]; } rec" << r << ";\n";
  out << "EXEC SQL END DECLARE SECTION;\n";
  written++;
  int per = (lines - written) / statements;
  for (int k = 0; k < statements; k++) {
    int body = per - 5;
    out << "int fn" << k << "(int x) {\n  int y = x * " << k % 97 << ";\n";
    for (int j = 0; j < body; j++) out << "  y = (y << 1) ^ " << j << ";\n";
    int a = k % 75, b = (k * 7) % 75, r = k % 10;
    switch (k % 4) {
      case 0:
        out << "  EXEC SQL SELECT name, labour INTO :s" << a << ", :n" << b
            << " FROM repair WHERE id = :rec" << r << ".id;\n";
        break;
      case 1:
        out << "  EXEC SQL UPDATE repair SET labour = :rec" << r << ".labour, bay = :rec" << r
            << ".bay WHERE id = :n" << a << ";\n";
        break;
      case 2:
        out << "  EXEC SQL INSERT INTO repair (id, name, code) VALUES (:n" << a << ", :rec" << r
            << ".name, :s" << b << ");\n";
        break;
      default:
        out << "  EXEC SQL DELETE FROM repair WHERE id = :n" << a << " AND name = :s" << b << ";\n";
        break;
    }
    out << "  return y;\n}\n";
    written += per;
  }
  for (; written < lines; written++) out << "\n";
}

struct Dir {
  std::string path;
  Dir() {
    char tmpl[] = "/tmp/bench_codegen.XXXXXX";
    path = mkdtemp(tmpl) ? tmpl : "/tmp";
  }
  ~Dir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

/* kazc's and ECPG's runs on one program, the best of each. */
struct Pair {
  Measure kazc, ecpg;
};

/*
** Runs kazc and ECPG on the program of lines lines written for each in
** dir (named tag), in turn for rounds rounds, keeping each one's best: a
** burst of load on a shared machine then hits both alike. ECPG runs in
** the first ecpg_rounds of them only (it takes half a minute on the
** larger program).
*/
Pair RunBoth(const std::string &kazc, const std::string &dir, const std::string &tag, int lines,
             int rounds, int ecpg_rounds, int *statements) {
  std::string pc = dir + "/" + tag + ".pc", pgc = dir + "/" + tag + ".pgc";
  *statements = WriteProgram(pc, lines, Dialect::kKazc);
  WriteProgram(pgc, lines, Dialect::kEcpg);
  const std::vector<std::string> kazc_args = {kazc, "iname=" + pc,
                                              "oname=" + dir + "/" + tag + "_kazc.c"},
                                 ecpg_args = {"ecpg", "-o", dir + "/" + tag + "_ecpg.c", pgc};
  Pair p{Best(kazc_args, false, 1), Best(ecpg_args, true, 1)};
  for (int round = 1; round < rounds; round++) {
    p.kazc = Better(p.kazc, Best(kazc_args, false, 1));
    if (round < ecpg_rounds) p.ecpg = Better(p.ecpg, Best(ecpg_args, true, 1));
  }
  return p;
}

void PrintRow(const char *name, const Measure &m) {
  std::printf("%-32s %10.3f %10.1f%s\n", name, m.seconds, m.mib, m.ok ? "" : "  (failed)");
}

/* The pair's rows and its ratios, each with its goal. */
void PrintPair(const char *title, int statements, const Pair &p) {
  std::printf("%-32s %10s %10s\n", title, "seconds", "peak MiB");
  std::printf("(%d embedded statements and directives)\n", statements);
  PrintRow("kazc", p.kazc);
  PrintRow("ecpg", p.ecpg);
  std::printf("kazc / ecpg: time %.2f (goal <= 0.7), peak memory %.2f (goal <= 4)\n",
              p.kazc.seconds / p.ecpg.seconds, p.kazc.mib / p.ecpg.mib);
}

void PrintLoad() {
  if (FILE *f = std::fopen("/proc/loadavg", "r")) {
    char load[128] = "";
    if (std::fgets(load, sizeof load, f)) std::printf("load average: %s", load);
    std::fclose(f);
  }
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  KazcEnvironment(true);
  const std::string kazc = ProgramDir() + "/kazc";
  Dir dir;
  const int lines = 100000;
  PrintLoad();
  int statements = 0;
  Pair small = RunBoth(kazc, dir.path, "prog", lines, 5, 5, &statements);
  PrintPair("100,000 lines, every kind", statements, small);

  /* full parsing and gcc -E on a program of mostly plain C (3,000
     statements in 100,000 lines), one after the other, the best of three
     each; each writes its output file, as a user's run does */
  const std::string pc = dir.path + "/plain.pc";
  WriteCProgram(pc, lines, 3000);
  const std::vector<std::string>
      cpp_args = {"gcc", "-E", "-x", "c", pc, "-o", dir.path + "/prog_cpp.i"},
      full_args = {kazc, "iname=" + pc, "oname=" + dir.path + "/prog_full.c", "parse=full"};
  Measure cpp = Best(cpp_args, true, 1), full = Best(full_args, false, 1);
  for (int round = 1; round < 3; round++) {
    cpp = Better(cpp, Best(cpp_args, true, 1));
    full = Better(full, Best(full_args, false, 1));
  }
  PrintRow("kazc parse=full", full);
  PrintRow("gcc -E", cpp);
  std::printf("plain C, kazc parse=full / gcc -E: time %.2f (goal <= 2)\n",
              full.seconds / cpp.seconds);

  Pair large = RunBoth(kazc, dir.path, "big", 10 * lines, 5, 1, &statements);
  PrintPair("1,000,000 lines, every kind", statements, large);
  std::printf("kazc, 1,000,000 lines: %.2f times 100,000 lines (goal <= 11)\n",
              large.kazc.seconds / small.kazc.seconds);
  PrintLoad();
  return 0;
}
