// The stop event as children see it, and service-manager notifications.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "service_notify.h"
#include "stop_event.h"
#include "test_env.h"

namespace {

// Runs body in a forked child that takes the inherited event; returns its exit status.
int in_child(const OsStopEvent &ev, int (*body)(OsStopEvent *)) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv(OS_STOP_FD_ENV, std::to_string(ev.read_fd).c_str(), 1);
    OsStopEvent child;
    if (os_StopEventInherit(&child) != 0) _exit(90);
    _exit(body(&child));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StopEvent, UnsetThenSetIsSeenByEveryWatcher) {
  OsStopEvent ev;
  ASSERT_EQ(0, os_StopEventCreate(&ev));
  EXPECT_EQ(0, os_StopEventWait(&ev, 0));
  // A child that inherited the read end sees no event yet.
  EXPECT_EQ(0, in_child(ev, [](OsStopEvent *c) { return os_StopEventWait(c, 0); }));
  os_StopEventSet(&ev);
  os_StopEventSet(&ev);  // a second set is harmless
  EXPECT_EQ(1, os_StopEventWait(&ev, -1));
  EXPECT_EQ(1, os_StopEventWait(&ev, 0));  // stays set
  EXPECT_EQ(1, in_child(ev, [](OsStopEvent *c) { return os_StopEventWait(c, -1); }));
  os_StopEventClose(&ev);
}

TEST(StopEvent, ParentDeathSetsIt) {
  // A middle process owns the event and dies; its child, the watcher, sees it set.
  int report[2];
  ASSERT_EQ(0, pipe(report));
  pid_t middle = fork();
  if (middle == 0) {
    OsStopEvent ev;
    if (os_StopEventCreate(&ev) != 0) _exit(1);
    pid_t watcher = fork();
    if (watcher == 0) {
      close(ev.write_fd);  // children never hold the write end
      char c = static_cast<char>('0' + os_StopEventWait(&ev, 10000));
      (void)!write(report[1], &c, 1);
      _exit(0);
    }
    _exit(0);  // dies without setting the event
  }
  close(report[1]);
  waitpid(middle, nullptr, 0);
  char c = 0;
  ASSERT_EQ(1, read(report[0], &c, 1));
  EXPECT_EQ('1', c);
  close(report[0]);
}

TEST(StopEvent, InheritRejectsBadVariables) {
  const char *bad[] = {"", "abc", "-1", "2", "99999"};
  for (const char *v : bad) {
    zt::ScopedEnv e(OS_STOP_FD_ENV, std::string(v));
    OsStopEvent ev;
    EXPECT_EQ(-1, os_StopEventInherit(&ev)) << v;
  }
  zt::ScopedEnv e(OS_STOP_FD_ENV, std::nullopt);
  OsStopEvent ev;
  EXPECT_EQ(-1, os_StopEventInherit(&ev));
}

TEST(Notify, SendsDatagramToNotifySocket) {
  zt::TempDir dir;
  std::string path = dir / "notify.sock";
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr));
  {
    zt::ScopedEnv e("NOTIFY_SOCKET", path);
    EXPECT_EQ(1, os_Notify("READY=1\nSTATUS=running"));
  }
  char buf[64] = {};
  ASSERT_GT(recv(fd, buf, sizeof buf - 1, 0), 0);
  EXPECT_STREQ("READY=1\nSTATUS=running", buf);
  close(fd);
  zt::ScopedEnv none("NOTIFY_SOCKET", std::nullopt);
  EXPECT_EQ(0, os_Notify("READY=1"));
  zt::ScopedEnv gone("NOTIFY_SOCKET", dir / "absent.sock");
  EXPECT_EQ(-1, os_Notify("READY=1"));
}

}  // namespace
