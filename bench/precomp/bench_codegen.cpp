// The whole kazc run (both passes and the generated C file) beside ECPG's
// precompiler on the same program in the same run: 100,000 generated lines
// with 3,000 embedded statements over 200 host variables, a quarter of them
// members of host structs referenced as :rec.field. ECPG reads the same
// statements; only its file name differs. Reports the time ratio and the
// peak memory ratio to ECPG on 100,000 and on 1,000,000 lines (ECPG takes
// minutes on the latter: it runs once), how kazc scales between the two,
// and kazc with full parsing (the system headers of the program read)
// beside the C preprocessor, gcc -E, on the 100,000 lines.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_spawn.h"

namespace {

using bench_spawn::Best;
using bench_spawn::KazcEnvironment;
using bench_spawn::Measure;
using bench_spawn::ProgramDir;

/*
** Writes the program to file: one declare section of 150 scalars and 10
** structs of 5 members (200 host variables), then functions of plain C
** lines, each with one embedded statement, to lines lines with
** statements statements in all.
*/
void WriteProgram(const std::string &file, int lines, int statements) {
  std::ofstream out(file);
  int written = 0;
  out << "#include <stdio.h>\n#include <string.h>\nEXEC SQL BEGIN DECLARE SECTION;\n";
  written += 3;
  for (int i = 0; i < 75; i++, written++) out << "  int n" << i << ";\n";
  for (int i = 0; i < 75; i++, written++) out << "  char s" << i << "[" << 8 + i % 40 << "];\n";
  for (int r = 0; r < 10; r++, written++)
    out << "  struct rec" << r
        << " { int id; char name[20]; double pay; short shop; char code[4]; } rec" << r << ";\n";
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
        out << "  EXEC SQL SELECT name, pay INTO :s" << a << ", :n" << b
            << " FROM clerk WHERE id = :rec" << r << ".id;\n";
        break;
      case 1:
        out << "  EXEC SQL UPDATE clerk SET pay = :rec" << r << ".pay, shop = :rec" << r
            << ".shop WHERE id = :n" << a << ";\n";
        break;
      case 2:
        out << "  EXEC SQL INSERT INTO clerk (id, name, code) VALUES (:n" << a << ", :rec" << r
            << ".name, :s" << b << ");\n";
        break;
      default:
        out << "  EXEC SQL DELETE FROM clerk WHERE id = :n" << a << " AND name = :s" << b << ";\n";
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

}  // namespace

int main() {
  KazcEnvironment(true);
  const std::string kazc = ProgramDir() + "/kazc";
  Dir dir;
  const int lines = 100000, statements = 3000;
  std::string pc = dir.path + "/prog.pc", pgc = dir.path + "/prog.pgc";
  WriteProgram(pc, lines, statements);
  std::filesystem::copy_file(pc, pgc);
  Measure k = Best({kazc, "iname=" + pc, "oname=" + dir.path + "/prog_kazc.c"}, false);
  Measure e = Best({"ecpg", "-o", dir.path + "/prog_ecpg.c", pgc}, true);
  std::printf("%-28s %10s %10s\n", "100,000 lines, 3,000 stmts", "seconds", "peak MiB");
  std::printf("%-28s %10.3f %10.1f%s\n", "kazc", k.seconds, k.mib, k.ok ? "" : "  (kazc failed)");
  std::printf("%-28s %10.3f %10.1f%s\n", "ecpg", e.seconds, e.mib, e.ok ? "" : "  (ecpg failed)");
  std::printf("kazc / ecpg: time %.2f, peak memory %.2f\n", k.seconds / e.seconds, k.mib / e.mib);

  /* full parsing and gcc -E, one after the other, the best of three each;
     each writes its output file, as a user's run does */
  const std::vector<std::string>
      cpp_args = {"gcc", "-E", "-x", "c", pc, "-o", dir.path + "/prog_cpp.i"},
      full_args = {kazc, "iname=" + pc, "oname=" + dir.path + "/prog_full.c", "parse=full"};
  Measure cpp = Best(cpp_args, true, 1), full = Best(full_args, false, 1);
  for (int round = 1; round < 3; round++) {
    cpp = Better(cpp, Best(cpp_args, true, 1));
    full = Better(full, Best(full_args, false, 1));
  }
  std::printf("%-28s %10.3f %10.1f%s\n", "kazc parse=full", full.seconds, full.mib,
              full.ok ? "" : "  (kazc failed)");
  std::printf("%-28s %10.3f %10.1f%s\n", "gcc -E", cpp.seconds, cpp.mib,
              cpp.ok ? "" : "  (gcc failed)");
  std::printf("kazc parse=full / gcc -E: time %.2f\n", full.seconds / cpp.seconds);

  std::string big = dir.path + "/big.pc", big_pgc = dir.path + "/big.pgc";
  WriteProgram(big, 10 * lines, 10 * statements);
  std::filesystem::copy_file(big, big_pgc);
  Measure large = Best({kazc, "iname=" + big, "oname=" + dir.path + "/big.c"}, false, 1);
  Measure large_ecpg = Best({"ecpg", "-o", dir.path + "/big_ecpg.c", big_pgc}, true, 1);
  std::printf("%-28s %10s %10s\n", "1,000,000 lines, 30,000 stmts", "seconds", "peak MiB");
  std::printf("%-28s %10.3f %10.1f%s\n", "kazc", large.seconds, large.mib,
              large.ok ? "" : "  (kazc failed)");
  std::printf("%-28s %10.3f %10.1f%s\n", "ecpg", large_ecpg.seconds, large_ecpg.mib,
              large_ecpg.ok ? "" : "  (ecpg failed)");
  std::printf("kazc / ecpg: time %.2f, peak memory %.2f\n", large.seconds / large_ecpg.seconds,
              large.mib / large_ecpg.mib);
  std::printf("kazc, 1,000,000 lines: %.2f times 100,000 lines\n", large.seconds / k.seconds);
  return 0;
}
