/*
** Exclusive locks on lock files with flock(2), taken on a fresh descriptor for
** each hold: the kernel frees the lock when the holder closes it or dies, so a
** killed holder never blocks the next caller. Lock files are only ever locked
** with flock, never with fcntl locks.
*/
#ifndef OS_FLOCK_FILE_H
#define OS_FLOCK_FILE_H

#include <sys/types.h>

#include <string>

class OsFlock {
 public:
  /*
  ** Opens (creating with exactly the permission bits mode when missing) the lock file
  ** path and waits without limit for its exclusive lock. status() is 0 when
  ** held, else the errno value of the failed open or lock.
  */
  OsFlock(const std::string &path, mode_t mode);
  ~OsFlock();
  OsFlock(const OsFlock &) = delete;
  OsFlock &operator=(const OsFlock &) = delete;

  int status() const { return status_; }
  bool held() const { return status_ == 0; }

 private:
  int fd_ = -1;
  int status_ = 0;
};

#endif /* OS_FLOCK_FILE_H */
