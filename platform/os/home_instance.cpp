/*
** The agent's instance lock over an open-file-description lock on
** network/agent/zulmaragent.pid.
*/
#include "home_instance.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ofd_lock.h"

namespace {

/* The process id written in the open lock file fd, or 0 when there is none yet. */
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

}  // namespace

std::string os_HomeLockPath(const std::string &home) {
  return home + "/network/agent/" OS_HOME_LOCK_NAME;
}

OsHomeLock::~OsHomeLock() {
  if (fd_ >= 0) close(fd_);
}

OsHomeStatus os_HomeLockTake(const std::string &home, OsHomeLock *lock, pid_t *holder, int *error) {
  if (holder) *holder = 0;
  if (error) *error = 0;
  std::string path = os_HomeLockPath(home);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (error) *error = errno;
    return OsHomeStatus::failed;
  }
  int rc = os_OfdLockTry(fd);
  if (rc == EAGAIN) {
    /* The holder writes its id just after taking the lock: give it that moment. */
    pid_t pid = 0;
    for (int i = 0; i < 50 && (pid = read_holder(fd)) == 0; i++) usleep(10000);
    if (holder) *holder = pid;
    close(fd);
    return OsHomeStatus::served;
  }
  if (rc != 0) {
    if (error) *error = rc;
    close(fd);
    return OsHomeStatus::failed;
  }
  char text[32];
  int len = std::snprintf(text, sizeof text, "%ld\n", static_cast<long>(getpid()));
  /* The new id over the old one, then the rest cut: a reader never sees an empty file. */
  if (pwrite(fd, text, static_cast<size_t>(len), 0) != len || ftruncate(fd, len) != 0) {
    if (error) *error = errno ? errno : EIO;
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
    if (error) *error = errno;
    return OsHomeStatus::failed;
  }
  int held = lock_held(fd);
  if (held < 0) {
    if (error) *error = errno;
    close(fd);
    return OsHomeStatus::failed;
  }
  if (held && holder) {
    pid_t pid = 0;
    for (int i = 0; i < 50 && (pid = read_holder(fd)) == 0; i++) usleep(10000);
    *holder = pid;
  }
  close(fd);
  return held ? OsHomeStatus::served : OsHomeStatus::free;
}
