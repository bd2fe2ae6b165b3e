/*
** Job launch: account checks, tolvexj started held under the job's account,
** its files written while it is held, and the table of job processes.
*/
#include "job_launch.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "agent_context.h"
#include "agent_pipe.h"
#include "agent_trace.h"
#include "caller_auth.h"
#include "pam_account.h"
#include "subagent_service.h"
#include "zul_files.h"

extern char **environ;

namespace {

const char *const kJobProgram = "tolvexj";

/* Ended processes are kept this long for the job queue to ask about them. */
constexpr auto kKeepEnded = std::chrono::minutes(10);

/* The largest service map handed to a job, in bytes (a line of the environment). */
constexpr off_t kServiceMapMax = 65536;

/* The PATH every job starts with, whatever the agent's own is. */
const char kJobPath[] = "PATH=/usr/local/bin:/usr/bin:/bin";

/*
** Variables of the agent's environment a job still gets: those that say
** where this product's files are and how it traces, and the zone and
** language. Everything else of the agent's (its PATH, its plumbing, a
** console's key file) stays behind.
*/
const char *const kKeptEnv[] = {"ZULMAR_HOME",  "ZULMAR_MESSAGES", "ZULMAR_MESSAGEBOX", "ZULMAR_SID",
                                "ZULMAR_IPC_DIR", "ZULMAR_CONFIG_DIR", "ZULRT_TRACE", "XKP_ADMIN",
                                "TZ", "LANG", "LANGUAGE"};

struct JobProcess {
  OsRunAsChild child;
  std::chrono::steady_clock::time_point ended_at;
  bool ended = false;
  bool file_gone = false;  /* its parameter file was deleted after it ended */
};

std::mutex g_lock;
std::map<int32_t, JobProcess> g_jobs;
int32_t g_next_handle = 1;
std::string g_job_program;  /* empty: beside the running program */

/*
** An account as one pass of starts looked it up: the user database's answer
** (rc, an errno, 0 when found), its shell and its groups.
*/
struct PassAccount {
  int rc = 0;
  OsAccount acct{};
  std::string shell;
  int groups_rc = -1; /* -1: not looked up yet */
  std::vector<gid_t> groups;
};

/*
** What one pass of starts keeps (qtawbsp_BeginStartPass): the PAM modules
** of the agent's service held loaded and each account looked up once. The
** work process's loop alone starts jobs, so no lock guards it.
*/
struct StartPass {
  bool active = false;
  OsPamHold *pam = nullptr;
  std::map<std::string, PassAccount> accounts;
  /* How the finished starts of the pass went, by handle: "" runs, else why not. */
  std::map<int32_t, std::string> outcomes;
};
StartPass g_pass;

/*
** At most this many starts of a pass are begun before they are finished
** together: each holds a forked child and a few descriptors meanwhile.
*/
constexpr size_t kMaxPendingStarts = 32;

/* The shell of a user-database entry; /bin/sh when it names none. */
std::string shell_of(const struct passwd &pw) {
  return pw.pw_shell && *pw.pw_shell ? pw.pw_shell : "/bin/sh";
}

/* The account's shell, looked up anew. */
std::string lookup_shell(const char *name) {
  struct passwd pw, *found = nullptr;
  std::vector<char> buf(16384);
  if (getpwnam_r(name, &pw, buf.data(), buf.size(), &found) == 0 && found) return shell_of(pw);
  return "/bin/sh";
}

/*
** The account of a name: from the pass when one is going (looked up at its
** first start), else looked up now. Returns 0 with *acct filled (and *shell
** when not NULL), or the lookup's errno.
*/
int account_of(const char *name, OsAccount *acct, std::string *shell) {
  if (!g_pass.active) {
    int rc = os_AccountLookup(name, acct);
    if (rc == 0 && shell) *shell = lookup_shell(acct->name);
    return rc;
  }
  auto it = g_pass.accounts.find(name);
  if (it == g_pass.accounts.end()) {
    PassAccount a;
    a.rc = os_AccountLookup(name, &a.acct);
    if (a.rc == 0) a.shell = lookup_shell(a.acct.name);
    it = g_pass.accounts.emplace(name, std::move(a)).first;
  }
  if (it->second.rc != 0) return it->second.rc;
  *acct = it->second.acct;
  if (shell) *shell = it->second.shell;
  return 0;
}

/*
** The groups of an account of the pass (looked up at its first start), or
** NULL outside a pass or when they cannot be had (run_as then looks them up
** itself and reports what fails).
*/
const std::vector<gid_t> *pass_groups(const OsAccount &acct) {
  if (!g_pass.active) return nullptr;
  auto it = g_pass.accounts.find(acct.name);
  if (it == g_pass.accounts.end() || it->second.rc != 0) return nullptr;
  PassAccount &a = it->second;
  if (a.groups_rc < 0) {
    int n = 32;
    do {
      a.groups.resize(static_cast<size_t>(n));
      a.groups_rc = os_AccountGroups(a.acct.name, a.acct.gid, a.groups.data(), &n);
    } while (a.groups_rc == ERANGE);
    a.groups.resize(a.groups_rc == 0 ? static_cast<size_t>(n) : 0);
  }
  return a.groups_rc == 0 ? &a.groups : nullptr;
}

/* Reaps an entry when it has ended. Called with the lock held. */
bool poll_locked(JobProcess &jp) {
  if (jp.ended) return true;
  if (os_RunAsPoll(&jp.child) == 1) return false;
  jp.ended = true;
  jp.ended_at = std::chrono::steady_clock::now();
  return true;
}

/* True when an entry "NAME=value" of the agent's environment goes to jobs: kKeptEnv and LC_*. */
bool kept(const char *entry) {
  if (std::strncmp(entry, "LC_", 3) == 0) return std::strchr(entry, '=') != nullptr;
  for (const char *name : kKeptEnv) {
    size_t n = std::strlen(name);
    if (std::strncmp(entry, name, n) == 0 && entry[n] == '=') return true;
  }
  return false;
}

/* The name part of an entry "NAME=value" (the whole entry when it has no '='). */
std::string entry_name(const std::string &entry) { return entry.substr(0, entry.find('=')); }

/*
** The job's environment, made anew: the account's HOME, USER, LOGNAME and
** SHELL, a fixed PATH, the product's own variables of the agent's
** environment (kKeptEnv), the descriptor of the job's key, the home's
** service map when it could be read (job_service_map), and then PAM's
** environment for the account (pam_env's variables), whose entries never
** replace one set before them.
*/
std::vector<std::string> job_environment(const OsAccount &acct, const std::string &shell,
                                         int key_fd, const std::string &service_map,
                                         const std::vector<std::string> &pam_env) {
  std::vector<std::string> env;
  for (char **e = environ; e && *e; e++)
    if (kept(*e)) env.emplace_back(*e);
  env.push_back(std::string("HOME=") + acct.home);
  env.push_back(std::string("USER=") + acct.name);
  env.push_back(std::string("LOGNAME=") + acct.name);
  env.push_back("SHELL=" + shell);
  env.push_back(kJobPath);
  env.push_back(std::string(JOBP_KEY_FD_ENV "=") + std::to_string(key_fd));
  if (!service_map.empty()) env.push_back(std::string(JOBP_SERVICE_MAP_ENV "=") + service_map);
  std::set<std::string> named;
  for (const std::string &e : env) named.insert(entry_name(e));
  for (const std::string &e : pam_env)
    if (e.find('=') != std::string::npos && named.insert(entry_name(e)).second) env.push_back(e);
  return env;
}

/*
** The job program's argument vector: tolvexj beside the running program (or
** the program tests name), then the work process's words without the
** queue-key options. Returns false when the program directory is unknown.
*/
bool job_arguments(AgentContext *ctx, std::vector<std::string> *args) {
  static char empty_name[] = "zulmaragent";
  static char *no_words[] = {empty_name, nullptr};
  int argc = ctx->pipe && ctx->pipe->argv ? ctx->pipe->argc : 1;
  char **argv = ctx->pipe && ctx->pipe->argv ? ctx->pipe->argv : no_words;
  if (sqtaimcl_MakeChildCommandLine(argc, argv, kJobProgram, args) != 0 || args->empty())
    return false;
  std::lock_guard<std::mutex> guard(g_lock);
  if (!g_job_program.empty()) (*args)[0] = g_job_program;
  return true;
}

std::vector<char *> pointers(std::vector<std::string> &words) {
  std::vector<char *> p;
  for (auto &w : words) p.push_back(w.data());
  p.push_back(nullptr);
  return p;
}

/* Creates (or empties) the job's output file, owned by the account.
** Returns an empty text, or why it could not be made. */
std::string prepare_output(AgentContext *ctx, const std::string &path, const OsRunAsChild &child) {
  if (path.empty()) return std::string();
  const char *step = nullptr;
  int err = 0;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    step = "cannot create ", err = errno;
  } else {
    if (geteuid() == 0 && fchown(fd, child.uid, child.gid) != 0)
      step = "cannot hand over ", err = errno;
    if (close(fd) != 0 && !step) step = "cannot create ", err = errno;
  }
  if (!step) return std::string();
  std::string why = std::string("the job's output file could not be made: ") + step + path + ": " +
                    std::strerror(err);
  qtaxtrc_Trace(ctx, "sqtatexe", 2, "%s\n", why.c_str());
  return why;
}

struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
};

/*
** The text of the home's service map, read by this process (root, or the
** agent's account) for a job whose account may not read the database
** folder: it names only files and servers, nothing secret. Only a plain
** file is read (never through a link), and at most kServiceMapMax bytes of
** it: the job is handed it in its environment. Returns the text, or "" when
** there is none or it cannot be read (traced under fn): the job then reads
** the file itself, and says why when it cannot.
*/
std::string job_service_map(AgentContext *ctx, const char *fn) {
  std::string path = zul_MapFileName();
  if (path.empty()) return "";
  FdCloser fd;
  fd.fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  const char *why = nullptr;
  if (fd.fd < 0) why = errno == ENOENT ? nullptr : std::strerror(errno);
  else if (fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) why = "not a plain file";
  else if (st.st_size > kServiceMapMax) why = "larger than a job can be handed";
  std::string text;
  if (!why && fd.fd >= 0) {
    text.resize(size_t(st.st_size));
    ssize_t n;
    do n = pread(fd.fd, text.data(), text.size(), 0);
    while (n < 0 && errno == EINTR);
    if (n < 0) why = std::strerror(errno);
    text.resize(n < 0 ? 0 : size_t(n));
  }
  if (why) {
    qtaxtrc_Trace(ctx, fn, 2, "the service map %s is not handed to the job: %s\n", path.c_str(),
                  why);
    return "";
  }
  /* An empty map is handed as one blank line, so that the job reads it, not the file. */
  return text.empty() && fd.fd >= 0 ? "\n" : text;
}

}  // namespace

