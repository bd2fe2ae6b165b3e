/*
** Starting a program under another account: fork, switch, hold, release.
**
** Two pipes join parent and child. The child writes its reports on the report
** pipe: 'R' once it is switched and held, or 'E' / 'X' followed by a 4-byte
** errno when switching / exec failed. The parent writes 'G' on the sync pipe
** to release the child. The child's end of the report pipe is close-on-exec,
** so end-of-file after the release tells the parent that exec succeeded.
*/
#include "run_as.h"
#include "process_tree.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

constexpr int kDefaultTimeoutMs = 10000;

enum : unsigned char { kReady = 'R', kSwitchFailed = 'E', kExecFailed = 'X', kGo = 'G' };

void close_fd(int *fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#endif
  (void)pid;
  return -1;
}

/* Sends sig to the child, through its pidfd when it has one. */
void signal_child(const OsRunAsChild *c, int sig) {
  if (c->pid <= 1) return;
#ifdef SYS_pidfd_send_signal
  if (c->pidfd >= 0 && syscall(SYS_pidfd_send_signal, c->pidfd, sig, nullptr, 0) == 0) return;
#endif
  kill(c->pid, sig);
}

/*
** Signals the child's process group. The child is not reaped yet, so its pid
** is still taken and the group it leads cannot be another one.
*/
void signal_group(const OsRunAsChild *c, int sig) {
  if (c->pid > 1 && c->state == OS_RUNAS_RUNNING) killpg(c->pid, sig);
}

void release_fds(OsRunAsChild *c) {
  close_fd(&c->pidfd);
  close_fd(&c->release_fd);
  close_fd(&c->report_fd);
}

/* ---- In the child: async-signal-safe calls only ---------------------- */

[[noreturn]] void child_fail(int fd, unsigned char code, int err) {
  unsigned char msg[5];
  msg[0] = code;
  std::memcpy(msg + 1, &err, sizeof err);
  ssize_t n;
  do n = write(fd, msg, sizeof msg);
  while (n < 0 && errno == EINTR);
  _exit(127);
}

/* Marks every descriptor from 3 up close-on-exec. */
void cloexec_from_3(void) {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */) == 0) return;
#endif
  struct rlimit rl;
  int max = 65536;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY &&
      rl.rlim_cur < static_cast<rlim_t>(max))
    max = static_cast<int>(rl.rlim_cur);
  for (int fd = 3; fd < max; fd++) fcntl(fd, F_SETFD, FD_CLOEXEC);
}

struct ChildPlan {
  const OsRunAsRequest *req;
  bool do_switch;
  uid_t uid;
  gid_t gid;
  const gid_t *groups;
  size_t group_count;
  const char *home;
  char *const *envp;
  int sync_fd;    /* read end */
  int report_fd;  /* write end */
};

[[noreturn]] void child_main(const ChildPlan &p) {
  const OsRunAsRequest *req = p.req;

  /* A clean signal state: nothing blocked, nothing caught or ignored. */
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; sig++)
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);

  if (setsid() < 0) child_fail(p.report_fd, kSwitchFailed, errno);

  if (p.do_switch) {
    if (setgroups(p.group_count, p.groups) != 0) child_fail(p.report_fd, kSwitchFailed, errno);
    if (setgid(p.gid) != 0) child_fail(p.report_fd, kSwitchFailed, errno);
    if (setuid(p.uid) != 0) child_fail(p.report_fd, kSwitchFailed, errno);
    /* The switch must be complete and final. */
    if (getuid() != p.uid || geteuid() != p.uid || getgid() != p.gid || getegid() != p.gid)
      child_fail(p.report_fd, kSwitchFailed, EPERM);
    if (p.uid != 0 && setuid(0) == 0) child_fail(p.report_fd, kSwitchFailed, EPERM);
  }

  const int std_fds[3] = {req->stdin_fd, req->stdout_fd, req->stderr_fd};
  for (int i = 0; i < 3; i++)
    if (std_fds[i] >= 0 && std_fds[i] != i && dup2(std_fds[i], i) < 0)
      child_fail(p.report_fd, kSwitchFailed, errno);

  if (req->directory) {
    if (chdir(req->directory) != 0) child_fail(p.report_fd, kSwitchFailed, errno);
  } else if (!p.home || !*p.home || chdir(p.home) != 0) {
    if (chdir("/") != 0) child_fail(p.report_fd, kSwitchFailed, errno);
  }

  cloexec_from_3();
  for (int i = 0; i < req->keep_count; i++)
    if (fcntl(req->keep_fds[i], F_SETFD, 0) != 0) child_fail(p.report_fd, kSwitchFailed, errno);

  unsigned char b = kReady;
  ssize_t n;
  do n = write(p.report_fd, &b, 1);
  while (n < 0 && errno == EINTR);
  if (n != 1) _exit(127);

  do n = read(p.sync_fd, &b, 1);
  while (n < 0 && errno == EINTR);
  if (n != 1 || b != kGo) _exit(127);
  close(p.sync_fd);

  execve(req->path, req->argv, p.envp);
  child_fail(p.report_fd, kExecFailed, errno);
}

