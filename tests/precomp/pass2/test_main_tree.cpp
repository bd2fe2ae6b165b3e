// The main tree of small programs, as outlines.
#include <gtest/gtest.h>

#include "pass2_harness.h"

namespace {

TEST(MainTree, Probe) {
  const char *programs[] = {
      "int a, *b[3];\n",
      "typedef unsigned long ul; ul x; x = 1;\n",
      "int f(int a, int b) { return a**b; }\n",
      "struct s { int a; char b[2]; } v; union u w;\n",
      "EXEC SQL BEGIN DECLARE SECTION;\nVARCHAR n[20];\nint e;\nEXEC SQL END DECLARE SECTION;\n",
      "void g(void) { EXEC SQL SELECT a INTO :x, :y:yi FROM t WHERE b = :z; }\n",
  };
  for (const char *p : programs) {
    p2::Pass2 t({"parse=full"});
    for (const std::string &d : t.declarations(p)) std::printf("%s\n", d.c_str());
    std::printf("status %d %d\n----\n", t.pass2_status, t.main.status);
  }
}

}  // namespace
