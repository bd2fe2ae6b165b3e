// libpq is opened on the first PostgreSQL logon, not linked: no program or
// the run-time library needs it to start, and a libpq that cannot be loaded
// fails PostgreSQL logons with the loader's reason while SQLite logons go on.
// (A PostgreSQL logon through the loaded library is covered by the backend
// suites on the private cluster.)
#include "test_env.h"
#include "zul73.h"
#include "zul_pg_libpq.h"
#include "zul_test_home.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

const std::vector<ZulTestHome::User> kUsers = {{"clerk", "quill-pw", 0}};

// Checks made in a child process: each failure is written to stderr and
// counted, the count being the child's exit status.
struct ChildChecks {
  int failures = 0;
  void Expect(bool ok, const std::string& what) {
    if (ok) return;
    std::fprintf(stderr, "FAILED: %s\n", what.c_str());
    ++failures;
  }
  void Contains(const std::string& text, const std::string& part, const std::string& what) {
    Expect(text.find(part) != std::string::npos, what + ": \"" + part + "\" not in \"" + text + "\"");
  }
};

// Logs on to service and returns the code, with the logon's error text.
int Logon(const std::string& conn, std::string* text) {
  ZulHda h;
  zhinit(&h);
  int rc = zhlogon(&h, conn.c_str(), -1, "", -1, 0);
  char buf[1024] = "";
  zherror(&h, buf, sizeof buf);
  *text = buf;
  if (rc == 0) zhlogoff(&h);
  return rc;
}

// Every load of the library happens once per process, so each case runs in
// a process of its own: the library to load is named before anything is
// loaded, then PostgreSQL logons, the dictionary installer and an SQLite
// logon are tried.
int TryWithLibrary(const char* soname, const std::vector<std::string>& reasons) {
  ChildChecks c;
  c.Expect(zulpq_UseLibrary(soname), "library name taken before any load");
  ZulTestHome home;
  home.AddDatabase("lite", {"staff.sql"}, kUsers);
  std::ofstream(home.home() + "/database/services.map", std::ios::app)
      << "pg = (BACKEND=postgresql)(HOST=127.0.0.1)(PORT=1)(DBNAME=zt)\n";
  // Twice: a failed load is remembered and reported the same way.
  for (int round = 0; round < 2; ++round) {
    std::string text;
    int rc = Logon("clerk/quill-pw@pg", &text);
    c.Expect(rc == ZUL_ERR_NOT_AVAILABLE, "PostgreSQL logon code " + std::to_string(rc));
    for (const std::string& r : reasons) c.Contains(text, r, "PostgreSQL logon text");
  }
  char err[1024] = "";
  ZulPgAdmin admin = {"127.0.0.1", "1", "zt", "postgres", "pw"};
  int rc = zulpg_InstallDictionary(&admin, nullptr, nullptr, err, sizeof err);
  c.Expect(rc == ZUL_ERR_NOT_AVAILABLE, "dictionary installer code " + std::to_string(rc));
  for (const std::string& r : reasons) c.Contains(err, r, "dictionary installer text");
  std::string text;
  rc = Logon("clerk/quill-pw@lite", &text);
  c.Expect(rc == 0, "SQLite logon: " + text);
  c.Expect(!zulpq_UseLibrary(kZulLibpqName), "library name fixed once a load was tried");
  return c.failures;
}

TEST(LibpqLoading, UnloadableLibraryFailsPostgresLogonsWithTheReason) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* soname;
    std::vector<std::string> reasons;  // in the error texts
  } cases[] = {
      // Not found at all: the name and dlopen's reason.
      {"libzulmar-absent-pq.so.5",
       {"cannot load the PostgreSQL client library libzulmar-absent-pq.so.5",
        "cannot open shared object file"}},
      // Found but not libpq: the first entry point it lacks.
      {"libsqlite3.so.0",
       {"cannot use the PostgreSQL client library libsqlite3.so.0", "undefined symbol: PQcancel"}},
  };
  for (const Case& k : cases) {
    EXPECT_EXIT(_exit(TryWithLibrary(k.soname, k.reasons)), ::testing::ExitedWithCode(0), "")
        << k.soname;
  }
}

// The shipped programs and the run-time library do not bring libpq's
// dependency tree into their start-up.
TEST(LibpqLoading, ProgramsDoNotLinkLibpq) {
  const std::string bin = zt::bin_dir();
  const char* const programs[] = {
      "kazc",     "zulmaragent",        "tolvexc",  "tolvexf",   "tolvexj",   "tolvexr",
      "ctlpanel", "zulconsole",         "zuldbadm", "zulpgdict", "nnresolve", "zntestnav",
      "zntestns", "../lib/libzulrt.so",
  };
  int checked = 0;
  for (const char* p : programs) {
    std::string path = bin + "/" + p;
    if (access(path.c_str(), R_OK) != 0) continue;
    FILE* f = popen(("ldd '" + path + "' 2>&1").c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, f)) out += buf;
    int status = pclose(f);
    ASSERT_EQ(status, 0) << path << ": " << out;
    EXPECT_EQ(out.find("libpq."), std::string::npos) << path << " needs libpq:\n" << out;
    ++checked;
  }
  ASSERT_GT(checked, 0) << "no program found in " << bin;
}

}  // namespace
