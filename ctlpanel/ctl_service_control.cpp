/*
** The two service controls.
*/
#include "ctl_service_control.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.h"
#include "home_instance.h"
#include "install_places.h"
#include "kesta35.h"

namespace {

const char kUnit[] = "zulmaragent.service";

/*
** Starts program with words as its argument vector (the first word is its
** name), the "NAME=value" entries of env added to the panel's environment and,
** when error_fd is above 0, that descriptor as its standard error. Returns
** os_ChildSpawn's result, with *pid set on success.
*/
int spawn(const std::string &program, std::vector<std::string> words, pid_t *pid,
          std::vector<std::string> env = {}, int error_fd = 0) {
  std::vector<char *> argv;
  for (auto &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<const char *> set;
  for (const auto &e : env) set.push_back(e.c_str());
  set.push_back(nullptr);
  OsSpawnRequest req{};
  req.path = program.c_str();
  req.argv = argv.data();
  req.set_env = set.data();
  req.error_fd = error_fd;
  return os_ChildSpawn(&req, pid);
}

/*
** A file for a child's standard error that nobody else can open: unlinked,
** 0600, in the temporary directory, written at its end. -1 when none can be
** made (the child then writes to the panel's own standard error).
*/
int error_file() {
  const char *tmp = std::getenv("TMPDIR");
  std::string dir = tmp && *tmp ? tmp : "/tmp";
  int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = dir + "/ctlpanel-agent.XXXXXX";
  fd = mkostemp(name.data(), O_APPEND | O_CLOEXEC);
  if (fd >= 0) unlink(name.c_str());
  return fd;
}

/* Whether a line holds more than blanks. */
bool has_text(const std::string &line) {
  return line.find_first_not_of(" \t\r") != std::string::npos;
}

/* Runs the systemctl program with args to its end; its exit status, or -1 when it could not run. */
int systemctl(const std::string &program, std::vector<std::string> args) {
  args.insert(args.begin(), "systemctl");
  pid_t pid = 0;
  if (spawn(program, std::move(args), &pid) != 0) return -1;
  int status = 0;
  os_ChildWait(pid, -1, &status);
  os_ChildForget(pid);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* The process serving home, or 0 when none (or the home is unknown). */
pid_t serving(const std::string &home) {
  if (home.empty()) return 0;
  pid_t holder = 0;
  if (os_HomeServedBy(home, &holder, nullptr) != OsHomeStatus::served) return 0;
  return holder > 0 ? holder : -1;
}

/* The refusal of a start while pid serves home. */
std::string served_reason(const std::string &home, pid_t pid) {
  return "an agent already serves " + home + (pid > 0 ? " (process " + std::to_string(pid) + ")" : std::string()) +
         "; stop it first";
}

/* How a child with wait status ended, in words. */
std::string ended(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("killed by signal ") + std::to_string(WTERMSIG(status)) + " (" +
                                  strsignal(WTERMSIG(status)) + ")";
  return "ended";
}

}  // namespace

std::string ctl_AgentHome() {
  char home[4096];
  return kshome(home, sizeof home) == 0 ? std::string(home) : std::string();
}

CtlForegroundAgent::CtlForegroundAgent(std::string program, std::string home)
    : program_(std::move(program)), home_(std::move(home)) {}

CtlForegroundAgent::~CtlForegroundAgent() {
  if (pid_ > 0) {
    os_ChildKill(pid_, 20000);
    os_ChildForget(pid_);
  }
  TakeChildErrors();
  if (errors_fd_ >= 0) close(errors_fd_);
}

void CtlForegroundAgent::TakeChildErrors() {
  if (errors_fd_ < 0) return;
  char buf[4096];
  ssize_t n;
  while ((n = pread(errors_fd_, buf, sizeof buf, errors_seen_)) > 0) {
    errors_seen_ += n;
    (void)!write(STDERR_FILENO, buf, static_cast<size_t>(n));
    partial_.append(buf, static_cast<size_t>(n));
    for (size_t end; (end = partial_.find('\n')) != std::string::npos; partial_.erase(0, end + 1))
      if (has_text(partial_.substr(0, end))) last_error_ = partial_.substr(0, end);
    /* A line without an end is kept to its last 4 KiB. */
    if (partial_.size() > 4096) partial_.erase(0, partial_.size() - 4096);
  }
  /* What has been passed on is dropped once the file passes a megabyte. */
  if (errors_seen_ > (1 << 20) && ftruncate(errors_fd_, 0) == 0) errors_seen_ = 0;
}

CtlServiceStatus CtlForegroundAgent::Start(std::string *reason) {
  CtlAgentState now = State();
  if (now.running) {
    if (reason) *reason = served_reason(home_, now.pid);
    return CtlServiceStatus::refused;
  }
  /* On the home of the service of the agent program's installation: the service's key
  ** and ipc directory, as its unit gives them. */
  std::vector<std::string> words{program_}, env;
  if (!home_.empty()) env.push_back("ZULMAR_HOME=" + home_);
  const std::string dir =
      program_.find('/') == std::string::npos ? "" : program_.substr(0, program_.rfind('/'));
  OsServiceSettings service = os_ServiceSettingsFor(home_, os_InstallPlacesOf(dir));
  if (!service.key_file.empty()) words.push_back("password_file=" + service.key_file);
  if (const char *ipc = std::getenv("ZULMAR_IPC_DIR"); !service.ipc_dir.empty() && (!ipc || !*ipc))
    env.push_back("ZULMAR_IPC_DIR=" + service.ipc_dir);
  /* A new file for the child's standard error, so its last line is its own. */
  TakeChildErrors();
  if (errors_fd_ >= 0) close(errors_fd_);
  errors_fd_ = error_file();
  errors_seen_ = 0;
  partial_.clear();
  pid_t pid = 0;
  if (int err = spawn(program_, words, &pid, env, errors_fd_); err != 0) {
    if (reason) *reason = program_ + ": " + std::strerror(err);
    return CtlServiceStatus::unavailable;
  }
  pid_ = pid;
  last_end_.clear();
  last_error_.clear();
  return CtlServiceStatus::ok;
}

CtlServiceStatus CtlForegroundAgent::Stop() {
  if (pid_ > 0) {
    /* The agent waits up to 10 seconds for its children; the grace covers that. */
    int status = 0;
    int rc = os_ChildKill(pid_, 20000);
    if (rc == 0 && os_ChildState(pid_, &status) == 0) last_end_ = ended(status);
    os_ChildForget(pid_);
    pid_ = 0;
    /* Stopped when asked: what it wrote last is no reason for its end. */
    TakeChildErrors();
    last_error_.clear();
    return rc == 0 ? CtlServiceStatus::ok : CtlServiceStatus::failed;
  }
  /* An agent started elsewhere: its stop control, then the wait for its lock to go. */
  pid_t other = serving(home_);
  if (other == 0) return CtlServiceStatus::ok;
  if (other < 0 || ::kill(other, SIGTERM) != 0) return CtlServiceStatus::failed;
  for (int i = 0; i < 400 && serving(home_) != 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return serving(home_) == 0 ? CtlServiceStatus::ok : CtlServiceStatus::failed;
}

CtlAgentState CtlForegroundAgent::State() {
  CtlAgentState st;
  if (pid_ > 0) {
    os_ChildReap();
    int status = 0;
    if (os_ChildState(pid_, &status) == 1) {
      TakeChildErrors();
      st.running = true;
      st.pid = pid_;
      st.ours = true;
      return st;
    }
    /* Ended: reaped already; the table forgets it. Its last words say why. */
    last_end_ = ended(status);
    os_ChildForget(pid_);
    pid_ = 0;
    TakeChildErrors();
    if (has_text(partial_)) last_error_ = partial_;
  }
  if (pid_t other = serving(home_); other != 0) {
    /* An agent of someone else: how the panel's last child ended no longer tells anything. */
    last_end_.clear();
    last_error_.clear();
    st.running = true;
    st.pid = other > 0 ? other : 0;
    return st;
  }
  st.note = last_end_;
  st.last_error = last_error_;
  return st;
}

CtlSystemdAgent::CtlSystemdAgent(std::string systemctl, std::string home)
    : systemctl_(std::move(systemctl)), home_(std::move(home)) {}

CtlServiceStatus CtlSystemdAgent::Start(std::string *reason) {
  if (pid_t other = serving(home_); other != 0) {
    if (reason) *reason = served_reason(home_, other);
    return CtlServiceStatus::refused;
  }
  int rc = systemctl(systemctl_, {"start", kUnit});
  return rc == 0 ? CtlServiceStatus::ok : rc < 0 ? CtlServiceStatus::unavailable : CtlServiceStatus::failed;
}

CtlServiceStatus CtlSystemdAgent::Stop() {
  int rc = systemctl(systemctl_, {"stop", kUnit});
  return rc == 0 ? CtlServiceStatus::ok : rc < 0 ? CtlServiceStatus::unavailable : CtlServiceStatus::failed;
}

CtlAgentState CtlSystemdAgent::State() {
  CtlAgentState st;
  st.running = systemctl(systemctl_, {"is-active", "--quiet", kUnit}) == 0;
  pid_t other = serving(home_);
  if (other != 0) {
    st.running = true;
    st.pid = other > 0 ? other : 0;
  }
  return st;
}

std::unique_ptr<CtlServiceControl> ctl_MakeServiceControl() {
  const char *choice = std::getenv("ZULMAR_SERVICE_CONTROL");
  std::string want = choice ? choice : "";
  struct stat st;
  bool systemd = ::stat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
  if (want == "systemd" || (want.empty() && systemd && systemctl("/bin/systemctl", {"cat", kUnit}) == 0))
    return std::make_unique<CtlSystemdAgent>();
  char dir[4096];
  std::string program = os_ProgramDirectory(dir, sizeof dir) == 0 ? std::string(dir) + "/zulmaragent" : "zulmaragent";
  return std::make_unique<CtlForegroundAgent>(program);
}
