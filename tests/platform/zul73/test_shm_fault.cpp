// A write-ahead-log database's shared-memory index ("-shm") is mapped by
// every process that opens the database, and whoever may write the file can
// shorten it under the map. A session whose index is shortened under it
// fails its statement with the reason, the process goes on, and a new logon
// reads the file anew. A SIGBUS that is not on an index still ends the
// process. Each case runs in a child process, so that a fault that is not
// caught shows as the child's death rather than the end of this program.
#include "forged_index.h"
#include "test_env.h"
#include "zul73.h"
#include "zul_hda_query.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace {

// Runs body in a child process; its lines (written to the pipe fd it is
// given) and how it ended: "exit N" or "signal N".
struct ChildRun {
  std::string out;
  std::string end;
};
ChildRun InChild(const std::function<void(FILE *)> &body) {
  int fds[2];
  ChildRun run;
  if (pipe(fds) != 0) return run;
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    FILE *out = fdopen(fds[1], "w");
    setvbuf(out, nullptr, _IONBF, 0);
    body(out);
    _exit(0);
  }
  close(fds[1]);
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) run.out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.end = WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                              : "signal " + std::to_string(WTERMSIG(status));
  return run;
}

// A database of the layer (write-ahead log) with the user clerk and three rows in t.
std::string MakeDatabase(const zt::TempDir &dir) {
  std::string db = dir / "stock.db";
  char err[256] = "";
  EXPECT_EQ(0, zuldb_Create(db.c_str(), err, sizeof err)) << err;
  EXPECT_EQ(0, zuldb_SetUser(db.c_str(), "clerk", "quill", 0, err, sizeof err)) << err;
  EXPECT_EQ(
      0, zuldb_RunScript(db.c_str(), "create table t(n integer); insert into t values (1),(2),(3)",
                         err, sizeof err))
      << err;
  return db;
}

// Logs on, counts t and prints "<rc> <count>|<text of rc>" per count.
struct Counter {
  ZulHda hda;
  explicit Counter(const std::string &db) {
    zhinit(&hda);
    std::string conn = "clerk/quill@" + db;
    logon_rc = zhlogon(&hda, conn.c_str(), -1, nullptr, -1, 0);
    if (logon_rc == 0) zhopen(&hda, &cur, -1);
  }
  ~Counter() {
    if (logon_rc == 0) zhlogoff(&hda);
  }
  std::string count() {
    int rc = 0;
    auto rows = zt_HdaQuery(&hda, cur, "select count(*) from t", &rc);
    char text[512] = "";
    if (rc) zherror(&hda, text, sizeof text);
    return std::to_string(rc) + " " + (rows.empty() ? "-" : rows[0][0]) + "|" + text;
  }
  int logon_rc;
  int cur = 0;
};

// The session on a shortened index, a new logon after it, and then a fault
// elsewhere, which still ends the process.
TEST(ShmFault, AShortenedIndexFailsTheStatementAndANewLogonReadsTheFileAgain) {
  zt::TempDir dir;
  const std::string db = MakeDatabase(dir);
  const std::string other = dir / "other";
  ASSERT_FALSE(HasFailure());
  {
    ChildRun run = InChild([&](FILE *out) {
      {
        Counter first(db);
        if (first.logon_rc != 0) std::fprintf(out, "logon %d\n", first.logon_rc);
        std::fprintf(out, "before %s\n", first.count().c_str());
        if (truncate((db + "-shm").c_str(), 0) != 0) std::fprintf(out, "truncate failed\n");
        std::fprintf(out, "after %s\n", first.count().c_str());
        std::fprintf(out, "again %s\n", first.count().c_str());
      }
      Counter next(db);
      std::fprintf(out, "new logon %d %s\n", next.logon_rc, next.count().c_str());
      // A fault on any other mapping keeps the disposition SIGBUS had: the
      // process ends (the sanitizers' handler, in their builds, reports it
      // and exits).
      int fd = open(other.c_str(), O_RDWR | O_CREAT, 0600);
      if (fd < 0 || ftruncate(fd, 65536) != 0) _exit(5);
      volatile char *p =
          static_cast<volatile char *>(mmap(nullptr, 65536, PROT_READ, MAP_SHARED, fd, 0));
      if (p == MAP_FAILED || ftruncate(fd, 0) != 0) _exit(6);
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 2);
      std::fprintf(out, "read %d\n", p[8192]);
      std::fprintf(out, "went on\n");
    });
    EXPECT_NE(std::string::npos, run.out.find("before 0 3|\n")) << run.out;
    // The statement on the shortened index fails with the reason; the
    // session stays lost.
    EXPECT_NE(std::string::npos, run.out.find("after " + std::to_string(ZUL_ERR_LOST) + " -|"))
        << run.out;
    EXPECT_NE(std::string::npos,
              run.out.find(db + "-shm, the shared-memory index of the database, was shortened"))
        << run.out;
    EXPECT_NE(std::string::npos,
              run.out.find("again " + std::to_string(ZUL_ERR_NOT_CONNECTED) + " -|"))
        << run.out;
    EXPECT_NE(std::string::npos, run.out.find("new logon 0 0 3|\n")) << run.out;
    EXPECT_EQ(std::string::npos, run.out.find("went on")) << run.out;
    EXPECT_NE("exit 0", run.end) << run.out;
    EXPECT_NE("exit 5", run.end) << run.out;
    EXPECT_NE("exit 6", run.end) << run.out;
  }
}

