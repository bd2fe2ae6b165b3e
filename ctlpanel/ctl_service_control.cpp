/*
** The two service controls.
*/
#include "ctl_service_control.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "child_process.h"

namespace {

const char kUnit[] = "zulmaragent.service";

/*
** Starts program with words as its argument vector (the first word is its
** name). Returns os_ChildSpawn's result, with *pid set on success.
*/
int spawn(const std::string &program, std::vector<std::string> words, pid_t *pid) {
  std::vector<char *> argv;
  for (auto &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  OsSpawnRequest req{};
  req.path = program.c_str();
  req.argv = argv.data();
  return os_ChildSpawn(&req, pid);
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

}  // namespace

CtlForegroundAgent::CtlForegroundAgent(std::string program) : program_(std::move(program)) {}

CtlForegroundAgent::~CtlForegroundAgent() {
  if (pid_ > 0) Stop();
}

CtlServiceStatus CtlForegroundAgent::Start() {
  if (Running()) return CtlServiceStatus::ok;
  pid_t pid = 0;
  if (spawn(program_, {program_}, &pid) != 0) return CtlServiceStatus::unavailable;
  pid_ = pid;
  return CtlServiceStatus::ok;
}

CtlServiceStatus CtlForegroundAgent::Stop() {
  if (pid_ <= 0) return CtlServiceStatus::ok;
  /* The agent waits up to 10 seconds for its children; the grace covers that. */
  int rc = os_ChildKill(pid_, 20000);
  os_ChildForget(pid_);
  pid_ = 0;
  return rc == 0 ? CtlServiceStatus::ok : CtlServiceStatus::failed;
}

bool CtlForegroundAgent::Running() {
  if (pid_ <= 0) return false;
  os_ChildReap();
  return os_ChildState(pid_, nullptr) == 1;
}

CtlSystemdAgent::CtlSystemdAgent(std::string systemctl) : systemctl_(std::move(systemctl)) {}

CtlServiceStatus CtlSystemdAgent::Start() {
  int rc = systemctl(systemctl_, {"start", kUnit});
  return rc == 0 ? CtlServiceStatus::ok : rc < 0 ? CtlServiceStatus::unavailable : CtlServiceStatus::failed;
}

CtlServiceStatus CtlSystemdAgent::Stop() {
  int rc = systemctl(systemctl_, {"stop", kUnit});
  return rc == 0 ? CtlServiceStatus::ok : rc < 0 ? CtlServiceStatus::unavailable : CtlServiceStatus::failed;
}

bool CtlSystemdAgent::Running() { return systemctl(systemctl_, {"is-active", "--quiet", kUnit}) == 0; }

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
