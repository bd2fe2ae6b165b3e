// Runs a query through the handle family of the database client and returns
// its rows as texts (NULL reads as ""), for tests of the client and its
// dictionary.
#ifndef ZUL_HDA_QUERY_H
#define ZUL_HDA_QUERY_H

#include "zul73.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The rows of sql on cursor cur of hda; *rc_out gets the client's code (when
// not given, a failure fails the test).
inline std::vector<std::vector<std::string>> zt_HdaQuery(ZulHda* hda, int cur, const std::string& sql,
                                                         int* rc_out = nullptr) {
  std::vector<std::vector<std::string>> rows;
  int rc = zhparse(hda, cur, sql.c_str(), -1);
  uint16_t ncols = 0;
  if (!rc) rc = zhdescs(hda, cur, &ncols, nullptr, nullptr);
  std::vector<std::vector<char>> bufs(ncols);
  for (uint16_t i = 0; i < ncols && !rc; i++) {
    uint16_t type, width;
    uint8_t prec, scale, nullok;
    char name[257];
    int32_t namel = 256;
    rc = zhdescc(hda, cur, i + 1, 0, 0, 0, &type, name, &namel, &width, &prec, &scale, &nullok);
    bufs[i].assign(static_cast<size_t>(width + 1) * 5, ' ');
    if (!rc) rc = zhdefin(hda, cur, i + 1, bufs[i].data(), width + 1, ZUL_EXT_STRING, nullptr, nullptr, nullptr);
  }
  if (!rc) rc = zhexec(hda, cur);
  uint32_t before = 0;
  while (!rc && ncols) {
    rc = zhfetch(hda, cur, 5);
    if (rc && rc != ZUL_ERR_NO_DATA) break;
    uint32_t got = zhstatus(hda)->rpc - before;
    before = zhstatus(hda)->rpc;
    for (uint32_t r = 0; r < got; r++) {
      std::vector<std::string> row;
      for (uint16_t i = 0; i < ncols; i++) row.push_back(bufs[i].data() + r * (bufs[i].size() / 5));
      rows.push_back(row);
    }
    if (rc == ZUL_ERR_NO_DATA) {
      rc = 0;
      break;
    }
  }
  if (rc_out)
    *rc_out = rc;
  else
    EXPECT_EQ(rc, 0) << sql;
  return rows;
}

#endif
