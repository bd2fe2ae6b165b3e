// A temporary ZULMAR_HOME with SQLite databases built from the SQL fixtures
// of tests/fixtures/zul73, for tests of the database client and its users.
#ifndef ZUL_TEST_HOME_H
#define ZUL_TEST_HOME_H

#include "zul73.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

class ZulTestHome {
 public:
  // Makes the directory tree and points ZULMAR_HOME at it; ZULMAR_SID is
  // cleared so that each test names its service.
  ZulTestHome() {
    const char* tmp = std::getenv("ZULMAR_TEST_TMP");
    std::string base = tmp && *tmp ? tmp : "/tmp";
    std::filesystem::create_directories(base);
    std::string tmpl = base + "/zulhome.XXXXXX";
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    home_ = tmpl;
    std::filesystem::create_directories(home_ + "/database");
    setenv("ZULMAR_HOME", home_.c_str(), 1);
    unsetenv("ZULMAR_SID");
  }
  ~ZulTestHome() {
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }
  ZulTestHome(const ZulTestHome&) = delete;
  ZulTestHome& operator=(const ZulTestHome&) = delete;

  const std::string& home() const { return home_; }

  // The text of a fixture file of tests/fixtures/zul73.
  static std::string Fixture(const std::string& name) {
    std::string path = SourceDir() + "/tests/fixtures/zul73/" + name;
    std::ifstream in(path);
    if (!in) throw std::runtime_error("fixture not found: " + path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // The source tree: ZULMAR_SOURCE_DIR, else the one the build names, else
  // two levels above this header (a compiler cache may make that relative).
  static std::string SourceDir() {
    const char* src = std::getenv("ZULMAR_SOURCE_DIR");
    if (src && *src) return src;
#ifdef ZT_SOURCE_DIR
    return ZT_SOURCE_DIR;
#else
    std::filesystem::path here(__FILE__);
    return here.parent_path().parent_path().parent_path().string();
#endif
  }

  // Creates database <service>.db under database/, runs the named fixtures
  // on it, adds the users {name, password, privileged} and lists the service
  // in services.map. Returns the database file.
  struct User {
    std::string name, password;
    int privileged;
  };
  std::string AddDatabase(const std::string& service, const std::vector<std::string>& fixtures,
                          const std::vector<User>& users = DefaultUsers()) {
    std::string path = home_ + "/database/" + service + ".db";
    char err[512];
    if (zuldb_Create(path.c_str(), err, sizeof err) != 0) throw std::runtime_error(err);
    for (const std::string& f : fixtures) {
      std::string sql = Fixture(f);
      if (zuldb_RunScript(path.c_str(), sql.c_str(), err, sizeof err) != 0)
        throw std::runtime_error(f + ": " + err);
    }
    for (const User& u : users)
      if (zuldb_SetUser(path.c_str(), u.name.c_str(), u.password.c_str(), u.privileged, err,
                        sizeof err) != 0)
        throw std::runtime_error(err);
    std::ofstream map(home_ + "/database/services.map", std::ios::app);
    map << service << " = " << service << ".db\n";
    return path;
  }

  // The first column of the first row of a query, as text, on a logon of
  // its own ("user/password@service"); "error N" when a call fails.
  static std::string Value(const std::string& logon, const std::string& sql) {
    ZulHda hda{};
    zhinit(&hda);
    int rc = zhlogon(&hda, logon.c_str(), -1, nullptr, -1, 0);
    if (rc != 0) return "error " + std::to_string(rc);
    int cur = -1;
    char value[256] = {};
    rc = zhopen(&hda, &cur, -1);
    if (rc == 0) rc = zhparse(&hda, cur, sql.c_str(), -1);
    if (rc == 0) rc = zhdefin(&hda, cur, 1, value, sizeof value, ZUL_EXT_STRING, nullptr, nullptr, nullptr);
    if (rc == 0) rc = zhexec(&hda, cur);
    if (rc == 0) rc = zhfetch(&hda, cur, 1);
    zhlogoff(&hda);
    return rc == 0 ? std::string(value) : "error " + std::to_string(rc);
  }

  static std::vector<User> DefaultUsers() {
    return {{"clerk", "quill-pw", 0}, {"internal", "gannet-pw", 1}, {"sysop", "op-pw", 1}};
  }

 private:
  std::string home_;
};

#endif
