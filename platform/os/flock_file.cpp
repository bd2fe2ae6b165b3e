/*
** flock(2) holds on lock files (see flock_file.h).
*/
#include "flock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

OsFlock::OsFlock(const std::string &path, mode_t mode) {
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd_ < 0) {
    status_ = errno;
    return;
  }
  /* The mode asked for, not what the umask left of it, on a file of ours. */
  struct stat st;
  if (::fstat(fd_, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 07777) != mode) ::fchmod(fd_, mode);
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    status_ = errno;
    ::close(fd_);
    fd_ = -1;
    return;
  }
}

OsFlock::~OsFlock() {
  if (fd_ >= 0) ::close(fd_);
}
