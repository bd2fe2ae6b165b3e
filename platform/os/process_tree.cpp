/*
** The processes below a process, from /proc/<pid>/stat.
*/
#include "process_tree.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace {

/* One process as its stat line gives it. */
struct ProcEntry {
  pid_t pid;
  pid_t ppid;
  char state;
};

/* Reads /proc/<pid>/stat: its state and parent (after the command's closing parenthesis). */
bool read_stat(pid_t pid, ProcEntry *out) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/stat", static_cast<long>(pid));
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[1024];
  ssize_t n;
  do n = read(fd, buf, sizeof buf - 1);
  while (n < 0 && errno == EINTR);
  close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  char *close_paren = std::strrchr(buf, ')');
  if (!close_paren || close_paren[1] != ' ' || !close_paren[2]) return false;
  out->pid = pid;
  out->state = close_paren[2];
  out->ppid = static_cast<pid_t>(std::strtol(close_paren + 3, nullptr, 10));
  return true;
}

/* The live processes below root, or false when /proc cannot be listed. */
bool descendants(pid_t root, std::vector<pid_t> *out) {
  out->clear();
  DIR *d = opendir("/proc");
  if (!d) return false;
  std::multimap<pid_t, ProcEntry> by_parent;
  while (struct dirent *e = readdir(d)) {
    char *end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (!end || *end || pid <= 0) continue;
    ProcEntry p;
    if (read_stat(static_cast<pid_t>(pid), &p)) by_parent.emplace(p.ppid, p);
  }
  closedir(d);
  std::vector<pid_t> frontier{root};
  while (!frontier.empty()) {
    pid_t parent = frontier.back();
    frontier.pop_back();
    auto range = by_parent.equal_range(parent);
    for (auto it = range.first; it != range.second; ++it) {
      const ProcEntry &p = it->second;
      if (p.pid == root) continue;
      frontier.push_back(p.pid);
      if (p.state != 'Z' && p.state != 'X') out->push_back(p.pid);
    }
  }
  return true;
}

void reap_children() {
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

void pause_briefly() {
  struct timespec ts = {0, 10 * 1000 * 1000};
  nanosleep(&ts, nullptr);
}

}  // namespace

int os_ProcessDescendants(pid_t root, pid_t *ids, size_t size) {
  std::vector<pid_t> all;
  if (!descendants(root, &all)) return -1;
  for (size_t i = 0; i < all.size() && i < size; i++) ids[i] = all[i];
  return static_cast<int>(all.size());
}

int os_SignalDescendants(pid_t root, int sig) {
  std::vector<pid_t> all;
  if (!descendants(root, &all)) return -1;
  int n = 0;
  for (pid_t p : all)
    if (kill(p, sig) == 0) n++;
  return n;
}

int os_EndDescendants(pid_t root, int grace_ms, int reap) {
  using Clock = std::chrono::steady_clock;
  std::vector<pid_t> left;
  if (!descendants(root, &left)) return -1;
  if (left.empty()) return 0;
  for (pid_t p : left) kill(p, SIGTERM);
  auto until = Clock::now() + std::chrono::milliseconds(grace_ms);
  for (;;) {
    if (reap) reap_children();
    if (!descendants(root, &left)) return -1;
    if (left.empty() || Clock::now() >= until) break;
    pause_briefly();
  }
  /* What is left, and what it started meanwhile, is killed until nothing is. */
  until = Clock::now() + std::chrono::milliseconds(grace_ms);
  while (!left.empty()) {
    for (pid_t p : left) kill(p, SIGKILL);
    if (reap) reap_children();
    if (Clock::now() >= until) break;
    pause_briefly();
    if (reap) reap_children();
    if (!descendants(root, &left)) return -1;
  }
  /* A process that ended after the last reap but before the last listing is
  ** a zombie the listing skips: collect it too. */
  if (reap) reap_children();
  return static_cast<int>(left.size());
}