/* ---- In the parent ---------------------------------------------------- */

/*
** Reads one report: 0 with *code (and *err for failures), 1 at end-of-file,
** ETIMEDOUT when nothing came within timeout_ms, or an errno.
*/
int read_report(int fd, int timeout_ms, unsigned char *code, int *err) {
  unsigned char msg[5];
  size_t got = 0;
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return ETIMEDOUT;
    struct pollfd pfd = {fd, POLLIN, 0};
    int r = poll(&pfd, 1, static_cast<int>(left.count()));
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (r == 0) return ETIMEDOUT;
    ssize_t n = read(fd, msg + got, got == 0 ? 1 : sizeof msg - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return got == 0 ? 1 : EIO;
    got += static_cast<size_t>(n);
    if (msg[0] == kReady) {
      *code = kReady;
      return 0;
    }
    if (msg[0] != kSwitchFailed && msg[0] != kExecFailed) return EIO;
    if (got == sizeof msg) {
      *code = msg[0];
      std::memcpy(err, msg + 1, sizeof *err);
      return 0;
    }
  }
}

/*
** Waits up to timeout_ms for the child to end without reaping it, so that its
** pid (and the process group it leads) stays taken. True once it has ended.
*/
bool exited_unreaped(const OsRunAsChild *c, int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    siginfo_t si;
    std::memset(&si, 0, sizeof si);
    if (waitid(P_PID, static_cast<id_t>(c->pid), &si, WEXITED | WNOHANG | WNOWAIT) != 0)
      return errno != EINTR;
    if (si.si_pid != 0) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return false;
    int slice = left.count() < 10 ? static_cast<int>(left.count()) : 10;
    if (c->pidfd >= 0) {
      struct pollfd pfd = {c->pidfd, POLLIN, 0};
      poll(&pfd, 1, static_cast<int>(left.count()));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(slice));
    }
  }
}

/* Reaps a child that is known to end soon (it was killed or failed). */
void reap_bounded(OsRunAsChild *c, int timeout_ms) {
  if (os_RunAsWait(c, timeout_ms) == 1) {
    /* Still there: make sure, and try once more. */
    signal_child(c, SIGKILL);
    os_RunAsWait(c, timeout_ms);
  }
}

}  // namespace

int os_AccountLookup(const char *name, OsAccount *out) {
  if (!name || !*name) return EINVAL;
  std::memset(out, 0, sizeof *out);
  long sz = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(sz > 0 ? static_cast<size_t>(sz) : 16384);
  struct passwd pw, *res = nullptr;
  int rc;
  while ((rc = getpwnam_r(name, &pw, buf.data(), buf.size(), &res)) == ERANGE &&
         buf.size() < (1u << 20))
    buf.resize(buf.size() * 2);
  if (rc != 0) return rc;
  if (!res) return ENOENT;
  if (std::strlen(pw.pw_name) >= sizeof out->name) return ERANGE;
  const char *home = pw.pw_dir ? pw.pw_dir : "";
  if (std::strlen(home) >= sizeof out->home) return ERANGE;
  out->uid = pw.pw_uid;
  out->gid = pw.pw_gid;
  std::strcpy(out->name, pw.pw_name);
  std::strcpy(out->home, home);
  return 0;
}

/* See run_as.h. */
std::string os_AccountWords(uid_t uid) {
  struct passwd pw, *found = nullptr;
  std::vector<char> buf(16384);
  std::string number = "uid " + std::to_string(uid);
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) return number;
  return std::string(pw.pw_name) + " (" + number + ")";
}

