/*
** zul_reader_client.cpp - the reader backend: the SQLite sessions of a
** database other accounts may write, held by a reader process of its own.
**
** One reader per database file and account: the sessions of this process on
** that file share it, each request and its reply under the reader's lock. A
** reader that ends, does not answer within the time-out, or sends what is
** not a reply of the protocol (too large, garbled, of the wrong kind) is
** killed and retired, and so is one found stopped (by a signal or a tracer)
** while a request waits on it: every session on it is lost (3113 with the reason,
** 3114 afterwards), and the next logon to the file starts a new reader. A
** reader whose session lost its files (3113 from SQLite's side) is retired
** the same way, so a new logon never meets the damaged index again.
*/
#include "zul73.h"
#include "zul_password.h"
#include "zul_files.h"
#include "zul_reader.h"
#include "zul_sqlite_dict.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <strings.h>
#include <thread>
#include <vector>

extern char** environ;

namespace {

std::mutex g_settings_mutex;
std::string g_program; /* the reader program; empty: readers off */
std::atomic<int> g_timeout_ms{30000};

/* The calling thread's deadline (zuldb_ReaderDeadline). */
struct Deadline {
  bool set = false;
  std::chrono::steady_clock::time_point until;
  int seconds = 0;
  std::string what;
};
thread_local Deadline t_deadline;

/* The caller's hooks around a wait on a reader (zuldb_ReaderWaitHooks). */
std::atomic<void (*)(void)> g_wait_leave{nullptr};
std::atomic<void (*)(void)> g_wait_enter{nullptr};

/*
** A wait on a reader, from its lock to its reply: the caller's leave hook
** runs when it begins and its enter hook when it ends. What lies between
** touches only the reader and the calling thread's own handles.
*/
class WaitRegion {
 public:
  WaitRegion() : enter_(g_wait_enter.load()) {
    if (void (*leave)(void) = g_wait_leave.load(); leave && enter_) leave();
  }
  ~WaitRegion() {
    if (enter_ && g_wait_leave.load()) enter_();
  }
  WaitRegion(const WaitRegion&) = delete;
  WaitRegion& operator=(const WaitRegion&) = delete;

 private:
  void (*enter_)(void);
};

/* The milliseconds the next request may take: its own limit, or less when
** the thread's deadline comes first (*by_deadline is then true). */
int RequestLimit(bool* by_deadline) {
  const int own = g_timeout_ms.load();
  *by_deadline = false;
  if (!t_deadline.set) return own;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                  t_deadline.until - std::chrono::steady_clock::now())
                  .count();
  if (left >= own) return own;
  *by_deadline = true;
  return left > 0 ? static_cast<int>(left) : 0;
}

/* ------------------------------------------------------------ the policy */

bool Trusted(uid_t uid) { return uid == 0 || uid == geteuid(); }

/* What the file checks found: whether another account may write, and the
** first such account (the one the reader runs as). */
struct Writers {
  bool others = false;
  bool named = false;
  uid_t uid = 0;
};

/* Notes what sb (of a file or directory) lets others do. strict: group or
** others' write lets them in even on a sticky directory (the database's own
** directory, where they could make its -wal and -shm). */
void Note(const struct stat& sb, bool strict, Writers* w) {
  if (!Trusted(sb.st_uid)) {
    w->others = true;
    if (!w->named) {
      w->named = true;
      w->uid = sb.st_uid;
    }
    return;
  }
  if ((sb.st_mode & (S_IWGRP | S_IWOTH)) && (strict || !(sb.st_mode & S_ISVTX))) w->others = true;
}

/* The directories of path's chain, nearest first, with the database's own
** directory strict (a missing one lets others in: it may be made). */
void NoteDirectories(const std::string& path, Writers* w) {
  std::string dir = path.substr(0, path.rfind('/'));
  bool strict = true;
  for (;;) {
    struct stat sb;
    if (stat(dir.empty() ? "/" : dir.c_str(), &sb) != 0) {
      w->others = true;
    } else {
      Note(sb, strict, w);
    }
    strict = false;
    if (dir.empty()) break;
    dir = dir.substr(0, dir.rfind('/'));
  }
}

/* The absolute form of path: as given from the root, or from the working directory. */
std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  return getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + path : "/" + path;
}

/* Whether an account other than root and this process's may write the
** database file at path, its -wal or -shm, or a directory on its path (as
** given and as its links resolve); *w says which account. */
Writers WritersOf(const std::string& path) {
  Writers w;
  std::string given = Absolute(path);
  char real[PATH_MAX];
  std::string resolved = realpath(given.c_str(), real) ? std::string(real) : given;
  struct stat sb;
  if (stat(resolved.c_str(), &sb) == 0) Note(sb, true, &w);
  for (const char* side : {"-wal", "-shm"})
    if (lstat((resolved + side).c_str(), &sb) == 0) Note(sb, true, &w);
  NoteDirectories(resolved, &w);
  if (resolved != given) NoteDirectories(given, &w);
  return w;
}

/* The account a reader runs as: *uid and its group; never root. */
void ReaderAccount(const Writers& w, uid_t* uid, gid_t* gid) {
  const uid_t nobody = 65534;
  *uid = w.named ? w.uid : nobody;
  if (!w.named) {
    struct passwd pw, *found = nullptr;
    char buf[4096];
    if (getpwnam_r("nobody", &pw, buf, sizeof buf, &found) == 0 && found && found->pw_uid != 0)
      *uid = found->pw_uid;
  }
  if (geteuid() != 0) *uid = geteuid();
  struct passwd pw, *found = nullptr;
  char buf[4096];
  *gid = nobody;
  if (getpwuid_r(*uid, &pw, buf, sizeof buf, &found) == 0 && found && found->pw_gid != 0)
    *gid = found->pw_gid;
  if (geteuid() != 0) *gid = getegid();
}

