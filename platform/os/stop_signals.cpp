/*
** Stop control on a sigwait thread.
*/
#include "stop_signals.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <new>

namespace {

struct SignalThreadArgs {
  void (*handler)(void *, int);
  void *arg;
};

void *signal_thread(void *p) {
  SignalThreadArgs args = *static_cast<SignalThreadArgs *>(p);
  delete static_cast<SignalThreadArgs *>(p);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  for (;;) {
    int signo = 0;
    // Both signals must be blocked in every thread, or their default action can end the process
    // instead.
    if (sigwait(&set, &signo) != 0) continue;
    args.handler(args.arg, signo);
  }
  return nullptr;
}

}  // namespace

int os_BlockStopSignals(void) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  // Blocked here but not waited for in signal_thread: a write to a closed pipe then fails with
  // EPIPE instead of ending the process.
  sigaddset(&set, SIGPIPE);
  return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0 ? 0 : -1;
}

int os_StartStopSignalThread(void (*handler)(void *arg, int signo), void *arg) {
  auto *args = new (std::nothrow) SignalThreadArgs{handler, arg};
  if (!args) return -1;
  pthread_t t;
  // Once started, signal_thread owns args and frees it; only a failed start leaves that to this
  // function.
  if (pthread_create(&t, nullptr, signal_thread, args) != 0) {
    delete args;
    return -1;
  }
  pthread_detach(t);
  return 0;
}
