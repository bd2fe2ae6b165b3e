// One database of either backend the client runs on, for suites that run the
// same scenario on both: a SQLite file made with the database tool's calls
// (zuldb_Create, zuldb_RunScript, zuldb_SetUser) or a database on a private
// PostgreSQL cluster (pg_cluster.h), listed under a service name in a home's
// services map. A suite takes the backend as its test parameter:
//
//   class Suite : public ::testing::TestWithParam<zt::Backend> { ... zt::BackendDb db_{GetParam()}; };
//   INSTANTIATE_TEST_SUITE_P(Backends, Suite, ::testing::ValuesIn(zt::kBothBackends),
//                            zt::BackendName());
//
// which names the instances ".../Sqlite" and ".../Postgres"; a PostgreSQL
// instance skips where the server binaries are not installed. Benchmarks use
// the same class without the test framework.
#ifndef ZT_BACKEND_DB_H
#define ZT_BACKEND_DB_H

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "pg_cluster.h"
#include "zul73.h"
#include "zul_pg_database.h"
#include "zul_test_home.h"

namespace zt {

enum class Backend { kSqlite, kPostgres };

inline constexpr Backend kBothBackends[] = {Backend::kSqlite, Backend::kPostgres};

// A backend's name in test instances and benchmark names.
inline const char *BackendText(Backend b) { return b == Backend::kSqlite ? "Sqlite" : "Postgres"; }

// How test output shows a backend parameter.
inline void PrintTo(Backend b, std::ostream *os) { *os << BackendText(b); }

// The instance name of a test parameter: "Sqlite" or "Postgres".
struct BackendName {
  template <class ParamInfo>
  std::string operator()(const ParamInfo &info) const {
    return BackendText(info.param);
  }
};

class BackendDb {
 public:
  // For PostgreSQL, makes and starts a private cluster (see ready()).
  explicit BackendDb(Backend backend) : backend_(backend) {
    if (backend == Backend::kPostgres) pg_ = std::make_unique<PgCluster>();
  }
  BackendDb(const BackendDb &) = delete;
  BackendDb &operator=(const BackendDb &) = delete;

  Backend backend() const { return backend_; }
  bool postgres() const { return backend_ == Backend::kPostgres; }

  // Why this backend cannot run here (no PostgreSQL server binaries), else "".
  std::string skip_reason() const { return pg_ ? pg_->skip_reason() : std::string(); }
  // What went wrong making the backend ready, else "".
  std::string error() const { return pg_ ? pg_->error() : std::string(); }
  // The cluster of the PostgreSQL backend (nullptr on SQLite).
  PgCluster *cluster() { return pg_.get(); }

  // Makes the database of service under home: on SQLite the file
  // database/<service>.db with the fixtures of tests/fixtures/zul73 run on it
  // and the users added, on PostgreSQL a database named after the service
  // owned by the first user (zul_pg_database.h); lists the service in
  // home's services map. Throws on failure.
  void Add(const std::string &home, const std::string &service,
           const std::vector<std::string> &fixtures, const std::vector<ZulTestHome::User> &users) {
    service_ = service;
    if (pg_) {
      AddPgDatabase(*pg_, home, service, service, fixtures, users);
      return;
    }
    std::filesystem::create_directories(home + "/database");
    file_ = home + "/database/" + service + ".db";
    char err[512];
    if (zuldb_Create(file_.c_str(), err, sizeof err) != 0) throw std::runtime_error(err);
    for (const std::string &f : fixtures)
      if (zuldb_RunScript(file_.c_str(), ZulTestHome::Fixture(f).c_str(), err, sizeof err) != 0)
        throw std::runtime_error(f + ": " + err);
    for (const ZulTestHome::User &u : users)
      if (zuldb_SetUser(file_.c_str(), u.name.c_str(), u.password.c_str(), u.privileged, err,
                        sizeof err) != 0)
        throw std::runtime_error(err);
    std::ofstream map(home + "/database/services.map", std::ios::app);
    map << service << " = " << service << ".db\n";
  }

  // Takes the database down (down) or brings it back: on SQLite the
  // instance state of the file, which every logon reads; on PostgreSQL the
  // server itself, stopped or started. True when it is so afterwards.
  bool SetDown(bool down) {
    if (!pg_)
      return zuldb_WriteState(file_.c_str(), down ? ZUL_STATE_DOWN : ZUL_STATE_OPEN, 0) == 0;
    if (down == down_) return true;
    bool ok = down ? pg_->Stop() : pg_->Start();
    if (ok) down_ = down;
    return ok;
  }

  // The first column of the first row of sql, read beside the client (the
  // SQLite file opened read-only, or the cluster's administrator); "<null>"
  // for NULL, "<error>" when the query fails or returns no row.
  std::string Value(const std::string &sql) const {
    if (pg_) return pg_->Value(sql, service_);
    sqlite3 *db = nullptr;
    sqlite3_stmt *st = nullptr;
    std::string out = "<error>";
    if (sqlite3_open_v2(file_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char *text = sqlite3_column_text(st, 0);
      out = text ? reinterpret_cast<const char *>(text) : "<null>";
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }

 private:
  Backend backend_;
  std::unique_ptr<PgCluster> pg_;
  std::string service_, file_;
  bool down_ = false;
};

}  // namespace zt

#endif