/* ------------------------------------------------------------ the readers */

struct Reader {
  std::mutex m; /* one request and its reply at a time */
  std::string key;
  std::string path;
  pid_t pid = -1;
  int pidfd = -1;
  int fd = -1;
  std::atomic<bool> dead{false};
  std::string why; /* set once, before dead */
  uint32_t next_id = 0;
  int sessions = 0;
};

std::mutex g_readers_mutex;
std::map<std::string, std::shared_ptr<Reader>> g_readers;

/* Ends r's process and collects it, waiting at most grace_ms for it to end
** by itself first. */
void EndProcess(Reader* r, int grace_ms) {
  if (r->pidfd < 0) return;
  struct pollfd p = {r->pidfd, POLLIN, 0};
  if (grace_ms <= 0 || poll(&p, 1, grace_ms) <= 0)
    syscall(SYS_pidfd_send_signal, r->pidfd, SIGKILL, nullptr, 0);
  siginfo_t info;
  /* another reaper of the process's children may have collected it first */
  while (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(r->pidfd), &info, WEXITED) != 0 &&
         errno == EINTR) {
  }
  close(r->pidfd);
  r->pidfd = -1;
}

/* Retires r (its lock held): its sessions are lost with why, its process is
** ended, and the next logon to its file starts another. */
void Retire(Reader* r, const std::string& why, int grace_ms = 0) {
  if (r->dead.load()) return;
  r->why = why;
  r->dead.store(true);
  if (r->fd >= 0) close(r->fd);
  r->fd = -1;
  EndProcess(r, grace_ms);
  std::lock_guard<std::mutex> lock(g_readers_mutex);
  auto it = g_readers.find(r->key);
  if (it != g_readers.end() && it->second.get() == r) g_readers.erase(it);
}

/* What the reader is called in reasons. */
std::string Named(const Reader* r) {
  return "the reader of " + r->path + " (process " + std::to_string(r->pid) + ")";
}

int Lost(const Reader* r, ZulError* err) {
  err->code = ZUL_ERR_LOST;
  err->text = r->why;
  return err->code;
}

/* Why r was given up after zul_WriteFrame or zul_ReadFrame failed with rc,
** waiting at most timeout ms (cut short by the thread's deadline when
** by_deadline). */
std::string Failed(const Reader* r, int rc, int timeout, bool by_deadline = false) {
  if (rc == ETIMEDOUT && by_deadline)
    return t_deadline.what + " did not finish within " + std::to_string(t_deadline.seconds) +
           " s; " + Named(r) + " was stopped";
  if (rc == kZulStopping) return Named(r) + " was ended: the process is stopping";
  if (rc == kZulPeerStopped)
    return Named(r) + " was stopped (by a signal or a tracer) and was ended";
  if (rc == ECONNRESET || rc == EPIPE) return Named(r) + " ended";
  if (rc == ETIMEDOUT)
    return Named(r) + " did not answer within " + std::to_string(timeout / 1000) +
           " s and was stopped";
  if (rc == EMSGSIZE)
    return Named(r) + " sent a reply larger than " + std::to_string(kZulReaderMaxFrame >> 20) +
           " MB and was stopped";
  return Named(r) + ": " + std::strerror(rc);
}

/* Sends a request that has no reply (r's lock held); a failure retires r. */
void Post(Reader* r, ZulFrameOut& out) {
  if (r->dead.load()) return;
  bool by_deadline = false;
  const int timeout = RequestLimit(&by_deadline);
  int rc = zul_WriteFrame(r->fd, out.Done(), timeout, r->pid);
  if (rc) Retire(r, Failed(r, rc, timeout, by_deadline));
}

/*
** One request and its reply (r's lock held). Returns 0 with the reply in *in
** when it is of kind want, the reader's code with its text for an ERROR
** reply, or 3113 with the reason after retiring r: it ended, was stopped,
** did not answer in time, or sent something else. An ERROR that ends the reader
** (zul_ReaderEnds) retires it too.
*/
int Exchange(Reader* r, ZulFrameOut& out, uint8_t want, ZulFrameIn* in, ZulError* err) {
  if (r->dead.load()) return Lost(r, err);
  bool by_deadline = false;
  const int timeout = RequestLimit(&by_deadline);
  /* A reader found stopped is given up at once: it would hold every caller
  ** of this process behind its lock until the time-out. */
  int rc = zul_WriteFrame(r->fd, out.Done(), timeout, r->pid);
  if (rc == 0) rc = zul_ReadFrame(r->fd, in, timeout, r->pid);
  if (rc) {
    Retire(r, Failed(r, rc, timeout, by_deadline));
    return Lost(r, err);
  }
  switch (zul_ReadReply(in, want, err)) {
    case ZRC_OK: return 0;
    case ZRC_FAILED:
      if (zul_ReaderEnds(err->code)) Retire(r, Named(r) + " ended: " + err->text);
      return err->code;
    default: break;
  }
  Retire(r, Named(r) + " sent a reply that is not one of the protocol and was stopped");
  return Lost(r, err);
}

/* A reply found malformed after its fields were read. */
int Garbled(Reader* r, ZulError* err) {
  Retire(r, Named(r) + " sent a reply that is not one of the protocol and was stopped");
  return Lost(r, err);
}

