// An embedded-SQL program of a test, built the way a user builds one:
// precompiled by kazc in a code style, compiled with that style's compiler
// (gcc for C, g++ for C++) and the build's sanitizer flags, linked with
// libzulrt.so, and run with a home and the message files.
#ifndef ESQL_PROGRAM_H
#define ESQL_PROGRAM_H

#include <string>

#include "codegen_harness.h"
#include "pg_cluster.h"
#include "zul73.h"

#ifndef ZT_PROGRAM_FLAGS
#define ZT_PROGRAM_FLAGS ""
#endif

namespace esqlt {

/* A suite fixture (Base: ::testing::Test or a TestWithParam) whose tests
** share one private PostgreSQL cluster, pg(): started before the suite's
** first test and stopped after its last. */
template <class Base>
class SuiteCluster : public Base {
 public:
  static void SetUpTestSuite() { pg() = new zt::PgCluster; }
  static void TearDownTestSuite() {
    delete pg();
    pg() = nullptr;
  }
  static zt::PgCluster *&pg() {
    static zt::PgCluster *cluster = nullptr;
    return cluster;
  }
};

/* A code style and the compiler run of its output. */
struct Style {
  const char *option;   /* kazc's code option */
  const char *source;   /* the generated file */
  const char *compiler; /* the compiler and its language options */
};
const Style kStyles[] = {
    {"code=ansi_c", "p.c", "gcc -std=c99 -D_POSIX_C_SOURCE=200809L"},
    {"code=cpp", "p.cpp", "g++ -std=c++17"},
};

/* What the programs of the tests start with: the communications area, a
** logon to the service named by argv[1] (logon_to) and SHOW, which prints
** a step's outcome. */
const char kLogonPrologue[] =
    "#include <stdio.h>\n"
    "#include <string.h>\n"
    "EXEC SQL INCLUDE sqlca;\n"
    "#define SHOW(tag) printf(\"%s: %d %d\\n\", tag, (int)sqlca.sqlcode, (int)sqlca.sqlerrd[2])\n"
    "EXEC SQL BEGIN DECLARE SECTION;\n"
    "  char logon[300];\n"
    "EXEC SQL END DECLARE SECTION;\n"
    "static int logon_to(const char *service)\n"
    "{\n"
    "  setvbuf(stdout, NULL, _IONBF, 0);\n"
    "  snprintf(logon, sizeof logon, \"clerk/quill@%s\", service);\n"
    "  EXEC SQL CONNECT :logon;\n"
    "  if (sqlca.sqlcode != 0) { SHOW(\"connect\"); return 1; }\n"
    "  return 0;\n"
    "}\n";

/* Precompiles p.pc in k's work directory in style (with the extra kazc
** options) and builds ./p from it; what went wrong, empty on success. A
** run whose only diagnostics are warnings ends with 3 but writes its whole
** file: that is taken when warnings are expected. */
inline std::string build_program(Home &k, const Style &style, const std::string &extra_flags = "",
                                 const std::vector<std::string> &kazc_options = {},
                                 bool warnings = false) {
  std::vector<std::string> args{"iname=p.pc", style.option};
  args.insert(args.end(), kazc_options.begin(), kazc_options.end());
  kzt::Result pre = k.run(args);
  bool only_warnings = pre.status == 3 && pre.out.find("KCC-W-") != std::string::npos &&
                       pre.out.find("KCC-S-") == std::string::npos &&
                       pre.out.find("KCC-F-") == std::string::npos;
  if (pre.status != 0 && !(warnings && only_warnings)) return "kazc: " + pre.out;
  const std::string lib = zt::bin_dir() + "/../lib";
  kzt::Result comp =
      shell("cd " + k.work.path() + " && " + style.compiler + " " + ZT_PROGRAM_FLAGS + " " +
            extra_flags + " -I " + zt::source_dir() + "/dist/include -o p " + style.source +
            " -L " + lib + " -Wl,-rpath," + lib + " -lzulrt");
  if (comp.status != 0) return "compile: " + comp.out + "\n---\n" + k.read(style.source);
  return std::string();
}

/* Runs cmd in dir with the home and the message files; where the leak
** checker cannot work here, the run is repeated without it. */
inline kzt::Result run_program(const std::string &dir, const std::string &home,
                               const std::string &cmd) {
  std::string prefix = "cd " + dir + " && ZULMAR_HOME=" + home +
                       " ZULMAR_MESSAGES=" + zt::source_dir() + "/messages ";
  kzt::Result r = shell(prefix + "ASAN_OPTIONS=detect_leaks=1 " + cmd);
  if (r.out.find("LeakSanitizer has encountered a fatal error") != std::string::npos)
    r = shell(prefix + "ASAN_OPTIONS=detect_leaks=0 " + cmd);
  return r;
}

/* A SQLite database file with the logon clerk/quill, after script; what
** went wrong, empty on success. */
inline std::string make_sqlite(const std::string &path, const std::string &script) {
  char err[512] = "";
  if (zuldb_Create(path.c_str(), err, sizeof err) != 0 ||
      zuldb_SetUser(path.c_str(), "clerk", "quill", 0, err, sizeof err) != 0 ||
      zuldb_RunScript(path.c_str(), script.c_str(), err, sizeof err) != 0)
    return path + ": " + err;
  return std::string();
}

}  // namespace esqlt

#endif  // ESQL_PROGRAM_H
