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
#include <set>
#include <string>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>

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
  // The command name may itself hold blanks and parentheses, so the last ')' is the one that ends
  // it: "42 (a) b) S 7 ..." gives state S and parent 7.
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
  // A single pass over /proc is indexed by parent, so the walk below reads nothing again. The
  // entries are read one after another and may show slightly different moments.
  std::multimap<pid_t, ProcEntry> by_parent;
  while (struct dirent *e = readdir(d)) {
    char *end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    // Only names that are numbers throughout are processes; "self" or "net" stop strtol early.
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
      // Keeps root out of its own result and stops the walk from starting over if the entries
      // place it below itself.
      if (p.pid == root) continue;
      // Pushed before the state test, so live processes recorded under an ended one are still
      // found.
      frontier.push_back(p.pid);
      if (p.state != 'Z' && p.state != 'X') out->push_back(p.pid);
    }
  }
  return true;
}

// Takes whichever children have ended and drops their status, so a caller that needs the status of
// one of them cannot get it afterwards. The loop ends at 0 (children, but none ended) or -1 (no
// children).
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
  // With five processes and size 3, three ids are written and 5 is returned, so the caller can
  // tell that the list was cut.
  for (size_t i = 0; i < all.size() && i < size; i++) ids[i] = all[i];
  return static_cast<int>(all.size());
}

int os_SignalDescendants(pid_t root, int sig) {
  std::vector<pid_t> all;
  if (!descendants(root, &all)) return -1;
  int n = 0;
  // A process gone since the listing, or one the caller may not signal, makes kill fail and is not
  // counted.
  for (pid_t p : all)
    if (kill(p, sig) == 0) n++;
  return n;
}

int os_EndDescendants(pid_t root, int grace_ms, int reap) {
  using Clock = std::chrono::steady_clock;
  std::vector<pid_t> left;
  if (!descendants(root, &left)) return -1;
  if (left.empty()) return 0;
  // SIGTERM goes out once, to this first listing; processes started later are only waited for,
  // then meet SIGKILL.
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
  // The deadline is tested after the signals, so even a grace_ms of 0 sends one round of SIGKILL.
  // Each new listing brings in what was forked since the last.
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

namespace {

/* The inodes of the listening sockets /proc/net/FILE lists for tcp_port or unix_name. */
void listening_inodes(const char *file, int tcp_port, const char *unix_name,
                      std::set<unsigned long> *out) {
  std::string path = std::string("/proc/net/") + file;
  FILE *f = std::fopen(path.c_str(), "re");
  if (!f) return;
  char line[1024];
  bool unix_table = std::strcmp(file, "unix") == 0;
  // The leading slash makes the match start at a path component: "agent" fits /run/agent but not
  // /run/myagent.
  const std::string suffix = unix_name ? std::string("/") + unix_name : std::string();
  std::fgets(line, sizeof line, f); /* the heading */
  while (std::fgets(line, sizeof line, f)) {
    if (unix_table) {
      /* Num RefCount Protocol Flags Type St Inode Path; flags 00010000 is a listener. */
      char num[32];
      unsigned long ref = 0, proto = 0, flags = 0, type = 0, st = 0, inode = 0;
      char where[512] = "";
      int n = std::sscanf(line, "%31s %lx %lx %lx %lx %lx %lu %511s", num, &ref, &proto, &flags,
                          &type, &st, &inode, where);
      // Eight fields mean that the line has a path; unnamed sockets yield seven. Connections
      // accepted from a listener carry its path too, so the flag is what tells them apart.
      if (n == 8 && (flags & 0x10000) && !suffix.empty() && std::strlen(where) >= suffix.size() &&
          std::strcmp(where + std::strlen(where) - suffix.size(), suffix.c_str()) == 0)
        out->insert(inode);
    } else {
      /* sl local_address rem_address st tx:rx tr:tm retrnsmt uid timeout inode; st 0A listens. */
      char local[128], remote[128], st[8];
      unsigned long inode = 0;
      if (std::sscanf(line, "%*s %127s %127s %7s %*s %*s %*s %*s %*s %lu", local, remote, st,
                      &inode) != 4)
        continue;
      // Address and port are hexadecimal: "0100007F:1F90" has port 0x1F90, which is 8080.
      const char *colon = std::strrchr(local, ':');
      if (colon && std::strcmp(st, "0A") == 0 && std::strtol(colon + 1, nullptr, 16) == tcp_port)
        out->insert(inode);
    }
  }
  std::fclose(f);
}

}  // namespace

// Works in two steps: the inodes of the matching listeners are collected first, then the
// descriptor links of each process that can be read are searched for one of them.
int os_SocketHolder(int tcp_port, const char *unix_name, char *out, size_t size) {
  if (size) out[0] = '\0';
  std::set<unsigned long> inodes;
  if (tcp_port > 0) {
    listening_inodes("tcp", tcp_port, nullptr, &inodes);
    listening_inodes("tcp6", tcp_port, nullptr, &inodes);
  }
  if (unix_name && *unix_name) listening_inodes("unix", 0, unix_name, &inodes);
  if (inodes.empty()) return 0;
  DIR *procs = opendir("/proc");
  if (!procs) return 0;
  int found = 0;
  while (struct dirent *p = readdir(procs)) {
    char *end = nullptr;
    long pid = std::strtol(p->d_name, &end, 10);
    if (pid <= 0 || *end) continue;
    std::string fds = std::string("/proc/") + p->d_name + "/fd";
    DIR *d = opendir(fds.c_str());
    if (!d) continue;
    while (struct dirent *e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      char link[64];
      std::string at = fds + "/" + e->d_name;
      ssize_t n = readlink(at.c_str(), link, sizeof link - 1);
      if (n <= 0) continue;
      link[n] = '\0';
      unsigned long inode = 0;
      if (std::sscanf(link, "socket:[%lu]", &inode) != 1 || !inodes.count(inode)) continue;
      char name[64] = "?";
      std::string comm = std::string("/proc/") + p->d_name + "/comm";
      if (FILE *f = std::fopen(comm.c_str(), "re")) {
        if (std::fgets(name, sizeof name, f)) name[std::strcspn(name, "\n")] = '\0';
        std::fclose(f);
      }
      struct stat sb {};
      std::string account = "?";
      if (stat((std::string("/proc/") + p->d_name).c_str(), &sb) == 0) {
        struct passwd pw, *res = nullptr;
        char buf[1024];
        // getpwuid_r returns 0 with res null when the uid has no entry, so both are tested; "uid
        // 1000" then takes the place of the name.
        account = getpwuid_r(sb.st_uid, &pw, buf, sizeof buf, &res) == 0 && res
                      ? std::string(res->pw_name)
                      : "uid " + std::to_string(sb.st_uid);
      }
      std::snprintf(out, size, "process %ld (%s) of account %s", pid, name, account.c_str());
      found = 1;
      // Leaves only the inner loop, so that both directories get closed. Of several processes
      // sharing the socket, the first one found is named.
      break;
    }
    closedir(d);
    if (found) break;
  }
  closedir(procs);
  return found;
}
