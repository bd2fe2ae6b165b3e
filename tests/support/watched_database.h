// A SQLite database for a real agent to watch, as the agent's road tests make
// it: the dictionary the agent reads at its logon, the agent's own database
// account and the account event scripts log on with.
#ifndef ZULMAR_WATCHED_DATABASE_H
#define ZULMAR_WATCHED_DATABASE_H

#include <gtest/gtest.h>

#include <string>

#include "test_env.h"
#include "zul73.h"

namespace zt {

// Makes the database at path (write-ahead log) with the dictionary of
// tests/fixtures/zul73/catalogue.sql, then runs table_sql, and adds the
// accounts tolvex (the agent's) and watcher (password Watch-PW-7). A step
// that fails fails the test; call it under ASSERT_NO_FATAL_FAILURE.
inline void make_watched_database(const std::string &path, const std::string &table_sql) {
  char err[512] = "";
  ASSERT_EQ(0, zuldb_Create(path.c_str(), err, sizeof err)) << err;
  const std::string catalogue = read_file(source_dir() + "/tests/fixtures/zul73/catalogue.sql");
  ASSERT_FALSE(catalogue.empty());
  ASSERT_EQ(0, zuldb_RunScript(path.c_str(), catalogue.c_str(), err, sizeof err)) << err;
  ASSERT_EQ(0, zuldb_RunScript(path.c_str(), table_sql.c_str(), err, sizeof err)) << err;
  ASSERT_EQ(0, zuldb_SetUser(path.c_str(), "tolvex", "kelvor", 0, err, sizeof err)) << err;
  ASSERT_EQ(0, zuldb_SetUser(path.c_str(), "watcher", "Watch-PW-7", 0, err, sizeof err)) << err;
}

}  // namespace zt

#endif
