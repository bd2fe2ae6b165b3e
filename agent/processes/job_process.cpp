/*
** The job process: one run of one job and its report.
*/
#include "job_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <tcl.h>

#include "agent_startup.h"
#include "agent_context.h"
#include "agent_loops.h"
#include "agent_trace.h"
#include "conn_cache.h"
#include "interp_create.h"
#include "interp_eval.h"
#include "monitored_db.h"
#include "process_tree.h"
#include "queue_cipher.h"
#include "rpc_stubs.h"
#include "subagent_params.h"
#include "subagent_service.h"
#include "wlnt.h"
#include "zul_files.h"
#include "zul_sqlite_vfs.h"

namespace {

const char *const kFn = "RunJobScript";

/* The text reported when no interpreter could run the script. */
const char *const kNoInterp = "Could not create tcl interpreter";

/* Slots of the job process's connection cache. */
constexpr uint32_t kCacheSlots = 3;

/* How long (hundredths) a run's report waits for the agent's answer, against
** an ordinary call's 10 seconds: when many runs end together the
** communication process takes their reports one after another, and a report
** not answered in time ends the run as failed although the agent takes it. */
constexpr uint32_t kReportAnswerCs = 30000;

void real_sleep(unsigned seconds) {
  struct timespec ts = {static_cast<time_t>(seconds), 0};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void (*g_sleep)(unsigned) = real_sleep;

/* What this run proves its reports with (JobProcessSetReportKey). */
CallerIdentity g_identity{};

/* How long the processes a run leaves get between SIGTERM and SIGKILL. */
constexpr int kTreeGraceMs = 1000;

/* Set in the job process itself: the end of the script ends every process below it. */
bool g_end_tree = false;

/*
** Standard output and error sent through a pipe to the output file, and
** back. A thread copies the pipe into the file up to what the file keeps;
** beyond it the output is read and dropped, and the file ends with a line
** that says so. When the whole output reaches the stop (the agent's cap) the
** run is stopped: every process below this one is killed and the script is
** cancelled.
*/
class OutputCapture {
 public:
  /* Returns false when the output file cannot take them (nothing is changed then). */
  bool to(const std::string &path, uint64_t keep, uint64_t stop_at) {
    cap_ = keep;
    stop_ = stop_at;
    std::fflush(stdout);
    std::fflush(stderr);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    int p[2] = {-1, -1};
    int stop[2] = {-1, -1};
    if (fd < 0 || pipe2(p, O_CLOEXEC) != 0 || pipe2(stop, O_CLOEXEC) != 0) {
      for (int f : {fd, p[0], p[1], stop[0], stop[1]})
        if (f >= 0) close(f);
      return false;
    }
    file_ = fd;
    read_ = p[0];
    stop_read_ = stop[0];
    stop_write_ = stop[1];
    out_ = fcntl(1, F_DUPFD_CLOEXEC, 3);
    err_ = fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (out_ < 0 || err_ < 0 || dup2(p[1], 1) < 0 || dup2(p[1], 2) < 0) {
      close(p[1]);
      restore();
      return false;
    }
    close(p[1]);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    thread_ = std::thread([this] { copy(); });
    return true;
  }

  /* The interpreter the cap cancels (nullptr: none yet). */
  void watch(Tcl_Interp *in) {
    std::lock_guard<std::mutex> guard(lock_);
    interp_ = in;
    if (in && capped_) cancel_locked();
  }

  /* Restores standard output and error; the thread copies what the pipe holds and ends. */
  void restore() {
    std::fflush(stdout);
    std::fflush(stderr);
    if (out_ >= 0) {
      dup2(out_, 1);
      close(out_);
    }
    if (err_ >= 0) {
      dup2(err_, 2);
      close(err_);
    }
    out_ = err_ = -1;
    if (thread_.joinable()) {
      char b = 'q';
      if (write(stop_write_, &b, 1) < 0) { /* the thread also ends at the pipe's end */
      }
      thread_.join();
    }
    for (int *f : {&file_, &read_, &stop_read_, &stop_write_}) {
      if (*f >= 0) close(*f);
      *f = -1;
    }
  }

  bool capped() {
    std::lock_guard<std::mutex> guard(lock_);
    return capped_;
  }
  uint64_t stop() const { return stop_; }

  ~OutputCapture() { restore(); }

 private:
  /* No result object: it would be made in this thread; the run's error text is set after it. */
  void cancel_locked() { Tcl_CancelEval(interp_, nullptr, nullptr, TCL_CANCEL_UNWIND); }

  /* Writes to the output file; a full disk drops what does not fit. */
  void put(const char *buf, size_t n) {
    size_t done = 0;
    while (done < n) {
      ssize_t w = write(file_, buf + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      done += static_cast<size_t>(w);
    }
  }

  /* Takes what was read: written while the file keeps it, then marked once; the stop ends the run once. */
  void take(const char *buf, size_t n) {
    uint64_t room = cap_ == 0 ? n : (written_ < cap_ ? cap_ - written_ : 0);
    size_t keep = static_cast<size_t>(std::min<uint64_t>(room, n));
    put(buf, keep);
    written_ += keep;
    uint64_t before = total_;
    total_ += n;
    bool stopped = stop_ != 0 && total_ > stop_;
    if (keep < n && !marked_ && !stopped) {
      marked_ = true;
      std::string line = "\n[output truncated after " + std::to_string(cap_) + " bytes]\n";
      put(line.data(), line.size());
    }
    if (!stopped || before > stop_) return;
    std::lock_guard<std::mutex> guard(lock_);
    if (capped_) return;
    capped_ = true;
    if (g_end_tree) os_SignalDescendants(getpid(), SIGKILL);
    if (interp_) cancel_locked();
  }

  /* The copying thread: until the pipe ends, or after a stop what the pipe still holds. */
  void copy() {
    char buf[16384];
    bool stopping = false;
    for (;;) {
      struct pollfd fds[2] = {{read_, POLLIN, 0}, {stop_read_, POLLIN, 0}};
      int r = poll(fds, stopping ? 1 : 2, stopping ? 0 : -1);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return;
      if (!stopping && (fds[1].revents & (POLLIN | POLLHUP))) {
        stopping = true;
        continue;
      }
      if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(read_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      take(buf, static_cast<size_t>(n));
    }
  }

  uint64_t cap_ = 0;   /* bytes the file keeps (0: all) */
  uint64_t stop_ = 0;  /* bytes of output that stop the run (0: none) */
  uint64_t written_ = 0;
  uint64_t total_ = 0;
  bool marked_ = false;
  int file_ = -1, read_ = -1, stop_read_ = -1, stop_write_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::thread thread_;
  std::mutex lock_;
  Tcl_Interp *interp_ = nullptr;
  bool capped_ = false;
};

/*
** SIGTERM in the job process: the handler only wakes a thread, which ends
** every process below this one and then the process itself.
*/
int g_term_pipe[2] = {-1, -1};

void on_term(int) {
  int saved = errno;
  char b = 't';
  if (write(g_term_pipe[1], &b, 1) < 0) { /* the pipe is never full: one byte ends the process */
  }
  errno = saved;
}

/* Makes this process the reaper of its tree's orphans and the keeper of its tree. */
void keep_tree() {
  g_end_tree = true;
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  if (pipe2(g_term_pipe, O_CLOEXEC) != 0) return;
  std::thread([] {
    char b;
    ssize_t n;
    do n = read(g_term_pipe[0], &b, 1);
    while (n < 0 && errno == EINTR);
    os_EndDescendants(getpid(), kTreeGraceMs, 1);
    _exit(128 + SIGTERM);
  }).detach();
  struct sigaction sa{};
  sa.sa_handler = on_term;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
}

void set_msg(AgentContext *ctx, Tcl_Interp *in, const char *element, const std::string &value) {
  sqtatesa(ctx, in, "zulmsg", element, value.c_str());
}

/* The variables a job script finds (argc, argv, zulmsg and, for a fixit job, trigevent).
** A job always finds argc and argv, "0" and an empty list when it was scheduled without
** arguments, so that a script can test its own arguments; sqtateia sets nothing for a
** count of 0, the rule an event script keeps. */
void set_job_variables(AgentContext *ctx, Tcl_Interp *in, const JobRunParams &p) {
  sqtatesv(ctx, in, "argc", "0");
  sqtatesv(ctx, in, "argv", "");
  sqtateia(ctx, in, static_cast<uint16_t>(p.argc), p.args.c_str());

  std::vector<const char *> inputs;
  for (const JobParamInput &i : p.inputs) inputs.push_back(i.path.c_str());
  char *list = Tcl_Merge(static_cast<int>(inputs.size()), inputs.data());
  set_msg(ctx, in, "zulinput", list);
  Tcl_Free(list);
  set_msg(ctx, in, "jobid", std::to_string(p.job_id));
  time_t start = static_cast<time_t>(p.scheduled_time);
  char when[64] = "";
  if (ctime_r(&start, when)) when[std::strcspn(when, "\n")] = '\0';
  set_msg(ctx, in, "starttime", when);
  set_msg(ctx, in, "zulobject", p.object);

  /* The object's SNMP index and, for a configured database, its home and character set. */
  bool home_set = false;
  std::vector<unsigned char> buf(2048);
  size_t needed = 0;
  int n = ctx->subagent ? sqtsxlsv_ListServices(ctx->subagent, buf.data(), buf.size(), &needed) : 0;
  const ServiceIndex *svc = reinterpret_cast<const ServiceIndex *>(buf.data());
  for (int i = 0; i < n; i++) {
    if (!svc[i].name || p.object != svc[i].name) continue;
    set_msg(ctx, in, "zulindex", std::to_string(svc[i].index));
    for (uint32_t d = 0; d < ctx->database_count; d++) {
      const DatabaseEntry &db = ctx->databases[d];
      if (db.service && db.service->index == svc[i].index) {
        set_msg(ctx, in, "zulhome", db.home ? db.home : "");
        set_msg(ctx, in, "db_characterset", db.charset ? db.charset : "");
        home_set = true;
        break;
      }
    }
    break;
  }
  if (!home_set) {
    char home[1000];
    if (kshome(home, sizeof home) == 0) set_msg(ctx, in, "zulhome", home);
  }
  if (ctx->nls) {
    char desc[1000];
    lxldesc(&ctx->nls->language, desc, sizeof desc);
    set_msg(ctx, in, "language", desc);
    set_msg(ctx, in, "agent_characterset", ctx->nls->charset);
  }
  if (p.has_occurrence) {
    const JobParamOccurrence &o = p.occurrence;
    sqtatesa(ctx, in, "trigevent", "name", o.event_name.c_str());
    sqtatesa(ctx, in, "trigevent", "object", o.object.c_str());
    sqtatesa(ctx, in, "trigevent", "arguments", o.args.c_str());
    sqtatesa(ctx, in, "trigevent", "results", o.results.c_str());
    sqtatesa(ctx, in, "trigevent", "severity", std::to_string(o.severity).c_str());
  }
}

/* The command through which the script runs: it keeps the script's own completion code. */
const char *const kBodyCommand = "::zulmar::jobbody";

int body_command(ClientData data, Tcl_Interp *in, int objc, Tcl_Obj *const objv[]) {
  int *code = static_cast<int *>(data);
  if (objc != 2) return TCL_ERROR;
  /* Inside a command a top-level return stays TCL_RETURN instead of becoming TCL_OK. */
  *code = Tcl_EvalObjEx(in, objv[1], TCL_EVAL_GLOBAL);
  if (*code == TCL_BREAK || *code == TCL_CONTINUE) {
    Tcl_SetObjResult(in, Tcl_ObjPrintf("invoked \"%s\" outside of a loop",
                                       *code == TCL_BREAK ? "break" : "continue"));
    *code = TCL_ERROR;
  }
  return *code == TCL_ERROR ? TCL_ERROR : TCL_OK;
}

/*
** Evaluates the job's script and gives its completion code, a top-level
** return (TCL_RETURN) told apart from a plain end. A script file is read and
** evaluated as its text for the same reason: Tcl_EvalFile turns a top-level
** return into a plain end.
*/
int evaluate(AgentContext *ctx, Tcl_Interp *in, const JobRunParams &p) {
  std::string text;
  if (p.script_kind == JOBP_SCRIPT_INLINE) {
    text = p.script;
  } else {
    std::ifstream f(p.script, std::ios::binary);
    if (!f) {
      Tcl_SetObjResult(in, Tcl_ObjPrintf("couldn't read file \"%s\": %s", p.script.c_str(),
                                         std::strerror(errno)));
      return TCL_ERROR;
    }
    std::ostringstream ss;
    ss << f.rdbuf();
    text = ss.str();
    Tcl_SetVar2(in, "argv0", nullptr, p.script.c_str(), TCL_GLOBAL_ONLY);
  }
  int code = TCL_ERROR;
  Tcl_Namespace *ns = Tcl_CreateNamespace(in, "::zulmar", nullptr, nullptr);
  (void)ns;
  Tcl_CreateObjCommand(in, kBodyCommand, body_command, &code, nullptr);
  Tcl_Obj *words[2] = {Tcl_NewStringObj(kBodyCommand, -1),
                       Tcl_NewStringObj(text.data(), static_cast<int>(text.size()))};
  for (Tcl_Obj *w : words) Tcl_IncrRefCount(w);
  sqtatesec_SetScriptSecurity(ctx, -1);
  Tcl_EvalObjv(in, 2, words, TCL_EVAL_GLOBAL);
  sqtatesec_SetScriptSecurity(ctx, 0);
  for (Tcl_Obj *w : words) Tcl_DecrRefCount(w);
  /* The result stays; only the command goes. */
  Tcl_Obj *result = Tcl_GetObjResult(in);
  Tcl_IncrRefCount(result);
  Tcl_DeleteCommand(in, kBodyCommand);
  Tcl_SetObjResult(in, result);
  Tcl_DecrRefCount(result);
  return code;
}

void flush_tcl_channels() {
  for (int which : {TCL_STDOUT, TCL_STDERR}) {
    Tcl_Channel ch = Tcl_GetStdChannel(which);
    if (ch) Tcl_Flush(ch);
  }
}

/* The current local date and time of a report. */
ReportTime now_time() {
  time_t t = time(nullptr);
  struct tm tm;
  localtime_r(&t, &tm);
  ReportTime r;
  r.year = static_cast<uint16_t>(tm.tm_year + 1900);
  r.month = static_cast<uint8_t>(tm.tm_mon + 1);
  r.day = static_cast<uint8_t>(tm.tm_mday);
  r.hour = static_cast<uint8_t>(tm.tm_hour);
  r.minute = static_cast<uint8_t>(tm.tm_min);
  r.second = static_cast<uint8_t>(tm.tm_sec);
  return r;
}

char *text_or_null(const std::string &s) { return s.empty() ? nullptr : const_cast<char *>(s.c_str()); }

/*
** Sends the report to the agent's communication process: a connection to
** tolvex.address, retried on the documented schedule, and one ReportJob call.
** Returns 0 when the agent took it (reply status 0), 1 otherwise.
*/
/*
** Opens the connection cache with the agent's address as its local address
** (when it is not open yet) and gives it the proof of this run, which the
** agent asks of every report. Returns the agent's address ("" when unset).
*/
std::string open_report_cache(AgentContext *ctx) {
  const char *addr = nullptr;
  int len = ctx->subagent ? sqtsxgps_GetParamString(ctx->subagent, "tolvex.address", 0, &addr) : 0;
  std::string address = len > 0 && addr ? std::string(addr, static_cast<size_t>(len)) : "";
  if (!ctx->connection_cache &&
      qtacopn_OpenAgentCache(ctx, kCacheSlots, address.c_str(), 0) != QTAC_OK)
    qtaxtrc_Trace(ctx, kFn, 2, "Failed to re-initialize conn. cache\n");
  if (ctx->connection_cache && g_identity.kind == RPCC_JOB) qtacsid_SetIdentity(ctx->connection_cache, &g_identity);
  return address;
}

int deliver(AgentContext *ctx, JobStatus *status) {
  std::string address = open_report_cache(ctx);
  NsConnection *conn = nullptr;
  for (int k = 1; k <= JOBPROC_REPORT_TRIES; k++) {
    if (ctx->connection_cache && !address.empty() &&
        qtacgcon_GetConnection(ctx->connection_cache, "GNS", address.c_str(), address.size(),
                               &conn) == QTAC_OK &&
        conn)
      break;
    conn = nullptr;
    g_sleep(JobProcessReportDelay(k));
  }
  if (!conn) {
    qtaxtrc_Trace(ctx, kFn, 2, "Child process failed to get connection.\n");
    return 1;
  }
  ConnectionBinding bind{"GNS", conn, 1, 0, 0};
  RpcContext *rpc = ctx->rpc;
  const RpcContext saved = rpc ? *rpc : RpcContext{};
  if (rpc) {
    rpc->rcvtmo = std::max(rpc->rcvtmo, kReportAnswerCs);
    rpc->msgtmo = std::max(rpc->msgtmo, kReportAnswerCs);
  }
  int rc = qtarcrj_ReportJob(rpc, &bind, status);
  if (rpc) {
    rpc->rcvtmo = saved.rcvtmo;
    rpc->msgtmo = saved.msgtmo;
  }
  if (rc != 0) {
    /* A failed call or a status the agent did not queue: the work process reports it. */
    qtaxtrc_Trace(ctx, kFn, 2, "Child process failed to send ReportJob RPC to parent.\n");
    /* The run's one report is over either way; the cache traces its own failures. */
    static_cast<void>(qtacicon_InvalidateConnection(ctx->connection_cache, conn));
    return 1;
  }
  static_cast<void>(qtacrcon_ReleaseConnection(ctx->connection_cache, conn));
  return 0;
}

}  // namespace

void JobProcessSetReportKey(uint32_t job_id, const unsigned char key[32]) {
  g_identity = CallerIdentity{};
  g_identity.kind = RPCC_JOB;
  g_identity.job_id = job_id;
  g_identity.pid = static_cast<uint32_t>(getpid());
  std::memcpy(g_identity.key, key, sizeof g_identity.key);
}

unsigned JobProcessReportDelay(int k) {
  if (k <= 1) return 1;
  return static_cast<unsigned>(2 * (k - 2));
}

void JobProcessSetSleep(void (*sleeper)(unsigned)) { g_sleep = sleeper ? sleeper : real_sleep; }

uint64_t JobProcessOutputStop(AgentContext *ctx) {
  uint64_t cap = JOBPROC_OUTPUT_MAX_DEFAULT;
  long v = 0;
  if (ctx && ctx->subagent && sqtsxgpi_GetParamInt(ctx->subagent, JOBPROC_OUTPUT_MAX_PARAM, 0, &v) == 1 && v >= 0)
    cap = static_cast<uint64_t>(v);
  return cap;
}

uint64_t JobProcessOutputCap(AgentContext *ctx, uint32_t output_limit) {
  uint64_t cap = JobProcessOutputStop(ctx);
  if (output_limit > 0 && (cap == 0 || output_limit < cap)) cap = output_limit;
  return cap;
}

int RunJobScriptBody(AgentContext *ctx, const JobRunParams &p, int redirect, JobOutcome *out) {
  qtaxtrc_Trace(ctx, kFn, 4, "exec'ing jobid #%d, argc=%d, output=%s, ninput=%d\n",
                static_cast<int>(p.job_id), static_cast<int>(p.argc), p.output_path.c_str(),
                static_cast<int>(p.inputs.size()));
  *out = JobOutcome();
  bool failed = false;
  OutputCapture output;
  if (redirect && !output.to(p.output_path, JobProcessOutputCap(ctx, p.output_limit), JobProcessOutputStop(ctx))) {
    qtaxtrc_Trace(ctx, kFn, 2, "Failed to redirect output to file.\n");
    failed = true;
  }
  if (!ctx->nls && qtanini_InitializeNls(ctx) != 0)
    qtaxtrc_Trace(ctx, kFn, 2, "Failed to set client's language id \n");
  qtanslg_SetLanguage(ctx, p.language.c_str());

  Tcl_Interp *in = failed ? nullptr : sqtateci(ctx, QTATE_MODE_JOB);
  int code = TCL_ERROR;
  std::string result;
  if (in) {
    output.watch(in);
    set_job_variables(ctx, in, p);
    code = evaluate(ctx, in, p);
    flush_tcl_channels();
    output.watch(nullptr);
    result = Tcl_GetStringResult(in);
    if (code == TCL_ERROR) {
      qtaxtrc_Trace(ctx, kFn, 2, "script failed, error %d\n", code);
      if (!result.empty()) {
        qtaxtrc_Trace(ctx, kFn, 2, "Tcl result: %s\n", result.c_str());
        std::string line = result + "\n";
        if (write(1, line.data(), line.size()) < 0) { /* the output file is best effort */
        }
      }
    }
  }
  /* The run has ended, and so does every process it started. */
  if (g_end_tree) os_EndDescendants(getpid(), kTreeGraceMs, 1);
  output.restore();
  if (output.capped()) {
    code = TCL_ERROR;
    result = "output limit of " + std::to_string(output.stop()) + " bytes reached";
    qtaxtrc_Trace(ctx, kFn, 2, "%s\n", result.c_str());
  }

  if (!in) {
    out->status = JOBSTAT_FAILED;
    out->error_text = kNoInterp;
  } else if (code == TCL_ERROR) {
    out->status = JOBSTAT_FAILED;
    out->error_text = result;
  } else {
    out->status = JOBSTAT_DONE;
    if (code == TCL_RETURN && !result.empty()) {
      out->has_result = true;
      out->result_text = result;
      int count = 0;
      const char **elems = nullptr;
      if (Tcl_SplitList(nullptr, result.c_str(), &count, &elems) == TCL_OK) {
        out->result_count = static_cast<uint16_t>(count);
        Tcl_Free(reinterpret_cast<char *>(elems));
      }
    }
  }
  sqtatedi_DeleteInterp(in);
  return out->status == JOBSTAT_DONE ? 0 : 1;
}

int RunJobScript(AgentContext *ctx, const JobRunParams &p, int redirect) {
  /* The script's own reports to the agent (zuljobstat, zulreportevent)
  ** go over the cache with the same proof. */
  open_report_cache(ctx);
  JobOutcome o;
  RunJobScriptBody(ctx, p, redirect, &o);
  if (o.status == JOBSTAT_DONE && (p.flags & JOBP_FLAG_NO_SUCCESS_REPORT)) return 0;

  JobStatus s{};
  s.job_id = p.job_id;
  s.status = o.status;
  s.time = now_time();
  s.object = text_or_null(p.object);
  s.argc = static_cast<uint16_t>(p.argc);
  s.args = text_or_null(p.args);
  s.error_text = text_or_null(o.error_text);
  s.result_count = o.result_count;
  s.result_text = text_or_null(o.result_text);
  s.output_file = text_or_null(p.output_path);
  return deliver(ctx, &s);
}

int JobProcessMain(int argc, char **argv) {
  /* The run's key first, so that nothing started later can inherit it. */
  JobParamKey key;
  if (qtawijk_InheritedJobKey(&key) != 1) {
    std::fprintf(stderr, "tolvexj: started without the key of a job run\n");
    return 255;
  }
  /* The home's service map, read by the work process: the job's account may
  ** not read the database folder, yet a script logs on by service name. */
  if (const char *map = std::getenv(JOBP_SERVICE_MAP_ENV)) {
    zul_SetServiceMapText(map);
    unsetenv(JOBP_SERVICE_MAP_ENV);
  }
  AgentContext ctx;
  PipeRecord pipe;
  std::memset(&ctx, 0, sizeof ctx);
  std::memset(&pipe, 0, sizeof pipe);
  pipe.pipe_fd = pipe.pipe_fd_created = pipe.peer_fd = -1;
  pipe.argc = argc;
  pipe.argv = argv;
  ctx.pipe = &pipe;
  KsRuntime *rt = nullptr;
  if (ksrtcre(1, &rt) != 0) return 255;

  int result = 255;
  int active = 0;
  JobRunParams params;
  int why = 0;
  if (JobProcessInit(rt, &ctx, argc, argv, &active) != 0 || sqtateha_AllocHandleTables(&ctx) != 0 ||
      sqtatesi(&ctx, 2) != 0) {
    qtaxpes_PrintErrorStack(&ctx, nullptr);
  } else if (UnflattenJobArgs(&ctx, &key, &params, &why) != 0) {
    std::fprintf(stderr, "tolvexj: cannot read the job parameter file (%d)\n", why);
    qtaxtrc_Trace(&ctx, __func__, 2, "cannot read the job parameter file (%d)\n", why);
    qtaxpes_PrintErrorStack(&ctx, nullptr);
  } else {
    /* From here on the standard error is the run's output: what the
    ** libraries find goes to the trace and the log, never into it. */
    ctx.nl->options &= ~NLSTD_OPT_VERBOSE;
    JobProcessSetReportKey(params.job_id, key.report_key);
    keep_tree();
    ctx.rpc = nullptr;
    if (qtaxrpi_InitRpcContext(0, &ctx.rpc, nullptr, ctx.nl) != 0) {
      qtaxerr_Record(&ctx, QTAX_ERR_RPC, nullptr);
      qtaxpes_PrintErrorStack(&ctx, nullptr);
    } else {
      /* The script's sessions read their SQLite files through a memory map:
      ** a script that runs a program forks, and after that every page this
      ** process writes is a fault, where a read through the map writes none.
      ** A file copied over in place under a read then ends this run alone. */
      zuldb_ReadThroughMap(true);
      result = RunJobScript(&ctx, params, 1);
    }
  }
  std::memset(&key, 0, sizeof key);
  sqtatesf_FreeSwmngr(&ctx);
  if (ctx.connection_cache)
    static_cast<void>(qtaccls_CloseAgentCache(&ctx)); /* open: cannot fail */
  explicit_bzero(&g_identity, sizeof g_identity);
  qtaxrpd_FreeRpcContext(&ctx);
  qtanfre_FreeNls(&ctx);
  qtaxfre_FreeAgentContext(rt, &ctx);
  qtadfre_FreeCipher(ctx.cipher);
  qtaxadr_FreeAddresses(ctx.addresses);
  qtaxnls_StopNl(ctx.nl);
  ksrtfree(rt);
  return result;
}