// Two sessions of one process share the mapping of the index: a fault seen
// by one fails the other as well (its index reads zeros now), and while
// either is open, a new logon is refused with the reason; once both are
// closed, a logon reads the file anew.
TEST(ShmFault, EverySessionOnAFaultedIndexFailsUntilAllAreClosed) {
  zt::TempDir dir;
  const std::string db = MakeDatabase(dir);
  ASSERT_FALSE(HasFailure());
  ChildRun run = InChild([&](FILE *out) {
    {
      Counter a(db), b(db);
      std::fprintf(out, "a %s\n", a.count().c_str());
      std::fprintf(out, "b %s\n", b.count().c_str());
      if (truncate((db + "-shm").c_str(), 0) != 0) std::fprintf(out, "truncate failed\n");
      std::fprintf(out, "a after %s\n", a.count().c_str());
      std::fprintf(out, "b after %s\n", b.count().c_str());
      Counter c(db);
      char text[512] = "";
      if (c.logon_rc) zerhms(nullptr, c.logon_rc, text, sizeof text);
      std::fprintf(out, "c logon %d|%s\n", c.logon_rc, text);
    }
    Counter d(db);
    std::fprintf(out, "d %d %s\n", d.logon_rc, d.count().c_str());
  });
  EXPECT_EQ("exit 0", run.end) << run.out;
  EXPECT_NE(std::string::npos, run.out.find("a 0 3|\nb 0 3|\n")) << run.out;
  const std::string lost = std::to_string(ZUL_ERR_LOST) + " -|";
  EXPECT_NE(std::string::npos, run.out.find("a after " + lost)) << run.out;
  EXPECT_NE(std::string::npos, run.out.find("b after " + lost)) << run.out;
  EXPECT_NE(std::string::npos, run.out.find("c logon " + std::to_string(ZUL_ERR_IO) + "|"))
      << run.out;
  EXPECT_NE(std::string::npos, run.out.find("d 0 0 3|\n")) << run.out;
}

// The lines of this process's memory maps.
int MapCount() {
  FILE *maps = std::fopen("/proc/self/maps", "r");
  int n = 0;
  for (int ch; maps && (ch = std::fgetc(maps)) != EOF;) n += ch == '\n';
  if (maps) std::fclose(maps);
  return n;
}

// An index whose header claims 80,000 regions (a log of 327 million pages)
// under a kept session: the process maps at most its cap of regions for the
// file (1,024), not one mapping per region claimed until none is left, and
// the statement ends; the session after it reads the file once the index is
// sound again.
TEST(ShmFault, AForgedIndexHeaderMapsNoMoreThanTheCap) {
  zt::TempDir dir;
  const std::string db = MakeDatabase(dir);
  ASSERT_FALSE(HasFailure());
  ChildRun run = InChild([&](FILE *out) {
    {
      Counter kept(db);
      std::fprintf(out, "before %s\n", kept.count().c_str());
      const int maps_before = MapCount();
      const int fd = open((db + "-shm").c_str(), O_RDWR);
      uint32_t hdr[12];
      if (fd < 0 || pread(fd, hdr, sizeof hdr, 0) != sizeof hdr) _exit(5);
      zt::forge_index_header(hdr, 80000);
      if (pwrite(fd, hdr, sizeof hdr, 0) != sizeof hdr ||
          pwrite(fd, hdr, sizeof hdr, sizeof hdr) != sizeof hdr ||
          ftruncate(fd, static_cast<off_t>(zt::forged_index_size(80000))) != 0)
        _exit(6);
      close(fd);
      const std::string got = kept.count();
      std::fprintf(out, "forged %.1s\n", got.c_str());
      std::fprintf(out, "mapped %d more\n", MapCount() - maps_before);
    }
    unlink((db + "-shm").c_str());
    Counter next(db);
    std::fprintf(out, "next %s\n", next.count().c_str());
  });
  EXPECT_EQ("exit 0", run.end) << run.out;
  EXPECT_NE(std::string::npos, run.out.find("before 0 3|\n")) << run.out;
  const size_t at = run.out.find("mapped ");
  ASSERT_NE(std::string::npos, at) << run.out;
  EXPECT_LT(std::stoi(run.out.substr(at + 7)), 1024 + 64) << run.out;
  EXPECT_NE(std::string::npos, run.out.find("next 0 3|\n")) << run.out;
}

}  // namespace
