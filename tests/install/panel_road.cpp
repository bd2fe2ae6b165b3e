// panel_road PROGRAM HOME CHECK...   (PROGRAM and CHECK's program by their paths)
// The control panel's agent control on an installed agent, driven as the
// panel's Agent page drives it: stops the agent that serves HOME (started
// elsewhere, so through its process id), starts PROGRAM as the panel's child
// (with the settings of PROGRAM's installation), runs the command CHECK until
// it succeeds (the agent answers), and stops the child. Prints each step; exits
// 0 when every step went as the page would show it, 1 with the reason.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "child_process.h"
#include "ctl_service_control.h"

namespace {

int fail(const std::string &why) {
  std::fprintf(stderr, "panel_road: %s\n", why.c_str());
  return 1;
}

/* Runs argv to its end; its exit status, or -1. */
int run(char **argv) {
  pid_t pid = 0;
  OsSpawnRequest req{};
  req.path = argv[0];
  req.argv = argv;
  if (os_ChildSpawn(&req, &pid) != 0) return -1;
  int status = 0;
  os_ChildWait(pid, -1, &status);
  os_ChildForget(pid);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4) return fail("usage: panel_road PROGRAM HOME CHECK...");
  CtlForegroundAgent panel(argv[1], argv[2]);
  CtlAgentState before = panel.State();
  if (!before.running || before.ours)
    return fail("no agent started elsewhere serves " + std::string(argv[2]));
  if (panel.Stop() != CtlServiceStatus::ok || panel.State().running)
    return fail("Stop did not stop the agent " + std::to_string(before.pid));
  std::printf("stopped the agent %d\n", static_cast<int>(before.pid));
  std::string reason;
  if (panel.Start(&reason) != CtlServiceStatus::ok) return fail("Start refused: " + reason);
  bool answered = false;
  for (int i = 0; i < 120 && !answered; i++) {
    CtlAgentState st = panel.State();
    if (!st.running)
      return fail("the panel's agent stopped (" + st.note +
                  (st.last_error.empty() ? "" : ": " + st.last_error) + ")");
    answered = run(argv + 3) == 0;
    if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  if (!answered) return fail("the panel's agent did not answer");
  std::printf("started the agent %d as the panel's child; it answers\n",
              static_cast<int>(panel.pid()));
  if (panel.Stop() != CtlServiceStatus::ok) return fail("Stop did not stop the panel's agent");
  CtlAgentState after = panel.State();
  if (after.running || after.note != "exit status 0")
    return fail("after Stop: " +
                std::string(after.running ? "running" : "stopped (" + after.note + ")"));
  std::printf("stopped the panel's agent (%s)\n", after.note.c_str());
  return 0;
}