/* A reply of more than the request asked for (what in words): the reader is
** retired, and 3113 says what it sent. */
int Refused(Reader* r, const std::string& what, ZulError* err) {
  Retire(r, Named(r) + " sent " + what + " and was stopped");
  return Lost(r, err);
}

/* --------------------------------------------------- starting a reader */

/* ------------------------------------------ a reader's standard error */

/* Where a reader's standard error goes (zuldb_ReaderErrors); null: this
** process's own standard error, escaped. */
std::atomic<ZulReaderErrorSink> g_error_sink{nullptr};

/* The most of one reader's standard error passed on in its life. */
const size_t kErrorMost = 4096;

/* A text as one line: control bytes, DEL and '\\' as \xNN. */
std::string EscapeLine(const std::string& text) {
  std::string out;
  char esc[8];
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f || c == '\\') {
      std::snprintf(esc, sizeof esc, "\\x%02x", static_cast<unsigned>(c));
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void PassOn(const std::string& text) {
  if (ZulReaderErrorSink sink = g_error_sink.load()) {
    sink(text.data(), text.size());
    return;
  }
  const std::string line = EscapeLine(text) + "\n";
  ssize_t ignored = write(2, line.data(), line.size());
  (void)ignored;
}

/* The read end of one reader's standard error, as its lines are passed on. */
struct ErrorStream {
  int fd = -1;
  std::string who;  /* "the reader of PATH (process N)" */
  std::string line; /* the part of a line read so far */
  size_t passed = 0;
  bool capped = false; /* kErrorMost passed on: no more is read */

  /* Passes on the line read so far, if any. */
  void Flush() {
    if (!line.empty()) PassOn(who + " wrote: " + line);
    line.clear();
  }
  /* Takes n bytes read: each whole line is passed on, up to kErrorMost in all. */
  void Take(const char* p, size_t n) {
    for (size_t i = 0; i < n && !capped; i++) {
      if (passed == kErrorMost) {
        Flush();
        PassOn(who + ": the rest of its standard error is left out (more than " +
               std::to_string(kErrorMost) + " bytes)");
        capped = true;
        break;
      }
      passed++;
      if (p[i] == '\n') Flush();
      else line += p[i];
    }
  }
};

/* Starts come from one thread that lives as long as the process: a reader
** ends with the thread that started it (its parent-death signal). The same
** thread reads the readers' standard errors as they come, so that no
** serving thread ever waits on one: a reader whose text passed the bound is
** no longer read (one that writes on then waits on its own pipe, as a stalled
** reader does, until its request's limit ends it), and the pipe is closed once
** the reader and every copy of its end are gone. */
class Starter {
 public:
  /* Runs fn on the starting thread and returns once it has run. */
  void Run(const std::function<void()>& fn) {
    std::unique_lock<std::mutex> lock(m_);
    StartLocked();
    auto job = std::make_shared<Job>();
    job->fn = fn;
    jobs_.push_back(job);
    Wake();
    cv_.wait(lock, [&] { return job->done; });
  }

  /* From now on the thread reads fd (non-blocking, this process's end of a
  ** reader's standard error, named who) and closes it at its end. */
  void Watch(int fd, const std::string& who) {
    std::lock_guard<std::mutex> lock(m_);
    StartLocked();
    auto e = std::make_shared<ErrorStream>();
    e->fd = fd;
    e->who = who;
    streams_.push_back(e);
    Wake();
  }

 private:
  struct Job {
    std::function<void()> fn;
    bool done = false; /* under m_ */
  };
  void StartLocked() {
    if (started_) return;
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::thread([this] { Loop(); }).detach();
    started_ = true;
  }
  void Wake() {
    const uint64_t one = 1;
    if (wake_ >= 0) {
      ssize_t ignored = write(wake_, &one, sizeof one);
      (void)ignored;
    }
  }
  /* Reads what stream e holds now; false at its end. */
  static bool Drain(ErrorStream* e) {
    char buf[4096];
    for (;;) {
      ssize_t n = read(e->fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno == EAGAIN;
      if (n == 0) return false;
      e->Take(buf, static_cast<size_t>(n));
      if (e->capped) return true;
    }
  }
  void Loop() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      while (!jobs_.empty()) {
        std::shared_ptr<Job> job = jobs_.front();
        jobs_.pop_front();
        lock.unlock();
        job->fn();
        lock.lock();
        job->done = true;
        cv_.notify_all();
      }
      std::vector<std::shared_ptr<ErrorStream>> streams = streams_;
      lock.unlock();
      std::vector<struct pollfd> fds;
      fds.push_back({wake_, POLLIN, 0});
      /* a capped stream is watched only for its end (its writer gone) */
      for (const auto& e : streams)
        fds.push_back({e->fd, static_cast<short>(e->capped ? 0 : POLLIN), 0});
      if (wake_ < 0) {
        /* no wake-up descriptor: jobs are looked for at least each 100 ms */
        poll(fds.data() + 1, fds.size() - 1, 100);
      } else if (poll(fds.data(), fds.size(), -1) > 0 && (fds[0].revents & POLLIN)) {
        uint64_t count;
        ssize_t ignored = read(wake_, &count, sizeof count);
        (void)ignored;
      }
      std::vector<std::shared_ptr<ErrorStream>> ended;
      for (size_t i = 0; i < streams.size(); i++) {
        ErrorStream* e = streams[i].get();
        const short got = fds[i + 1].revents;
        if (!got) continue;
        bool open = !(got & (POLLERR | POLLNVAL));
        if (open && !e->capped) open = Drain(e);
        else if (got & POLLHUP) open = false;
        if (!open) ended.push_back(streams[i]);
      }
      lock.lock();
      for (const auto& e : ended) {
        e->Flush();
        close(e->fd);
        streams_.erase(std::find(streams_.begin(), streams_.end(), e));
      }
    }
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Job>> jobs_;
  std::vector<std::shared_ptr<ErrorStream>> streams_;
  int wake_ = -1;
  bool started_ = false;
};

Starter& TheStarter() {
  static Starter* s = new Starter; /* never destroyed: its thread outlives exit's destructors */
  return *s;
}

/* The group a reader's real group is while it starts, unless it is the
** reader's own. */
const gid_t kNoGroup = 65534;

/* The steps of the child before the program runs, as it reports a failure. */
enum ChildStep : int { kGroups = 1, kGroup, kUser, kStillRoot, kParentGone, kExec };

const char* StepText(int step) {
  switch (step) {
    case kGroups: return "cannot set its groups";
    case kGroup: return "cannot take the group";
    case kUser: return "cannot take the account";
    case kStillRoot: return "would run as root";
    case kParentGone: return "lost its parent";
    default: return "cannot run the reader program";
  }
}

/* Child of fork: only async-signal-safe calls. */
[[noreturn]] void Child(int sock, int report, int devnull, int errors, uid_t uid, gid_t gid,
                        pid_t parent, const char* program, char* const* argv, char* const* envp) {
  int step = 0;
  int s = fcntl(sock, F_DUPFD, 10);
  int w = fcntl(report, F_DUPFD, 10);
  if (s < 0 || w < 0 || dup2(devnull, 0) < 0 || dup2(devnull, 1) < 0 || dup2(errors, 2) < 0 ||
      dup2(s, 3) < 0 || dup2(w, 4) < 0 || fcntl(4, F_SETFD, FD_CLOEXEC) < 0) {
    _exit(126);
  }
  if (syscall(SYS_close_range, 5u, ~0u, 0u) != 0)
    for (int fd = 5; fd < 65536; fd++) close(fd);
  if (getuid() == 0 || geteuid() == 0) {
    /* A real group other than the effective one makes the kernel start the
    ** program not dumpable: the account cannot trace it or read its memory
    ** from its first instruction. The reader takes its group as real too. */
    const gid_t other = gid == kNoGroup ? kNoGroup - 1 : kNoGroup;
    gid_t groups[1] = {gid};
    if (syscall(SYS_setgroups, 1, groups) != 0) step = kGroups;
    else if (syscall(SYS_setresgid, other, gid, gid) != 0) step = kGroup;
    else if (syscall(SYS_setresuid, uid, uid, uid) != 0) step = kUser;
  }
  if (!step && (getuid() == 0 || geteuid() == 0)) step = kStillRoot;
  /* set after the account changed, which clears it */
  if (!step && (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)) step = kParentGone;
  if (!step) {
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    execve(program, argv, envp);
    step = kExec;
  }
  int report_words[2] = {step, errno};
  ssize_t ignored = write(4, report_words, sizeof report_words);
  (void)ignored;
  _exit(127);
}

/* Starts a reader of path as uid/gid into r; 0, 3113 with the reason when the
** new process was stopped or did not start within the time-out, or 1114 with
** the reason when it could not be started. */
int Start(Reader* r, const std::string& program, uid_t uid, gid_t gid, ZulError* err) {
  int sv[2] = {-1, -1}, rep[2] = {-1, -1}, errp[2] = {-1, -1};
  int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devnull < 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0 ||
      pipe2(rep, O_CLOEXEC) != 0 || pipe2(errp, O_CLOEXEC) != 0 ||
      fcntl(errp[0], F_SETFL, O_NONBLOCK) != 0) {
    int e = errno;
    for (int fd : {devnull, sv[0], sv[1], rep[0], rep[1], errp[0], errp[1]})
      if (fd >= 0) close(fd);
    err->code = ZUL_ERR_IO;
    err->text = "cannot start a reader of " + r->path + ": " + std::strerror(e);
    return err->code;
  }
  /* the sanitizers' settings pass on, nothing else of the environment */
  std::vector<std::string> env_words;
  for (char** e = environ; e && *e; e++)
    if (std::strncmp(*e, "ASAN_OPTIONS=", 13) == 0 || std::strncmp(*e, "UBSAN_OPTIONS=", 14) == 0 ||
        std::strncmp(*e, "LSAN_OPTIONS=", 13) == 0 || std::strncmp(*e, "TSAN_OPTIONS=", 13) == 0)
      env_words.push_back(*e);
  env_words.push_back("PATH=/usr/bin:/bin");
  /* the start clears the parent-death signal: the reader sets it again */
  env_words.push_back("ZULMAR_READER_PARENT=" + std::to_string(getpid()));
  std::vector<char*> envp;
  for (std::string& e : env_words) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = program;
  char* argv[] = {arg0.data(), nullptr};
  int report[2] = {0, 0};
  ssize_t got = -1;
  pid_t pid = -1;
  int fork_errno = 0;
  const pid_t parent = getpid();
  TheStarter().Run([&] {
    pid = fork();
    if (pid == 0)
      Child(sv[1], rep[1], devnull, errp[1], uid, gid, parent, program.c_str(), argv, envp.data());
    fork_errno = errno;
  });
  close(sv[1]);
  close(rep[1]);
  close(devnull);
  close(errp[1]);
  /* what the reader writes to its standard error goes to zuldb_ReaderErrors's sink */
  if (pid > 0)
    TheStarter().Watch(errp[0],
                       "the reader of " + r->path + " (process " + std::to_string(pid) + ")");
  else close(errp[0]);
  /* The account may stop its new process before the program runs: the wait
  ** has the requests' limit and gives a stopped one up at once. */
  bool by_deadline = false;
  const int timeout = RequestLimit(&by_deadline);
  int waited = 0;
  if (pid > 0) {
    r->pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    waited = zul_WaitStarted(rep[0], pid, timeout, report, sizeof report, &got);
  }
  close(rep[0]);
  r->pid = pid;
  r->fd = sv[0];
  if (pid > 0 && waited == 0 && got == 0 && r->pidfd >= 0) return 0;
  std::string why =
      pid < 0 ? std::string("cannot start a process: ") + std::strerror(fork_errno)
      : waited == kZulPeerStopped
          ? "was stopped (by a signal or a tracer) before it ran and was ended"
      : waited == ETIMEDOUT && by_deadline
          ? "did not start before " + t_deadline.what + " ran out of its " +
                std::to_string(t_deadline.seconds) + " s and was stopped"
      : waited == ETIMEDOUT
          ? "did not start within " + std::to_string(timeout / 1000) + " s and was stopped"
      : waited == kZulStopping ? std::string("was ended: the process is stopping")
      : got == static_cast<ssize_t>(sizeof report)
          ? std::string(StepText(report[0])) + " (" + std::strerror(report[1]) + ")"
          : std::string("the reader did not start");
  /* a process that runs but will not start loses the logon as a reader that stalls would */
  err->code = waited == kZulPeerStopped || waited == ETIMEDOUT || waited == kZulStopping
                  ? ZUL_ERR_LOST
                  : ZUL_ERR_IO;
  err->text = "the reader of " + r->path + " (" + program + ", as account " + std::to_string(uid) +
              ") " + why;
  if (pid > 0) {
    r->dead.store(true);
    close(r->fd);
    r->fd = -1;
    EndProcess(r, 0);
  } else {
    close(r->fd);
    r->fd = -1;
  }
  return err->code;
}

