/*
** The work-communication pipe over a socket pair, its notices, the key
** hand-over, and the starting, supervising and killing of child processes.
*/
#include "agent_pipe.h"
#include "caller_auth.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "agent_trace.h"
#include "child_process.h"
#include "event_registry.h"
#include "job_access.h"
#include "stop_event.h"
#include "subagent_params.h"
#include "zul_assert.h"

namespace {

/* Attempts and pause of a send that the pipe takes only in part. */
constexpr int kSendAttempts = 10;
// The pause comes before attempts two to ten, so a send on a full non-blocking pipe can hold its
// caller for about nine seconds before it gives up.
constexpr int kSendPauseMs = 1000;

int64_t (*g_clock)(void) = nullptr;

/* Never destroyed: a process may end while its watcher still waits. */
std::thread *g_watcher = nullptr;

/* The key a parent passed, read once. */
std::mutex g_key_lock;
// Leaves 0 once, on the first sqtaikey_InheritedKey call. g_key_lock guards this state and also
// the three variables below it.
int g_key_state = 0;  /* 0 not looked at, 1 have it, 2 none passed, -1 unreadable */
unsigned char g_key[8];
unsigned char g_secret[QTAU_KEYSIZE]; /* the agent secret, when it came with the key */
bool g_have_secret = false;

// Writes the low byte first whatever the host's byte order; 110 becomes the bytes 6E 00 00 00.
void put_word(unsigned char *p, uint32_t w) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<unsigned char>(w >> (8 * i));
}

