/*
** One agent per home: the agent's instance lock.
**
** The agent holds an exclusive open-file-description lock on the file
** network/agent/zulmaragent.lck of its home for the whole life of its
** process. The lock file is the agent's account's own, mode 0600: no other
** account can open it, so none can take or hold a lock on it and keep the
** next agent out. The kernel drops the lock when the process ends, however
** it ends, so a lock file left behind by a killed agent never keeps the next
** one out. The agent writes its process id into the lock file and into
** network/agent/zulmaragent.pid (mode 0644), which nobody locks: anyone who
** can read it (the control panel, an operator's tool) can ask whether the
** home is served and by which process, without taking or testing the lock.
*/
#ifndef OS_HOME_INSTANCE_H
#define OS_HOME_INSTANCE_H

#include <sys/types.h>

#include <string>

/* The instance lock file's and the pid file's names in the agent directory. */
#define OS_HOME_LOCK_NAME "zulmaragent.lck"
#define OS_HOME_PID_NAME "zulmaragent.pid"

/* The instance lock file of home: home "/network/agent/" OS_HOME_LOCK_NAME. */
std::string os_HomeLockPath(const std::string &home);

/* The pid file of home: home "/network/agent/" OS_HOME_PID_NAME. */
std::string os_HomePidPath(const std::string &home);

/* Results of os_HomeLockTake and os_HomeServedBy. */
enum class OsHomeStatus {
  free = 0,    /* nobody serves the home (os_HomeServedBy) */
  taken = 1,   /* the lock is ours now (os_HomeLockTake) */
  served = 2,  /* another process holds the lock; *holder is its id (0 when not yet written) */
  failed = 3,  /* a file cannot be opened, locked or written; *error is the errno value */
  exposed = 4, /* the lock file is not this account's own 0600 file: another could hold it */
};

/*
** The held instance lock: the open lock file, closed (and the lock dropped)
** by the destructor. Its descriptor is close-on-exec, so the agent's children
** never hold the lock.
*/
class OsHomeLock {
 public:
  OsHomeLock() = default;
  ~OsHomeLock();
  OsHomeLock(const OsHomeLock &) = delete;
  OsHomeLock &operator=(const OsHomeLock &) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  friend OsHomeStatus os_HomeLockTake(const std::string &, OsHomeLock *, pid_t *, int *);
};

/*
** Takes the instance lock of home into *lock without waiting, and writes the
** calling process's id into the lock file and the pid file. The lock file is
** created with mode 0600, the pid file with mode 0644; neither is followed
** when it is a symbolic link. Returns taken; served with *holder set when
** another process serves the home (nothing is changed then); exposed when
** the lock file is not a regular file of the calling account that only it
** may open (a mode with group or other bits, another owner): it is left
** alone and nothing is locked; failed with *error set when a file cannot be
** opened (the agent directory missing, no access, a link), locked or
** written.
*/
OsHomeStatus os_HomeLockTake(const std::string &home, OsHomeLock *lock, pid_t *holder, int *error);

/*
** Tells whether a process serves home, without taking the lock. An account
** that may open the lock file tests its lock: free when the file is missing
** or unlocked, served with *holder set to the id written in it (0 while the
** holder has not written it yet). Any other account reads the pid file:
** served when it names a live process of the program zulmaragent, else free
** (also when the pid file is missing). failed with *error set when a file
** exists but cannot be read or tested.
*/
OsHomeStatus os_HomeServedBy(const std::string &home, pid_t *holder, int *error);

#endif /* OS_HOME_INSTANCE_H */
