// A private PostgreSQL cluster for one test program: initdb into a fresh
// temporary directory as an unprivileged account (nobody when the tests run
// as root, else the caller), the server listening only on a Unix socket in
// that directory, under a free port number. A watchdog process of the
// cluster's account holds the read end of a pipe; when the test program
// ends, however it ends, the pipe closes and the watchdog stops the server
// and removes the directory. A system cluster is never touched. The
// directory is passable (0711) so that programs running under other
// accounts reach the socket; the data directory inside stays private.
#ifndef ZULMAR_PG_CLUSTER_H
#define ZULMAR_PG_CLUSTER_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "test_env.h"

namespace zt {

class PgCluster {
 public:
  static constexpr const char *kAdmin = "zuladmin";
  static constexpr const char *kAdminPassword = "Admin-PW-31";

  // Makes and starts the cluster; ok() tells whether it runs, skip_reason()
  // is set when the server binaries are not installed, error() otherwise.
  PgCluster() {
    bin_ = FindBin();
    if (bin_.empty()) {
      skip_ = "PostgreSQL server binaries not found (/usr/lib/postgresql/*/bin or ZULMAR_PG_BIN)";
      return;
    }
    if (geteuid() == 0) {
      struct passwd *pw = getpwnam("nobody");
      if (!pw) {
        error_ = "no account nobody to run the test cluster";
        return;
      }
      uid_ = pw->pw_uid;
      gid_ = pw->pw_gid;
    } else {
      uid_ = geteuid();
      gid_ = getegid();
    }
    std::string base = geteuid() == 0 ? "/tmp" : tmp_base();
    std::filesystem::create_directories(base);
    std::string tmpl = base + "/zulpg.XXXXXX";
    if (!mkdtemp(tmpl.data())) {
      error_ = "mkdtemp failed";
      return;
    }
    dir_ = tmpl;
    if (chown(dir_.c_str(), uid_, gid_) != 0 || chmod(dir_.c_str(), 0711) != 0) {
      error_ = "cannot hand " + dir_ + " to the cluster's account";
      std::filesystem::remove_all(dir_);
      dir_.clear();
      return;
    }
    StartWatchdog();
    port_ = std::to_string(FreePort());
    std::string pwfile = dir_ + "/pw";
    if (RunAsCluster({"/bin/sh", "-c", "umask 077; printf '%s\\n' \"$0\" > \"$1\"", kAdminPassword,
                      pwfile}) != 0 ||
        RunAsCluster({bin_ + "/initdb", "-D", dir_ + "/data", "-U", kAdmin, "--pwfile", pwfile,
                      "-A", "scram-sha-256", "-E", "UTF8", "--locale=C", "--no-sync"}) != 0) {
      error_ = "initdb failed: " + read_file(dir_ + "/run.log");
      return;
    }
    if (!Start()) error_ = "the server did not start: " + read_file(dir_ + "/server.log");
  }

  ~PgCluster() {
    if (watch_fd_ >= 0) close(watch_fd_);  // the watchdog stops the server and removes dir_
    if (watchdog_ > 0) {
      for (int i = 0; i < 3000; i++) {
        if (waitpid(watchdog_, nullptr, WNOHANG) == watchdog_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      kill(watchdog_, SIGKILL);
      waitpid(watchdog_, nullptr, 0);
    } else if (!dir_.empty()) {
      std::filesystem::remove_all(dir_);
    }
  }
  PgCluster(const PgCluster &) = delete;
  PgCluster &operator=(const PgCluster &) = delete;

  bool ok() const { return skip_.empty() && error_.empty(); }
  const std::string &skip_reason() const { return skip_; }
  const std::string &error() const { return error_; }
  // The socket directory (libpq's host), the port, the server's binaries.
  const std::string &host() const { return dir_; }
  const std::string &port() const { return port_; }
  const std::string &bin() const { return bin_; }

  // pg_ctl start (waits until the server accepts connections).
  bool Start() {
    return RunAsCluster({bin_ + "/pg_ctl", "-D", dir_ + "/data", "-l", dir_ + "/server.log",
                         "-o", "-k " + dir_ + " -p " + port_ + " -c listen_addresses= -c fsync=off",
                         "-w", "-t", "120", "start"}) == 0;
  }
  // pg_ctl stop in fast mode: sessions are ended, the server goes down.
  bool Stop() {
    return RunAsCluster({bin_ + "/pg_ctl", "-D", dir_ + "/data", "-m", "fast", "-w", "-t", "120",
                         "stop"}) == 0;
  }

  // Runs statements as the administrator on database db; "" or the error.
  std::string Sql(const std::string &sql, const std::string &db = "postgres") const {
    PGconn *c = Connect(db);
    std::string out;
    if (PQstatus(c) != CONNECTION_OK) {
      out = PQerrorMessage(c);
    } else {
      PGresult *r = PQexec(c, sql.c_str());
      ExecStatusType st = PQresultStatus(r);
      if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) out = PQresultErrorMessage(r);
      PQclear(r);
    }
    PQfinish(c);
    return out;
  }

  // The first column of the first row of a query as the administrator.
  std::string Value(const std::string &sql, const std::string &db = "postgres") const {
    PGconn *c = Connect(db);
    std::string out = "<error>";
    PGresult *r = PQexec(c, sql.c_str());
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0)
      out = PQgetisnull(r, 0, 0) ? "<null>" : PQgetvalue(r, 0, 0);
    PQclear(r);
    PQfinish(c);
    return out;
  }

