// Shared by the code-generation tests that run kazc: a home with the
// communications areas, a shell runner for the compilers, and the compiler
// runs of each code style.
#ifndef CODEGEN_HARNESS_H
#define CODEGEN_HARNESS_H

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "kazc_runner.h"

namespace {

/* Runs a shell command; its exit status and what it printed. */
kzt::Result shell(const std::string &cmd) {
  kzt::Result r;
  FILE *p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

/* A kazc with the communications areas in its home's include directory. */
struct Home : kzt::Kazc {
  Home() {
    for (const char *h : {"sqlca.h", "zulca.h", "sqlda.h"})
      zt::write_file(home / (std::string("kaz22/c/include/") + h),
                     zt::read_file(zt::source_dir() + "/dist/include/" + h));
    env["SOURCE_DATE_EPOCH"] = "1700000000";
  }
};

/* The code styles and a compiler run for each. */
struct StyleCase {
  const char *option;
  const char *output;
  const char *compile;
};
const StyleCase kStyles[] = {
    {"code=ansi_c", "p.c",
     "gcc -std=c99 -Wall -Werror=incompatible-pointer-types -Werror=implicit-function-declaration -c p.c -o p.o"},
    {"code=ansi_c", "p.c", "clang -std=c99 -fsyntax-only p.c"},
    {"code=kr_c", "p.c", "gcc -std=gnu89 -Werror=implicit-function-declaration -c p.c -o p.o"},
    {"code=kr_c", "p.c", "clang -std=gnu89 -fsyntax-only p.c"},
    {"code=cpp", "p.cpp", "g++ -std=c++17 -Wall -c p.cpp -o p.o"},
    {"code=cpp", "p.cpp", "clang++ -std=c++17 -fsyntax-only p.cpp"},
};

/* Generates p.pc in every code style and compiles the result with each
** style's compilers (extra: one more option of the runs); failures name
** the style and the compiler run. */
inline void expect_compiles_in_every_style(Home &k, const std::string &extra = "parse=none") {
  for (const StyleCase &sc : kStyles) {
    /* full parsing reads C, not C++ */
    if (extra == "parse=full" && std::string(sc.option) == "code=cpp") continue;
    SCOPED_TRACE(std::string(sc.option) + ": " + sc.compile);
    kzt::Result r = k.run({"iname=p.pc", sc.option, extra});
    ASSERT_EQ(r.status, 0) << r.out;
    kzt::Result cc = shell("cd " + k.work.path() + " && " + sc.compile);
    EXPECT_EQ(cc.status, 0) << cc.out << "\n---\n" << k.read(sc.output);
  }
}

}  // namespace

#endif  // CODEGEN_HARNESS_H