// Each byte is widened to unsigned before its shift, since shifting a byte of 80 hex or more by 24
// would otherwise run into the sign bit of an int.
uint32_t get_word(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

/* A descriptor number from an environment variable: an open descriptor >= 3, or -1. */
int fd_from_env(const char *name) {
  const char *v = std::getenv(name);
  if (!v || !*v) return -1;
  char *end = nullptr;
  long fd = std::strtol(v, &end, 10);
  // The whole value must be a number, so "12x" is refused. The range is tested while the value is
  // still a long, before it is narrowed to int, and keeps the three standard streams out.
  if (*end != '\0' || fd < 3 || fd > 65535) return -1;
  // Fails for a number that no longer belongs to an open descriptor, which rejects a stale
  // variable.
  if (fcntl(static_cast<int>(fd), F_GETFD) < 0) return -1;
  return static_cast<int>(fd);
}

// calloc zeroes the record, but 0 is a valid descriptor number, so the three descriptors are set
// to -1. Without that, closing a half-filled record would close standard input.
PipeRecord *new_record() {
  auto *p = static_cast<PipeRecord *>(std::calloc(1, sizeof(PipeRecord)));
  if (p) p->pipe_fd = p->pipe_fd_created = p->peer_fd = -1;
  return p;
}

// The -1 left behind makes a second call harmless; the number may by then belong to something else
// the process has opened.
void close_fd(int *fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

/* The connected pair: fds[0] for this process, fds[1] for the child. */
int make_pair(int fds[2]) {
  // Both ends are close-on-exec, so the child's end has to be named in the spawn request's
  // descriptor list to reach the child.
  return socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0 ? 0 : -1;
}

/*
** Keeps the bytes of buf from pos onward (an incomplete notice, at most 7
** bytes) for the next read.
*/
void keep_tail(PipeRecord *p, const unsigned char *b, size_t pos, size_t len) {
  size_t rest = len > pos ? len - pos : 0;
  // The walk in parse_notices leaves at most 7 bytes here. This bound keeps the copy inside carry
  // should a caller ever pass more.
  if (rest > sizeof p->carry) rest = 0;
  std::memcpy(p->carry, b + pos, rest);
  p->carry_len = static_cast<int32_t>(rest);
}

/*
** Starts one child program with the queue key, the stop event and, for the
** communication process, the pipe's child end. Returns its id or -1.
*/
pid_t spawn_child(AgentContext *ctx, const char *program, int ipc_fd) {
  // The order matters: the arguments come first because they need no cleanup, then the key pipe,
  // which has to be closed on the way out once it exists. Failures before the spawn return -1
  // without a process having been started.
  PipeRecord *p = ctx->pipe;
  std::vector<std::string> args;
  if (sqtaimcl_MakeChildCommandLine(p->argc, p->argv, program, &args) != 0) {
    qtaxtrc_Trace(ctx, __func__, 2, "cannot find the program directory for %s", program);
    return -1;
  }
  int key_fd = -1;
  if (sqtaikey_PassKeys(ctx->queue_key, ctx->has_agent_secret ? ctx->agent_secret : nullptr, &key_fd) != 0) {
    qtaxtrc_Trace(ctx, __func__, 2, "cannot make the key pipe for %s", program);
    return -1;
  }
  std::vector<int> fds = {key_fd};
  std::vector<std::string> set = {std::string(SQTAI_KEY_FD_ENV "=") + std::to_string(key_fd)};
  std::vector<const char *> unset;
  if (p->stop_event && p->stop_event->read_fd >= 0) {
    fds.push_back(p->stop_event->read_fd);
    set.push_back(std::string(OS_STOP_FD_ENV "=") + std::to_string(p->stop_event->read_fd));
  } else {
    // Removing the variable keeps the child from taking over a descriptor number that stands in
    // this process's own environment but is not passed on.
    unset.push_back(OS_STOP_FD_ENV);
  }
  if (ipc_fd >= 0) {
    fds.push_back(ipc_fd);
    set.push_back(std::string(SQTAI_IPC_FD_ENV "=") + std::to_string(ipc_fd));
  } else {
    unset.push_back(SQTAI_IPC_FD_ENV);
  }
  /* A communication process started again by a running agent waits for a held address. */
  if (std::strcmp(program, SQTAI_COMM_PROGRAM) == 0 && p->comm_started)
    set.push_back(SQTAI_RESTARTED_ENV "=1");
  else unset.push_back(SQTAI_RESTARTED_ENV);
  unset.push_back(nullptr);
  std::vector<const char *> set_c;
  // The pointers are taken only after the last push_back on set. A later one could move the
  // strings and leave these pointers dangling; the same holds for args and argv below.
  for (const auto &s : set) set_c.push_back(s.c_str());
  set_c.push_back(nullptr);
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  OsSpawnRequest req = {argv[0], argv.data(), set_c.data(), unset.data(), fds.data(),
                        static_cast<int>(fds.size())};
  pid_t pid = 0;
  int rc = os_ChildSpawn(&req, &pid);
  // Closed whether or not the spawn worked. The child has its own copy, and the key bytes stay in
  // the pipe until it reads them.
  close(key_fd);
  if (rc != 0) {
    qtaxtrc_Trace(ctx, __func__, 2, "cannot start %s: %s", argv[0], std::strerror(rc));
    // Put back after the trace and close calls, which may have changed errno, so that the caller
    // finds the reason for the failed start.
    errno = rc;
    return -1;
  }
  qtaxtrc_Trace(ctx, __func__, 4, "started %s, process %d", program, static_cast<int>(pid));
  return pid;
}

// Thread body of the stop watcher. It reads work_pid only after the event is set, and that field
// tells the two kinds of process apart: the communication process has received an id by then, the
// file-transfer process keeps 0.
void stop_watcher(AgentContext *ctx) {
  PipeRecord *p = ctx->pipe;
  OsStopEvent *ev = p ? p->stop_event : nullptr;
  if (!ev || ev->read_fd < 0) {
    qtaxtrc_Trace(ctx, __func__, 2, "no stop event; the process is not watched");
    return;
  }
  os_StopEventWait(ev, -1);
  qtaxtrc_Trace(ctx, __func__, 4, "stop event set");
  sqtaistp_SetStopFlag(p);
  if (p->work_pid != 0) return;
  /* The file-transfer process ends by itself once its loop has seen the
  ** flag; one that does not is ended here. */
  sleep_ms(SQTAI_FILE_STOP_GRACE_MS);
  // _exit runs no exit handlers or destructors, which could collide with threads that are still
  // working. It does not flush stdio either, so buffered output is written here first.
  std::fflush(nullptr);
  _exit(0);
}

}  // namespace

/* ---- The pipe record ---------------------------------------------------- */

int sqtaicrp_CreatePipe(AgentContext *ctx) {
  ZUL_ASSERT(ctx->pipe == nullptr);
  PipeRecord *p = new_record();
  if (!p) return -1;
  int fds[2];
  if (make_pair(fds) != 0) {
    std::free(p);
    return -1;
  }
  // Both fields name the same descriptor. Code that closes the record compares them first, so that
  // one descriptor is not closed twice.
  p->pipe_fd = p->pipe_fd_created = fds[0];
  p->peer_fd = fds[1];
  ctx->pipe = p;
  return 0;
}

int sqtaiopp_OpenPipe(AgentContext *ctx) {
  int fd = fd_from_env(SQTAI_IPC_FD_ENV);
  int type = 0;
  socklen_t len = sizeof type;
  // A number that has been reused for a file or a plain pipe fails getsockopt, and a datagram
  // socket fails the type test.
  if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM)
    return -1;
  PipeRecord *p = new_record();
  if (!p) return -1;
  // An inherited descriptor arrives without close-on-exec. Left that way, a program started from
  // here would hold this end open, and the work process would not see end-of-file when this
  // process ends.
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  unsetenv(SQTAI_IPC_FD_ENV);
  p->pipe_fd = p->pipe_fd_created = fd;
  ctx->pipe = p;
  return 0;
}

