/*
** Whole-file exclusive locks over fcntl open-file-description locks, with
** the bounded wait described in ofd_lock.h.
*/
#include "ofd_lock.h"

#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

const OsOfdLockPolicy os_OfdLockDefault = {5, 1000};

namespace {

/* The whole file: every offset, also beyond the current end. */
struct flock whole_file(short type) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  fl.l_pid = 0; /* required for open-file-description locks */
  return fl;
}

void wake_handler(int) {}

pthread_once_t wake_once = PTHREAD_ONCE_INIT;

/* Installs the empty handler once, unless the program handles the signal
** itself (its handler then interrupts the wait just as well, provided it was
** installed without SA_RESTART). */
void install_wake_handler() {
  struct sigaction old;
  if (sigaction(OS_OFD_WAKE_SIGNAL, nullptr, &old) != 0) return;
  if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler != SIG_DFL) return;
  if ((old.sa_flags & SA_SIGINFO) && old.sa_sigaction != nullptr) return;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = wake_handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0; /* no SA_RESTART: the blocked fcntl returns EINTR */
  sigaction(OS_OFD_WAKE_SIGNAL, &sa, nullptr);
}

int64_t now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

struct timespec ms_to_ts(int64_t ms) {
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(ms / 1000);
  ts.tv_nsec = static_cast<long>((ms % 1000) * 1000000);
  return ts;
}

/*
** Waits up to ms milliseconds for the lock. Returns 0 when taken, EAGAIN when
** the time ran out, another errno value on failure. The timer fires first at
** the deadline and then every 10 ms, so a signal that lands just before the
** fcntl call starts to block is followed by another one.
*/
int timed_wait(int fd, int ms) {
  pthread_once(&wake_once, install_wake_handler);
  int64_t deadline = now_ms() + ms;

  struct sigevent sev;
  std::memset(&sev, 0, sizeof sev);
  sev.sigev_notify = SIGEV_THREAD_ID;
  sev.sigev_signo = OS_OFD_WAKE_SIGNAL;
  sev._sigev_un._tid = gettid();  // sigev_notify_thread_id
  timer_t timer;
  bool have_timer = timer_create(CLOCK_MONOTONIC, &sev, &timer) == 0;
  if (have_timer) {
    struct itimerspec its;
    its.it_value = ms_to_ts(ms > 0 ? ms : 1);
    its.it_interval = ms_to_ts(10);
    if (timer_settime(timer, 0, &its, nullptr) != 0) {
      timer_delete(timer);
      have_timer = false;
    }
  }

  int rc = EAGAIN;
  if (have_timer) {
    sigset_t wake, old;
    sigemptyset(&wake);
    sigaddset(&wake, OS_OFD_WAKE_SIGNAL);
    pthread_sigmask(SIG_UNBLOCK, &wake, &old);
    for (;;) {
      struct flock fl = whole_file(F_WRLCK);
      if (fcntl(fd, F_OFD_SETLKW, &fl) == 0) {
        rc = 0;
        break;
      }
      if (errno != EINTR) {
        rc = errno;
        break;
      }
      if (now_ms() >= deadline) break;
    }
    timer_delete(timer);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return rc;
  }

  /* No timer could be had: test the lock every few milliseconds instead. */
  int64_t step = 1;
  for (;;) {
    int t = os_OfdLockTry(fd);
    if (t != EAGAIN) return t;
    int64_t left = deadline - now_ms();
    if (left <= 0) return EAGAIN;
    struct timespec ts = ms_to_ts(step < left ? step : left);
    nanosleep(&ts, nullptr);
    if (step < 50) step *= 2;
  }
}

}  // namespace

int os_OfdLockTry(int fd) {
  struct flock fl = whole_file(F_WRLCK);
  if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
  if (errno == EACCES || errno == EAGAIN) return EAGAIN;
  return errno;
}

int os_OfdLockWait(int fd) {
  for (;;) {
    struct flock fl = whole_file(F_WRLCK);
    if (fcntl(fd, F_OFD_SETLKW, &fl) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

int os_OfdLockAcquire(int fd, const OsOfdLockPolicy *policy) {
  if (!policy) policy = &os_OfdLockDefault;
  int tries = policy->tries > 0 ? policy->tries : 1;
  for (int i = 0; i < tries; i++) {
    int rc = os_OfdLockTry(fd);
    if (rc != EAGAIN) return rc;
    if (policy->interval_ms > 0) {
      rc = timed_wait(fd, policy->interval_ms);
      if (rc != EAGAIN) return rc;
    }
  }
  return OS_OFD_LOCK_TIMEOUT;
}

int os_OfdUnlock(int fd) {
  struct flock fl = whole_file(F_UNLCK);
  if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
  return errno;
}
