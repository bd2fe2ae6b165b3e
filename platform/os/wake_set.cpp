/*
** A process's wake set (see wake_set.h).
*/
#include "wake_set.h"

#include <errno.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>

void os_WakeSetInit(OsWakeSet *ws) {
  ws->epoll_fd = -1;
  ws->watched.clear();
  ws->waits = 0;
}

int os_WakeSetWatch(OsWakeSet *ws, const int *fds, size_t count) {
  if (ws->epoll_fd < 0) {
    ws->epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    if (ws->epoll_fd < 0) return -1;
    ws->watched.clear();
  }
  std::vector<int> want;
  for (size_t i = 0; i < count; i++)
    if (fds[i] >= 0 && std::find(want.begin(), want.end(), fds[i]) == want.end())
      want.push_back(fds[i]);
  /* Those let go: a descriptor still open would go on waking the set. One
  ** closed meanwhile has left the set by itself (ENOENT, EBADF). */
  for (int fd : ws->watched)
    if (std::find(want.begin(), want.end(), fd) == want.end())
      epoll_ctl(ws->epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
  /* Each wanted one is added again: EEXIST says it is still the same file;
  ** a number closed and reused by another file is added as that file. */
  for (int fd : want) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    epoll_ctl(ws->epoll_fd, EPOLL_CTL_ADD, fd, &ev);
  }
  ws->watched.swap(want);
  return 0;
}

int os_WakeSetWait(OsWakeSet *ws, int timeout_ms) {
  if (ws->epoll_fd < 0) return -1;
  ws->waits++;
  epoll_event events[8];
  int n = epoll_wait(ws->epoll_fd, events, 8, timeout_ms);
  if (n < 0) return errno == EINTR ? 0 : -1;
  return n;
}

void os_WakeSetClose(OsWakeSet *ws) {
  if (ws->epoll_fd >= 0) close(ws->epoll_fd);
  ws->epoll_fd = -1;
  ws->watched.clear();
}
