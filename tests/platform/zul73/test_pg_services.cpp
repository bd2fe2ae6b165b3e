// Services map entries that name a PostgreSQL server: a malformed or unknown
// descriptor is refused as an unknown service before anything is connected,
// so a map line cannot hand libpq keywords of its own choosing.
#include "zul73.h"
#include "zul_test_home.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

TEST(PgServices, MalformedDescriptorsAreUnknownServices) {
  ZulTestHome home;
  struct Case {
    const char* value;
    const char* why;  // in the logon's error text
  } cases[] = {
      {"(BACKEND=postgresql)(HOST=/tmp)(PORT=5432)(USER=postgres)", "unknown keyword USER"},
      {"(BACKEND=postgresql)(HOST=/tmp)(OPTIONS=-c fsync)", "unknown keyword OPTIONS"},
      {"(BACKEND=postgresql)(PORT=5432 sslmode)", "PORT is not a number"},
      {"(BACKEND=postgresql)(PORT=5432 host=evil)", "holds"},
      {"(BACKEND=postgresql)(HOST=/tmp)(HOST=/var/run)", "HOST given twice"},
      {"(BACKEND=postgresql)(DBNAME=a=b)", "holds '(', ')' or '='"},
      {"(BACKEND=quillstore)(HOST=/tmp)", "unknown backend quillstore"},
      {"(HOST=/tmp)(PORT=5432)", "no BACKEND"},
      {"(BACKEND=postgresql) host=/tmp", "text outside parentheses"},
      {"(BACKEND=postgresql)(HOST=/tmp", "unbalanced"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string service = "svc" + std::to_string(++n);
    std::ofstream(home.home() + "/database/services.map", std::ios::app)
        << service << " = " << c.value << "\n";
    ZulHda h;
    zhinit(&h);
    EXPECT_EQ(zhlogon(&h, ("clerk/quill@" + service).c_str(), -1, "", -1, 0), ZUL_ERR_BAD_SERVICE)
        << c.value;
    char text[512];
    zherror(&h, text, sizeof text);
    EXPECT_NE(std::string(text).find(c.why), std::string::npos) << c.value << ": " << text;
  }
  // The file-database tools do not take a server's entry for a file.
  char path[256];
  EXPECT_EQ(zuldb_Resolve("svc1", path, sizeof path), ZUL_ERR_BAD_SERVICE);
}

}  // namespace