int os_AccountGroups(const char *name, gid_t gid, gid_t *groups, int *count) {
  if (!name || !count || *count < 0) return EINVAL;
  int have = *count;
  int want = have;
  if (getgrouplist(name, gid, groups, &want) >= 0) {
    *count = want;
    return 0;
  }
  if (want <= have || want > 65536) return EINVAL;
  *count = want;
  return ERANGE;
}

int os_RunAsStart(const OsRunAsRequest *req, OsRunAsChild *c) {
  int rc = os_RunAsBegin(req, c);
  return rc != 0 ? rc : os_RunAsAwaitHeld(c);
}

int os_RunAsBegin(const OsRunAsRequest *req, OsRunAsChild *c) {
  std::memset(c, 0, sizeof *c);
  c->pidfd = c->release_fd = c->report_fd = -1;
  c->timeout_ms = req && req->timeout_ms > 0 ? req->timeout_ms : kDefaultTimeoutMs;
  if (!req || !req->path || !req->argv || !req->argv[0]) return EINVAL;

  ChildPlan plan{};
  plan.req = req;
  plan.uid = geteuid();
  plan.gid = getegid();
  OsAccount acct;
  std::vector<gid_t> groups;
  if (req->user) {
    int rc = req->account ? 0 : os_AccountLookup(req->user, &acct);
    if (rc != 0) return rc;
    if (req->account) acct = *req->account;
    plan.home = acct.home;
    if (geteuid() == 0) {
      plan.do_switch = true;
      plan.uid = acct.uid;
      plan.gid = acct.gid;
      if (req->account) {
        groups.assign(req->groups, req->groups + (req->group_count > 0 ? req->group_count : 0));
      } else {
        /* The account's groups, as initgroups would set them. */
        int n = 32;
        for (;;) {
          groups.resize(static_cast<size_t>(n));
          rc = os_AccountGroups(acct.name, acct.gid, groups.data(), &n);
          if (rc == 0) break;
          if (rc != ERANGE) return rc;
        }
        groups.resize(static_cast<size_t>(n));
      }
      plan.groups = groups.data();
      plan.group_count = groups.size();
    } else if (acct.uid != geteuid() || acct.gid != getegid()) {
      /* Only root can become another account. */
      return EPERM;
    }
  } else {
    const char *home = getenv("HOME");
    plan.home = home;
  }
  c->uid = plan.uid;
  c->gid = plan.gid;
  plan.envp = req->envp ? req->envp : environ;

  int sync[2], report[2];
  if (pipe2(sync, O_CLOEXEC) != 0) return errno;
  if (pipe2(report, O_CLOEXEC) != 0) {
    int e = errno;
    close(sync[0]);
    close(sync[1]);
    return e;
  }
  plan.sync_fd = sync[0];
  plan.report_fd = report[1];

  pid_t pid = fork();
  if (pid < 0) {
    int e = errno;
    close(sync[0]);
    close(sync[1]);
    close(report[0]);
    close(report[1]);
    return e;
  }
  if (pid == 0) {
    close(sync[1]);
    close(report[0]);
    child_main(plan);
  }

  close(sync[0]);
  close(report[1]);
  c->pid = pid;
  c->pidfd = open_pidfd(pid);
  c->release_fd = sync[1];
  c->report_fd = report[0];
  c->state = OS_RUNAS_FORKED;
  return 0;
}

int os_RunAsAwaitHeld(OsRunAsChild *c) {
  if (c->state == OS_RUNAS_HELD) return 0;
  if (c->state != OS_RUNAS_FORKED || c->report_fd < 0) return EINVAL;
  unsigned char code = 0;
  int err = 0;
  int rc = read_report(c->report_fd, c->timeout_ms, &code, &err);
  if (rc == 0 && code == kReady) {
    c->state = OS_RUNAS_HELD;
    return 0;
  }
  int result = rc == 0 ? (err ? err : EIO) : rc == 1 ? EIO : rc;
  os_RunAsAbandon(c);
  return result;
}

int os_RunAsRelease(OsRunAsChild *c) {
  int rc = os_RunAsLetGo(c);
  return rc != 0 ? rc : os_RunAsAwaitExec(c);
}

