// panel_with_agent BIN_DIR: the panel's window with the signal handling
// ctlpanel sets up, on the offscreen platform, whose Agent page has started
// BIN_DIR/zulmaragent (on $ZULMAR_HOME) as the panel's child. Prints
// "agent PID" once the agent runs, then runs the event loop until a signal
// ends it; exits 0 when the loop ended, 1 when the agent did not start.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <QApplication>

#include "ctl_agent_dialog.h"
#include "ctl_end_signals.h"
#include "ctl_resources.h"
#include "ctl_service_control.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fputs("usage: panel_with_agent BIN_DIR\n", stderr);
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::string bin = argv[1];
  QApplication app(argc, argv);
  if (ctl_LoadResources(QString::fromStdString(bin), "us", nullptr) != CtlResourceStatus::ok) {
    std::fprintf(stderr, "panel_with_agent: no ctlresus.rcc in %s\n", bin.c_str());
    return 1;
  }
  if (!ctl_EndOnSignals()) {
    std::fputs("panel_with_agent: the signals cannot be caught\n", stderr);
    return 1;
  }
  auto control = std::make_unique<CtlForegroundAgent>(bin + "/zulmaragent");
  CtlForegroundAgent *agent = control.get();
  CtlAgentDialog dialog(std::move(control));
  dialog.show();
  std::string reason;
  if (agent->Start(&reason) != CtlServiceStatus::ok) {
    std::fprintf(stderr, "panel_with_agent: the agent did not start: %s\n", reason.c_str());
    return 1;
  }
  std::printf("agent %d\n", static_cast<int>(agent->pid()));
  std::fflush(stdout);
  return app.exec();
}
