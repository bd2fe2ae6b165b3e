/*
** Whole-file exclusive locks over fcntl open-file-description locks.
**
** An open-file-description lock belongs to the open file (the result of one
** open(2)), not to the process or the thread: two opens of one file in the
** same process exclude each other, a descriptor duplicated with dup(2) shares
** the lock, and the kernel drops the lock when the last descriptor of that
** open file is closed, also when its process dies. These locks are never
** mixed with flock(2) on the same file.
**
** The agent's rule for a whole-file lock is five tries one second apart. It is
** mapped here onto a blocking wait (F_OFD_SETLKW) that is cut off when its
** try's interval has passed, so a waiter gets the lock as soon as the holder
** lets it go instead of at the next whole second. The cut-off is a per-thread
** POSIX timer that sends OS_OFD_WAKE_SIGNAL (a real-time signal with an empty
** handler installed without SA_RESTART) to interrupt the wait.
*/
#ifndef OS_OFD_LOCK_H
#define OS_OFD_LOCK_H

#include <signal.h>

/* The signal that cuts off a timed wait. */
#define OS_OFD_WAKE_SIGNAL (SIGRTMIN + 4)

/* Return code of os_OfdLockAcquire when every try failed. */
#define OS_OFD_LOCK_TIMEOUT 1000

typedef struct OsOfdLockPolicy {
  int tries;        /* number of tries, at least 1 */
  int interval_ms;  /* length of one try in milliseconds; 0: one immediate test per try */
} OsOfdLockPolicy;

/* Five tries one second apart. */
extern const OsOfdLockPolicy os_OfdLockDefault;

/*
** Tries once to take the exclusive whole-file lock on fd (F_OFD_SETLK).
** Returns 0 when taken, EAGAIN when another open file holds a conflicting
** lock, or another errno value (EBADF, EINVAL, ...).
*/
int os_OfdLockTry(int fd);

/*
** Waits without limit for the exclusive whole-file lock on fd
** (F_OFD_SETLKW), retrying when a signal interrupts the wait. Returns 0 or an
** errno value (EDEADLK is not reported for these locks).
*/
int os_OfdLockWait(int fd);

/*
** Takes the exclusive whole-file lock on fd under the given policy (the
** default when policy is null): each try waits up to interval_ms for the
** lock. Returns 0 when taken, OS_OFD_LOCK_TIMEOUT when every try failed, or an
** errno value for any other failure (for example EBADF).
*/
int os_OfdLockAcquire(int fd, const OsOfdLockPolicy *policy);

/*
** Releases the whole-file lock held through fd. Releasing a lock that is not
** held is not an error. Returns 0, or an errno value (the caller may ignore
** it).
*/
int os_OfdUnlock(int fd);

#ifdef __cplusplus
/*
** RAII holder: takes the lock on construction (under a policy) and releases
** it on destruction when it was taken. status() is the acquire result.
*/
class OsOfdLock {
 public:
  explicit OsOfdLock(int fd, const OsOfdLockPolicy *policy = nullptr)
      : fd_(fd), status_(os_OfdLockAcquire(fd, policy)) {}
  ~OsOfdLock() { release(); }
  OsOfdLock(const OsOfdLock &) = delete;
  OsOfdLock &operator=(const OsOfdLock &) = delete;

  int status() const { return status_; }
  bool held() const { return status_ == 0; }

  /* Releases the lock early; the destructor then does nothing. */
  void release() {
    if (status_ == 0) os_OfdUnlock(fd_);
    status_ = -1;
  }

 private:
  int fd_;
  int status_;
};
#endif

#endif