int qtawarj_AllowRootJobs(AgentContext *ctx) {
  const char *v = nullptr;
  int len = ctx && ctx->subagent
                ? sqtsxgps_GetParamString(ctx->subagent, SQTATE_ALLOW_ROOT_PARAM, 0, &v)
                : 0;
  if (len <= 0 || !v) return 0;
  std::string s(v, static_cast<size_t>(len));
  for (const char *yes : {"true", "yes", "on", "1"})
    if (strcasecmp(s.c_str(), yes) == 0) return 1;
  return 0;
}

/* The checks both account functions make after PAM: known, and not uid 0 unless allowed. */
/* Why the last start of a job process in this process failed (the work process's loop). */
static std::string g_start_failure;

/* Records why a start fails, for the run's error text. */
static void start_failed(std::string why) { g_start_failure = std::move(why); }

/* With starting, a refusal is also the reason of the start that failed, and
** the account comes from the start pass's look-ups (the work process's loop
** only); a check, which may run on any thread, looks the account up itself.
** shell, when given, gets the account's shell. */
static int account_allowed(AgentContext *ctx, const char *fn, const char *user, OsAccount *acct,
                           bool starting, std::string *shell = nullptr) {
  int rc = starting ? account_of(user, acct, shell) : os_AccountLookup(user, acct);
  if (rc != 0) {
    qtaxtrc_Trace(ctx, fn, 2, "no account %s: %s\n", user, std::strerror(rc));
    if (starting)
      start_failed(std::string("the job's account ") + user +
                   " cannot be found: " + std::strerror(rc));
    return 0;
  }
  if (acct->uid == 0 && !qtawarj_AllowRootJobs(ctx)) {
    qtaxtrc_Trace(ctx, fn, 2, "account %s has uid 0; jobs run as root only with %s = true\n",
                  user, SQTATE_ALLOW_ROOT_PARAM);
    if (starting)
      start_failed(std::string("the job's account ") + user +
                   " has uid 0; jobs run as root only with " + SQTATE_ALLOW_ROOT_PARAM + " = true");
    return 0;
  }
  return 1;
}

