// Runs one case of rt_cases (the C program of hand-built statement blocks)
// and returns its output, standard error included.
#ifndef RT_RUN_H
#define RT_RUN_H

#include <cstdio>
#include <string>

#include "test_env.h"

// The case's output; *status gets pclose's status. With a trace path the
// library writes its call trace there.
inline std::string RunRtCase(const std::string& name, const std::string& logon, const std::string& trace,
                             int* status) {
  std::string cmd = std::string(ZT_BIN_DIR) + "/rt_cases " + name + " '" + logon + "' 2>&1";
  if (!trace.empty()) cmd = "ZULRT_TRACE='" + trace + "' " + cmd;
  std::string out;
  *status = -1;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = pclose(p);
  return out;
}

// What the cases print, the same on every database.
const char kRtDmlOutput[] =
    "connect: sqlcode=0 rows=0 warn=-\n"
    "insert: sqlcode=0 rows=1 warn=-\n"
    "select: sqlcode=0 rows=1 warn=-\n"
    "rider=[Quintero    ] ind=0 labour=84.75 parts_ind=-1\n"
    "update: sqlcode=0 rows=4 warn=-\n"
    "delete: sqlcode=0 rows=1 warn=-\n"
    "commit: sqlcode=0 rows=0 warn=-\n";
const char kRtCursorOutput[] =
    "connect: sqlcode=0 rows=0 warn=-\n"
    "open: sqlcode=0 rows=0 warn=-\n"
    "fetch: sqlcode=0 rows=3 warn=-\n"
    "  203 Okonkwo\n  215 Featherstone\n  236 Achterberg\n"
    "fetch: sqlcode=1403 rows=4 warn=-\n"
    "  249 Pereira\n"
    "close: sqlcode=0 rows=0 warn=-\n"
    "close again: sqlcode=-1001 rows=0 warn=-\n";
const char kRtDynamicOutput[] =
    "connect: sqlcode=0 rows=0 warn=-\n"
    "execute immediate: sqlcode=0 rows=0 warn=-\n"
    "prepare: sqlcode=0 rows=0 warn=-\n"
    "execute: sqlcode=0 rows=1 warn=-\n"
    "execute: sqlcode=0 rows=1 warn=-\n"
    "execute: sqlcode=0 rows=1 warn=-\n"
    "prepare query: sqlcode=0 rows=0 warn=-\n"
    "open using: sqlcode=0 rows=0 warn=-\n"
    "fetch: sqlcode=0 rows=1 warn=-\n"
    "total=5\n"
    "execute unprepared: sqlcode=-1001 rows=0 warn=-\n";

#endif