/* The running reader of path for uid, or a new one (*fresh). 0, or Start's failure. */
int ReaderFor(const std::string& path, uid_t uid, gid_t gid, std::shared_ptr<Reader>* out,
              bool* fresh, ZulError* err) {
  std::string program;
  {
    std::lock_guard<std::mutex> lock(g_settings_mutex);
    program = g_program;
  }
  const std::string key = std::to_string(uid) + ":" + path;
  std::lock_guard<std::mutex> lock(g_readers_mutex);
  auto it = g_readers.find(key);
  if (it != g_readers.end() && !it->second->dead.load()) {
    *out = it->second;
    *fresh = false;
    return 0;
  }
  auto r = std::make_shared<Reader>();
  r->key = key;
  r->path = path;
  if (Start(r.get(), program, uid, gid, err) != 0) return err->code;
  g_readers[key] = r;
  *out = r;
  *fresh = true;
  return 0;
}

/* ------------------------------------------------------------ the backend */

struct RemoteConn {
  std::shared_ptr<Reader> r;
  uint32_t id = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  uid_t owner = 0; /* the reader's account: the one the side file may belong to */
  bool in_txn = false;
  long long changes = 0;
};

struct RemoteStmt {
  RemoteConn* c = nullptr;
  uint32_t id = 0;
  std::vector<ZulColumnInfo> cols;
  std::vector<std::string> params;
  std::vector<ZulValue> binds;
  std::vector<std::string> bound; /* the bytes of text and byte values */
  bool fresh = true;              /* the next step runs the statement */
  bool done = false;              /* the reader has sent its last row */
  ZulError end;                   /* the failure that ended it */
  ZulFrameIn batch;               /* the rows last sent; values point into it */
  std::vector<ZulValue> values;
  size_t rows = 0;
  size_t row = 0; /* the current row + 1 */
};

