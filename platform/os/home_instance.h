/*
** One agent per home: the agent's instance lock.
**
** The agent holds an exclusive open-file-description lock on the file
** network/agent/zulmaragent.pid of its home for the whole life of its
** process, with its process id written in the file. The kernel drops the lock
** when the process ends, however it ends, so a lock file left behind by a
** killed agent never keeps the next one out. Anyone who can read the file
** (the control panel, an operator's tool) can ask whether the home is served
** and by which process, without taking the lock.
*/
#ifndef OS_HOME_INSTANCE_H
#define OS_HOME_INSTANCE_H

#include <sys/types.h>

#include <string>

/* The instance lock file's name in the agent directory. */
#define OS_HOME_LOCK_NAME "zulmaragent.pid"

/* The instance lock file of home: home "/network/agent/" OS_HOME_LOCK_NAME. */
std::string os_HomeLockPath(const std::string &home);

/* Results of os_HomeLockTake and os_HomeServedBy. */
enum class OsHomeStatus {
  free = 0,     /* nobody serves the home (os_HomeServedBy) */
  taken = 1,    /* the lock is ours now (os_HomeLockTake) */
  served = 2,   /* another process holds the lock; *holder is its id (0 when not yet written) */
  failed = 3,   /* the lock file cannot be opened or locked; *error is the errno value */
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
** calling process's id into the lock file. Returns taken; served with
** *holder set when another process serves the home (nothing is changed then);
** failed with *error set when the file cannot be opened (the agent directory
** missing, no access) or locked. The file is created with mode 0644, so that
** other accounts can ask who serves the home.
*/
OsHomeStatus os_HomeLockTake(const std::string &home, OsHomeLock *lock, pid_t *holder, int *error);

/*
** Tells whether a process serves home, without taking the lock: free when the
** lock file is missing or unlocked; served with *holder set to the id
** written in the file (0 while the holder has not written it yet); failed
** with *error set when the file exists but cannot be read or tested.
*/
OsHomeStatus os_HomeServedBy(const std::string &home, pid_t *holder, int *error);

#endif /* OS_HOME_INSTANCE_H */
