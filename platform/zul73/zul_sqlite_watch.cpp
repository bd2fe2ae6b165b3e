/*
** zul_sqlite_watch.cpp - change notices for a session's files (see zul_sqlite_watch.h).
**
** One inotify instance serves the whole process: the number of instances an
** account may hold is small, and a process may hold many sessions. Each
** watch descriptor has an entry counting the notices read for it; a session
** keeps the count of each of its watches as it was when armed, and its
** check compares them after reading whatever the queue holds. The queue is
** read under the hub's lock, by whichever session checks first; a notice is
** counted for every session watching the same file.
**
** A child made by fork shares the parent's queue (the same open file), so
** a session in the child would read notices the parent needs. The child
** drops the inherited instance at once (pthread_atfork) and makes its own
** on its first check; its sessions, armed on the parent's instance, read as
** changed and arm again there.
*/
#include "zul_sqlite_watch.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <unordered_map>

namespace {

struct Entry {
  unsigned refs = 0;    /* sessions watching through it */
  unsigned notices = 0; /* notices read for it */
  bool gone = false;    /* the kernel dropped the watch (the file is gone) */
};

struct Hub {
  std::mutex m;
  int fd = -1;
  bool tried = false;    /* inotify_init1 was called in this process */
  unsigned instance = 1; /* changes when the process drops its instance (fork) */
  std::unordered_map<int, Entry> entries;
};

/* Never destroyed: a session may close while the process exits. */
Hub& TheHub() {
  static Hub* hub = new Hub;
  return *hub;
}

/* What each kind of path is watched for: anything that may make its name
** name another file, or change the file's contents, modes or owners. A
** directory is not watched for writes to its entries, so the session's own
** writes to its database and log raise no notice; a directory above the
** database's is not watched for entries made there (a busy /tmp makes many),
** as none is made in place of a directory before the directory leaves; its
** modes and owners are watched, since a directory above that another account
** may now write hands the database over to that account. The side file's
** name is watched as it is, never followed: a link there is read as no
** state file (zul_ReadStateFileCached), and what it points to is none of
** the session's. */
uint32_t MaskOf(ZulWatchKind kind) {
  switch (kind) {
    case ZUL_WATCH_DIR:
      return IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_MOVE_SELF |
             IN_DELETE_SELF | IN_ONLYDIR;
    case ZUL_WATCH_ABOVE:
      return IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF |
             IN_ONLYDIR;
    case ZUL_WATCH_DATABASE: return IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF;
    case ZUL_WATCH_SIDE:
      return IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF |
             IN_DONT_FOLLOW;
  }
  return 0;
}

void BeforeFork() { TheHub().m.lock(); }
void AfterForkParent() { TheHub().m.unlock(); }

/* In the child: the inherited queue is the parent's; drop it. */
void AfterForkChild() {
  Hub& h = TheHub();
  if (h.fd >= 0) close(h.fd);
  h.fd = -1;
  h.tried = false;
  h.instance++;
  h.entries.clear();
  h.m.unlock();
}

/* The process's instance, made on first use (under the hub's lock); -1 when
** the kernel refuses one. */
int Instance(Hub& h) {
  if (h.tried) return h.fd;
  static bool registered = false;
  if (!registered) {
    registered = pthread_atfork(BeforeFork, AfterForkParent, AfterForkChild) == 0;
    if (!registered) return -1;
  }
  h.tried = true;
  h.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  return h.fd;
}

/* Counts every notice waiting in the queue (under the hub's lock). An
** overflowed queue lost notices: every watch counts one. A queue that fails
** otherwise is dropped, and every session reads as changed from then on. */
void Drain(Hub& h) {
  alignas(struct inotify_event) char buf[4096];
  for (;;) {
    ssize_t n = read(h.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) {
      close(h.fd);
      h.fd = -1;
      h.instance++;
      h.entries.clear();
      return;
    }
    for (ssize_t at = 0; at < n;) {
      const struct inotify_event* ev = reinterpret_cast<const struct inotify_event*>(buf + at);
      at += static_cast<ssize_t>(sizeof *ev + ev->len);
      if (ev->mask & IN_Q_OVERFLOW) {
        for (auto& e : h.entries) e.second.notices++;
        continue;
      }
      auto it = h.entries.find(ev->wd);
      if (it == h.entries.end()) continue;
      it->second.notices++;
      if (ev->mask & IN_IGNORED) it->second.gone = true;
    }
  }
}

/* Drops the watches of seen, noted on the given instance (under the hub's
** lock): a watch no session holds any more is removed. */
void Release(Hub& h, unsigned instance, const std::vector<std::pair<int, unsigned>>& seen) {
  if (instance != h.instance) return;
  for (const auto& one : seen) {
    auto it = h.entries.find(one.first);
    if (it == h.entries.end() || --it->second.refs > 0) continue;
    if (!it->second.gone && h.fd >= 0) inotify_rm_watch(h.fd, one.first);
    h.entries.erase(it);
  }
}

}  // namespace

void zul_WatchArm(ZulWatch* w, const std::vector<ZulWatchPath>& paths) {
  Hub& h = TheHub();
  std::lock_guard<std::mutex> lock(h.m);
  /* The old watches go once the new ones are counted, so a file watched
  ** before and now keeps its watch rather than being removed and added. */
  std::vector<std::pair<int, unsigned>> old;
  old.swap(w->seen);
  const unsigned old_instance = w->instance;
  w->armed = false;
  if (Instance(h) >= 0) {
    w->instance = h.instance;
    for (const ZulWatchPath& p : paths) {
      int wd = inotify_add_watch(h.fd, p.path.c_str(), MaskOf(p.kind) | IN_MASK_ADD);
      /* A side file that does not exist is not watched: its directory's
      ** watch notices it being made. */
      if (wd < 0 && errno == ENOENT && p.kind == ZUL_WATCH_SIDE) continue;
      if (wd < 0) {
        Release(h, w->instance, w->seen);
        w->seen.clear();
        break;
      }
      Entry& e = h.entries[wd];
      if (e.gone) {
        /* the number of a dropped watch given again: whoever noted it
        ** before watched another file */
        e.gone = false;
        e.notices++;
      }
      e.refs++;
      w->seen.emplace_back(wd, 0);
    }
  }
  Release(h, old_instance, old);
  if (w->seen.empty()) return;
  Drain(h);
  if (w->instance != h.instance) {
    w->seen.clear();
    return;
  }
  for (auto& seen : w->seen) seen.second = h.entries[seen.first].notices;
  w->armed = true;
}

bool zul_WatchQuiet(ZulWatch* w) {
  if (!w->armed) return false;
  Hub& h = TheHub();
  std::lock_guard<std::mutex> lock(h.m);
  if (w->instance != h.instance || h.fd < 0) return false;
  Drain(h);
  if (w->instance != h.instance) return false;
  for (const auto& seen : w->seen) {
    auto it = h.entries.find(seen.first);
    if (it == h.entries.end() || it->second.notices != seen.second) return false;
  }
  return true;
}

void zul_WatchDisarm(ZulWatch* w) {
  Hub& h = TheHub();
  std::lock_guard<std::mutex> lock(h.m);
  Release(h, w->instance, w->seen);
  w->seen.clear();
  w->armed = false;
}