void sqtaiisv_InitServerPipeRecord(AgentContext *ctx) {
  PipeRecord *p = ctx->pipe;
  p->pipe_fd = p->pipe_fd_created;
  p->last_ping = p->last_pong = 0;
  p->stop_flag = 0;
  p->tolerance = SQTAI_TOLERANCE;
}

void sqtaiicl_InitClientPipeRecord(AgentContext *ctx) {
  PipeRecord *p = ctx->pipe;
  p->pipe_fd = p->pipe_fd_created;
  p->notify_id = 0;
  p->stop_flag = 0;
}

void sqtaiclp_ClosePipe(AgentContext *ctx) {
  PipeRecord *p = ctx->pipe;
  if (!p) return;
  // When the two numbers are equal, only the close of pipe_fd below takes place.
  if (p->pipe_fd_created != p->pipe_fd) close_fd(&p->pipe_fd_created);
  close_fd(&p->pipe_fd);
  close_fd(&p->peer_fd);
  std::free(p);
  ctx->pipe = nullptr;
}

int sqtaiacc_AcceptComm(AgentContext *ctx) {
  ctx->pipe->work_pid = static_cast<int32_t>(getpid());
  // This has to be the first word on a new pipe, because sqtairwp_ReadWorkPid takes the first four
  // bytes as the id without looking for a notice code. The child need not be ready yet; the word
  // waits in the socket.
  return sqtaiswd_SendWord(ctx, static_cast<uint32_t>(ctx->pipe->work_pid)) == 4 ? 0 : -1;
}