int os_RunAsLetGo(OsRunAsChild *c) {
  if (c->state != OS_RUNAS_HELD || c->release_fd < 0) return EINVAL;
  unsigned char go = kGo;
  ssize_t n;
  do n = write(c->release_fd, &go, 1);
  while (n < 0 && errno == EINTR);
  if (n != 1) {
    int e = n < 0 ? errno : EIO;
    os_RunAsAbandon(c);
    return e;
  }
  close_fd(&c->release_fd);
  c->state = OS_RUNAS_RUNNING;
  return 0;
}

int os_RunAsAwaitExec(OsRunAsChild *c) {
  if (c->state != OS_RUNAS_RUNNING || c->report_fd < 0) return EINVAL;
  unsigned char code = 0;
  int err = 0;
  int rc = read_report(c->report_fd, c->timeout_ms, &code, &err);
  close_fd(&c->report_fd);
  if (rc == 1) return 0; /* end-of-file: the exec closed the report pipe */
  int result = rc == 0 ? (err ? err : EIO) : rc;
  if (rc == 0 && code == kExecFailed) {
    reap_bounded(c, c->timeout_ms);
  } else {
    os_RunAsAbandon(c);
  }
  return result;
}

void os_RunAsAbandon(OsRunAsChild *c) {
  if (c->state == OS_RUNAS_FORKED || c->state == OS_RUNAS_HELD || c->state == OS_RUNAS_RUNNING) {
    close_fd(&c->release_fd); /* a held child ends by itself on end-of-file */
    signal_child(c, SIGKILL);
    reap_bounded(c, c->timeout_ms > 0 ? c->timeout_ms : kDefaultTimeoutMs);
  }
  if (c->state == OS_RUNAS_ENDED) release_fds(c);
}

int os_RunAsPoll(OsRunAsChild *c) {
  if (c->state == OS_RUNAS_ENDED) return c->wait_status == -1 ? -1 : 0;
  if (c->state == OS_RUNAS_NONE || c->pid <= 0) return -1;
  int st = 0;
  pid_t r;
  do r = waitpid(c->pid, &st, WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r == 0) return 1;
  c->state = OS_RUNAS_ENDED;
  release_fds(c);
  if (r == c->pid) {
    c->wait_status = st;
    return 0;
  }
  /* Reaped by someone else: how it ended is not known. */
  c->wait_status = -1;
  return -1;
}

int os_RunAsWait(OsRunAsChild *c, int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    int st = os_RunAsPoll(c);
    if (st != 1) return st;
    int slice = 10;
    if (timeout_ms >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) return 1;
      if (c->pidfd >= 0 || left.count() < slice) slice = static_cast<int>(left.count());
    } else if (c->pidfd >= 0) {
      slice = -1;
    }
    if (c->pidfd >= 0) {
      struct pollfd pfd = {c->pidfd, POLLIN, 0};
      if (poll(&pfd, 1, slice) < 0 && errno != EINTR) return -1;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(slice));
    }
  }
}

int os_RunAsKill(OsRunAsChild *c, int grace_ms) {
  if (c->state == OS_RUNAS_ENDED) return 0;
  if (c->state == OS_RUNAS_HELD || c->state == OS_RUNAS_FORKED) {
    os_RunAsAbandon(c);
    return c->state == OS_RUNAS_ENDED ? 0 : -1;
  }
  if (c->state != OS_RUNAS_RUNNING) return -1;
  signal_group(c, SIGTERM);
  signal_child(c, SIGTERM);
  bool gone = exited_unreaped(c, grace_ms);
  /* What is left of the group goes now, while the leader's pid still holds it,
  ** and so does every process below a child that did not end: also those that
  ** left its group. The child is stopped first, so that it can neither end
  ** (its tree would go to another parent) nor act on its children's end. */
  if (!gone) {
    signal_child(c, SIGSTOP);
    os_SignalDescendants(c->pid, SIGKILL);
  }
  signal_group(c, SIGKILL);
  if (!gone) signal_child(c, SIGKILL);
  return os_RunAsWait(c, grace_ms) == 1 ? -1 : 0;
}

