/*
** Opening the files a transfer reads and writes (see file_open.h).
*/
#include "file_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "nlerr.h"

/* See file_open.h. */
bool qtaftnp_NameParts(const char *name, size_t len, std::vector<std::string> *parts) {
  size_t start = 0;
  while (start <= len) {
    size_t end = start;
    while (end < len && name[end] != '/') end++;
    std::string part(name + start, end - start);
    if (part == "..") return false;
    if (!part.empty() && part != ".") parts->push_back(part);
    start = end + 1;
  }
  return true;
}

/* See file_open.h. */
int qtaftrs_ResolveName(int root_fd, const char *name, size_t len, int *dir_fd, std::string *base) {
  *dir_fd = -1;
  if (!name || len == 0 || name[0] == '/') return FTE_REFUSED;
  /* NUL, newlines and other control characters: never a file the agent keeps, and in a trace line they forge lines. */
  for (size_t i = 0; i < len; i++)
    if (static_cast<unsigned char>(name[i]) < 0x20 || name[i] == 0x7f) return FTE_REFUSED;
  std::vector<std::string> parts;
  if (!qtaftnp_NameParts(name, len, &parts) || parts.empty() || name[len - 1] == '/') return FTE_REFUSED;
  int fd = fcntl(root_fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return NLE_FOPEN;
  for (size_t i = 0; i + 1 < parts.size(); i++) {
    int next = openat(fd, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int err = errno;
    close(fd);
    if (next < 0) {
      if (err == ELOOP || err == ENOTDIR) return FTE_REFUSED; /* a symbolic link or a file on the way */
      return err == ENOENT ? NLE_NOFILE : NLE_FOPEN;
    }
    fd = next;
  }
  *dir_fd = fd;
  *base = parts.back();
  return 0;
}

/* See file_open.h. */
int qtaftor_OpenRead(int root_fd, const char *name, size_t len, int *out) {
  *out = -1;
  int fd;
  if (root_fd >= 0) {
    int dir_fd;
    std::string base;
    int rc = qtaftrs_ResolveName(root_fd, name, len, &dir_fd, &base);
    if (rc) return rc;
    fd = openat(dir_fd, base.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    int err = errno;
    close(dir_fd);
    if (fd < 0) return err == ELOOP ? FTE_REFUSED : err == ENOENT ? NLE_NOFILE : NLE_FOPEN;
  } else {
    if (!name || len == 0) return NLE_FOPEN;
    std::string path(name, len);
    fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? NLE_NOFILE : NLE_FOPEN;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) { /* a FIFO or device would hang or never end */
    close(fd);
    return root_fd >= 0 ? FTE_REFUSED : NLE_FOPEN;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  *out = fd;
  return 0;
}

const char *qtaftxt_ResultText(int status) {
  switch (status) {
    FTE_RESULT_LIST(ZUL_RESULT_TEXT_CASE)
    default: return nullptr;
  }
}