int Resolve(const std::string& service, ZulTarget* target, ZulError* err) {
  return zul_sqlite_backend.resolve(service, target, err);
}

/* The account whose side file of the database at path is read: the one
** its reader runs as (root's and this process's own are read too). */
uid_t SideFileOwner(const std::string& path) {
  uid_t uid;
  gid_t gid;
  ReaderAccount(WritersOf(path), &uid, &gid);
  return uid;
}

int ReadState(const ZulTarget& target, ZulInstanceInfo* info, ZulError* err) {
  return zul_ReadStateFile(target.location, info, err, SideFileOwner(target.location));
}

/* The state before a statement: as ReadState, for the account found at the
** logon, without looking the database's path up again. */
int SessionState(void* conn, const ZulTarget& target, ZulInstanceInfo* info, ZulError* err) {
  return zul_ReadStateFile(target.location, info, err, static_cast<RemoteConn*>(conn)->owner);
}

int WriteState(const ZulTarget& target, const ZulInstanceInfo& info, ZulError* err) {
  return zul_sqlite_backend.write_state(target, info, err);
}

/* Logs on through the file's reader: the reader opens the session and
** sends the user's stored password form, which is checked here; the
** password never reaches the reader. A wrong one logs the session off there
** and fails with 1017. */
int Connect(const ZulTarget& target, const std::string& user, const std::string& password,
            int* privileged, void** out_conn, ZulError* err) {
  WaitRegion wait;
  uid_t uid;
  gid_t gid;
  ReaderAccount(WritersOf(target.location), &uid, &gid);
  /* A reader that ended since its last request fails the first; a new one is tried. */
  for (int attempt = 0; attempt < 2; attempt++) {
    std::shared_ptr<Reader> r;
    bool fresh = false;
    if (ReaderFor(target.location, uid, gid, &r, &fresh, err) != 0) return err->code;
    std::lock_guard<std::mutex> lock(r->m);
    const uint32_t id = ++r->next_id;
    ZulFrameOut req(ZRD_LOGON);
    req.U32(id);
    req.Text(target.service);
    req.Text(target.location);
    req.Text(user);
    req.U8(target.read_only ? 1 : 0);
    ZulFrameIn in;
    if (Exchange(r.get(), req, ZRD_OK, &in, err) != 0) {
      if (r->dead.load() && !fresh) continue;
      if (r->sessions == 0 && !r->dead.load()) Retire(r.get(), "no session left", 200);
      return err->code;
    }
    ZulLogonReply ok;
    if (zul_ReadLogon(&in, &ok) != ZRC_OK) return Garbled(r.get(), err);
    *privileged = ok.privileged;
    auto c = std::make_unique<RemoteConn>();
    c->dev = static_cast<dev_t>(ok.dev);
    c->ino = static_cast<ino_t>(ok.ino);
    c->owner = uid;
    const std::string& verifier = ok.verifier;
    c->r = r;
    c->id = id;
    r->sessions++;
    if (verifier.empty() || !zul_CheckPassword(password, verifier)) {
      ZulFrameOut off(ZRD_LOGOFF);
      off.U32(id);
      Post(r.get(), off);
      if (--r->sessions == 0) Retire(r.get(), "no session left", 200);
      err->code = ZUL_ERR_LOGON_DENIED;
      err->text.clear();
      return err->code;
    }
    *out_conn = c.release();
    return 0;
  }
  return err->code;
}

