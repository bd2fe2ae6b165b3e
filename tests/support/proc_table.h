// The process table as /proc shows it: files of a process, the children of a
// process by program name, whether a process still runs. For end-to-end tests
// that look at the agent's process family.
#ifndef ZULMAR_PROC_TABLE_H
#define ZULMAR_PROC_TABLE_H

#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace zt {

// A file of /proc; empty when the process has gone, also in the middle of the read.
inline std::string read_proc(const std::string &path) {
  std::string out;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return n < 0 ? std::string() : out;
}

// Text of /proc/<pid>/<what>, NULs turned into blanks.
inline std::string proc_text(pid_t pid, const char *what) {
  std::string t = read_proc("/proc/" + std::to_string(pid) + "/" + what);
  for (char &c : t)
    if (c == '\0') c = ' ';
  return t;
}

// The children of pid by program name (from /proc/<child>/stat).
inline std::map<std::string, pid_t> children_of(pid_t parent) {
  std::map<std::string, pid_t> found;
  DIR *d = opendir("/proc");
  if (!d) return found;
  while (struct dirent *e = readdir(d)) {
    char *end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (*end || pid <= 0) continue;
    std::string stat = read_proc(std::string("/proc/") + e->d_name + "/stat");
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::string name = stat.substr(open + 1, close - open - 1);
    char state = 0;
    long ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) continue;
    if (ppid == parent && state != 'Z') found[name] = static_cast<pid_t>(pid);
  }
  closedir(d);
  return found;
}

// True while a process with this id and program name exists (zombies count as gone).
inline bool running(pid_t pid, const std::string &name) {
  std::string stat = read_proc("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return false;
  size_t close = stat.rfind(')');
  return stat.find("(" + name + ")") != std::string::npos && close + 2 < stat.size() &&
         stat[close + 2] != 'Z';
}

// The processor time pid has used in user mode, in seconds (0 once it has gone).
inline double cpu_seconds(pid_t pid) {
  std::string stat = read_proc("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  unsigned long utime = 0;
  // utime is the twelfth field after the state
  if (std::sscanf(stat.c_str() + close + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu",
                  &utime) != 1)
    return 0;
  return static_cast<double>(utime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace zt

#endif
