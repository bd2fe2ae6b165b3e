// A database on the private test cluster (pg_cluster.h), listed as a
// service in a test home's services map: its roles, its fixture tables and
// the dictionary views, for tests of the database client over PostgreSQL.
#ifndef ZUL_PG_DATABASE_H
#define ZUL_PG_DATABASE_H

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "pg_cluster.h"
#include "zul73.h"
#include "zul_test_home.h"

namespace zt {

// Makes database db owned by the first user, with every user a login role
// (privileged ones superusers), runs the fixtures of tests/fixtures/zul73 as
// the owner, installs the dictionary views with the owner as the agent role
// and adds "service = descriptor" to the services map of the home directory. Throws on
// failure.
inline void AddPgDatabase(const PgCluster &pg, const std::string &home, const std::string &service,
                          const std::string &db, const std::vector<std::string> &fixtures,
                          const std::vector<ZulTestHome::User> &users) {
  for (const auto &u : users) {
    std::string sql = "CREATE ROLE " + u.name + " LOGIN PASSWORD '" + u.password + "'" +
                      (u.privileged ? " SUPERUSER" : "");
    std::string e = pg.Sql(sql);
    if (!e.empty() && e.find("already exists") == std::string::npos) throw std::runtime_error(e);
  }
  const std::string &owner = users.at(0).name;
  std::string e = pg.Sql("CREATE DATABASE " + db + " OWNER " + owner);
  if (!e.empty()) throw std::runtime_error(e);
  for (const auto &f : fixtures) {
    e = pg.Sql("SET ROLE " + owner + ";\n" + ZulTestHome::Fixture(f), db);
    if (!e.empty()) throw std::runtime_error(f + ": " + e);
  }
  ZulPgAdmin admin = {pg.host().c_str(), pg.port().c_str(), db.c_str(), PgCluster::kAdmin,
                      PgCluster::kAdminPassword};
  char err[1024];
  if (zulpg_InstallDictionary(&admin, owner.c_str(), nullptr, err, sizeof err) != 0)
    throw std::runtime_error(err);
  std::filesystem::create_directories(home + "/database");
  std::ofstream map(home + "/database/services.map", std::ios::app);
  map << service << " = " << pg.Descriptor(db) << "\n";
}

}  // namespace zt

#endif