int qtawchk_CheckAccount(AgentContext *ctx, const char *user, const char *password) {
  const char *fn = "qtawchk_CheckAccount";
  if (!user || !os_AccountNameValid(user)) {
    qtaxtrc_Trace(ctx, fn, 2, "not an account name\n");
    return 1;
  }
  OsAccount acct;
  if (!account_allowed(ctx, fn, user, &acct, false)) return 1;
  char why[256];
  int rc = os_PamCheckPassword(OS_PAM_SERVICE, user, password, why, sizeof why);
  if (rc != OS_PAM_OK) {
    qtaxtrc_Trace(ctx, fn, 2, "account %s refused: %s\n", user, why);
    return 1;
  }
  return 0;
}

namespace {

/* qtawlgn_LogonUser; with pam_env not NULL, PAM's environment for the account goes there. */
int logon_user(AgentContext *ctx, const char *user, OsAccount *out,
               std::vector<std::string> *pam_env, std::string *shell = nullptr) {
  const char *fn = "qtawlgn_LogonUser";
  if (!user || !os_AccountNameValid(user)) {
    qtaxtrc_Trace(ctx, fn, 2, "not an account name\n");
    start_failed("the job's account is not an account name");
    return -1;
  }
  if (!account_allowed(ctx, fn, user, out, true, shell)) return -1;
  char why[256];
  char **env = nullptr;
  int rc = pam_env ? os_PamOpenAccount(OS_PAM_SERVICE, user, &env, why, sizeof why)
                   : os_PamCheckAccount(OS_PAM_SERVICE, user, why, sizeof why);
  if (rc != OS_PAM_OK) {
    qtaxtrc_Trace(ctx, fn, 2, "account %s refused: %s\n", user, why);
    start_failed(std::string("the logon of the job's account ") + user + " was refused: " + why);
    return -1;
  }
  for (char **e = env; e && *e; e++) pam_env->emplace_back(*e);
  os_PamFreeEnv(env);
  return 0;
}

}  // namespace

int qtawlgn_LogonUser(AgentContext *ctx, const char *user, OsAccount *out) {
  return logon_user(ctx, user, out, nullptr);
}

namespace {

/*
** What a launch holds between its phases: the account, the flattened
** parameters and their key, the job program's words and environment, and the
** descriptors: the key pipe's read end and /dev/null, which the child
** inherits, and the key pipe's write end, which never reaches it. The key is
** wiped when the plan ends.
*/
struct LaunchPlan {
  OsAccount acct;
  std::vector<unsigned char> record;
  JobParamKey key;
  std::vector<std::string> args; /* args[0]: the job program */
  std::vector<std::string> env;
  FdCloser key_fd, null_fd, null_out, key_writer;