void Disconnect(void* conn) {
  RemoteConn* c = static_cast<RemoteConn*>(conn);
  if (!c) return;
  WaitRegion wait;
  {
    std::lock_guard<std::mutex> lock(c->r->m);
    ZulFrameOut out(ZRD_LOGOFF);
    out.U32(c->id);
    Post(c->r.get(), out);
    /* the last session's reader ends: it sees the end of its socket */
    if (--c->r->sessions == 0) Retire(c->r.get(), "no session left", 200);
  }
  delete c;
}

int Version(void*, std::string* text, ZulError*) {
  *text = zul_SqliteBanner();
  return 0;
}

/*
** Whether r was retired, or is to be now: its process ended (it was killed)
** or is stopped since its last request. Such a reader is retired with the
** reason, so that the session's owner logs on anew to a new one rather than
** failing its next statement. A reader busy with another thread's request
** is left to that request.
*/
bool Gone(Reader* r) {
  std::unique_lock<std::mutex> lock(r->m, std::try_to_lock);
  if (!lock.owns_lock() || r->dead.load()) return r->dead.load();
  struct pollfd p = {r->pidfd, POLLIN, 0};
  if (r->pidfd >= 0 && poll(&p, 1, 0) > 0) Retire(r, Failed(r, ECONNRESET, 0));
  else if (zul_PeerStopped(r->pid)) Retire(r, Failed(r, kZulPeerStopped, 0));
  return r->dead.load();
}

/* Gone when the reader was retired, ended or stopped, or the file was
** removed or replaced. */
int Alive(void* conn, const ZulTarget& target, std::string* why) {
  RemoteConn* c = static_cast<RemoteConn*>(conn);
  if (Gone(c->r.get())) {
    *why = c->r->why;
    return 0;
  }
  struct stat sb;
  if (stat(target.location.c_str(), &sb) != 0) return 0;
  return sb.st_dev == c->dev && sb.st_ino == c->ino;
}

/* begin, commit, rollback: a request on the session. */
int SessionRequest(void* conn, uint8_t kind, ZulError* err) {
  RemoteConn* c = static_cast<RemoteConn*>(conn);
  WaitRegion wait;
  std::lock_guard<std::mutex> lock(c->r->m);
  ZulFrameOut out(kind);
  out.U32(c->id);
  ZulFrameIn in;
  if (Exchange(c->r.get(), out, ZRD_OK, &in, err) != 0) return err->code;
  c->in_txn = in.U8() != 0;
  if (!in.Whole()) return Garbled(c->r.get(), err);
  return 0;
}

int Begin(void* conn, ZulError* err) { return SessionRequest(conn, ZRD_BEGIN, err); }
int Commit(void* conn, ZulError* err) {
  /* nothing open: no round trip */
  if (!static_cast<RemoteConn*>(conn)->in_txn) return 0;
  return SessionRequest(conn, ZRD_COMMIT, err);
}
int Rollback(void* conn, ZulError* err) {
  if (!static_cast<RemoteConn*>(conn)->in_txn) return 0;
  return SessionRequest(conn, ZRD_ROLLBACK, err);
}
int InTransaction(void* conn) { return static_cast<RemoteConn*>(conn)->in_txn; }