int sqtairwp_ReadWorkPid(AgentContext *ctx, int timeout_ms) {
  PipeRecord *p = ctx->pipe;
  unsigned char w[4];
  size_t got = 0;
  // A fixed deadline on the steady clock: interrupted polls and partial reads do not lengthen the
  // wait, and setting the system time does not disturb it.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (got < sizeof w) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return -1;
    struct pollfd pf = {p->pipe_fd, POLLIN, 0};
    int n = poll(&pf, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    // Asks only for the bytes of the id still due, so notices sent right behind it stay in the
    // socket for sqtaircv_Receive. MSG_DONTWAIT keeps a false readiness report from blocking past
    // the deadline.
    ssize_t r = recv(p->pipe_fd, w + got, sizeof w - got, MSG_DONTWAIT);
    if (r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (r <= 0) return -1;
    got += static_cast<size_t>(r);
  }
  p->work_pid = static_cast<int32_t>(get_word(w));
  return p->work_pid > 0 ? 0 : -1;
}

int sqtaiphs_SetPipeMode(AgentContext *ctx, int mode) {
  int fd = ctx->pipe ? ctx->pipe->pipe_fd : -1;
  int flags = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
  if (flags < 0) return -1;
  // Any mode other than 1 makes the descriptor blocking. The other status flags are read first and
  // written back unchanged.
  flags = mode == 1 ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
  return fcntl(fd, F_SETFL, flags) == 0 ? 0 : -1;
}

int sqtaisnd_Send(AgentContext *ctx, const void *buf, size_t len) {
  PipeRecord *p = ctx->pipe;
  if (!p || p->pipe_fd < 0) return -1;
  const auto *b = static_cast<const unsigned char *>(buf);
  size_t done = 0;
  for (int attempt = 0; attempt < kSendAttempts; attempt++) {
    if (attempt > 0) sleep_ms(kSendPauseMs);
    // With MSG_NOSIGNAL a vanished peer shows up as an EPIPE error and a return of -1, where
    // SIGPIPE would by default end the process. If 3 of 8 bytes are taken, the next attempt sends
    // the 5 bytes from b + 3.
    ssize_t n = send(p->pipe_fd, b + done, len - done, MSG_NOSIGNAL);
    if (n < 0) {
      // A full pipe or an interrupted call counts as an attempt that sent nothing; other errors
      // end the send at once.
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
      n = 0;
    }
    /* Only what is still unsent goes out again. */
    done += static_cast<size_t>(n);
    if (done == len) return static_cast<int>(len);
  }
  qtaxtrc_Trace(ctx, "sqtaisnd_Send", 2, "pipe full: %zu of %zu bytes sent", done, len);
  return -1;
}

int sqtaiswd_SendWord(AgentContext *ctx, uint32_t word) {
  unsigned char b[4];
  put_word(b, word);
  return sqtaisnd_Send(ctx, b, sizeof b);
}

int sqtaisnv_SendCodeValue(AgentContext *ctx, uint32_t code, uint32_t value) {
  unsigned char b[8];
  put_word(b, code);
  put_word(b + 4, value);
  return sqtaisnd_Send(ctx, b, sizeof b);
}

int sqtaircv_Receive(AgentContext *ctx, void *buf, size_t size) {
  PipeRecord *p = ctx->pipe;
  if (!p || p->pipe_fd < 0) return -1;
  ZUL_ASSERT(p->carry_len >= 0 && static_cast<size_t>(p->carry_len) <= sizeof p->carry);
  size_t kept = static_cast<size_t>(p->carry_len);
  // At least one new byte must fit behind the kept ones. A recv of length 0 would return 0 and be
  // mistaken for end-of-file.
  if (size <= kept) return -1;
  auto *b = static_cast<unsigned char *>(buf);
  ssize_t n;
  do {
    // New bytes land behind the room left for the carry, which is copied in only after a
    // successful read, so a failed read loses nothing. With 6 bytes kept and 10 read, the caller
    // gets 16.
    n = recv(p->pipe_fd, b + kept, size - kept, 0);
  } while (n < 0 && errno == EINTR);
  if (n == 0) p->peer_closed = 1;
  if (n <= 0) return -1;
  std::memcpy(b, p->carry, kept);
  p->carry_len = 0;
  return static_cast<int>(kept + static_cast<size_t>(n));
}

/* Acts on one notice: 0 goes on, SQTAI_QUIT or -1 ends the parse with that result. */
typedef int (*NoticeAction)(AgentContext *ctx, uint32_t code, uint32_t value);

/*
** Walks the whole notices of buf in order, a pair taking its value word with
** it; an incomplete notice at the end is kept for the next read, and an
** action's nonzero result ends the walk (dropping the rest). Returns 0 or that
** result.
*/
static int parse_notices(AgentContext *ctx, const void *buf, size_t len,
                         bool (*is_pair)(uint32_t code), NoticeAction act) {
  PipeRecord *p = ctx->pipe;
  const auto *b = static_cast<const unsigned char *>(buf);
  // The carried bytes are already at the front of buf. Clearing the length here means that a walk
  // ended early by an action leaves no old tail for the next read.
  p->carry_len = 0;
  size_t pos = 0;
  while (pos + 4 <= len) {
    uint32_t code = get_word(b + pos);
    bool pair = is_pair(code);
    // Example: PONG followed by an ADD_EVENT pair, with 10 bytes arrived. PONG is handled and pos
    // is 4; the pair would end at 12, so its 6 bytes are kept. When the last 2 arrive,
    // sqtaircv_Receive returns the whole pair of 8.
    if (pair && pos + 8 > len) break;
    int rc = act(ctx, code, pair ? get_word(b + pos + 4) : 0);
    if (rc != 0) return rc;
    pos += pair ? 8 : 4;
  }
  keep_tail(p, b, pos, len);
  return 0;
}

// Must agree with what the sender puts on the pipe. A pair missing from this list would have its
// value read as the next notice code.
static bool work_pair(uint32_t code) {
  return code == SQTAI_ADD_JOB || code == SQTAI_DELETE_JOB || code == SQTAI_MODIFY_JOB ||
         code == SQTAI_ADD_EVENT || code == SQTAI_DELETE_EVENT;
}

static int work_action(AgentContext *ctx, uint32_t code, uint32_t value) {
  static const char kFunc[] = "sqtaiwpm_WorkProcessMessage";
  switch (code) {
    case SQTAI_PONG:
      ctx->pipe->last_pong = sqtaitim_Now();
      return 0;
    case SQTAI_ADD_JOB:
    case SQTAI_DELETE_JOB:
    case SQTAI_MODIFY_JOB:
      qtaxtrc_Trace(ctx, kFunc, 6, "%s",
                    code == SQTAI_ADD_JOB      ? "received add job message"
                    : code == SQTAI_DELETE_JOB ? "received delete message"
                                               : "received modify job message");
      // The reload takes in the whole queue, so one call serves additions, deletions and changes
      // alike and the job number in value is not needed.
      if (ctx->job_queue) qtaxjrl_ReloadJobs(ctx);
      return 0;
    case SQTAI_ADD_EVENT:
      qtaxtrc_Trace(ctx, kFunc, 6, "received add event message with id %u", value);
      /* One that does not load now is tried again by the loop's reconciling pass. */
      static_cast<void>(qtaegwae_WorkAddEvent(ctx, value));
      return 0;
    case SQTAI_DELETE_EVENT:
      qtaxtrc_Trace(ctx, kFunc, 6, "received delete event message with id %u", value);
      /* One the monitor does not hold is not watched already. */
      static_cast<void>(qtaegwde_WorkDeleteEvent(ctx, value));
      return 0;
    case SQTAI_QUIT:
      return SQTAI_QUIT;
    default:
      qtaxtrc_Trace(ctx, kFunc, 2, "unknown message %u", code);
      // An unknown word gives no clue whether a value follows it, so the words behind it cannot be
      // told apart and the walk ends.
      return -1;
  }
}

static bool comm_pair(uint32_t code) { return code == SQTAI_EVENT_OCC || code == SQTAI_JOB_STAT; }

static int comm_action(AgentContext *ctx, uint32_t code, uint32_t) {
  static const char kFunc[] = "sqtaicpm_CommProcessMessage";
  switch (code) {
    case SQTAI_PING:
      if (sqtaiswd_SendWord(ctx, SQTAI_PONG) == 4) return 0;
      qtaxtrc_Trace(ctx, kFunc, 2, "cannot answer PING");
      return -1;
    case SQTAI_EVENT_OCC:
    case SQTAI_JOB_STAT:
      qtaxtrc_Trace(ctx, kFunc, 6, "received event occ/job stat message");
      return 0;
    default:
      qtaxtrc_Trace(ctx, kFunc, 2, "unknown message %u", code);
      return -1;
  }
}

int sqtaiwpm_WorkProcessMessage(AgentContext *ctx, const void *buf, size_t len) {
  return parse_notices(ctx, buf, len, work_pair, work_action);
}

int sqtaicpm_CommProcessMessage(AgentContext *ctx, const void *buf, size_t len) {
  return parse_notices(ctx, buf, len, comm_pair, comm_action);
}

int sqtaipng_PingComm(AgentContext *ctx) {
  // Recorded before the send, so last_ping holds the time of the attempt even when the send fails.
  ctx->pipe->last_ping = sqtaitim_Now();
  return sqtaiswd_SendWord(ctx, SQTAI_PING) == 4 ? 0 : -1;
}

int64_t sqtaitim_Now(void) {
  return g_clock ? g_clock() : static_cast<int64_t>(std::time(nullptr));
}

void sqtaitim_SetClock(int64_t (*clock)(void)) { g_clock = clock; }

int sqtaistp_StopRequested(const PipeRecord *pipe) {
  // The acquire load pairs with the release store in sqtaistp_SetStopFlag: whoever sees the flag
  // also sees what the watcher wrote before it. A null record counts as not stopped.
  return pipe && __atomic_load_n(&pipe->stop_flag, __ATOMIC_ACQUIRE) != 0;
}

void sqtaistp_SetStopFlag(PipeRecord *pipe) {
  // stop_flag is a plain integer in the record, so atomic access is laid over it here. The store
  // must precede notify_all, or a woken waiter could find 0 and go back to sleep.
  std::atomic_ref<int32_t> flag(pipe->stop_flag);
  flag.store(1, std::memory_order_release);
  flag.notify_all();
}

void sqtaiwsf_WaitStopFlag(PipeRecord *pipe) {
  // wait blocks only while the value is still 0, so a flag set between the load and the wait is
  // not missed.
  std::atomic_ref<int32_t> flag(pipe->stop_flag);
  while (flag.load(std::memory_order_acquire) == 0) flag.wait(0, std::memory_order_acquire);
}

/* ---- Key hand-over ------------------------------------------------------ */

int sqtaikey_PassKey(const unsigned char key[8], int *read_fd) { return sqtaikey_PassKeys(key, nullptr, read_fd); }

int sqtaikey_PassKeys(const unsigned char key[8], const unsigned char *secret, int *read_fd) {
  int fds[2];
  *read_fd = -1;
  // Close-on-exec on the write end matters as much as on the read end: the reader recognises the
  // end of the record by end-of-file, which comes only when no process holds the write end open.
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  unsigned char rec[8 + QTAU_KEYSIZE];
  std::memcpy(rec, key, 8);
  size_t len = 8;
  if (secret) {
    std::memcpy(rec + 8, secret, QTAU_KEYSIZE);
    len += QTAU_KEYSIZE;
  }
  /* Forty bytes always fit an empty pipe: the write neither blocks nor splits. */
  ssize_t n = write(fds[1], rec, len);
  // Wipes the stack copy before the result is examined, so the success and failure paths are both
  // covered.
  explicit_bzero(rec, sizeof rec);
  close(fds[1]);
  if (n != ssize_t(len)) {
    close(fds[0]);
    return -1;
  }
  *read_fd = fds[0];
  return 0;
}

int sqtaikey_InheritedKey(unsigned char key[8]) {
  std::lock_guard<std::mutex> guard(g_key_lock);
  if (g_key_state == 0) {
    // Assumes that no key was passed, then that it is unreadable once the variable is found. Only
    // a record of exactly the right length raises the state to 1, so a path that stops early
    // leaves the proper answer.
    g_key_state = 2;
    if (std::getenv(SQTAI_KEY_FD_ENV)) {
      g_key_state = -1;
      int fd = fd_from_env(SQTAI_KEY_FD_ENV);
      if (fd >= 0) {
        // One byte longer than the longest valid record, so that an overlong one is noticed and
        // refused rather than cut to a valid length: with a 32-byte secret, 41 bytes read match
        // neither 8 nor 40.
        unsigned char rec[8 + QTAU_KEYSIZE + 1];
        size_t got = 0;
        while (got < sizeof rec) {
          ssize_t n = read(fd, rec + got, sizeof rec - got);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) break;
          got += static_cast<size_t>(n);
        }
        close(fd);
        /* The key alone, or the key and the agent secret. */
        if (got == 8 || got == 8 + QTAU_KEYSIZE) {
          std::memcpy(g_key, rec, 8);
          g_key_state = 1;
          if (got > 8) {
            std::memcpy(g_secret, rec + 8, QTAU_KEYSIZE);
            g_have_secret = true;
          }
        }
        explicit_bzero(rec, sizeof rec);
      }
      unsetenv(SQTAI_KEY_FD_ENV);
    }
  }
  if (g_key_state == 1) std::memcpy(key, g_key, sizeof g_key);
  return g_key_state == 1 ? 1 : g_key_state == 2 ? 0 : -1;
}

