/*
** The signals that end the panel, turned into the end of its event loop
** through a pipe (a signal handler may only write).
*/
#include "ctl_end_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <QCoreApplication>
#include <QSocketNotifier>

namespace {

/* The pipe's write end, for the handler; -1 until it is set up. */
int g_wake_fd = -1;

void on_end_signal(int) {
  const int saved = errno;
  const char byte = 1;
  (void)!write(g_wake_fd, &byte, 1); /* a full pipe has a wake-up pending already */
  errno = saved;
}

}  // namespace

bool ctl_EndOnSignals() {
  QCoreApplication *app = QCoreApplication::instance();
  if (!app || g_wake_fd >= 0) return false;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  auto *notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, app);
  QObject::connect(notifier, &QSocketNotifier::activated, app, [fd = fds[0]] {
    char buf[64];
    while (read(fd, buf, sizeof buf) > 0) {
    }
    /* exit, not quit: it also ends a loop other than the application's own (a box shown
    ** with exec before the window, as without a home), and no window can refuse it. */
    QCoreApplication::exit(0);
  });
  g_wake_fd = fds[1];
  struct sigaction sa {};
  sa.sa_handler = on_end_signal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP})
    if (sigaction(sig, &sa, nullptr) != 0) return false;
  return true;
}
