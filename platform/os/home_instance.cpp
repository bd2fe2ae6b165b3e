/*
** The agent's instance lock over an open-file-description lock on
** network/agent/zulmaragent.lck, and the pid file beside it.
*/
#include "home_instance.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ofd_lock.h"

namespace {

/* The program name (/proc/PID/comm) of the agent's main process. */
constexpr char kAgentProgram[] = "zulmaragent";

/* The process id written in the open file fd, or 0 when there is none yet. */
pid_t read_holder(int fd) {
  char buf[32];
  ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return 0;
  buf[n] = '\0';
  char *end = nullptr;
  long pid = std::strtol(buf, &end, 10);
  if (end == buf || pid <= 0) return 0;
  return static_cast<pid_t>(pid);
}

/* The holder's id from the open lock file fd, waiting a moment for a holder that has not written it yet. */
pid_t wait_holder(int fd) {
  pid_t pid = 0;
  for (int i = 0; i < 50 && (pid = read_holder(fd)) == 0; i++) usleep(10000);
  return pid;
}

/*
** Whether some open file holds a lock on fd's file that conflicts with an
** exclusive one: 1 held, 0 free, -1 with errno on failure.
*/
int lock_held(int fd) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return -1;
  return fl.l_type != F_UNLCK;
}

/* Writes the calling process's id over fd's content: the new id first, then the rest cut, so a
** reader never sees an empty file. Returns 0 or an errno value. */
int write_pid(int fd) {
  char text[32];
  int len = std::snprintf(text, sizeof text, "%ld\n", static_cast<long>(getpid()));
  if (pwrite(fd, text, static_cast<size_t>(len), 0) != len || ftruncate(fd, len) != 0)
    return errno ? errno : EIO;
  return 0;
}

/* Writes the pid file of home, readable by every account. Returns 0 or an errno value. */
int write_pid_file(const std::string &home) {
  int fd = open(os_HomePidPath(home).c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  int rc = fchmod(fd, 0644) == 0 ? write_pid(fd) : errno;
  if (close(fd) != 0 && rc == 0) rc = errno;
  return rc;
}

/* Whether process pid lives and runs the agent's program. */
bool agent_process(pid_t pid) {
  char path[64], name[32] = {0};
  std::snprintf(path, sizeof path, "/proc/%ld/comm", static_cast<long>(pid));
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t n = read(fd, name, sizeof name - 1);
  close(fd);
  if (n <= 0) return false;
  name[n] = '\0';
  name[std::strcspn(name, "\n")] = '\0';
  return std::strcmp(name, kAgentProgram) == 0;
}

/* The answer of os_HomeServedBy for an account that cannot open the lock file: the pid file's process. */
OsHomeStatus served_by_pid_file(const std::string &home, pid_t *holder, int *error) {
  int fd = open(os_HomePidPath(home).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return OsHomeStatus::free;
    if (error) *error = errno;
    return OsHomeStatus::failed;
  }
  pid_t pid = read_holder(fd);
  close(fd);
  if (pid <= 0 || !agent_process(pid)) return OsHomeStatus::free;
  if (holder) *holder = pid;
  return OsHomeStatus::served;
}

}  // namespace

std::string os_HomeLockPath(const std::string &home) {
  return home + "/network/agent/" OS_HOME_LOCK_NAME;
}

std::string os_HomePidPath(const std::string &home) {
  return home + "/network/agent/" OS_HOME_PID_NAME;
}

OsHomeLock::~OsHomeLock() {
  if (fd_ >= 0) close(fd_);
}

OsHomeStatus os_HomeLockTake(const std::string &home, OsHomeLock *lock, pid_t *holder, int *error) {
  if (holder) *holder = 0;
  if (error) *error = 0;
  int fd = open(os_HomeLockPath(home).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (error) *error = errno;
    return OsHomeStatus::failed;
  }
  /* A lock file another account may open is one it could hold: it is never trusted. */
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077)) {
    close(fd);
    return OsHomeStatus::exposed;
  }
  int rc = os_OfdLockTry(fd);
  if (rc == EAGAIN) {
    /* The holder writes its id just after taking the lock: give it that moment. */
    pid_t pid = wait_holder(fd);
    if (holder) *holder = pid;
    close(fd);
    return OsHomeStatus::served;
  }
  if (rc == 0) rc = write_pid(fd);
  if (rc == 0) rc = write_pid_file(home);
  if (rc != 0) {
    if (error) *error = rc;
    close(fd);
    return OsHomeStatus::failed;
  }
  if (lock->fd_ >= 0) close(lock->fd_);
  lock->fd_ = fd;
  return OsHomeStatus::taken;
}

OsHomeStatus os_HomeServedBy(const std::string &home, pid_t *holder, int *error) {
  if (holder) *holder = 0;
  if (error) *error = 0;
  int fd = open(os_HomeLockPath(home).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return OsHomeStatus::free;
    if (errno == EACCES) return served_by_pid_file(home, holder, error);
    if (error) *error = errno;
    return OsHomeStatus::failed;
  }
  int held = lock_held(fd);
  if (held < 0) {
    if (error) *error = errno;
    close(fd);
    return OsHomeStatus::failed;
  }
  if (held && holder) *holder = wait_holder(fd);
  close(fd);
  return held ? OsHomeStatus::served : OsHomeStatus::free;
}
