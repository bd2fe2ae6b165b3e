/*
** Child processes over posix_spawn, a child table and a waitpid reaper.
*/
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

struct ChildEntry {
  int pidfd = -1;     /* readable once the child has ended; -1 when the kernel gives none */
  bool ended = false;
  int status = 0;
};

/* The child table. The reaper and the spawner hold the lock across waitpid and
** posix_spawn, so a pid in the table is never reused while it is there. */
std::mutex g_lock;
std::map<pid_t, ChildEntry> g_children;

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) return static_cast<int>(fd);
#endif
  (void)pid;
  return -1;
}

/* The name part of a "NAME=value" entry, or the whole text. */
std::string env_name(const char *entry) {
  const char *eq = std::strchr(entry, '=');
  return eq ? std::string(entry, static_cast<size_t>(eq - entry)) : std::string(entry);
}

bool listed(const char *const *list, const std::string &name, bool entries) {
  if (!list) return false;
  for (; *list; list++)
    if ((entries ? env_name(*list) : std::string(*list)) == name) return true;
  return false;
}

/*
** Reaps with the lock held: every child of the table that has ended. Each
** is waited for by its own pid, so that children started elsewhere in the
** process (job processes, which their launcher reaps itself) keep their
** exit status for their own waiter.
*/
int reap_locked() {
  int count = 0;
  for (auto &[pid, entry] : g_children) {
    if (entry.ended) continue;
    int st = 0;
    pid_t r;
    do r = waitpid(pid, &st, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == 0) continue;
    entry.ended = true;
    /* ECHILD: reaped by someone else; how it ended is not known. */
    entry.status = r == pid ? st : 0;
    count++;
  }
  return count;
}

int state_locked(pid_t pid, int *status) {
  auto it = g_children.find(pid);
  if (it == g_children.end()) return -1;
  if (!it->second.ended) return 1;
  if (status) *status = it->second.status;
  return 0;
}

/*
** Signals a child that is in the table and not reaped. Through its pidfd when
** there is one, so that a pid reaped elsewhere and reused is never hit.
*/
void signal_locked(pid_t pid, int sig) {
  auto it = g_children.find(pid);
  if (pid <= 0 || it == g_children.end() || it->second.ended) return;
#ifdef SYS_pidfd_send_signal
  if (it->second.pidfd >= 0) {
    syscall(SYS_pidfd_send_signal, it->second.pidfd, sig, nullptr, 0);
    return;
  }
#endif
  kill(pid, sig);
}

}  // namespace

int os_ChildSpawn(const OsSpawnRequest *req, pid_t *pid) {
  *pid = 0;
  if (!req || !req->path || !req->argv || !req->argv[0]) return EINVAL;

  std::vector<char *> envp;
  for (char **e = environ; e && *e; e++) {
    std::string name = env_name(*e);
    if (listed(req->set_env, name, true) || listed(req->unset_env, name, false)) continue;
    envp.push_back(*e);
  }
  if (req->set_env)
    for (const char *const *s = req->set_env; *s; s++) envp.push_back(const_cast<char *>(*s));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&fa) != 0) return ENOMEM;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&fa);
    return ENOMEM;
  }
  int rc = 0;
  /* dup2 onto the same number clears close-on-exec in the child only. */
  for (int i = 0; i < req->inherit_count && rc == 0; i++)
    rc = posix_spawn_file_actions_adddup2(&fa, req->inherit_fds[i], req->inherit_fds[i]);
  if (rc == 0 && req->error_fd > 0)
    rc = posix_spawn_file_actions_adddup2(&fa, req->error_fd, STDERR_FILENO);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all);
  if (rc == 0) rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc == 0) {
    std::lock_guard<std::mutex> guard(g_lock);
    pid_t child = 0;
    rc = posix_spawn(&child, req->path, &fa, &attr, req->argv, envp.data());
    if (rc == 0) {
      ChildEntry entry;
      entry.pidfd = open_pidfd(child);  /* a pidfd is close-on-exec */
      g_children[child] = entry;
      *pid = child;
    }
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  return rc;
}

int os_ChildReap(void) {
  std::lock_guard<std::mutex> guard(g_lock);
  return reap_locked();
}

int os_ChildState(pid_t pid, int *status) {
  std::lock_guard<std::mutex> guard(g_lock);
  reap_locked();
  return state_locked(pid, status);
}

int os_ChildWait(pid_t pid, int timeout_ms, int *status) {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    int pidfd = -1;
    {
      std::lock_guard<std::mutex> guard(g_lock);
      reap_locked();
      int st = state_locked(pid, status);
      if (st <= 0) return st < 0 ? -1 : 1;
      /* A copy, so that a concurrent forget cannot close it under the poll. */
      int fd = g_children[pid].pidfd;
      if (fd >= 0) pidfd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    }
    int slice = 10;  /* without a pidfd the table is looked at every 10 ms */
    if (timeout_ms >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) {
        if (pidfd >= 0) close(pidfd);
        return 0;
      }
      if (pidfd >= 0 || left.count() < slice) slice = static_cast<int>(left.count());
    } else if (pidfd >= 0) {
      slice = -1;
    }
    if (pidfd >= 0) {
      struct pollfd p = {pidfd, POLLIN, 0};
      int n;
      while ((n = poll(&p, 1, slice)) < 0 && errno == EINTR) {
      }
      (void)n; /* ended or not, the table is looked at again */
      close(pidfd);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(slice));
    }
  }
}

int os_ChildKill(pid_t pid, int grace_ms) {
  if (pid <= 0) return -1;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    reap_locked();
    int st = state_locked(pid, nullptr);
    if (st < 0) return -1;
    if (st == 0) return 0;
    signal_locked(pid, SIGTERM);
  }
  if (os_ChildWait(pid, grace_ms, nullptr) == 1) return 0;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    reap_locked();
    if (state_locked(pid, nullptr) == 1) signal_locked(pid, SIGKILL);
  }
  return os_ChildWait(pid, -1, nullptr) == 1 ? 0 : -1;
}

void os_ChildForget(pid_t pid) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = g_children.find(pid);
  if (it == g_children.end()) return;
  if (it->second.pidfd >= 0) close(it->second.pidfd);
  g_children.erase(it);
}

int os_ProgramDirectory(char *buf, size_t cap) {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof path - 1) return -1;
  path[n] = '\0';
  char *slash = std::strrchr(path, '/');
  if (!slash) return -1;
  size_t len = slash == path ? 1 : static_cast<size_t>(slash - path);
  if (len + 1 > cap) return -1;
  std::memcpy(buf, path, len);
  buf[len] = '\0';
  return 0;
}

int os_DescriptorPath(int fd, char *buf, size_t cap) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  if (cap == 0) return -1;
  ssize_t n = readlink(link, buf, cap - 1);
  if (n <= 0 || static_cast<size_t>(n) >= cap - 1 || buf[0] != '/') return -1;
  buf[n] = '\0';
  // A removed file's link ends so; a name that itself ends so is refused too.
  static const char kDeleted[] = " (deleted)";
  const size_t d = sizeof kDeleted - 1;
  if (static_cast<size_t>(n) >= d && std::strcmp(buf + n - d, kDeleted) == 0) return -1;
  return 0;
}