  // The services map value naming database db of this cluster.
  std::string Descriptor(const std::string &db) const {
    return "(BACKEND=postgresql)(HOST=" + dir_ + ")(PORT=" + port_ + ")(DBNAME=" + db + ")";
  }

 private:
  static std::string FindBin() {
    if (const char *b = std::getenv("ZULMAR_PG_BIN"); b && *b)
      return access((std::string(b) + "/initdb").c_str(), X_OK) == 0 ? b : "";
    std::string best;
    int best_version = -1;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
      std::string bin = e.path().string() + "/bin";
      int v = std::atoi(e.path().filename().c_str());
      if (v > best_version && access((bin + "/initdb").c_str(), X_OK) == 0 &&
          access((bin + "/pg_ctl").c_str(), X_OK) == 0) {
        best = bin;
        best_version = v;
      }
    }
    return best;
  }

  // A port number nothing listens on now (the server itself listens only on
  // its Unix socket, whose name carries the number).
  static int FreePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 54321;
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) == 0)
      port = ntohs(a.sin_port);
    if (s >= 0) close(s);
    return port;
  }

  PGconn *Connect(const std::string &db) const {
    const char *keys[] = {"host", "port", "dbname", "user", "password", nullptr};
    const char *vals[] = {dir_.c_str(), port_.c_str(), db.c_str(), kAdmin, kAdminPassword, nullptr};
    return PQconnectdbParams(keys, vals, 0);
  }

  // In a child: become the cluster's account (after fork, before exec).
  void BecomeClusterAccount() const {
    if (geteuid() == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0) _exit(126);
    }
  }

  // Runs argv as the cluster's account, output to dir_/run.log; its exit code.
  int RunAsCluster(const std::vector<std::string> &argv) const {
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    std::string log = dir_ + "/run.log";
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
      BecomeClusterAccount();
      int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int in = open("/dev/null", O_RDONLY);
      if (fd < 0 || in < 0) _exit(125);
      dup2(in, 0);
      dup2(fd, 1);
      dup2(fd, 2);
      if (chdir(dir_.c_str()) != 0) _exit(125);
      execv(args[0], args.data());
      _exit(127);
    }
    for (int i = 0; i < 9000; i++) {  // three minutes at most
      int st = 0;
      if (waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }

  // The watchdog: reads its standard input (the pipe) until end of file,
  // then stops the server and removes the cluster's directory.
  void StartWatchdog() {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return;
    std::string script =
        "read x; \"$0/pg_ctl\" -D \"$1/data\" -m immediate -w stop >/dev/null 2>&1; rm -rf \"$1\"";
    std::vector<std::string> argv = {"/bin/sh", "-c", script, bin_, dir_};
    std::vector<char *> args;
    for (auto &a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      BecomeClusterAccount();
      setsid();  // a terminal's interrupt reaches the tests, not the clean-up
      dup2(p[0], 0);
      int out = open("/dev/null", O_WRONLY);
      dup2(out, 1);
      dup2(out, 2);
      execv("/bin/sh", args.data());
      _exit(127);
    }
    close(p[0]);
    if (pid < 0) {
      close(p[1]);
      return;
    }
    watchdog_ = pid;
    watch_fd_ = p[1];
  }

  std::string bin_, dir_, port_, skip_, error_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  pid_t watchdog_ = -1;
  int watch_fd_ = -1;
};

}  // namespace zt

#endif