int Prepare(void* conn, const std::string& sql, const std::vector<ZulParamType>&,
            const std::vector<std::string>&, void** out_stmt, ZulError* err) {
  RemoteConn* c = static_cast<RemoteConn*>(conn);
  WaitRegion wait;
  std::lock_guard<std::mutex> lock(c->r->m);
  auto s = std::make_unique<RemoteStmt>();
  s->c = c;
  s->id = ++c->r->next_id;
  ZulFrameOut out(ZRD_PREPARE);
  out.U32(c->id);
  out.U32(s->id);
  out.Text(sql);
  ZulFrameIn in;
  if (Exchange(c->r.get(), out, ZRD_PREPARED, &in, err) != 0) return err->code;
  std::string what;
  switch (zul_ReadPrepared(&in, &s->cols, &s->params, &what)) {
    case ZRC_OK: break;
    case ZRC_REFUSED: return Refused(c->r.get(), what, err);
    default: return Garbled(c->r.get(), err);
  }
  s->binds.resize(s->params.size());
  s->bound.resize(s->params.size());
  *out_stmt = s.release();
  return 0;
}

void Finalize(void* stmt) {
  RemoteStmt* s = static_cast<RemoteStmt*>(stmt);
  if (!s) return;
  WaitRegion wait;
  {
    std::lock_guard<std::mutex> lock(s->c->r->m);
    ZulFrameOut out(ZRD_FINALIZE);
    out.U32(s->id);
    Post(s->c->r.get(), out);
  }
  delete s;
}

int ColumnCount(void* stmt) {
  return static_cast<int>(static_cast<RemoteStmt*>(stmt)->cols.size());
}

int Describe(void* stmt, ZulColumnInfo* info, int n, ZulError*) {
  RemoteStmt* s = static_cast<RemoteStmt*>(stmt);
  for (int i = 0; i < n && static_cast<size_t>(i) < s->cols.size(); i++) {
    info[i] = s->cols[static_cast<size_t>(i)];
    info[i].nullok = 1; /* as every backend describes, until Nullability */
  }
  return 0;
}

/* The null flags came with the description (the reader reads them as it
** prepares): no trip to the reader. */
int Nullability(void* stmt, ZulColumnInfo* info, int n, ZulError*) {
  RemoteStmt* s = static_cast<RemoteStmt*>(stmt);
  for (int i = 0; i < n && static_cast<size_t>(i) < s->cols.size(); i++)
    info[i].nullok = s->cols[static_cast<size_t>(i)].nullok;
  return 0;
}

int ParamCount(void* stmt) {
  return static_cast<int>(static_cast<RemoteStmt*>(stmt)->params.size());
}

/* As the SQLite backend names parameters: ":x" for "x", in any case. */
int ParamIndex(void* stmt, const char* name) {
  RemoteStmt* s = static_cast<RemoteStmt*>(stmt);
  std::string want = name;
  if (!want.empty() && want[0] != ':' && want[0] != '@' && want[0] != '$') want = ":" + want;
  for (size_t i = 0; i < s->params.size(); i++)
    if (!s->params[i].empty() && strcasecmp(s->params[i].c_str(), want.c_str()) == 0)
      return static_cast<int>(i) + 1;
  return 0;
}

int Bind(void* stmt, int index, const ZulValue& v, ZulError* err) {
  RemoteStmt* s = static_cast<RemoteStmt*>(stmt);
  if (index < 1 || static_cast<size_t>(index) > s->binds.size()) {
    err->code = ZUL_ERR_BIND_NAME;
    err->text = "column index out of range";
    return err->code;
  }
  const size_t i = static_cast<size_t>(index) - 1;
  s->binds[i] = v;
  if (v.kind == ZulValue::Text || v.kind == ZulValue::Blob) {
    s->bound[i].assign(v.p ? v.p : "", v.n);
    s->binds[i].p = s->bound[i].data();
  }
  return 0;
}

/* Reads a ROWS reply into s's batch. 0, or 3113 for a garbled one. */
int TakeBatch(RemoteStmt* s, ZulError* err) {
  ZulRowsReply got;
  std::string what;
  s->values.clear();
  switch (zul_ReadRows(&s->batch, s->cols.size(), &got, &what)) {
    case ZRC_OK: break;
    case ZRC_REFUSED: return Refused(s->c->r.get(), what, err);
    default: return Garbled(s->c->r.get(), err);
  }
  s->values = std::move(got.values);
  s->done = got.done;
  s->end = got.end;
  s->c->changes = got.changes;
  s->c->in_txn = got.in_txn;
  if (zul_ReaderEnds(s->end.code))
    Retire(s->c->r.get(), Named(s->c->r.get()) + " ended: " + s->end.text);
  s->rows = got.rows;
  s->row = 0;
  return 0;
}

/* 1 a row is ready, 0 done, -1 failure: rows come from the batch, and a
** batch is asked for when it is used up (the statement run on the first). */
int Step(void* stmt, ZulError* err) {
  RemoteStmt* s = static_cast<RemoteStmt*>(stmt);
  if (!s->fresh && s->row < s->rows) {
    s->row++;
    return 1;
  }
  if (!s->fresh && s->done) {
    if (!s->end.code) return 0;
    *err = s->end;
    s->end = ZulError();
    return -1;
  }
  WaitRegion wait;
  Reader* r = s->c->r.get();
  std::lock_guard<std::mutex> lock(r->m);
  ZulFrameOut out(s->fresh ? ZRD_EXECUTE : ZRD_FETCH);
  out.U32(s->id);
  if (s->fresh) {
    out.U32(static_cast<uint32_t>(s->binds.size()));
    for (const ZulValue& v : s->binds) out.Value(v);
  }
  s->fresh = false;
  s->done = true;
  s->rows = s->row = 0;
  if (Exchange(r, out, ZRD_ROWS, &s->batch, err) != 0) return -1;
  if (TakeBatch(s, err) != 0) return -1;
  if (s->rows > 0) {
    s->row = 1;
    return 1;
  }
  if (!s->end.code) return 0;
  *err = s->end;
  s->end = ZulError();
  return -1;
}