int os_KillProgramByPid(pid_t pid, const char *program, int grace_ms) {
  if (pid <= 1 || !program) return -1;
  int pidfd = open_pidfd(pid);
  if (pidfd < 0) return errno == ESRCH ? 0 : -1;
  /* The pidfd pins the process: what /proc shows now is that process, as
  ** long as it has not ended meanwhile. */
  char exe[4096];
  std::string link = "/proc/" + std::to_string(static_cast<long>(pid)) + "/exe";
  ssize_t n = readlink(link.c_str(), exe, sizeof exe - 1);
  struct pollfd pfd = {pidfd, POLLIN, 0};
  if (poll(&pfd, 1, 0) > 0) {
    close(pidfd);
    return 0;
  }
  if (n <= 0) {
    close(pidfd);
    return -1;
  }
  exe[n] = '\0';
  const char *base = std::strrchr(exe, '/');
  base = base ? base + 1 : exe;
  if (std::strcmp(base, program) != 0) {
    close(pidfd);
    return -1;
  }
  bool leads_group = getpgid(pid) == pid;
  OsRunAsChild c{};
  c.pid = pid;
  c.pidfd = pidfd;
  c.state = OS_RUNAS_RUNNING;
  if (leads_group) signal_group(&c, SIGTERM);
  signal_child(&c, SIGTERM);
  pfd.revents = 0;
  int r;
  do r = poll(&pfd, 1, grace_ms < 0 ? 0 : grace_ms);
  while (r < 0 && errno == EINTR);
  if (r == 0) {
    /* Still there: stopped, then every process below it ends too, also those
    ** that left its group. */
    signal_child(&c, SIGSTOP);
    os_SignalDescendants(pid, SIGKILL);
    if (leads_group) signal_group(&c, SIGKILL);
    signal_child(&c, SIGKILL);
  }
  close(pidfd);
  return 0;
}

namespace {

/* The parent of pid as /proc/<pid>/stat gives it (after the command's closing parenthesis), or -1. */
pid_t proc_parent(pid_t pid) {
  std::string path = "/proc/" + std::to_string(static_cast<long>(pid)) + "/stat";
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[1024];
  ssize_t n;
  do n = read(fd, buf, sizeof buf - 1);
  while (n < 0 && errno == EINTR);
  close(fd);
  if (n <= 0) return -1;
  buf[n] = '\0';
  const char *paren = std::strrchr(buf, ')');
  if (!paren || paren[1] != ' ' || !paren[2] || paren[3] != ' ') return -1;
  char *end = nullptr;
  long ppid = std::strtol(paren + 4, &end, 10);
  return end && end != paren + 4 ? static_cast<pid_t>(ppid) : -1;
}

/* Waits up to timeout_ms for the process behind pidfd to end. True once it has. */
bool pidfd_ended(int pidfd, int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    struct pollfd pfd = {pidfd, POLLIN, 0};
    int r = poll(&pfd, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (r > 0) return true;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || left.count() <= 0) return false;
  }
}

}  // namespace

int os_EndChildOf(pid_t pid, pid_t parent, int grace_ms) {
  if (pid <= 1 || parent <= 0) return -1;
  int pidfd = open_pidfd(pid);
  if (pidfd < 0) return errno == ESRCH ? 0 : -1;
  /* The pidfd pins the process: while it has not ended, /proc shows that process. */
  pid_t ppid = proc_parent(pid);
  if (pidfd_ended(pidfd, 0)) {
    close(pidfd);
    return 0;
  }
  if (ppid != parent) {
    close(pidfd);
    /* Not the child any more: the parent has reaped it, and the pid is another's. */
    return ppid > 0 ? 0 : -1;
  }
  OsRunAsChild c{};
  c.pid = pid;
  c.pidfd = pidfd;
  c.state = OS_RUNAS_RUNNING;
  bool leads_group = getpgid(pid) == pid;
  if (leads_group) signal_group(&c, SIGTERM);
  signal_child(&c, SIGTERM);
  bool gone = pidfd_ended(pidfd, grace_ms);
  if (!gone) {
    /* Stopped first, so that it can neither end (its tree would go to another
    ** parent) nor act on its children's end; then every process below it, also
    ** those that left its group, its group and itself. */
    signal_child(&c, SIGSTOP);
    os_SignalDescendants(pid, SIGKILL);
    if (leads_group) signal_group(&c, SIGKILL);
    signal_child(&c, SIGKILL);
    gone = pidfd_ended(pidfd, grace_ms);
  }
  close(pidfd);
  return gone ? 0 : -1;
}