int sqtaikey_InheritedSecret(unsigned char secret[QTAU_KEYSIZE]) {
  unsigned char key[8];
  // Called for its side effect of reading the pipe once; the key itself is wiped unused. It must
  // come before the lock below, because it takes the same non-recursive mutex and would deadlock.
  sqtaikey_InheritedKey(key);
  explicit_bzero(key, sizeof key);
  std::lock_guard<std::mutex> guard(g_key_lock);
  if (!g_have_secret) return 0;
  std::memcpy(secret, g_secret, QTAU_KEYSIZE);
  return 1;
}

/* ---- Child processes ---------------------------------------------------- */

int sqtaimcl_MakeChildCommandLine(int argc, char **argv, const char *child_program,
                                  std::vector<std::string> *out) {
  char dir[4096];
  if (os_ProgramDirectory(dir, sizeof dir) != 0) return -1;
  out->clear();
  std::string path = dir;
  // Avoids a double slash when the program lies in the root directory. The full path becomes
  // argv[0] and is also what spawn_child starts.
  if (path != "/") path += "/";
  out->push_back(path + child_program);
  for (int i = 1; i < argc; i++)
    if (argv[i] && !sqtaipwo_IsPasswordOption(argv[i])) out->push_back(argv[i]);
  return 0;
}