  LaunchPlan() = default;
  LaunchPlan(const LaunchPlan &) = delete;
  LaunchPlan &operator=(const LaunchPlan &) = delete;
  ~LaunchPlan() { std::memset(&key, 0, sizeof key); }
};

/*
** First phase, before anything runs: checks the account, flattens the
** parameters, makes their key, finds the job program and makes the key pipe.
** Returns false, traced under fn, when any of it cannot be had.
*/
bool plan_launch(AgentContext *ctx, const char *fn, const JobRunParams &p, LaunchPlan *plan) {
  std::vector<std::string> pam_env;
  std::string shell;
  if (logon_user(ctx, p.account.c_str(), &plan->acct, &pam_env, &shell) != 0) {
    qtaxtrc_Trace(ctx, fn, 2, "Failed to logon user: %s.\n", p.account.c_str());
    return false;
  }
  if (qtawfja_FlattenJobArgs(p, &plan->record) != 0) {
    qtaxtrc_Trace(ctx, fn, 2, "Failed to Flatten Job Args. \n");
    start_failed("the job's parameters do not fit a job parameter file");
    return false;
  }
  if (qtawnjk_NewJobKey(&plan->key) != 0) {
    qtaxtrc_Trace(ctx, fn, 2, "no random key for the job parameter file\n");
    start_failed("no random key could be made for the job parameter file");
    return false;
  }
  if (!job_arguments(ctx, &plan->args)) {
    qtaxtrc_Trace(ctx, fn, 2, "cannot find the job program\n");
    start_failed("the job program tolvexj cannot be found beside the agent");
    return false;
  }
  plan->null_fd.fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  /* Nothing of the agent's reaches the job: its standard output and error go nowhere either. */
  plan->null_out.fd = open("/dev/null", O_WRONLY | O_CLOEXEC);

  /* The child inherits the read end now; the key record follows once the
  ** file is written, and the write end never reaches the child. */
  int key_pipe[2];
  if (pipe2(key_pipe, O_CLOEXEC) != 0) {
    qtaxtrc_Trace(ctx, fn, 2, "cannot make the key pipe: %s\n", std::strerror(errno));
    start_failed(std::string("the job process could not be started: ") + std::strerror(errno));
    return false;
  }
  plan->key_fd.fd = key_pipe[0];
  plan->key_writer.fd = key_pipe[1];
  plan->env =
      job_environment(plan->acct, shell, plan->key_fd.fd, job_service_map(ctx, fn), pam_env);
  return true;
}

/*
** Second phase: starts the job program as the account, held before it runs
** anything of its own (with wait false, only forked: its switch is confirmed
** later). Returns false, traced under fn, when it cannot start.
*/
bool start_held(AgentContext *ctx, const char *fn, LaunchPlan *plan, OsRunAsChild *child,
                bool wait = true) {
  std::vector<char *> argv = pointers(plan->args);
  std::vector<char *> envp = pointers(plan->env);
  OsRunAsRequest req{};
  req.path = plan->args[0].c_str();
  req.argv = argv.data();
  req.envp = envp.data();
  req.user = plan->acct.name;
  req.keep_fds = &plan->key_fd.fd;
  req.keep_count = 1;
  req.stdin_fd = plan->null_fd.fd;
  req.stdout_fd = plan->null_out.fd;
  req.stderr_fd = plan->null_out.fd;
  /* In a pass the account and its groups were looked up at its first start. */
  if (const std::vector<gid_t> *groups = pass_groups(plan->acct)) {
    req.account = &plan->acct;
    req.groups = groups->data();
    req.group_count = static_cast<int>(groups->size());
  }
  int rc = wait ? os_RunAsStart(&req, child) : os_RunAsBegin(&req, child);
  if (rc != 0) {
    qtaxtrc_Trace(ctx, fn, 2, "cannot start %s as %s: %s\n", plan->args[0].c_str(), plan->acct.name,
                  std::strerror(rc));
    start_failed("the job process could not be started as " + std::string(plan->acct.name) + ": " +
                 std::strerror(rc));
    return false;
  }
  qtaxtrc_Trace(ctx, fn, 4, "Creating the job process.\n");
  return true;
}

/*
** Third phase, the child held: the files the job process needs, then the key
** record down the key pipe, whose write end is closed and the key wiped
** whatever happened. Returns an empty text when all of it was handed over,
** else why not (the step and the system's reason), traced.
*/
std::string hand_over(AgentContext *ctx, const JobRunParams &p, LaunchPlan *plan,
                      const OsRunAsChild &child) {
  std::string why = prepare_output(ctx, p.output_path, child);
  if (why.empty()) {
    std::string file_why;
    if (qtawwjp_WriteJobParamFile(ctx, plan->record, child.pid, child.uid, child.gid, &plan->key,
                                  &file_why) != 1)
      why = "the job parameter file could not be written: " + file_why;
  }
  if (why.empty()) {
    /* The run's report key: the agent can make it again from the job id and the pid, nobody else. */
    if (ctx->has_agent_secret)
      qtaujrk_JobReportKey(ctx->agent_secret, p.job_id, uint32_t(child.pid), plan->key.report_key);
    unsigned char rec[JOBP_KEY_RECORD_SIZE];
    qtawekr_EncodeKeyRecord(&plan->key, rec);
    ssize_t n;
    do n = write(plan->key_writer.fd, rec, sizeof rec);
    while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof rec)) {
      why = std::string("the job's key could not be handed to its process: ") +
            (n < 0 ? std::strerror(errno) : "short write");
      qtaxtrc_Trace(ctx, "sqtatexe", 2, "%s\n", why.c_str());
    }
    std::memset(rec, 0, sizeof rec);
  }
  close(plan->key_writer.fd);
  plan->key_writer.fd = -1;
  std::memset(&plan->key, 0, sizeof plan->key);
  return why;
}

