// The generated input of the precompiler benchmarks: a directory with
// prog.pc and the headers it includes, units of 24 lines with embedded SQL
// statements, declare sections, macros, conditionals and includes. The
// cursor variant gives every unit's function a cursor of its own (DECLARE,
// OPEN, FETCH, CLOSE: 29 lines a unit), so a program has thousands of them.
#ifndef BENCH_INPUT_H
#define BENCH_INPUT_H

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace bench_input {

const int kHeaders = 20;

/* Whether a unit's function declares, opens, fetches and closes a cursor. */
enum class Cursors { kNone, kPerFunction };

/* The generated input: a directory with prog.pc and the headers it includes. */
struct Input {
  int line_count;
  std::string dir;
  std::string file;

  explicit Input(int wanted, const char *tag = "bench_precomp", Cursors cursors = Cursors::kNone)
      : line_count(wanted) {
    std::string pattern = std::string("/tmp/") + tag + ".XXXXXX";
    std::vector<char> tmpl(pattern.begin(), pattern.end());
    tmpl.push_back('\0');
    dir = mkdtemp(tmpl.data()) ? tmpl.data() : "/tmp";
    file = dir + "/prog.pc";
    for (int h = 0; h < kHeaders; h++) {
      std::ofstream hdr(dir + "/hdr" + std::to_string(h) + ".h");
      hdr << "#ifndef HDR" << h << "_H\n#define HDR" << h << "_H\n"
          << "#define HDR" << h << "_SIZE " << (h + 1) * 8 << "\n"
          << "typedef struct { int id; char name[HDR" << h << "_SIZE]; } rec" << h << "_t;\n"
          << "#endif\n";
    }
    std::ofstream out(file);
    int lines = 0;
    const int unit_lines = cursors == Cursors::kPerFunction ? 29 : 24;
    for (int u = 0; lines + unit_lines <= wanted; u++) {
      std::string n = std::to_string(u);
      out << "/* unit " << n << " */\n"
          << "#include \"hdr" << u % kHeaders << ".h\"\n"
          << "#define LIMIT_" << n << " (" << n << " * 2)\n"
          << "#define MAX_" << n << "(a, b) ((a) > (b) ? (a) : (b))\n"
          << "#ifdef FEATURE_" << n << "\n"
          << "static int feature_" << n << " = 1;\n"
          << "#else\n"
          << "static int feature_" << n << " = 0;\n"
          << "#endif\n"
          << "EXEC SQL BEGIN DECLARE SECTION;\n"
          << "  int ticket_" << n << ";\n"
          << "  char name_" << n << "[" << 9 + u % 50 << "];\n"
          << "EXEC SQL END DECLARE SECTION;\n"
          << "int fn_" << n << "(int x) {\n"
          << "  EXEC SQL BEGIN DECLARE SECTION;\n";
      /* ECPG takes no macro call as an initializer in a declare section:
         the cursor variant, read by it too, assigns y after the section */
      if (cursors == Cursors::kNone)
        out << "  int y = MAX_" << n << "(x, LIMIT_" << n << ");\n"
            << "  EXEC SQL END DECLARE SECTION;\n";
      else
        out << "  int y;\n"
            << "  EXEC SQL END DECLARE SECTION;\n"
            << "  y = MAX_" << n << "(x, LIMIT_" << n << ");\n"
            << "  EXEC SQL DECLARE cur_" << n
            << " CURSOR FOR SELECT rider, labour FROM repair WHERE bay_id = :ticket_" << n
            << " AND labour > :y;\n"
            << "  EXEC SQL OPEN cur_" << n << ";\n"
            << "  EXEC SQL FETCH cur_" << n << " INTO :name_" << n << ", :y;\n"
            << "  EXEC SQL CLOSE cur_" << n << ";\n";
      out << "  EXEC SQL SELECT rider, labour INTO :name_" << n
          << ", :y FROM repair WHERE ticket = :ticket_" << n << ";\n"
          << "  if (y > 10) {\n"
          << "    EXEC SQL UPDATE repair SET labour = labour * 1.1 WHERE ticket = :ticket_" << n
          << ";\n"
          << "  }\n"
          << "  EXEC SQL COMMIT WORK;\n"
          << "  return y + feature_" << n << "; /* \"done\" */\n"
          << "}\n";
      lines += unit_lines;
    }
    for (; lines < wanted; lines++) out << "\n";
  }
  ~Input() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

}  // namespace bench_input

#endif  // BENCH_INPUT_H
