/*
** File transfer: names confined to the agent directory, the GetFile and
** PutFile handlers, and the file-transfer process's service threads.
*/
#include "file_transfer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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
#include "nlerr.h"
#include "rpc_codecs.h"
#include "rpc_filestream.h"
#include "rpc_table.h"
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

/* The components of a name (len bytes), empty ones and "." left out. False when one is "..". */
bool name_parts(const char *name, size_t len, std::vector<std::string> *parts) {
  size_t start = 0;
  while (start <= len) {
    size_t end = start;
    while (end < len && name[end] != '/') end++;
    std::string part(name + start, end - start);
    if (part == "..") return false;
    if (!part.empty() && part != ".") parts->push_back(part);
    start = end + 1;
  }
  return true;
}

}  // namespace

/* See file_transfer.h. */
int qtaftrs_ResolveName(int root_fd, const char *name, size_t len, int *dir_fd, std::string *base) {
  *dir_fd = -1;
  if (!name || len == 0 || memchr(name, 0, len) || name[0] == '/') return FTE_REFUSED;
  std::vector<std::string> parts;
  if (!name_parts(name, len, &parts) || parts.empty() || name[len - 1] == '/') return FTE_REFUSED;
  int fd = fcntl(root_fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return NLE_FOPEN;
  for (size_t i = 0; i + 1 < parts.size(); i++) {
    int next = openat(fd, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int err = errno;
    close(fd);
    if (next < 0) {
      if (err == ELOOP || err == ENOTDIR) return FTE_REFUSED; /* a symbolic link or a file on the way */
      return err == ENOENT ? NLE_NOFILE : NLE_FOPEN;
    }
    fd = next;
  }
  *dir_fd = fd;
  *base = parts.back();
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

/* The relative name of a file whose writer is recorded (jobs/ and events/), or "". */
std::string claimed_name(const std::vector<std::string> &parts) {
  if (parts.size() < 2 || (parts.front() != "jobs" && parts.front() != "events")) return "";
  std::string joined;
  for (const std::string &p : parts) joined += (joined.empty() ? "" : "/") + p;
  return joined;
}

}  // namespace

/* See file_transfer.h. */
int qtaftpw_MayWrite(const char *name, size_t len) {
  std::vector<std::string> parts;
  if (!name || !name_parts(name, len, &parts) || parts.empty()) return FTE_REFUSED;
  /* The start-up scripts, the job parameter files and the run files. */
  const std::string &top = parts.front();
  if (parts.size() > 1 && (top == "tcl" || top == "jparam" || top == "run")) return FTE_REFUSED;
  /* Queue files, their journals, side files and temporaries; the version file. */
  const std::string &base = parts.back();
  if (state_file(base) || base == "TOLVEX.ver" || library_state(parts)) return FTE_REFUSED;
  if (parts.size() == 1 && job_file(base)) return FTE_REFUSED;
  return 0;
}

/* See file_transfer.h. */
int qtaftmr_MayRead(AgentContext *ctx, const RpcCaller *caller, const char *name, size_t len) {
  std::vector<std::string> parts;
  if (!name || !name_parts(name, len, &parts) || parts.empty()) return FTE_REFUSED;
  const std::string &top = parts.front();
  if (top == "jparam" || top == "run") return FTE_REFUSED;
  const std::string &base = parts.back();
  if (state_file(base) || library_state(parts)) return FTE_REFUSED;
  if (parts.size() > 1) return 0;
  /* Statuses' output files waiting in the report queues, and a job's files while it is scheduled. */
  if (base.rfind("jout", 0) == 0) return FTE_REFUSED;
  if (base == "temp" || (base.rfind("temp", 0) == 0 && all_digits(base, 4, base.size()))) return FTE_REFUSED;
  uint32_t job = 0;
  if (qtaxjfn_JobOfFileName(base, &job) && !qtaxojb_OwnsJob(ctx, caller, job)) return FTE_REFUSED;
  return 0;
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

}  // namespace

/* See file_transfer.h. */
int qtaftcw_ClaimWrite(int root_fd, const RpcCaller *caller, const char *name, size_t len, std::string *held) {
  held->clear();
  std::vector<std::string> parts;
  if (!name || !name_parts(name, len, &parts) || parts.empty()) return FTE_REFUSED;
  std::string claimed = claimed_name(parts);
  if (claimed.empty()) return 0;
  const char *me = qtaxcon_CallerOwner(caller);
  if (!*me || strchr(me, '\n') || strchr(me, '\t') || claimed.find_first_of("\n\t") != std::string::npos)
    return FTE_REFUSED;
  std::lock_guard<std::mutex> hold(g_claims_lock);
  int fd = lock_claims(root_fd);
  if (fd < 0) return NLE_FOPEN;
  Claims claims;
  int rc = read_claims(fd, &claims) ? 0 : NLE_FREAD;
  struct stat st;
  bool there = fstatat(root_fd, claimed.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
  bool found = false, stale = false;
  for (const auto &c : claims) {
    if (c.second != claimed) continue;
    found = true;
    if (c.first == me) continue;
    /* Another's claim holds while its file is there or its PutFile is under
    ** way; a claim whose file has gone is given up. */
    if (there || g_writing.count(claimed)) rc = FTE_REFUSED;
    else stale = true;
  }
  if (rc == 0 && stale) {
    Claims kept;
    for (const auto &c : claims)
      if (c.second != claimed) kept.push_back(c);
    kept.emplace_back(me, claimed);
    rc = rewrite_claims(root_fd, kept);
  } else if (rc == 0 && !found) {
    if (there) {
      rc = FTE_REFUSED; /* there before anyone claimed it: the administrator's */
    } else {
      std::string line = std::string(me) + "\t" + claimed + "\n";
      if (lseek(fd, 0, SEEK_END) < 0 || write(fd, line.data(), line.size()) != ssize_t(line.size()))
        rc = NLE_FWRITE;
    }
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

/* See file_transfer.h. */
int qtaftor_OpenRead(int root_fd, const char *name, size_t len, int *out) {
  *out = -1;
  int fd;
  if (root_fd >= 0) {
    int dir_fd;
    std::string base;
    int rc = qtaftrs_ResolveName(root_fd, name, len, &dir_fd, &base);
    if (rc) return rc;
    fd = openat(dir_fd, base.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    int err = errno;
    close(dir_fd);
    if (fd < 0) return err == ELOOP ? FTE_REFUSED : err == ENOENT ? NLE_NOFILE : NLE_FOPEN;
  } else {
    if (!name || len == 0) return NLE_FOPEN;
    std::string path(name, len);
    fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? NLE_NOFILE : NLE_FOPEN;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) { /* a FIFO or device would hang or never end */
    close(fd);
    return root_fd >= 0 ? FTE_REFUSED : NLE_FOPEN;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  *out = fd;
  return 0;
}

/* ---- handlers ---- */

namespace {

/* A reply that cannot be built: the caller learns the status as a fault. */
int fail_with(ncrsmctx *, void *data) { return int(*static_cast<uint32_t *>(data)); }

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
  /* The agent's own state and other consoles' job files are never served. */
  uint32_t status = uint32_t(qtaftmr_MayRead(ctx, qtaxcur_CurrentCaller(), req.server_name, req.server_len));
  if (status == 0) status = uint32_t(open_root(ctx, &spec.root_fd));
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

struct FileService {
  std::counting_semaphore<FT_MAX_SESSIONS> slots{0};
  std::mutex lock;
  std::condition_variable idle;
  int running = 0;
};

namespace {

/* One accepted caller, owned by its service thread. */
struct ServiceJob {
  AgentContext *ctx;
  FileService *svc;
  NsConnection conn;
  uint32_t addr_wait_cs;
  const CallerPolicy *policy; /* who is admitted; NULL: everyone, unproved */
};

/*
** The service thread: accept, take the caller's address and proof, dispatch
** one GetFile or PutFile for an admitted caller, and always disconnect and
** give the slot back.
*/
void service_connection(ServiceJob *job) {
  const char *fn = __func__;
  AgentContext *ctx = job->ctx;
  std::string peer, why;
  RpcCaller caller{};
  int answered = qtacans_AnswerCaller(&job->conn, job->policy, job->addr_wait_cs, &peer, &caller, &why);
  if (answered == QTAC_ANSWER) {
    qtaxtrc_Trace(ctx, fn, 2, "failed in accepting new connection.\n");
  } else if (answered == QTAC_DENIED) {
    qtaxtrc_Trace(ctx, fn, 2, "refused the connection from %s: %s\n", peer.c_str(), why.c_str());
  } else if (answered != 0) {
    qtaxtrc_Trace(ctx, fn, 2, "failed to establish new connection; bad data.\n");
  } else {
    ncrsbind bind{QTAX_RPC_KIND, &job->conn, 1, 0, 0};
    uint32_t proc = 0;
    int rc = qtaxdsp_DispatchRpc(ctx, ctx->rpc, &bind, RpcProcedureTable, &proc, 1, &caller);
    qtaxtrc_Trace(ctx, fn, rc ? 2 : 6, "procedure %u from %s: result %d\n", unsigned(proc), peer.c_str(), rc);
  }
  nsdisc(&job->conn, NSDISC_NORMAL);
  FileService *svc = job->svc;
  delete job;
  svc->slots.release();
  std::lock_guard<std::mutex> hold(svc->lock);
  if (--svc->running == 0) svc->idle.notify_all();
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
  return svc->running;
}

/* See file_transfer.h. */
int sqtacapa_PollAuxiliaryConnection(AgentContext *ctx, ConnectionCache *cache, FileService *svc,
                                     uint32_t wait_cs) {
  const char *fn = "sqtacapa_PollAuxiliaryConnection";
  if (!cache || !cache->aux_listen || !svc) {
    qtaxtrc_Trace(ctx, fn, 2, "failed to poll for connection; cache unintialized.\n");
    return QTAC_UNINIT;
  }
  auto *job = new (std::nothrow) ServiceJob{ctx, svc, NsConnection{}, cache->addr_wait_cs, cache->policy};
  if (!job) {
    qtaxtrc_Trace(ctx, fn, 2, "failed to allocate space for polling new connection.\n");
    return QTAC_NOMEM;
  }
  nscontrol(cache->aux_listen, NSCSET, NSCRCVTMO, wait_cs ? wait_cs : 1);
  if (nsanswer(cache->aux_listen, &job->conn, nullptr, nullptr) != 0) {
    uint32_t why = cache->aux_listen->nsres.nsresn;
    delete job;
    if (why == NSE_TIMEOUT || why == NSE_WOULDBLOCK) return 0; /* nobody called */
    qtaxtrc_Trace(ctx, fn, 2, "failed in answering new connection.\n");
    return QTAC_ANSWER;
  }
  if (!svc->slots.try_acquire_for(std::chrono::milliseconds(100))) {
    qtaxtrc_Trace(ctx, fn, 4, "Too many file transfer request - only %d concurrent sessions allowed.\n",
                  int(FT_MAX_SESSIONS));
    nsrefuse(&job->conn, nullptr, NSREF_BUSY);
    delete job;
    return QTAC_FULL;
  }
  {
    std::lock_guard<std::mutex> hold(svc->lock);
    svc->running++;
  }
  try {
    std::thread(service_connection, job).detach();
  } catch (...) {
    qtaxtrc_Trace(ctx, fn, 2, "failed in creating new thread to service connection.\n");
    nsdisc(&job->conn, NSDISC_ABORT);
    delete job;
    svc->slots.release();
    std::lock_guard<std::mutex> hold(svc->lock);
    svc->running--;
    return QTAC_ANSWER;
  }
  return 0;
}

/* See file_transfer.h. */
int qtaftopn_OpenFileTransfer(AgentContext *ctx, const char *spawn_address, const char *console_group) {
  if (qtacopn_OpenAgentCache(ctx, 3, "noaddress", 0) != 0) return QTAX_ERR_CONNCACHE;
  /* Files are served to consoles only. */
  if (qtacapo_AdmitByPolicy(ctx, console_group, 0) != 0) return QTAX_ERR_CONNCACHE;
  if (qtacain_InitializeAuxiliaryAddress(ctx->connection_cache, spawn_address, 0) != 0) return QTAX_ERR_OUTQUEUE;
  return 0;
}

/* See file_transfer.h. */
int qtaftsrv_ServeFileTransfers(AgentContext *ctx, volatile int32_t *stop) {
  FileService *svc = qtafsvn_NewService(FT_MAX_SESSIONS);
  ConnectionCache *cache = ctx ? ctx->connection_cache : nullptr;
  while (!(stop && *stop)) {
    if (!cache || !cache->aux_listen) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      continue;
    }
    if (sqtacapa_PollAuxiliaryConnection(ctx, cache, svc, 100) != 0 && !(stop && *stop))
      std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  qtafsvd_DeleteService(svc, 6000);
  return 0;
}

/* See file_transfer.h. */
void qtaftcls_CloseFileTransfer(AgentContext *ctx) {
  if (!ctx || !ctx->connection_cache) return;
  qtacade_DeinitializeAuxiliaryAddress(ctx->connection_cache);
  qtaccls_CloseAgentCache(ctx);
}