/* A handle this process has not handed out before. */
int32_t new_handle() {
  std::lock_guard<std::mutex> guard(g_lock);
  int32_t h = g_next_handle;
  g_next_handle = g_next_handle >= 0x7ffffffe ? 1 : g_next_handle + 1;
  return h;
}

/* Enters a released child in the table of running jobs under handle h. */
void register_job_as(int32_t h, const OsRunAsChild &child) {
  std::lock_guard<std::mutex> guard(g_lock);
  JobProcess jp;
  jp.child = child;
  g_jobs[h] = jp;
}

/* Enters a released child in the table of running jobs. Returns its handle. */
int32_t register_job(const OsRunAsChild &child) {
  int32_t h = new_handle();
  register_job_as(h, child);
  return h;
}

/* The reason of a start whose exec failed with rc. */
std::string exec_failure(const LaunchPlan &plan, int rc) {
  return "the job program " + plan.args[0] + " could not be run as " + plan.acct.name + ": " +
         std::strerror(rc);
}

/*
** A start of a pass begun by sqtatexe: the child forked under the account,
** not yet handed its files nor let go. why, once set, says why it failed.
*/
struct PendingStart {
  int32_t handle = -1;
  JobRunParams params;
  LaunchPlan plan;
  OsRunAsChild child{};
  bool failed = false;
  std::string why;
};

/* Starts begun in the pass (sqtatexe forked them) and not yet finished. */
std::vector<std::unique_ptr<PendingStart>> g_pending;

/* Ends a pending start that failed: the child goes, and its parameter file
** too when files says one may have been written. */
void fail_pending(AgentContext *ctx, PendingStart &ps, std::string why, bool files = true) {
  const char *fn = "sqtatexe";
  qtaxtrc_Trace(ctx, fn, 2, "job %u not started: %s\n", static_cast<unsigned>(ps.params.job_id),
                why.c_str());
  ps.failed = true;
  ps.why = std::move(why);
  pid_t pid = ps.child.pid;
  if (ps.child.state != OS_RUNAS_NONE && ps.child.state != OS_RUNAS_ENDED)
    os_RunAsAbandon(&ps.child);
  if (files && pid > 0) qtawjd_DeleteJobParamFile(ctx, pid);
}

/*
** Finishes every pending start of the pass, each step for all of them before
** the next, so that no child waits for another's: the switch of each child
** confirmed, its files written and the key handed over, each let go, and each
** exec confirmed. The outcomes go to g_pass.outcomes; a started child enters
** the table of running jobs.
*/
void finish_pending(AgentContext *ctx) {
  std::vector<std::unique_ptr<PendingStart>> pending;
  pending.swap(g_pending);
  for (auto &ps : pending) {
    int rc = os_RunAsAwaitHeld(&ps->child);
    if (rc != 0)
      fail_pending(ctx, *ps,
                   "the job process could not be started as " + std::string(ps->plan.acct.name) +
                       ": " + std::strerror(rc),
                   false);
  }
  for (auto &ps : pending) {
    if (ps->failed) continue;
    std::string why = hand_over(ctx, ps->params, &ps->plan, ps->child);
    if (!why.empty()) {
      fail_pending(ctx, *ps, why);
      continue;
    }
    int rc = os_RunAsLetGo(&ps->child);
    if (rc != 0) fail_pending(ctx, *ps, exec_failure(ps->plan, rc));
  }
  for (auto &ps : pending) {
    if (ps->failed) {
      g_pass.outcomes[ps->handle] = ps->why;
      continue;
    }
    int rc = os_RunAsAwaitExec(&ps->child);
    if (rc != 0) {
      fail_pending(ctx, *ps, exec_failure(ps->plan, rc));
      g_pass.outcomes[ps->handle] = ps->why;
      continue;
    }
    register_job_as(ps->handle, ps->child);
    g_pass.outcomes[ps->handle] = std::string();
  }
}

