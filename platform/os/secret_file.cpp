/*
** Secret files (see secret_file.h).
*/
#include "secret_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "run_as.h"

/* See secret_file.h. */
OsSecretResult os_ReadSecretFile(const char *path, size_t max, OsSecretFile *out) {
  explicit_bzero(out->line.data(), out->line.size());
  *out = OsSecretFile{};
  /* O_NONBLOCK: a fifo put in the file's place does not hold the reader. */
  int fd = path && *path ? open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1;
  if (fd < 0) {
    out->error = path && *path ? errno : ENOENT;
    return out->error == ELOOP ? OsSecretResult::kLink : OsSecretResult::kOpen;
  }
  struct stat st;
  OsSecretResult rc = OsSecretResult::kOk;
  if (fstat(fd, &st) != 0) {
    out->error = errno;
    rc = OsSecretResult::kRead;
  } else {
    out->mode = st.st_mode & 07777;
    out->uid = st.st_uid;
    if (!S_ISREG(st.st_mode)) rc = OsSecretResult::kNotRegular;
    else if (st.st_uid != 0 && st.st_uid != geteuid()) rc = OsSecretResult::kOwner;
    else if (st.st_mode & (S_IWGRP | S_IWOTH)) rc = OsSecretResult::kWritable;
  }
  std::vector<char> buf(rc == OsSecretResult::kOk ? max + 1 : 0);
  size_t got = 0;
  while (rc == OsSecretResult::kOk && got < buf.size()) {
    ssize_t n = read(fd, buf.data() + got, buf.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out->error = errno;
      rc = OsSecretResult::kRead;
    }
    if (n <= 0) break;
    got += size_t(n);
  }
  close(fd);
  size_t len = 0;
  while (len < got && len < max && buf[len] != '\n' && buf[len] != '\r') len++;
  if (rc == OsSecretResult::kOk) out->line.assign(buf.data(), len);
  if (!buf.empty()) explicit_bzero(buf.data(), buf.size());
  return rc;
}

/* See secret_file.h. */
std::string os_SecretFileProblem(OsSecretResult result, const OsSecretFile &file) {
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", unsigned(file.mode & 07777));
  switch (result) {
    case OsSecretResult::kOk: return "";
    case OsSecretResult::kOpen:
    case OsSecretResult::kRead: return std::strerror(file.error);
    case OsSecretResult::kLink: return "it is a symbolic link";
    case OsSecretResult::kNotRegular: return "it is not a regular file";
    case OsSecretResult::kOwner:
      return "it is owned by account " + os_AccountWords(file.uid) + ", not by root" +
             (geteuid() == 0 ? std::string()
                             : " or by this process's account " + os_AccountWords(geteuid()));
    case OsSecretResult::kWritable:
      return std::string("other accounts may write it (mode ") + mode + ")";
  }
  return "";
}