pid_t sqtaispc_SpawnComm(AgentContext *ctx) {
  PipeRecord *p = ctx->pipe;
  pid_t pid = spawn_child(ctx, SQTAI_COMM_PROGRAM, p->peer_fd);
  // Set only after a successful start, so the first communication process runs without the
  // restarted variable and later ones receive it.
  if (pid > 0) p->comm_started = 1;
  /* The child holds its end now; this process keeps only its own, so that
  ** the child's end closes for good when the child ends. */
  close_fd(&p->peer_fd);
  p->comm_pid = pid > 0 ? static_cast<int32_t>(pid) : 0;
  return pid > 0 ? pid : -1;
}

pid_t sqtaispf_SpawnFileProcess(AgentContext *ctx) {
  PipeRecord *p = ctx->pipe;
  pid_t pid = spawn_child(ctx, SQTAI_FILE_PROGRAM, -1);
  p->file_pid = pid > 0 ? static_cast<int32_t>(pid) : 0;
  return pid > 0 ? pid : -1;
}

int sqtaikpr_KillProcess(pid_t pid) {
  // To kill(), 0 and negative numbers mean process groups, so they are turned away before any
  // signal is sent.
  if (pid <= 0) return -1;
  int rc = os_ChildKill(pid, SQTAI_KILL_GRACE_MS);
  if (rc == 0) os_ChildForget(pid);
  return rc;
}