/*
** Begins a start within a pass: the plan made and the child forked, the rest
** left for finish_pending. Returns the child's pid with *handle set, or 0
** when nothing was forked (the reason set as for sqtatexe).
*/
pid_t begin_pending(AgentContext *ctx, const JobRunParams &p, int32_t *handle) {
  const char *fn = "sqtatexe";
  if (g_pending.size() >= kMaxPendingStarts) finish_pending(ctx);
  auto ps = std::make_unique<PendingStart>();
  ps->params = p;
  if (!plan_launch(ctx, fn, p, &ps->plan)) return 0;
  if (!start_held(ctx, fn, &ps->plan, &ps->child, false)) return 0;
  ps->handle = new_handle();
  *handle = ps->handle;
  pid_t pid = ps->child.pid;
  g_pending.push_back(std::move(ps));
  return pid;
}

}  // namespace

pid_t sqtatexe(AgentContext *ctx, const JobRunParams &p, int32_t *handle) {
  const char *fn = "sqtatexe";
  *handle = -1;
  g_start_failure.clear();
  qtawjrp_ReapJobs(ctx);
  qtaxtrc_Trace(ctx, fn, 4, "exec'ing jobid #%d, argc=%d, output=%s, ninput=%d\n",
                static_cast<int>(p.job_id), static_cast<int>(p.argc), p.output_path.c_str(),
                static_cast<int>(p.inputs.size()));

  if (g_pass.active) return begin_pending(ctx, p, handle);
  LaunchPlan plan;
  if (!plan_launch(ctx, fn, p, &plan)) return 0;
  OsRunAsChild child;
  if (!start_held(ctx, fn, &plan, &child)) return 0;
  std::string why = hand_over(ctx, p, &plan, child);
  bool ready = why.empty();

  /* Last phase: release the held child, or end it and its parameter file. */
  int rc = 0;
  if (ready && (rc = os_RunAsRelease(&child)) == 0) {
    qtaxtrc_Trace(ctx, fn, 4, "Succeeded to start the suspended thread.\n");
    *handle = register_job(child);
    return child.pid;
  }
  if (ready) {
    qtaxtrc_Trace(ctx, fn, 2, "Failed to start the suspended thread.\n");
    qtaxtrc_Trace(ctx, fn, 2, "cannot exec %s: %s\n", plan.args[0].c_str(), std::strerror(rc));
    start_failed(exec_failure(plan, rc));
  } else {
    start_failed(why);
    qtaxtrc_Trace(ctx, fn, 2, "Resuming thread to kill the process!.\n");
  }
  qtaxtrc_Trace(ctx, fn, 2, "Terminating the process!.\n");
  pid_t pid = child.pid;
  os_RunAsAbandon(&child);
  qtawjd_DeleteJobParamFile(ctx, pid);
  return 0;
}

int qtawjx_JobExitState(int32_t handle, int *state) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = g_jobs.find(handle);
  if (handle <= 0 || it == g_jobs.end()) {
    *state = SQTATE_JOB_FAILED;
    return 1;
  }
  if (!poll_locked(it->second)) return -1;
  int st = it->second.child.wait_status;
  /* Only a clean exit with code 0 completes a run; a signal or an unknown end fails it. */
  *state = st != -1 && WIFEXITED(st) && WEXITSTATUS(st) == 0 ? SQTATE_JOB_COMPLETED
                                                              : SQTATE_JOB_FAILED;
  return 1;
}

std::string qtawjsf_StartFailure() { return g_start_failure; }