void Reset(void* stmt) {
  RemoteStmt* s = static_cast<RemoteStmt*>(stmt);
  if (s->fresh) return;
  s->fresh = true;
  s->rows = s->row = 0;
  s->values.clear();
  WaitRegion wait;
  std::lock_guard<std::mutex> lock(s->c->r->m);
  ZulFrameOut out(ZRD_RESET);
  out.U32(s->id);
  Post(s->c->r.get(), out);
}

void Column(void* stmt, int i, ZulValue* v) {
  RemoteStmt* s = static_cast<RemoteStmt*>(stmt);
  const size_t at = (s->row - 1) * s->cols.size() + static_cast<size_t>(i);
  *v = s->row > 0 && at < s->values.size() ? s->values[at] : ZulValue();
}

long long Changes(void* conn) { return static_cast<RemoteConn*>(conn)->changes; }

/* A statement runs in the reader between two messages: nothing to interrupt here. */
void Interrupt(void*) {}

void SetDateFormat(void* conn, const std::string& format) {
  RemoteConn* c = static_cast<RemoteConn*>(conn);
  WaitRegion wait;
  std::lock_guard<std::mutex> lock(c->r->m);
  ZulFrameOut out(ZRD_DATE_FORMAT);
  out.U32(c->id);
  out.Text(format);
  Post(c->r.get(), out);
}

}  // namespace

extern const ZulBackendOps zul_reader_backend = {
    .name = "sqlite",
    .resolve = Resolve,
    .read_state = ReadState,
    .write_state = WriteState,
    .connect = Connect,
    .disconnect = Disconnect,
    .version = Version,
    .alive = Alive,
    .begin = Begin,
    .commit = Commit,
    .rollback = Rollback,
    .in_transaction = InTransaction,
    .prepare = Prepare,
    .finalize = Finalize,
    .column_count = ColumnCount,
    .describe = Describe,
    .nullability = Nullability,
    .param_count = ParamCount,
    .param_index = ParamIndex,
    .bind = Bind,
    .step = Step,
    .reset = Reset,
    .column = Column,
    .changes = Changes,
    .interrupt = Interrupt,
    .ping = nullptr,
    .set_date_format = SetDateFormat,
    .session_state = SessionState,
    .instance_control = 1,
};

bool zul_ReaderWanted(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(g_settings_mutex);
    if (g_program.empty()) return false;
  }
  return WritersOf(path).others;
}

void zuldb_UseReader(const char* program) {
  std::lock_guard<std::mutex> lock(g_settings_mutex);
  g_program = program ? program : "";
}

void zuldb_ReaderErrors(ZulReaderErrorSink sink) { g_error_sink.store(sink); }

void zuldb_ReaderTimeout(int ms) { g_timeout_ms.store(ms > 0 ? ms : 30000); }

void zuldb_ReaderDeadline(int seconds, const char* what) {
  t_deadline.set = seconds > 0;
  t_deadline.seconds = seconds > 0 ? seconds : 0;
  t_deadline.until = std::chrono::steady_clock::now() + std::chrono::seconds(t_deadline.seconds);
  t_deadline.what = what ? what : "the work";
}

void zuldb_ReaderStopDescriptor(int fd) { zul_SetStopDescriptor(fd); }

void zuldb_ReaderWaitHooks(void (*leave)(void), void (*enter)(void)) {
  /* enter first: a region sees both or neither (it checks both). */
  g_wait_enter.store(enter);
  g_wait_leave.store(leave);
}

long zuldb_ReaderPid(const char* path) {
  std::lock_guard<std::mutex> lock(g_readers_mutex);
  for (const auto& [key, r] : g_readers)
    if (r->path == path && !r->dead.load()) return static_cast<long>(r->pid);
  return 0;
}

std::vector<ZulPathSeen> zul_PathSnapshot(const std::string& path) {
  std::vector<ZulPathSeen> seen;
  {
    std::lock_guard<std::mutex> lock(g_settings_mutex);
    if (g_program.empty()) return seen;
  }
  std::string given = Absolute(path);
  char real[PATH_MAX];
  std::string resolved = realpath(given.c_str(), real) ? std::string(real) : given;
  for (const char* side : {"", "-wal", "-shm"}) seen.push_back({resolved + side});
  for (std::string dir = resolved.substr(0, resolved.rfind('/'));;
       dir = dir.substr(0, dir.rfind('/'))) {
    seen.push_back({dir.empty() ? "/" : dir});
    if (dir.empty()) break;
  }
  for (ZulPathSeen& p : seen) {
    struct stat sb;
    p.exists = lstat(p.path.c_str(), &sb) == 0;
    p.uid = p.exists ? sb.st_uid : 0;
    p.mode = p.exists ? sb.st_mode : 0;
  }
  return seen;
}

bool zul_HandedOver(const std::string& path, std::vector<ZulPathSeen>* seen) {
  bool changed = false;
  for (const ZulPathSeen& p : *seen) {
    struct stat sb;
    const bool exists = lstat(p.path.c_str(), &sb) == 0;
    if (exists != p.exists || (exists && (sb.st_uid != p.uid || sb.st_mode != p.mode))) {
      changed = true;
      break;
    }
  }
  if (!changed) return false;
  if (WritersOf(path).others) return true;
  *seen = zul_PathSnapshot(path);
  return false;
}