int sqtairsc_ReStartComm(AgentContext *ctx) {
  PipeRecord *p = ctx->pipe;
  qtaxtrc_Trace(ctx, "sqtairsc_ReStartComm", 4, "Restarting Comm Process !!");
  bool running = p->comm_pid > 0 && !p->peer_closed && os_ChildState(p->comm_pid, nullptr) == 1;
  // The counter drops only while the child runs. Starting from 3, three calls bring it to 2, 1 and
  // 0 and just ping; the fourth reaches -1 and goes on to the kill.
  if (running && --p->tolerance >= 0) {
    sqtaipng_PingComm(ctx);
    // No PONG has come at this point; the time is moved forward to give the child a fresh period
    // in which to answer.
    p->last_pong = sqtaitim_Now();
    qtaxtrc_Trace(ctx, "sqtairsc_ReStartComm", 4, "Comm process is still active !!");
    return 0;
  }
  /* A pid of 0 (no child after a failed restart) is never acted on. */
  if (p->comm_pid > 0) sqtaikpr_KillProcess(p->comm_pid);
  p->comm_pid = 0;

  /* The new pair is made before the old one is closed, so that the record
  ** always holds a pipe. */
  int fds[2];
  if (make_pair(fds) != 0) {
    qtaxtrc_Trace(ctx, "sqtairsc_ReStartComm", 2, "cannot make a new pipe: %s",
                  std::strerror(errno));
    // Marks the record as having no live peer, so that the next call does not take the ping branch
    // and tries a full restart again.
    p->peer_closed = 1;
    return 1;
  }
  if (p->pipe_fd_created != p->pipe_fd) close_fd(&p->pipe_fd_created);
  close_fd(&p->pipe_fd);
  close_fd(&p->peer_fd);
  p->pipe_fd = p->pipe_fd_created = fds[0];
  p->peer_fd = fds[1];
  // State that belonged to the old child is cleared before the new one starts. A leftover carry,
  // for one, would be put in front of the new child's first bytes and shift its notices out of
  // step.
  p->last_ping = p->last_pong = 0;
  p->stop_flag = 0;
  p->notify_id = p->notify_flag = 0;
  p->peer_closed = 0;
  p->carry_len = 0;
  p->quiet = 0;

  if (sqtaispc_SpawnComm(ctx) < 0) {
    p->peer_closed = 1;
    return 1;
  }
  if (sqtaiacc_AcceptComm(ctx) != 0) {
    qtaxtrc_Trace(ctx, "sqtairsc_ReStartComm", 2, "cannot reach the new communication process");
    return 1;
  }
  sleep_ms(1000);
  // The new socket is blocking up to here, so the process id goes out in blocking mode. From now
  // on a receive with nothing waiting returns -1 instead of holding up the work process.
  sqtaiphs_SetPipeMode(ctx, 1);
  p->tolerance = SQTAI_TOLERANCE;
  return 0;
}