std::string qtawjxf_ExitFailure(int32_t handle) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = g_jobs.find(handle);
  if (handle <= 0 || it == g_jobs.end() || !poll_locked(it->second)) return std::string();
  int st = it->second.child.wait_status;
  const std::string pid = std::to_string(it->second.child.pid);
  std::string trace = "tolvexj_" + pid + ".trc";
  std::string how;
  if (st != -1 && WIFEXITED(st))
    how = "the job process " + pid + " ended with exit code " + std::to_string(WEXITSTATUS(st));
  else if (st != -1 && WIFSIGNALED(st))
    how = "the job process " + pid + " was ended by signal " + std::to_string(WTERMSIG(st)) + " (" +
          strsignal(WTERMSIG(st)) + ")";
  else how = "the job process " + pid + " ended";
  return how + " before it reported the run; its trace file " + trace + " says why";
}

int qtawjk_KillJob(int32_t handle) {
  OsRunAsChild child;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = g_jobs.find(handle);
    if (handle <= 0 || it == g_jobs.end() || poll_locked(it->second)) return 0;
    child = it->second.child;
  }
  /* The kill waits; the table is not held meanwhile. */
  os_RunAsKill(&child, SQTATE_KILL_GRACE_MS);
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = g_jobs.find(handle);
  if (it != g_jobs.end()) {
    it->second.child = child;
    poll_locked(it->second);
  }
  return 0;
}

int qtawkjp_KillJobByPid(pid_t pid, int grace_ms) {
  return os_KillProgramByPid(pid, kJobProgram, grace_ms);
}

int qtawcjp_CancelJobProcess(pid_t pid, pid_t work_pid, int grace_ms) {
  return os_EndChildOf(pid, work_pid, grace_ms);
}

int qtawjrp_ReapJobs(AgentContext *ctx) {
  std::vector<pid_t> ended;
  int reaped = 0;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    auto now = std::chrono::steady_clock::now();
    for (auto it = g_jobs.begin(); it != g_jobs.end();) {
      JobProcess &jp = it->second;
      if (!jp.ended && poll_locked(jp)) reaped++;
      if (jp.ended && !jp.file_gone) {
        ended.push_back(jp.child.pid);
        jp.file_gone = true;
      }
      if (jp.ended && now - jp.ended_at > kKeepEnded) {
        it = g_jobs.erase(it);
        continue;
      }
      ++it;
    }
  }
  for (pid_t pid : ended) qtawjd_DeleteJobParamFile(ctx, pid);
  return reaped;
}

int qtawjwd_JobWaitDescriptors(std::vector<int> *fds) {
  std::lock_guard<std::mutex> guard(g_lock);
  int blind = 0;
  for (const auto &[handle, jp] : g_jobs) {
    if (jp.ended || jp.child.state == OS_RUNAS_ENDED) continue;
    if (jp.child.pidfd >= 0) fds->push_back(jp.child.pidfd);
    else blind = 1;
  }
  return blind;
}

int qtawjka_KillAllJobs(AgentContext *ctx) {
  std::vector<int32_t> running;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    for (auto &[h, jp] : g_jobs)
      if (!poll_locked(jp)) running.push_back(h);
  }
  for (int32_t h : running) qtawjk_KillJob(h);
  qtawjrp_ReapJobs(ctx);
  return static_cast<int>(running.size());
}

void qtawsjp_SetJobProgram(const char *path) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_job_program = path ? path : "";
}

void qtawbsp_BeginStartPass(AgentContext *ctx) {
  qtawesp_EndStartPass(ctx);
  g_pass.active = true;
  g_pass.pam = os_PamHoldModules(OS_PAM_SERVICE);
}

int qtawfs_FinishStart(AgentContext *ctx, int32_t handle, std::string *why) {
  if (!g_pending.empty()) finish_pending(ctx);
  auto it = g_pass.outcomes.find(handle);
  if (it == g_pass.outcomes.end()) return 0; /* not begun in a pass: started whole */
  std::string failure = std::move(it->second);
  g_pass.outcomes.erase(it);
  if (failure.empty()) return 0;
  if (why) *why = std::move(failure);
  return 1;
}

void qtawesp_EndStartPass(AgentContext *ctx) {
  /* Starts nobody asked about run on as started. */
  if (!g_pending.empty()) finish_pending(ctx);
  g_pass.outcomes.clear();
  os_PamReleaseModules(g_pass.pam);
  g_pass.pam = nullptr;
  g_pass.accounts.clear();
  g_pass.active = false;
}
