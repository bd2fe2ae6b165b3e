/*
** Stop event over a pipe: set = the write end closed, seen as end-of-file.
*/
#include "stop_event.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

int os_StopEventCreate(OsStopEvent *ev) {
  int fds[2];
  ev->read_fd = ev->write_fd = -1;
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  /* Children inherit the read end only. */
  int flags = fcntl(fds[0], F_GETFD);
  fcntl(fds[0], F_SETFD, flags & ~FD_CLOEXEC);
  ev->read_fd = fds[0];
  ev->write_fd = fds[1];
  return 0;
}

int os_StopEventInherit(OsStopEvent *ev) {
  ev->read_fd = ev->write_fd = -1;
  const char *v = std::getenv(OS_STOP_FD_ENV);
  if (!v || !*v) return -1;
  char *end = nullptr;
  long fd = std::strtol(v, &end, 10);
  if (*end != '\0' || fd < 3 || fd > 65535) return -1;
  if (fcntl(static_cast<int>(fd), F_GETFD) < 0) return -1;
  fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  ev->read_fd = static_cast<int>(fd);
  return 0;
}

void os_StopEventSet(OsStopEvent *ev) {
  /* The exchange makes a second, concurrent set a no-op. */
  int fd = std::atomic_ref<int>(ev->write_fd).exchange(-1);
  if (fd >= 0) close(fd);
}

int os_StopEventWait(const OsStopEvent *ev, int timeout_ms) {
  if (ev->read_fd < 0) return 0;
  struct pollfd p = {ev->read_fd, POLLIN, 0};
  for (;;) {
    int n = poll(&p, 1, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    /* Nobody writes into the pipe: readiness means end-of-file, the event is set. */
    return 1;
  }
}

void os_StopEventClose(OsStopEvent *ev) {
  os_StopEventSet(ev);
  if (ev->read_fd >= 0) close(ev->read_fd);
  ev->read_fd = -1;
}
