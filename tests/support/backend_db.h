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

// The rows of sql on SQLite file path opened read-only, each row's columns
// joined by '|' with NULL as "NULL"; empty when the query fails.
inline std::vector<std::string> SqliteRows(const std::string &path, const std::string &sql) {
  std::vector<std::string> rows;
  sqlite3 *db = nullptr;
  sqlite3_stmt *st = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(st); i++) {
        const unsigned char *t = sqlite3_column_text(st, i);
        row += (i ? "|" : "") + std::string(t ? reinterpret_cast<const char *>(t) : "NULL");
      }
      rows.push_back(row);
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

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
    owner_ = users.at(0).name;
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

  // Runs statements on the database as its owner (the first user of Add)
  // beside the client; "" or the error.
  std::string Run(const std::string &sql) const {
    if (pg_) return pg_->Sql("SET ROLE " + owner_ + ";\n" + sql, service_);
    char err[512] = "";
    return zuldb_RunScript(file_.c_str(), sql.c_str(), err, sizeof err) == 0 ? "" : err;
  }

  // The rows of sql read beside the client (the SQLite file opened
  // read-only, or the cluster's administrator), each row's columns joined by
  // '|' with NULL as "NULL"; empty when the query fails.
  std::vector<std::string> Rows(const std::string &sql) const {
    if (!pg_) return SqliteRows(file_, sql);
    std::vector<std::string> rows;
    const char *keys[] = {"host", "port", "dbname", "user", "password", nullptr};
    const char *vals[] = {pg_->host().c_str(), pg_->port().c_str(),       service_.c_str(),
                          PgCluster::kAdmin,   PgCluster::kAdminPassword, nullptr};
    PGconn *c = PQconnectdbParams(keys, vals, 0);
    PGresult *r = PQexec(c, sql.c_str());
    if (PQresultStatus(r) == PGRES_TUPLES_OK) {
      for (int i = 0; i < PQntuples(r); i++) {
        std::string row;
        for (int j = 0; j < PQnfields(r); j++)
          row += (j ? "|" : "") + std::string(PQgetisnull(r, i, j) ? "NULL" : PQgetvalue(r, i, j));
        rows.push_back(row);
      }
    }
    PQclear(r);
    PQfinish(c);
    return rows;
  }

  // The value of a one-column query's first row, read as Rows reads it;
  // "<error>" when the query fails or returns no row.
  std::string Value(const std::string &sql) const {
    std::vector<std::string> rows = Rows(sql);
    return rows.empty() ? "<error>" : rows[0];
  }

 private:
  Backend backend_;
  std::unique_ptr<PgCluster> pg_;
  std::string service_, owner_, file_;
  bool down_ = false;
};

}  // namespace zt

#endif
