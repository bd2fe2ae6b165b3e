/*
** File transfer: names confined to the agent directory, the GetFile and
** PutFile handlers, and the file-transfer process's service threads.
*/
#include "file_transfer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <semaphore>
#include <thread>
#include <vector>

#include "agent_trace.h"
#include "conn_cache.h"
#include "console_owner.h"
#include "home_instance.h"
#include "nlerr.h"
#include "rpc_codecs.h"
#include "rpc_filestream.h"
#include "rpc_table.h"
#include "stop_event.h"
#include "subagent_params.h"
#include "wlnt.h"

/* ---- names inside the agent directory ---- */

/* See file_transfer.h. */
int qtaxfad_AgentDirectory(AgentContext *ctx, std::string *path) {
  char home[4096];
  size_t len = 0;
  if (snlfnhdir(nullptr, home, sizeof home, &len) != 0) return NLE_NOHOME;
  *path = std::string(home, len) + "/network/" + (ctx && ctx->agent_dir ? ctx->agent_dir : "agent");
  return 0;
}

namespace {

bool all_digits(const std::string &s, size_t from, size_t to) {
  if (from >= to || to > s.size()) return false;
  for (size_t i = from; i < to; i++)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

bool ends_with(const std::string &s, const char *tail) {
  size_t n = strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

/* The job files of the agent directory: "tcl<id>", "inp<id>_<n>.inp", "out<id>", "temp", "temp<n>". */
bool job_file(const std::string &b) {
  if (b.rfind("tcl", 0) == 0 && all_digits(b, 3, b.size())) return true;
  if (b.rfind("out", 0) == 0 && all_digits(b, 3, b.size())) return true;
  if (b == "temp" || (b.rfind("temp", 0) == 0 && all_digits(b, 4, b.size()))) return true;
  size_t us = b.find('_');
  return b.rfind("inp", 0) == 0 && ends_with(b, ".inp") && us != std::string::npos &&
         all_digits(b, 3, us) && all_digits(b, us + 1, b.size() - 4);
}

/*
** Files of the directory itself that the agent reads as code or writes for
** itself: the software-management library's "package.tcl" (every script
** interpreter sources it), any other top-level script ("*.tcl"), the
** statuses' outputs waiting in the report queues ("jout..."), the name
** registration "names.reg", and the pid file, which tells who serves the
** home (the instance lock itself is a lock file, "*.lck").
*/
bool agent_file(const std::string &b) {
  return b == "package.tcl" || ends_with(b, ".tcl") || b.rfind("jout", 0) == 0 ||
         b == "names.reg" || b == OS_HOME_PID_NAME;
}

/* Queue files, their journals, side files and temporaries, and files half received by PutFile. */
bool state_file(const std::string &base) {
  return ends_with(base, ".q") || ends_with(base, "-journal") || base.find(".q.tmp") != std::string::npos ||
         base.rfind(".ftpart.", 0) == 0;
}

/*
** The software-management library's state: its persistence store (which can
** hold secrets) and package repository with their indexes and journals
** ("PERSIST...", "PACKAGE..."), lock files ("*.lck") and the staged package
** trees (packages/), and the owners record with its temporary.
*/
bool library_state(const std::vector<std::string> &parts) {
  const std::string &top = parts.front();
  const std::string &base = parts.back();
  if (parts.size() > 1 && top == "packages") return true;
  if (ends_with(base, ".lck")) return true;
  return parts.size() == 1 && (base.rfind("PERSIST", 0) == 0 || base.rfind("PACKAGE", 0) == 0 ||
                               base.rfind(QTAFT_OWNERS_FILE, 0) == 0);
}

/*
** The shared library folders: jobs/ (library scripts, which jobs of every
** console run under their own accounts) and events/ (event scripts, which
** the agent evaluates under its own). Only administrators' consoles put
** files there.
*/
bool library_folder(const std::vector<std::string> &parts) {
  return parts.size() >= 2 && (parts.front() == "jobs" || parts.front() == "events");
}

/* The name of a put file as the owners record keeps it: its parts joined by '/'. */
std::string record_name(const std::vector<std::string> &parts) {
  std::string joined;
  for (const std::string &p : parts) joined += (joined.empty() ? "" : "/") + p;
  return joined;
}

/* Whether caller is an administrator's console. */
bool admin_console(const RpcCaller *caller) {
  return caller && caller->kind == RPCC_CONSOLE && caller->admin;
}

}  // namespace

/* See file_transfer.h. */
int qtaftpw_MayWrite(const char *name, size_t len) {
  std::vector<std::string> parts;
  if (!name || !qtaftnp_NameParts(name, len, &parts) || parts.empty()) return FTE_REFUSED;
  /* What the agent reads as code or keeps as its state: the start-up
  ** scripts, the MIB files, the job parameter files and the run files. */
  const std::string &top = parts.front();
  if (top == "tcl" || top == "mibs" || top == "jparam" || top == "run") return FTE_REFUSED;
  /* Queue files, their journals, side files and temporaries; the version file. */
  const std::string &base = parts.back();
  if (state_file(base) || base == "TOLVEX.ver" || library_state(parts)) return FTE_REFUSED;
  if (parts.size() == 1 && (job_file(base) || agent_file(base))) return FTE_REFUSED;
  return 0;
}

/* See file_transfer.h. */
unsigned qtaftfm_FileMode(const char *name, size_t len) {
  std::vector<std::string> parts;
  if (!name || !qtaftnp_NameParts(name, len, &parts)) return 0600;
  return library_folder(parts) ? 0644 : 0600;
}

/* See file_transfer.h. */
int qtaftpl_PutLimit(AgentContext *ctx, uint64_t *limit) {
  long cap_kb = QTAFT_PUTMAX_DEFAULT_KB, reserve_kb = QTAFT_RESERVE_DEFAULT_KB, v = 0;
  SubagentService *params = ctx ? ctx->subagent : nullptr;
  if (params && sqtsxgpi_GetParamInt(params, QTAFT_PUTMAX_PARAM, 0, &v) == 1 && v >= 0) cap_kb = v;
  if (params && sqtsxgpi_GetParamInt(params, QTAFT_RESERVE_PARAM, 0, &v) == 1 && v >= 0) reserve_kb = v;
  bool limited = cap_kb > 0;
  uint64_t bytes = limited ? uint64_t(cap_kb) * 1024 : UINT64_MAX;
  std::string dir;
  struct statvfs st;
  if (reserve_kb > 0 && qtaxfad_AgentDirectory(ctx, &dir) == 0 && statvfs(dir.c_str(), &st) == 0) {
    uint64_t free_bytes = uint64_t(st.f_bavail) * uint64_t(st.f_frsize);
    uint64_t keep = uint64_t(reserve_kb) * 1024;
    bytes = std::min(bytes, free_bytes > keep ? free_bytes - keep : 0);
    limited = true;
  }
  *limit = bytes;
  return limited ? 1 : 0;
}

namespace {

/* One claim at a time within the process; flock keeps other processes out. */
std::mutex g_claims_lock;

/* Names whose PutFile is under way in this process, with their counts (under g_claims_lock). */
std::map<std::string, int> g_writing;

using Claims = std::vector<std::pair<std::string, std::string>>;

/* Reads the claims file: lines "<console>\t<name>". */
bool read_claims(int fd, Claims *claims) {
  std::string text;
  char buf[4096];
  ssize_t n;
  if (lseek(fd, 0, SEEK_SET) != 0) return false;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
  if (n < 0) return false;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(at, nl - at);
    size_t tab = line.find('\t');
    if (tab != std::string::npos) claims->emplace_back(line.substr(0, tab), line.substr(tab + 1));
    at = nl + 1;
  }
  return true;
}

/*
** Opens the claims file and takes its lock: a file the lock holder replaced
** meanwhile is opened again, so the lock held is the current file's. Returns
** the descriptor, or -1.
*/
int lock_claims(int root_fd) {
  for (int tries = 0; tries < 10; tries++) {
    int fd = openat(root_fd, QTAFT_OWNERS_FILE, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat held, now;
    if (flock(fd, LOCK_EX) != 0 || fstat(fd, &held) != 0) {
      close(fd);
      return -1;
    }
    if (fstatat(root_fd, QTAFT_OWNERS_FILE, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_ino == held.st_ino &&
        now.st_dev == held.st_dev)
      return fd;
    close(fd);
  }
  return -1;
}

/* Writes the claims as a new file that takes the record's name whole. Returns 0 or NLE_FWRITE. */
int rewrite_claims(int root_fd, const Claims &claims) {
  static const char kNew[] = QTAFT_OWNERS_FILE ".new";
  std::string text;
  for (const auto &c : claims) text += c.first + "\t" + c.second + "\n";
  int fd = openat(root_fd, kNew, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return NLE_FWRITE;
  bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size()) && fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (ok && renameat(root_fd, kNew, root_fd, QTAFT_OWNERS_FILE) == 0) return 0;
  unlinkat(root_fd, kNew, 0);
  return NLE_FWRITE;
}

/*
** The console the owners record names as the writer of recorded (a name as
** record_name gives it) into *writer: "" when none. Returns 0, or NLE_FREAD
** when the record cannot be read.
*/
int writer_of(int root_fd, const std::string &recorded, std::string *writer) {
  writer->clear();
  int fd = openat(root_fd, QTAFT_OWNERS_FILE, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 0 : NLE_FREAD;
  Claims claims;
  bool ok = flock(fd, LOCK_SH) == 0 && read_claims(fd, &claims);
  close(fd); /* releases the flock */
  if (!ok) return NLE_FREAD;
  for (const auto &c : claims)
    if (c.second == recorded) {
      *writer = c.first;
      break;
    }
  return 0;
}

/* Whether the claim of recorded still holds: its file is there, or a PutFile of it is under way (under g_claims_lock). */
bool claim_lives(int root_fd, const std::string &recorded) {
  struct stat st;
  return fstatat(root_fd, recorded.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT ||
         g_writing.count(recorded) > 0;
}

}  // namespace

/* See file_transfer.h. */
int qtaftmr_MayRead(AgentContext *ctx, int root_fd, const RpcCaller *caller, const char *name,
                    size_t len) {
  std::vector<std::string> parts;
  if (!name || !qtaftnp_NameParts(name, len, &parts) || parts.empty()) return FTE_REFUSED;
  const std::string &top = parts.front();
  if (top == "jparam" || top == "run") return FTE_REFUSED;
  const std::string &base = parts.back();
  if (state_file(base) || library_state(parts)) return FTE_REFUSED;
  /* Event scripts are the administrators': they may name what the agent watches and how. */
  if (library_folder(parts)) return top == "events" && !admin_console(caller) ? FTE_REFUSED : 0;
  /* A file a console put is that console's alone. */
  std::string writer;
  int rc = writer_of(root_fd, record_name(parts), &writer);
  if (rc != 0) return rc;
  if (!writer.empty()) return qtaxiso_IsOwner(caller, writer.c_str()) ? 0 : FTE_REFUSED;
  if (parts.size() > 1) return 0;
  /* Statuses' output files waiting in the report queues, and a job's files while it is scheduled. */
  if (base.rfind("jout", 0) == 0) return FTE_REFUSED;
  if (base == "temp" || (base.rfind("temp", 0) == 0 && all_digits(base, 4, base.size())))
    return FTE_REFUSED;
  uint32_t job = 0;
  if (qtaxjfn_JobOfFileName(base, &job) && !qtaxojb_OwnsJob(ctx, caller, job)) return FTE_REFUSED;
  return 0;
}

/* See file_transfer.h. */
int qtaftcw_ClaimWrite(int root_fd, const RpcCaller *caller, const char *name, size_t len, std::string *held) {
  held->clear();
  std::vector<std::string> parts;
  if (!name || !qtaftnp_NameParts(name, len, &parts) || parts.empty()) return FTE_REFUSED;
  /* Library scripts run under the jobs' accounts and event scripts under the
  ** agent's own: only an administrator's console puts them. */
  if (library_folder(parts) && !admin_console(caller)) return FTE_REFUSED;
  std::string claimed = record_name(parts);
  const char *me = qtaxcon_CallerOwner(caller);
  if (!*me || strchr(me, '\n') || strchr(me, '\t') || claimed.find_first_of("\n\t") != std::string::npos)
    return FTE_REFUSED;
  std::lock_guard<std::mutex> hold(g_claims_lock);
  int fd = lock_claims(root_fd);
  if (fd < 0) return NLE_FOPEN;
  Claims claims;
  int rc = read_claims(fd, &claims) ? 0 : NLE_FREAD;
  bool lives = claim_lives(root_fd, claimed);
  bool found = false;
  for (const auto &c : claims) {
    if (c.second != claimed) continue;
    found = true;
    /* Another's claim holds while its file is there or its PutFile is under
    ** way; a claim whose file has gone is given up. */
    if (c.first != me && lives) rc = FTE_REFUSED;
  }
  /* A file there that no console put is the administrator's. */
  if (rc == 0 && !found && lives) rc = FTE_REFUSED;
  bool mine = false;
  for (const auto &c : claims) mine = mine || (c.second == claimed && c.first == me);
  if (rc == 0 && !mine) {
    /* A new claim: the record is written anew, without the claims given up
    ** (their files gone, nobody writing them), so it keeps only live names. */
    Claims kept;
    for (const auto &c : claims)
      if (c.second != claimed && claim_lives(root_fd, c.second)) kept.push_back(c);
    kept.emplace_back(me, claimed);
    rc = rewrite_claims(root_fd, kept);
  }
  close(fd); /* releases the flock */
  if (rc == 0) {
    g_writing[claimed]++;
    *held = claimed;
  }
  return rc;
}

/* See file_transfer.h. */
void qtaftcd_ClaimDone(const std::string &held) {
  if (held.empty()) return;
  std::lock_guard<std::mutex> hold(g_claims_lock);
  auto it = g_writing.find(held);
  if (it != g_writing.end() && --it->second <= 0) g_writing.erase(it);
}

/* ---- handlers ---- */

namespace {

/* A reply that cannot be built: the caller learns the status as a fault. */
int fail_with(ncrsmctx *, void *data) { return int(*static_cast<uint32_t *>(data)); }

/*
** PutFile's rules for the stream (rpc_filestream.h): the agent's own code
** and state are never written for a caller; library and event scripts only
** a console's own, or new ones.
*/
int put_may_write(int root_fd, const char *name, size_t len, std::string *claim) {
  int rc = qtaftpw_MayWrite(name, len);
  if (rc == 0) rc = qtaftcw_ClaimWrite(root_fd, qtaxcur_CurrentCaller(), name, len, claim);
  return rc;
}

const FileStreamWriteRules kPutFileRules = {put_may_write, qtaftcd_ClaimDone, qtaftfm_FileMode};

int open_root(AgentContext *ctx, int *fd) {
  std::string dir;
  int rc = qtaxfad_AgentDirectory(ctx, &dir);
  if (rc) return rc;
  *fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return *fd < 0 ? NLE_FOPEN : 0;
}

}  // namespace

/*
** GetFile: the request arrives as a record; the reply is the file stream of
** the server-side file. Only the binary mark is taken from the caller's
** flags. A request that cannot be decoded, or a file that cannot be opened,
** is answered with a fault carrying the status.
*/
int qtaxhgf_GetFile(AgentContext *ctx, ncrscctx *cc, ncrscall *call) {
  const char *fn = "qtaxhgf_GetFile";
  FileTransferRequest req{};
  int rc = ncrsget<NCRS_GETARGS>()(call, qtaxmftr_MarshalFileRequest, &req);
  if (rc) {
    qtaxtrc_Trace(ctx, fn, 2, "failed to receive the request, status %d\n", rc);
    uint32_t status = uint32_t(rc);
    qtaxhrp_Reply(cc, call, fail_with, &status);
    ncrsget<NCRS_RELEASE>()(call, qtaxmftr_MarshalFileRequest, &req);
    return rc;
  }
  req.flags = uint16_t(FT_TOSERVER | (req.flags & FT_BINARY));
  FileStreamSpec spec{};
  spec.req = &req;
  spec.side = FT_SIDE_SERVER;
  spec.saved_flags = req.flags;
  spec.root_fd = -1;
  /* The agent's own state and other consoles' files are never served. */
  uint32_t status = uint32_t(open_root(ctx, &spec.root_fd));
  if (status == 0)
    status = uint32_t(qtaftmr_MayRead(ctx, spec.root_fd, qtaxcur_CurrentCaller(), req.server_name,
                                      req.server_len));
  int sent = status ? qtaxhrp_Reply(cc, call, fail_with, &status)
                    : qtaxhrp_Reply(cc, call, qtaxmfst_MarshalFileStream, &spec);
  qtaxtrc_Trace(ctx, fn, sent ? 2 : 4, "get %.*s: status %d\n", int(req.server_len),
                req.server_name ? req.server_name : "", sent);
  qtaxfsfr_FreeFileStream(&spec);
  if (spec.root_fd >= 0) close(spec.root_fd);
  ncrsget<NCRS_RELEASE>()(call, qtaxmftr_MarshalFileRequest, &req);
  return sent;
}

/*
** PutFile: the file stream arrives and is written to the server-side file;
** the reply is the server's error word (a refused name, a failed open or
** write), or the receive status when the stream itself failed.
*/
int qtaxhpf_PutFile(AgentContext *ctx, ncrscctx *cc, ncrscall *call) {
  const char *fn = "qtaxhpf_PutFile";
  FileTransferRequest req{};
  req.flags = FT_TOSERVER | FT_SERVERWRITES;
  FileStreamSpec spec{};
  spec.req = &req;
  spec.side = FT_SIDE_SERVER;
  spec.saved_flags = req.flags;
  spec.root_fd = -1;
  spec.limited = qtaftpl_PutLimit(ctx, &spec.limit);
  spec.write_rules = &kPutFileRules;
  open_root(ctx, &spec.root_fd); /* without it every name fails to open, which the error word says */
  int rc = ncrsget<NCRS_GETARGS>()(call, qtaxmfst_MarshalFileStream, &spec);
  uint32_t word = rc ? uint32_t(rc) : req.error;
  qtaxtrc_Trace(ctx, fn, word ? 2 : 4, "put %.*s: status %u\n", int(req.server_len),
                req.server_name ? req.server_name : "", unsigned(word));
  int sent = qtaxhrp_Reply(cc, call, qtaxmwrd_MarshalWord, &word);
  qtaxfsfr_FreeFileStream(&spec);
  if (spec.root_fd >= 0) close(spec.root_fd);
  ncrsget<NCRS_RELEASE>()(call, qtaxmftr_MarshalFileRequest, &req);
  return rc ? rc : sent;
}

/* ---- the file-transfer service ---- */

namespace {

using Clock = std::chrono::steady_clock;

/* One transfer a service thread runs. */
struct Transfer {
  NsConnection *conn;
  Clock::time_point deadline;
  bool cut = false; /* its time ran out: its connection was shut */
};

}  // namespace

struct FileService {
  std::counting_semaphore<FT_MAX_SESSIONS> slots{0};
  std::mutex lock;
  std::condition_variable idle;
  int running = 0;
  /* Under lock: the transfers under way by console name, and how many of them plain consoles' hold. */
  std::map<std::string, int> per_console;
  int plain = 0;
  std::vector<Transfer> transfers;
  uint32_t time_limit_s = QTAFT_TRANSFER_TIME_DEFAULT;
  int refusing = 0; /* under lock: refusals under way on their threads (counted in running too) */
};

namespace {

/* One caller whose hand-shake is done and whose request waits, owned by its service thread. */
struct ServiceJob {
  AgentContext *ctx;
  FileService *svc;
  NsConnection *conn;
  RpcCaller caller;
  std::string peer;
};

/* Ends the counts of a transfer (under svc->lock); true when it was cut for its time. */
bool transfer_ended(FileService *svc, const ServiceJob *job) {
  bool cut = false;
  for (auto it = svc->transfers.begin(); it != svc->transfers.end(); ++it) {
    if (it->conn != job->conn) continue;
    cut = it->cut;
    svc->transfers.erase(it);
    break;
  }
  auto it = svc->per_console.find(job->caller.name);
  if (it != svc->per_console.end() && --it->second <= 0) svc->per_console.erase(it);
  if (!job->caller.admin) svc->plain--;
  return cut;
}

/*
** The service thread: dispatch the one GetFile or PutFile of an admitted
** caller (each wait on the caller bounded by the remote-call context's
** time-outs, the whole transfer by the service's time limit), and always
** disconnect and give the slot back.
*/
void service_connection(ServiceJob *job) {
  const char *fn = __func__;
  AgentContext *ctx = job->ctx;
  FileService *svc = job->svc;
  {
    /* A send to a console that does not read waits until the transfer's
    ** time is up (end_late_transfers then shuts the connection), not only
    ** the cache's wait for a hand-shake's peer, which the connection
    ** carries from its hand-shake. */
    std::lock_guard<std::mutex> hold(svc->lock);
    job->conn->sndtmo = svc->time_limit_s * 100;
  }
  ncrsbind bind{QTAX_RPC_KIND, job->conn, 1, 0, 0};
  uint32_t proc = 0;
  int rc = qtaxdsp_DispatchRpc(ctx, ctx->rpc, &bind, RpcProcedureTable, &proc, 1, &job->caller);
  bool cut;
  {
    std::lock_guard<std::mutex> hold(svc->lock);
    cut = transfer_ended(svc, job);
  }
  if (cut)
    qtaxtrc_Trace(ctx, fn, 2,
                  "procedure %u of %s from %s ended: it took longer than %u s, the time a whole "
                  "transfer may take\n",
                  unsigned(proc), job->caller.name, job->peer.c_str(), unsigned(svc->time_limit_s));
  else
    qtaxtrc_Trace(ctx, fn, rc ? 2 : 6, "procedure %u from %s: result %d\n", unsigned(proc),
                  job->peer.c_str(), rc);
  nsdisc(job->conn, NSDISC_NORMAL);
  delete job->conn;
  delete job;
  svc->slots.release();
  std::lock_guard<std::mutex> hold(svc->lock);
  if (--svc->running == 0) svc->idle.notify_all();
}

/* How long a refused caller's call may take to arrive whole, in hundredths. */
constexpr uint32_t kRefusedCallWaitCs = 200;

/* A refused PutFile's stream is read and dropped for this long at most,
** and only while it keeps coming: a pause this long ends it. */
constexpr std::chrono::seconds kRefusedStreamWait{10};
constexpr std::chrono::seconds kRefusedStreamPause{1};

/*
** Reads and drops what a caller refused a PutFile still sends behind its
** call (the file's stream) until it closes its end, pauses for
** kRefusedStreamPause or has taken kRefusedStreamWait. The answer is out
** already and this side's writing is shut after it: the caller sends its
** whole stream, reads the answer and closes. Closed while the caller still
** sends, the connection would be reset under its sends and the answer lost
** with it.
*/
void drop_refused_stream(NsConnection *conn) {
  if (conn->fd < 0) return;
  shutdown(conn->fd, SHUT_WR);
  const auto until = Clock::now() + kRefusedStreamWait;
  char drop[16384];
  for (;;) {
    const auto left = std::min<Clock::duration>(until - Clock::now(), kRefusedStreamPause);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
    if (ms <= 0) return;
    pollfd p{conn->fd, POLLIN, 0};
    int ready = poll(&p, 1, int(ms));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    ssize_t got = recv(conn->fd, drop, sizeof drop, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return;
  }
}

/*
** Answers the one call of a caller that is not served with code, on this
** thread: its whole call message waits already, the answer is a few bytes
** on a fresh connection, and a send that would wait gives up at once. A
** PutFile's stream behind the call is then dropped (drop_refused_stream),
** so that its caller reads the answer; of any other call, what has arrived
** behind it is read and dropped, so that closing the connection does not
** reset it before the caller reads the answer.
*/
void refuse_call(AgentContext *ctx, NsConnection *conn, uint32_t code) {
  conn->sndtmo = 1;
  /* The rest of a call that is not all here yet (a PutFile's call goes out
  ** with the first of its stream) is waited for, a short while. */
  conn->nonblock = 0;
  conn->rcvtmo = kRefusedCallWaitCs;
  ncrsbind bind{QTAX_RPC_KIND, conn, 1, 0, 0};
  ncrscctx *cc = nullptr;
  if (ncrsget<NCRS_OPEN>()(ctx->rpc, &cc, nullptr, &bind) != 0) return;
  ncrshdr hdr{};
  ncrscall *call = nullptr;
  bool put = false;
  if (ncrsget<NCRS_RECVCALL>()(cc, &call, &hdr) == 0) {
    put = hdr.proc == RPC_PUTFILE;
    if (hdr.flags & NCRSH_STATUSFIRST) ncrsget<NCRS_STATUS>()(call, code);
    else static_cast<void>(qtaxhrp_Reply(cc, call, fail_with, &code));
    ncrsget<NCRS_END>()(call);
  }
  ncrsget<NCRS_FREE>()(cc);
  if (put) {
    drop_refused_stream(conn);
    return;
  }
  char drop[16384];
  for (int i = 0; i < 64 && conn->fd >= 0; i++)
    if (recv(conn->fd, drop, sizeof drop, MSG_DONTWAIT) <= 0) break;
}

/* A refused caller on its way out, owned by its refusal thread. */
struct Refusal {
  AgentContext *ctx;
  FileService *svc;
  NsConnection *conn;
  uint32_t code;
};

/* The refusal thread: answers the caller, drops its connection and gives its place back. */
void refuse_on_thread(Refusal *r) {
  refuse_call(r->ctx, r->conn, r->code);
  nsdisc(r->conn, NSDISC_ABORT);
  delete r->conn;
  FileService *svc = r->svc;
  delete r;
  std::lock_guard<std::mutex> hold(svc->lock);
  svc->refusing--;
  if (--svc->running == 0) svc->idle.notify_all();
}

/*
** Refuses a caller with code off the polling thread (refuse_call on a
** thread of its own): its call may still be arriving, and a refused
** PutFile's stream is drained for seconds, which must not hold the poll
** that answers every other caller. Beyond FT_MAX_REFUSALS at once, or
** without a thread, the connection is closed unanswered. conn is taken
** either way.
*/
void refuse_off_poll(AgentContext *ctx, FileService *svc, NsConnection *conn, uint32_t code) {
  auto *r = new (std::nothrow) Refusal{ctx, svc, conn, code};
  bool placed = false;
  if (r) {
    std::lock_guard<std::mutex> hold(svc->lock);
    placed = svc->refusing < FT_MAX_REFUSALS;
    if (placed) {
      svc->refusing++;
      svc->running++;
    }
  }
  if (placed) {
    try {
      std::thread(refuse_on_thread, r).detach();
      return;
    } catch (...) {
      std::lock_guard<std::mutex> hold(svc->lock);
      svc->refusing--;
      if (--svc->running == 0) svc->idle.notify_all();
    }
  }
  qtaxtrc_Trace(ctx, "sqtacapa_PollAuxiliaryConnection", 2,
                "closed a refused caller unanswered: %d refusals are under way already\n",
                int(FT_MAX_REFUSALS));
  delete r;
  nsdisc(conn, NSDISC_ABORT);
  delete conn;
}

/*
** Whether a caller may have a transfer now, counting it when so (under
** svc->lock): a console may have FT_PER_CONSOLE at once; plain consoles
** together leave FT_ADMIN_SLOTS of the slots to administrators' consoles.
** Returns 0, FTE_BUSY or FTE_FULL.
*/
int admit_transfer(FileService *svc, const RpcCaller &caller, NsConnection *conn) {
  std::lock_guard<std::mutex> hold(svc->lock);
  auto mine = svc->per_console.find(caller.name);
  if (mine != svc->per_console.end() && mine->second >= FT_PER_CONSOLE) return FTE_BUSY;
  if (!caller.admin && svc->plain >= FT_MAX_SESSIONS - FT_ADMIN_SLOTS) return FTE_FULL;
  if (!svc->slots.try_acquire()) return FTE_FULL;
  svc->per_console[caller.name]++;
  if (!caller.admin) svc->plain++;
  svc->running++;
  svc->transfers.push_back(Transfer{conn, Clock::now() + std::chrono::seconds(svc->time_limit_s)});
  return 0;
}

/*
** Hands a ready caller of the cache to a service thread: the connection
** leaves the cache for the thread. Returns QTAC_OK, QTAC_FULL (the caller
** is past its console's share or every slot it may use is taken: it is
** told so and dropped), QTAC_NOMEM or QTAC_ANSWER (no thread).
*/
ConnCacheResult hand_out(AgentContext *ctx, ConnectionCache *cache, FileService *svc,
                         NsConnection *conn) {
  const char *fn = "sqtacapa_PollAuxiliaryConnection";
  auto *job = new (std::nothrow) ServiceJob{ctx, svc, conn, RpcCaller{}, std::string()};
  if (!job || qtactk_TakeConnection(cache, conn, &job->caller, &job->peer) != QTAC_OK) {
    delete job;
    /* The caller is dropped either way: a connection the cache no longer holds needs nothing. */
    static_cast<void>(qtacicon_InvalidateConnection(cache, conn));
    return QTAC_NOMEM;
  }
  if (int refused = admit_transfer(svc, job->caller, conn)) {
    if (refused == FTE_BUSY)
      qtaxtrc_Trace(
          ctx, fn, 4,
          "refused a transfer of %s: it has %d under way, the most one console may have\n",
          job->caller.name, int(FT_PER_CONSOLE));
    else
      qtaxtrc_Trace(ctx, fn, 4,
                    "Too many file transfer request - only %d concurrent sessions allowed (%d for "
                    "plain consoles); refused %s.\n",
                    int(FT_MAX_SESSIONS), int(FT_MAX_SESSIONS - FT_ADMIN_SLOTS), job->caller.name);
    delete job;
    refuse_off_poll(ctx, svc, conn, uint32_t(refused));
    return QTAC_FULL;
  }
  try {
    std::thread(service_connection, job).detach();
  } catch (...) {
    qtaxtrc_Trace(ctx, fn, 2, "failed in creating new thread to service connection.\n");
    {
      std::lock_guard<std::mutex> hold(svc->lock);
      transfer_ended(svc, job);
      svc->running--;
    }
    nsdisc(conn, NSDISC_ABORT);
    delete conn;
    delete job;
    svc->slots.release();
    return QTAC_ANSWER;
  }
  return QTAC_OK;
}

/*
** Shuts the connections of the transfers past their time limit, so that
** their threads' sends and receives fail at once and the threads end.
** Returns the time until the next deadline (a minute when none).
*/
std::chrono::milliseconds end_late_transfers(FileService *svc) {
  std::lock_guard<std::mutex> hold(svc->lock);
  auto now = Clock::now();
  auto next = now + std::chrono::minutes(1);
  for (Transfer &t : svc->transfers) {
    if (t.cut) continue;
    if (t.deadline <= now) {
      t.cut = true;
      if (t.conn->fd >= 0) shutdown(t.conn->fd, SHUT_RDWR);
    } else {
      next = std::min(next, t.deadline);
    }
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(next - now);
}

}  // namespace

/* See file_transfer.h. */
FileService *qtafsvn_NewService(int slots) {
  auto *svc = new (std::nothrow) FileService;
  if (svc) svc->slots.release(std::clamp(slots, 0, int(FT_MAX_SESSIONS)));
  return svc;
}

/* See file_transfer.h. */
void qtafsvd_DeleteService(FileService *svc, uint32_t wait_cs) {
  if (!svc) return;
  std::unique_lock<std::mutex> hold(svc->lock);
  if (!svc->idle.wait_for(hold, std::chrono::milliseconds(uint64_t(wait_cs) * 10), [svc] { return svc->running == 0; }))
    return; /* threads still hold it: leave it to them rather than free it under them */
  hold.unlock();
  delete svc;
}

/* See file_transfer.h. */
int qtafsvr_Running(FileService *svc) {
  std::lock_guard<std::mutex> hold(svc->lock);
  return svc->running - svc->refusing;
}

/* See file_transfer.h. */
void qtafsvt_SetTimeLimit(FileService *svc, uint32_t seconds) {
  std::lock_guard<std::mutex> hold(svc->lock);
  svc->time_limit_s = seconds > 0 ? seconds : QTAFT_TRANSFER_TIME_DEFAULT;
}

namespace {

/* The longest sleep of the serving loop between callers when the stop event
** can wake it: a minute (it only bounds the time a wait can take). */
constexpr int kIdleWaitMs = 60000;

/* True when fd is readable now (or its other end has gone). */
bool fd_readable(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

}  // namespace

/* See file_transfer.h. */
ConnCacheResult sqtacapa_PollAuxiliaryConnection(AgentContext *ctx, ConnectionCache *cache,
                                                 FileService *svc, uint32_t wait_cs, int wake_fd) {
  const char *fn = "sqtacapa_PollAuxiliaryConnection";
  if (!cache || !cache->listen || !svc) {
    qtaxtrc_Trace(ctx, fn, 2, "failed to poll for connection; cache unintialized.\n");
    return QTAC_UNINIT;
  }
  const auto until = Clock::now() + std::chrono::milliseconds(uint64_t(wait_cs) * 10);
  ConnCacheResult result = QTAC_OK;
  bool served = false;
  for (;;) {
    /* Transfers past their time are ended first; the wait below lasts until the next one's. */
    auto next_deadline = end_late_transfers(svc);
    /* Every caller whose request waits whole now; none of them waits on another. */
    for (uint32_t n = 0; n < cache->nslots + 1; n++) {
      const char *peer = nullptr;
      size_t peer_len = 0;
      NsConnection *conn = nullptr;
      ConnCacheResult rc = qtacpcon_PollConnection(cache, &peer, &peer_len, &conn);
      if (rc == QTAC_DENIED || rc == QTAC_BADPEER) continue; /* a refused caller costs only itself */
      if (rc != QTAC_OK || !conn) break;
      ConnCacheResult handed = hand_out(ctx, cache, svc, conn);
      if (handed == QTAC_OK) served = true;
      else if (result == QTAC_OK) result = handed;
    }
    if (served || result != QTAC_OK) return result;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return QTAC_OK;
    /* A hand-shake under way is dropped by a later poll once it is late. */
    if (qtactmd_TimedWaits(cache)) left = std::min<long long>(left, 1000);
    left = std::min<long long>(left, std::max<long long>(next_deadline.count(), 10));
    if (qtacwai_WaitForCallers(cache, wake_fd, uint32_t((left + 9) / 10)) > 0 && wake_fd >= 0 &&
        fd_readable(wake_fd))
      return QTAC_OK;
  }
}

/* See file_transfer.h. */
int qtaftopn_OpenFileTransfer(AgentContext *ctx, const char *spawn_address, const char *console_group) {
  if (!spawn_address || !*spawn_address) return QTAX_ERR_OUTQUEUE;
  /* Partial uploads left by a file-transfer process killed during a transfer go before any caller comes. */
  int root_fd = -1;
  if (open_root(ctx, &root_fd) == 0) {
    int removed = qtaxfsrp_RemovePartials(root_fd);
    close(root_fd);
    if (removed > 0)
      qtaxtrc_Trace(ctx, "qtaftopn_OpenFileTransfer", 4,
                    "removed %d partial uploads of ended transfers\n", removed);
  }
  /* The cache's results become the agent's start-up codes: an address that
  ** cannot be listened on is the spawn address's fault, anything else the cache's. */
  ConnCacheResult rc = qtacopn_OpenAgentCache(ctx, FT_CACHE_SLOTS, spawn_address, 1);
  if (rc == QTAC_LISTEN || rc == QTAC_INUSE || rc == QTAC_NOPROTO) return QTAX_ERR_OUTQUEUE;
  if (rc != QTAC_OK) return QTAX_ERR_CONNCACHE;
  /* A caller is handed to a thread only once its whole request waits, so an idle one holds no thread. */
  ctx->connection_cache->whole_calls = 1;
  ctx->connection_cache->max_pending = FT_MAX_PENDING;
  /* Files are served to consoles only. */
  if (qtacapo_AdmitByPolicy(ctx, console_group, 0, QTAU_ROLE_FILE) != QTAC_OK)
    return QTAX_ERR_CONNCACHE;
  return 0;
}

/* See file_transfer.h. */
int qtaftsrv_ServeFileTransfers(AgentContext *ctx, volatile int32_t *stop) {
  FileService *svc = qtafsvn_NewService(FT_MAX_SESSIONS);
  long seconds = 0;
  if (svc && ctx && ctx->subagent &&
      sqtsxgpi_GetParamInt(ctx->subagent, QTAFT_TRANSFER_TIME_PARAM, 0, &seconds) == 1 &&
      seconds > 0)
    qtafsvt_SetTimeLimit(svc, uint32_t(std::min<long>(seconds, 86400L * 7)));
  ConnectionCache *cache = ctx ? ctx->connection_cache : nullptr;
  const OsStopEvent *event = ctx && ctx->pipe ? ctx->pipe->stop_event : nullptr;
  const int stop_fd = event ? event->read_fd : -1;
  while (!(stop && *stop) && !(stop_fd >= 0 && fd_readable(stop_fd))) {
    if (!cache || !cache->listen) {
      if (stop_fd >= 0) os_StopEventWait(event, kIdleWaitMs);
      else std::this_thread::sleep_for(std::chrono::seconds(1));
      continue;
    }
    /* A refused or failed caller is its own loss: the next round begins at once. */
    static_cast<void>(sqtacapa_PollAuxiliaryConnection(
        ctx, cache, svc, stop_fd >= 0 ? kIdleWaitMs / 10 : 100, stop_fd));
  }
  qtafsvd_DeleteService(svc, 6000);
  return 0;
}

/* See file_transfer.h. */
void qtaftcls_CloseFileTransfer(AgentContext *ctx) {
  if (!ctx || !ctx->connection_cache) return;
  /* The cache is there: closing it cannot fail. */
  static_cast<void>(qtaccls_CloseAgentCache(ctx));
}
