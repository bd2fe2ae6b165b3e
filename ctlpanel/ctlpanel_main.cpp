/*
** ctlpanel [--page packages|agent] [--screenshot FILE]: the agent control
** panel. One instance per user and home: a second start asks the first,
** through a local socket in a directory only the user writes
** (ctl_single_instance.h), to come to the front and ends. --page opens on
** that page. With --screenshot the panel saves a picture of its window as
** the screen shows it once the page's values have been filled, and ends.
** SIGTERM, SIGINT and SIGHUP end it as closing its window does. Without a
** display it can open it says so and exits with status 1.
*/

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>

#include "ctl_agent_dialog.h"
#include "ctl_end_signals.h"
#include "ctl_package_page.h"
#include "ctl_resources.h"
#include "ctl_settings_page.h"
#include "ctl_single_instance.h"
#include "install_places.h"
#include "product_version.h"

namespace {

const char kUsage[] = "usage: ctlpanel [--page packages|agent] [--screenshot FILE]\n";

/* How to give the panel a display, after each message that it has none. */
const char kGiveADisplay[] =
    "start it in a desktop session, under xvfb-run, or with QT_QPA_PLATFORM=offscreen to run "
    "without a screen";

/* The message handler in place before the application's own was made. */
QtMessageHandler g_qt_handler = nullptr;

/*
** True when no display can be meant: neither DISPLAY nor WAYLAND_DISPLAY
** names one, QT_QPA_PLATFORM chooses no platform and the command line
** carries none of Qt's own -platform or -display options. Fails never.
*/
bool no_display_meant(int argc, char **argv) {
  for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    if (const char *v = std::getenv(name); v && *v) return false;
  for (int i = 1; i < argc; i++)
    for (const char *opt : {"-platform", "--platform", "-display", "--display"})
      if (std::strcmp(argv[i], opt) == 0) return false;
  return true;
}

/*
** The message handler while the application is made: Qt's messages go on to
** the handler before it; a fatal one (the platform, the display among it,
** could not be opened, which Qt ends by abort) is followed by what the panel
** needs and how to give it, and the process exits with status 1.
*/
void on_qt_message_at_start(QtMsgType type, const QMessageLogContext &context,
                            const QString &text) {
  g_qt_handler(type, context, text);
  if (type != QtFatalMsg) return;
  const char *display = std::getenv("DISPLAY");
  std::fprintf(stderr, "ctlpanel: needs a display and cannot open %s%s: %s\n",
               display && *display ? "DISPLAY=" : "the one it was given",
               display && *display ? display : "", kGiveADisplay);
  std::fflush(stderr);
  /* Not exit(): the application is half made, and its destructors would run. */
  _exit(1);
}

}  // namespace

int main(int argc, char **argv) {
  /* --help and --version before the application, which needs a display. */
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (ProductVersionAsked(argc, argv, "ctlpanel")) return 0;
  /* Without ZULMAR_HOME: the installed service's home. */
  os_UseInstalledHome();
  /* Without a display Qt ends the process by abort: say what is missing instead, and fail. */
  if (no_display_meant(argc, argv)) {
    std::fprintf(
        stderr,
        "ctlpanel: needs a display, and neither DISPLAY nor WAYLAND_DISPLAY names one: %s\n",
        kGiveADisplay);
    return 1;
  }
  g_qt_handler = qInstallMessageHandler(on_qt_message_at_start);
  QApplication app(argc, argv);
  qInstallMessageHandler(g_qt_handler);
  /* SIGTERM, SIGINT and SIGHUP end the panel as closing its window does: the agent it started stops with it. */
  (void)ctl_EndOnSignals(); /* without it a signal ends the process, and the agent lives on */
  QString screenshot, page = "packages";
  QStringList args = QCoreApplication::arguments();
  for (int i = 1; i < args.size(); i++) {
    if (args[i] == "--screenshot" && i + 1 < args.size()) {
      screenshot = args[++i];
    } else if (args[i] == "--page" && i + 1 < args.size() && (args[i + 1] == "packages" || args[i + 1] == "agent")) {
      page = args[++i];
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (ctl_LoadResources(QCoreApplication::applicationDirPath(), ctl_GetLanguage(), nullptr) !=
      CtlResourceStatus::ok) {
    QMessageBox::critical(nullptr, "ctlpanel", "Cannot load the resoruce-only dll.");
    return 1;
  }
  QApplication::setApplicationDisplayName(ctl_String(102));
  /* Without a home there is no library and no agent to show: say so and end. */
  if (QString problem = ctl_HomeProblem(); !problem.isEmpty()) {
    std::fprintf(stderr, "ctlpanel: %s\n", problem.toLocal8Bit().constData());
    QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(), problem, QMessageBox::Ok);
    if (screenshot.isEmpty()) {
      box.exec();
    } else {
      /* The box as the user would see it, then the end. */
      box.show();
      QTimer::singleShot(500, [&] { box.grab().save(screenshot); box.close(); });
      while (box.isVisible()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return 1;
  }
  /* One instance per user and home, through a socket in a directory only the user writes.
     A start without a home never gets here: it has no instance to share, and each such
     start must show its own message and fail. */
  const QString instance = ctl_InstanceSocketPath(qgetenv("ZULMAR_HOME"));
  if (ctl_ForwardToRunningPanel(instance)) return 0;
  QLocalServer server;
  ctl_ListenAsPanel(&server, instance);
  CtlAgentDialog dialog;
  QObject::connect(&server, &QLocalServer::newConnection, &dialog, [&server, &dialog] {
    while (QLocalSocket *peer = server.nextPendingConnection()) {
      dialog.bringToFront();
      peer->deleteLater();
    }
  });
  if (page == "agent") dialog.pages()->setCurrentWidget(dialog.settingsPage());
  dialog.show();
  QTimer shooter;
  int settled = 0;
  /* The package list filled, and on the Agent page the agent's values shown. */
  bool listed = !dialog.owner()->hasInterp();
  bool values = page != "agent" || !dialog.owner()->hasInterp();
  if (!screenshot.isEmpty()) {
    QObject::connect(dialog.packagePage(), &CtlPackagePage::packagesRefreshed, [&listed] { listed = true; });
    QObject::connect(dialog.settingsPage(), &CtlSettingsPage::agentValuesShown, [&values] { values = true; });
    /* Once the list is filled and the window is on the screen: the screen's picture of it. */
    QObject::connect(&shooter, &QTimer::timeout, [&] {
      if (!listed || !values || !dialog.windowHandle() || !dialog.windowHandle()->isExposed()) return;
      /* A few ticks more, so the screen shows the last values painted. */
      if (++settled < 6) return;
      shooter.stop();
      QPixmap shot = dialog.screen()->grabWindow(dialog.winId());
      if (shot.isNull()) shot = dialog.grab();
      QCoreApplication::exit(shot.save(screenshot) ? 0 : 1);
    });
    shooter.start(50);
  }
  return app.exec();
}