int sqtaiwfp_WatchFileProcess(AgentContext *ctx) {
  PipeRecord *p = ctx->pipe;
  if (!p->spawn_flag) return 0;
  if (p->file_pid > 0 && os_ChildState(p->file_pid, nullptr) == 1) return 0;
  if (p->file_pid > 0) {
    int status = 0;
    // Asks a second time because the test above passed no place for the exit status, which the
    // trace line reports.
    os_ChildState(p->file_pid, &status);
    qtaxtrc_Trace(ctx, "sqtaiwfp_WatchFileProcess", 4,
                  "file transfer process %d ended (status 0x%x); restarting it",
                  static_cast<int>(p->file_pid), status);
    // The process has already ended; the call is made to have it waited for and its entry
    // forgotten before a new one takes its place in file_pid.
    sqtaikpr_KillProcess(p->file_pid);
  }
  return sqtaispf_SpawnFileProcess(ctx) > 0 ? 0 : -1;
}

int sqtaitsa_TestSpawnAddress(AgentContext *ctx) {
  const char *value = nullptr;
  int len = sqtsxgps_GetParamString(ctx->subagent, "tolvex.spawnaddress", 0, &value);
  ctx->pipe->spawn_flag = len > 0 ? -1 : 0;
  return 0;
}

int sqtaists_StartStopWatcher(AgentContext *ctx) {
  // A thread stays joinable until it is joined, even after its function has returned, so a second
  // watcher can start only after sqtaijsw_JoinStopWatcher. The thread keeps using ctx, which must
  // outlive it.
  if (g_watcher && g_watcher->joinable()) return -1;
  try {
    if (!g_watcher) g_watcher = new std::thread;
    *g_watcher = std::thread(stop_watcher, ctx);
  } catch (...) {
    return -1;
  }
  return 0;
}

void sqtaijsw_JoinStopWatcher(void) {
  if (g_watcher && g_watcher->joinable()) g_watcher->join();
}

int sqtaidir_ListDirectory(const char *dir, int *count, char ***names, char **block) {
  constexpr size_t kSlot = 255;
  *count = 0;
  *names = nullptr;
  *block = nullptr;
  if (!dir || !*dir) return 1;
  DIR *d = opendir(dir);
  if (!d) {
    if (errno == ENOENT) return 2;
    if (errno == ENAMETOOLONG || errno == ENOTDIR || errno == EINVAL) return 1;
    if (errno == ENOMEM) return 4;
    return 3;
  }
  std::vector<std::string> found;
  errno = 0;
  while (struct dirent *e = readdir(d)) {
    // The name and its terminator must fit 255 bytes, so 254 characters is the longest name kept.
    if (std::strlen(e->d_name) < kSlot) found.emplace_back(e->d_name);
  }
  // readdir returns null both at the end and on an error, and only errno tells them apart. It is
  // saved before closedir can change it.
  int err = errno;
  closedir(d);
  if (err != 0) return 3;
  char *b = static_cast<char *>(sqtamem_Alloc(found.size() * kSlot));
  char **n = static_cast<char **>(sqtamem_Alloc(found.size() * sizeof(char *)));
  if (!b || !n) {
    // One of the two may have been allocated; free ignores the null one. The output parameters
    // still hold the null and 0 set at the start.
    std::free(b);
    std::free(n);
    return 4;
  }
  for (size_t i = 0; i < found.size(); i++) {
    // Slots lie at fixed distances, so the third name starts at byte 510 of the block.
    n[i] = b + i * kSlot;
    std::memcpy(n[i], found[i].c_str(), found[i].size() + 1);
  }
  *count = static_cast<int>(found.size());
  *names = n;
  *block = b;
  return 0;
}

int sqtasys_StartBackground(const char *program, int argc, char **argv) {
  std::vector<char *> args = {const_cast<char *>(program)};
  for (int i = 0; i < argc; i++) args.push_back(argv[i]);
  args.push_back(nullptr);
  // The started program is no part of the pipe arrangement, so it gets neither the descriptors nor
  // the variables that would name them.
  const char *unset[] = {SQTAI_IPC_FD_ENV, SQTAI_KEY_FD_ENV, OS_STOP_FD_ENV, nullptr};
  OsSpawnRequest req = {program, args.data(), nullptr, unset, nullptr, 0};
  pid_t pid = 0;
  int rc = os_ChildSpawn(&req, &pid);
  if (rc != 0) return rc;
  try {
    std::thread([pid] {
      // A detached thread waits for the process so that the caller can go on at once. It captures
      // pid by value because this function's variables are gone by the time the process ends.
      os_ChildWait(pid, -1, nullptr);
      os_ChildForget(pid);
    }).detach();
  } catch (...) {
    /* Without a waiter the process stays a zombie until this one ends. */
  }
  return 0;
}
