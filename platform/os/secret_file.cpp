/*
** Secret files (see secret_file.h).
*/
#include "secret_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "run_as.h"

namespace {

/* The most symbolic links followed on the way to a secret file, as the kernel allows. */
constexpr int kMaxLinks = 40;

/* Whether a directory is one only root or the reading account can change: theirs, and no one else may write it. */
bool safe_directory(const struct stat &st) {
  return (st.st_uid == 0 || st.st_uid == geteuid()) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

/* Splits a path text into its components, in order, onto the front of todo. */
void push_components(const std::string &text, std::deque<std::string> *todo) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at; (at = text.find('/', start)) != std::string::npos; start = at + 1)
    parts.push_back(text.substr(start, at - start));
  parts.push_back(text.substr(start));
  todo->insert(todo->begin(), parts.begin(), parts.end());
}

/* The text of a directory's path while walking: "/" and "/a/b". */
std::string joined(const std::string &dir, const std::string &name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

/*
** Walks path from "/" (a relative one from the working directory's path),
** one directory at a time without following a link unseen: every directory
** on the way must pass safe_directory, and a symbolic link on the way (which
** only root or the reading account can have put in such a directory) is
** followed by walking its text in turn. Returns kOk with *dir_fd (an O_PATH
** descriptor of the file's directory; close it) and *base, the file's own
** name; kDirectory with out->dir, out->uid and out->mode of the directory
** refused; or kOpen with out->error.
*/
OsSecretResult open_parent(const char *path, int *dir_fd, std::string *base, OsSecretFile *out) {
  std::string text = path;
  if (text[0] != '/') {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) {
      out->error = errno;
      return OsSecretResult::kOpen;
    }
    text = std::string(cwd) + "/" + text;
  }
  std::deque<std::string> todo;
  push_components(text, &todo);
  std::string at = "/";
  int fd = -1;
  int links = 0;
  auto fail = [&](int error) {
    if (fd >= 0) close(fd);
    out->error = error;
    return OsSecretResult::kOpen;
  };
  /* Enters directory name of fd (or "/" itself when name is empty), checking it. */
  auto enter = [&](const std::string &name, const std::string &shown) {
    int next = name.empty()
                   ? open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)
                   : openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return fail(errno);
    struct stat st;
    if (fstat(next, &st) != 0) {
      int e = errno;
      close(next);
      return fail(e);
    }
    if (fd >= 0) close(fd);
    fd = next;
    at = shown;
    if (safe_directory(st)) return OsSecretResult::kOk;
    close(fd);
    fd = -1;
    out->dir = shown;
    out->uid = st.st_uid;
    out->mode = st.st_mode & 07777;
    return OsSecretResult::kDirectory;
  };
  OsSecretResult rc = enter("", "/");
  /* Every component but the last is a directory (or a link to one) on the way. */
  while (rc == OsSecretResult::kOk && todo.size() > 1) {
    std::string name = todo.front();
    todo.pop_front();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      rc = enter("..", at == "/" ? "/" : at.substr(0, std::max<size_t>(at.rfind('/'), 1)));
      continue;
    }
    struct stat st;
    if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno);
    if (!S_ISLNK(st.st_mode)) {
      rc = enter(name, joined(at, name));
      continue;
    }
    /* A link in a directory that passed: walk its text from where it points. */
    if (++links > kMaxLinks) return fail(ELOOP);
    std::vector<char> target(size_t(st.st_size > 0 ? st.st_size : 255) + 2);
    ssize_t n = readlinkat(fd, name.c_str(), target.data(), target.size() - 1);
    if (n < 0) return fail(errno);
    std::string to(target.data(), size_t(n));
    if (to.empty()) return fail(ENOENT);
    push_components(to[0] == '/' ? to.substr(1) : to, &todo);
    if (to[0] == '/') rc = enter("", "/");
  }
  if (rc != OsSecretResult::kOk) return rc;
  std::string own = todo.empty() ? std::string() : todo.front();
  /* A name ending in "/", "." or "..": what it names is a directory, never a secret file. */
  *base = own.empty() ? "." : own;
  *dir_fd = fd;
  return OsSecretResult::kOk;
}

}  // namespace

/* See secret_file.h. */
OsSecretResult os_ReadSecretFile(const char *path, size_t max, OsSecretFile *out) {
  explicit_bzero(out->line.data(), out->line.size());
  *out = OsSecretFile{};
  if (!path || !*path) {
    out->error = ENOENT;
    return OsSecretResult::kOpen;
  }
  int dir_fd = -1;
  std::string base;
  OsSecretResult walked = open_parent(path, &dir_fd, &base, out);
  if (walked != OsSecretResult::kOk) return walked;
  /* O_NONBLOCK: a fifo put in the file's place does not hold the reader. */
  int fd = openat(dir_fd, base.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  int open_error = errno;
  close(dir_fd);
  if (fd < 0) {
    out->error = open_error;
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
    case OsSecretResult::kDirectory:
      if (file.uid != 0 && file.uid != geteuid())
        return "directory " + file.dir + " on its way is owned by account " +
               os_AccountWords(file.uid) + ", not by root" +
               (geteuid() == 0 ? std::string()
                               : " or by this process's account " + os_AccountWords(geteuid()));
      return "other accounts may write directory " + file.dir + " on its way (mode " + mode + ")";
  }
  return "";
}
