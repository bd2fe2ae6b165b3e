/*
** TCP and Unix-socket transports of the session layer.
*/
#include "nstransport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

constexpr size_t kMaxHost = 255;
constexpr size_t kMaxKey = 64;

/* Connections the kernel holds for a listener before it answers them: a burst of a few
** hundred consoles or job processes calling at once must not overflow it (the kernel
** caps it at net.core.somaxconn). */
constexpr int kListenBacklog = 1024;

int64_t now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

/* A decimal number of at most 5 digits, 0..65535; -1 otherwise. */
long parse_port(const char* s) {
  size_t n = strlen(s);
  if (n == 0 || n > 5) return -1;
  long v = 0;
  for (size_t i = 0; i < n; i++) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v <= 65535 ? v : -1;
}

bool plain_key(const std::string& k) {
  if (k.empty() || k.size() > kMaxKey || k[0] == '.') return false;
  for (char c : k) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

bool plain_host(const std::string& h) {
  if (h.empty() || h.size() > kMaxHost) return false;
  for (unsigned char c : h)
    if (c <= ' ' || c >= 0x7f || c == '(' || c == ')' || c == '=') return false;
  return true;
}

int fill_sun(const std::string& path, sockaddr_un* sun) {
  memset(sun, 0, sizeof *sun);
  sun->sun_family = AF_UNIX;
  if (path.size() >= sizeof sun->sun_path) return NSE_LIMIT;
  memcpy(sun->sun_path, path.c_str(), path.size());
  return 0;
}

int new_socket(int family, uint32_t* syserr) {
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) *syserr = errno;
  return fd;
}

/*
** Connects the non-blocking Unix socket s to sun. A Unix connect completes
** at once, or fails with EAGAIN when the listener's backlog is full; a
** flood of connections can keep it full, so that a caller trying again
** seconds later would rarely find room. On EAGAIN the connect is made
** again as a blocking one with the time left before the deadline as its
** limit: the kernel wakes it each time the listener takes a caller. s is
** non-blocking again on return. Returns 0 or the errno (EAGAIN when the
** backlog stayed full until the deadline).
*/
int connect_unix(int s, const sockaddr_un& sun, NsDeadline deadline) {
  const sockaddr* to = reinterpret_cast<const sockaddr*>(&sun);
  if (connect(s, to, sizeof sun) == 0) return 0;
  if (errno != EAGAIN) return errno;
  const int flags = fcntl(s, F_GETFL);
  if (flags < 0 || fcntl(s, F_SETFL, flags & ~O_NONBLOCK) != 0) return EAGAIN;
  int err = EAGAIN;
  for (;;) {
    timeval limit{};
    if (deadline != NSTR_FOREVER) {
      int64_t left = deadline - now_ms();
      if (left <= 0) break;
      limit.tv_sec = time_t(left / 1000);
      limit.tv_usec = suseconds_t(left % 1000 * 1000);
    }
    if (setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) break;
    if (connect(s, to, sizeof sun) == 0) {
      err = 0;
      break;
    }
    err = errno;
    if (err != EINTR && err != EAGAIN) break;
  }
  timeval none{};
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
  fcntl(s, F_SETFL, flags);
  return err == EINTR ? EAGAIN : err;
}

/* The owner of a file as words: "bob (uid 1000)", or "uid 1000" without a name. */
std::string owner_words(uid_t uid) {
  struct passwd pw, *found = nullptr;
  std::vector<char> buf(16384);
  std::string number = "uid " + std::to_string(uid);
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) return number;
  return std::string(pw.pw_name) + " (" + number + ")";
}

/*
** Make the runtime directory of the ipc sockets, or check the one there: a
** real directory of this process's own account that no one else may write
** to (a directory another account made first, or a link, would let that
** account take or watch the sockets). On failure *why says what is wrong
** with which directory.
*/
int ready_ipcdir(const std::string& dir, uint32_t* syserr, std::string* why) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    *syserr = errno;
    *why = "the ipc directory " + dir + " cannot be made: " + std::strerror(errno);
    return nstr_errno_code(int(*syserr));
  }
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) {
    *syserr = errno;
    *why = "the ipc directory " + dir + " cannot be looked at: " + std::strerror(errno);
    return nstr_errno_code(int(*syserr));
  }
  const std::string instead = ": remove it, or name a directory of this account in ZULMAR_IPC_DIR";
  if (!S_ISDIR(st.st_mode)) {
    *why = "the ipc directory " + dir + " is not a directory (a link or a file is in its place)" +
           instead;
    return NSE_PERMISSION;
  }
  if (st.st_uid != geteuid()) {
    *why = "the ipc directory " + dir + " belongs to account " + owner_words(st.st_uid) +
           ", not to this process's account " + owner_words(geteuid()) + instead;
    return NSE_PERMISSION;
  }
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
    *why = "the ipc directory " + dir + " may be written by other accounts (mode " + mode + ")" +
           instead;
    return NSE_PERMISSION;
  }
  return 0;
}

/* A socket file left by a dead listener is removed; a live one, or a file
** that is not a socket, keeps the address in use. */
int clear_stale_socket(const std::string& path, uint32_t* syserr) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return 0;
  if (!S_ISSOCK(st.st_mode)) return NSE_INUSE;
  sockaddr_un sun;
  if (fill_sun(path, &sun)) return NSE_LIMIT;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *syserr = errno;
    return NSE_RESOURCE;
  }
  int rc = connect(fd, reinterpret_cast<sockaddr*>(&sun), sizeof sun);
  int err = errno;
  close(fd);
  if (rc == 0) return NSE_INUSE;
  if (err != ECONNREFUSED) {
    *syserr = err;
    return nstr_errno_code(err);
  }
  unlink(path.c_str());
  return 0;
}

/* The addresses of a tcp host and port (stream sockets, any family), or
** none with the resolver's code in syserr. Free with freeaddrinfo. */
addrinfo* resolve(const NsAddress& addr, int flags, uint32_t* syserr) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags | AI_NUMERICSERV;
  addrinfo* ai = nullptr;
  std::string port = std::to_string(addr.port);
  int grc = getaddrinfo(addr.host.c_str(), port.c_str(), &hints, &ai);
  if (grc != 0) {
    *syserr = uint32_t(grc);
    return nullptr;
  }
  return ai;
}

}  // namespace

/* The deadline timeout_cs hundredths from now; 0 means no deadline. */
NsDeadline nstr_deadline(uint32_t timeout_cs) {
  if (timeout_cs == 0) return NSTR_FOREVER;
  return now_ms() + int64_t(timeout_cs) * 10;
}

/*
** Wait until fd shows one of events or the deadline passes. Returns 0 when
** ready (readable also covers end of file and errors, which the following
** read reports), NSE_TIMEOUT, or the code of a failing poll.
*/
int nstr_wait(int fd, short events, NsDeadline deadline) {
  for (;;) {
    int ms = -1;
    if (deadline != NSTR_FOREVER) {
      int64_t left = deadline - now_ms();
      if (left <= 0) return NSE_TIMEOUT;
      ms = left > 0x7fffffff ? 0x7fffffff : int(left);
    }
    pollfd p{fd, events, 0};
    int n = poll(&p, 1, ms);
    if (n > 0) return 0;
    if (n == 0) return NSE_TIMEOUT;
    if (errno != EINTR) return NSE_ADAPTER;
  }
}

/* The session error for an operating-system error number. */
uint32_t nstr_errno_code(int err) {
  switch (err) {
    case ECONNREFUSED:
    case ENOENT:
      return NSE_NOLISTENER;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case EHOSTDOWN:
    case ENETDOWN:
      return NSE_UNREACHABLE;
    case ETIMEDOUT:
      return NSE_TIMEOUT;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return NSE_RESOURCE;
    case EACCES:
    case EPERM:
      return NSE_PERMISSION;
    case EADDRINUSE:
      return NSE_INUSE;
    case EADDRNOTAVAIL:
      return NSE_BADADDR;
    case ECONNRESET:
    case EPIPE:
    case ECONNABORTED:
      return NSE_LOSTCONTACT;
    default:
      return NSE_ADAPTER;
  }
}

/*
** Check the components of an address (each none when absent) and fill out.
** Returns 0, NSE_BADADDR for a missing or bad component, or NSE_NOPROTO for
** any protocol but tcp and ipc. A tcp address without HOST means 127.0.0.1;
** PORT 0 is allowed only when listening (any free port).
*/
int nstr_check(const char* protocol, const char* host, const char* port, const char* key,
               bool listening, NsAddress* out) {
  *out = NsAddress{};
  if (!protocol || !*protocol) return NSE_BADADDR;
  if (strcasecmp(protocol, "tcp") == 0) {
    out->family = NSTR_TCP;
    std::string h = host ? host : "127.0.0.1";
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    if (!plain_host(h)) return NSE_BADADDR;
    if (!port) return NSE_BADADDR;
    long p = parse_port(port);
    if (p < 0 || (p == 0 && !listening)) return NSE_BADADDR;
    out->host = h;
    out->port = uint32_t(p);
    return 0;
  }
  if (strcasecmp(protocol, "ipc") == 0) {
    out->family = NSTR_IPC;
    if (!key || !plain_key(key)) return NSE_BADADDR;
    out->key = key;
    return 0;
  }
  return NSE_NOPROTO;
}

/* The socket path of an ipc key. Returns 0 or NSE_LIMIT when it is too long
** for a Unix socket name. */
int nstr_ipcpath(const NsGlobal* gbl, const std::string& key, std::string* path) {
  *path = gbl->ipcdir + "/" + key;
  sockaddr_un sun;
  return fill_sun(*path, &sun);
}

/*
** Open a listening socket on addr. Returns 0 with fd (and, for ipc, the
** socket file the listener owns), or a session error with the system error
** in syserr and, where the error and the system's reason do not say it all
** (the ipc directory, a socket file in the way, a name that does not
** resolve), the reason in words in *why.
*/
int nstr_listen(const NsGlobal* gbl, const NsAddress& addr, int* fd, std::string* ipcpath,
                uint32_t* syserr, std::string* why) {
  *fd = -1;
  if (addr.family == NSTR_IPC) {
    int rc = ready_ipcdir(gbl->ipcdir, syserr, why);
    if (rc) return rc;
    std::string path;
    if ((rc = nstr_ipcpath(gbl, addr.key, &path))) {
      *why = "the socket name " + path + " is too long";
      return rc;
    }
    if ((rc = clear_stale_socket(path, syserr))) {
      if (rc == int(NSE_INUSE))
        *why = "the socket " + path + " is served by another process, or is no socket";
      return rc;
    }
    sockaddr_un sun;
    fill_sun(path, &sun);
    int s = new_socket(AF_UNIX, syserr);
    if (s < 0) return NSE_RESOURCE;
    /* Until a group is granted (nsipcgroup) only this account may connect, whatever the umask. */
    if (bind(s, reinterpret_cast<sockaddr*>(&sun), sizeof sun) != 0 || chmod(path.c_str(), 0600) != 0 ||
        listen(s, kListenBacklog) != 0) {
      *syserr = errno;
      close(s);
      return nstr_errno_code(int(*syserr));
    }
    *fd = s;
    *ipcpath = path;
    return 0;
  }
  addrinfo* ai = resolve(addr, AI_PASSIVE, syserr);
  if (!ai) {
    *why = "the host " + addr.host + " cannot be resolved: " + gai_strerror(int(*syserr));
    *syserr = 0;
    return NSE_BADADDR;
  }
  uint32_t code = NSE_BADADDR;
  for (addrinfo* p = ai; p; p = p->ai_next) {
    int s = new_socket(p->ai_family, syserr);
    if (s < 0) {
      code = NSE_RESOURCE;
      continue;
    }
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    /* Answers of a few small writes in a row (a status, then the reply) must
    ** not wait for the caller's delayed acknowledgement; the sessions it
    ** accepts take the option from the listener, with no call of their own. */
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (bind(s, p->ai_addr, p->ai_addrlen) == 0 && listen(s, kListenBacklog) == 0) {
      freeaddrinfo(ai);
      *fd = s;
      return 0;
    }
    *syserr = errno;
    code = nstr_errno_code(errno);
    close(s);
  }
  freeaddrinfo(ai);
  return int(code);
}

namespace {

/* True when uid may own the ipc directory and socket a caller connects to:
** root, this process's account, or the account of the home ($ZULMAR_HOME's
** owner), which runs the agent of that home. */
bool trusted_owner(uid_t uid) {
  if (uid == 0 || uid == geteuid()) return true;
  const char* home = getenv("ZULMAR_HOME");
  struct stat st;
  return home && *home && stat(home, &st) == 0 && st.st_uid == uid;
}

/*
** Check the ipc directory and the socket file in it before connecting, as
** the listening side checks its directory: a real directory and a socket
** (no links), each of root, this process's account or the home's account,
** and neither writable by other accounts (the directory by its group
** neither). Another account could otherwise have made them and take the
** caller's messages. Returns 0, NSE_NOLISTENER when the socket is not
** there, or NSE_PERMISSION with *why naming the file and its owner.
*/
int check_ipc_peer(const std::string& path, bool open_socket, uint32_t* syserr, std::string* why) {
  const std::string dir = path.substr(0, path.rfind('/'));
  const std::string instead =
      ": the agent's ipc directory and sockets are root's, the agent's or this account's";
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) {
    *syserr = errno;
    return errno == EACCES ? NSE_PERMISSION : NSE_NOLISTENER;
  }
  if (!S_ISDIR(st.st_mode)) {
    *why = "the ipc directory " + dir + " is not a directory (a link or a file is in its place)" +
           instead;
    return NSE_PERMISSION;
  }
  if (!trusted_owner(st.st_uid)) {
    *why = "the ipc directory " + dir + " belongs to account " + owner_words(st.st_uid) + instead;
    return NSE_PERMISSION;
  }
  char mode[8];
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
    *why = "the ipc directory " + dir + " may be written by other accounts (mode " + mode + ")" +
           instead;
    return NSE_PERMISSION;
  }
  if (lstat(path.c_str(), &st) != 0) {
    /* A directory this account may not search (EACCES) is no missing listener. */
    *syserr = errno;
    return errno == EACCES ? NSE_PERMISSION : NSE_NOLISTENER;
  }
  if (!S_ISSOCK(st.st_mode)) {
    *why = "the ipc socket " + path + " is not a socket" + instead;
    return NSE_PERMISSION;
  }
  if (!trusted_owner(st.st_uid)) {
    *why = "the ipc socket " + path + " belongs to account " + owner_words(st.st_uid) + instead;
    return NSE_PERMISSION;
  }
  if ((st.st_mode & S_IWOTH) && !open_socket) {
    snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
    *why = "the ipc socket " + path + " may be written by other accounts (mode " + mode + ")" +
           instead;
    return NSE_PERMISSION;
  }
  return 0;
}

}  // namespace

/*
** Connect to addr before the deadline. Returns 0 with a connected
** non-blocking fd, or a session error: NSE_NOLISTENER when nobody listens,
** NSE_UNREACHABLE when the host is unknown or unreachable, NSE_TIMEOUT,
** NSE_PERMISSION for an ipc directory or socket that does not vouch for
** its listener (*why says which, and whose it is; open_socket as
** check_ipc_peer says). Every address the host name resolves to is tried
** in turn.
*/
int nstr_connect(const NsGlobal* gbl, const NsAddress& addr, NsDeadline deadline, int* fd,
                 uint32_t* syserr, std::string* why, bool open_socket) {
  *fd = -1;
  if (addr.family == NSTR_IPC) {
    std::string path;
    int rc = nstr_ipcpath(gbl, addr.key, &path);
    if (rc) return rc;
    if ((rc = check_ipc_peer(path, open_socket, syserr, why))) return rc;
    sockaddr_un sun;
    fill_sun(path, &sun);
    int s = new_socket(AF_UNIX, syserr);
    if (s < 0) return NSE_RESOURCE;
    /* A backlog still full at the deadline is reported as no listener. */
    if (int err = connect_unix(s, sun, deadline)) {
      *syserr = uint32_t(err);
      close(s);
      return *syserr == EAGAIN ? int(NSE_NOLISTENER) : int(nstr_errno_code(int(*syserr)));
    }
    *fd = s;
    return 0;
  }
  addrinfo* ai = resolve(addr, 0, syserr);
  if (!ai) return NSE_UNREACHABLE;
  uint32_t code = NSE_UNREACHABLE;
  for (addrinfo* p = ai; p; p = p->ai_next) {
    int s = new_socket(p->ai_family, syserr);
    if (s < 0) {
      code = NSE_RESOURCE;
      continue;
    }
    int err = 0;
    if (connect(s, p->ai_addr, p->ai_addrlen) != 0) {
      err = errno;
      if (err == EINPROGRESS) {
        int rc = nstr_wait(s, POLLOUT, deadline);
        if (rc) {
          close(s);
          freeaddrinfo(ai);
          return rc;
        }
        socklen_t len = sizeof err;
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      }
    }
    if (err == 0) {
      int one = 1;
      setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      freeaddrinfo(ai);
      *fd = s;
      return 0;
    }
    *syserr = uint32_t(err);
    code = nstr_errno_code(err);
    close(s);
  }
  freeaddrinfo(ai);
  return int(code);
}

/*
** The local address of fd as an address text: numeric host and port for
** tcp, the key for ipc. Returns 0 or NSE_ADAPTER.
*/
int nstr_local_address(int fd, std::string* text) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return NSE_ADAPTER;
  char host[INET6_ADDRSTRLEN] = "";
  unsigned port = 0;
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    port = ntohs(a->sin_port);
  } else if (ss.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
    port = ntohs(a->sin6_port);
  } else if (ss.ss_family == AF_UNIX) {
    auto* a = reinterpret_cast<sockaddr_un*>(&ss);
    const char* path = a->sun_path;
    const char* slash = strrchr(path, '/');
    *text = std::string("(ADDRESS=(PROTOCOL=ipc)(KEY=") + (slash ? slash + 1 : path) + "))";
    return 0;
  } else {
    return NSE_ADAPTER;
  }
  *text = std::string("(ADDRESS=(PROTOCOL=tcp)(HOST=") + host + ")(PORT=" + std::to_string(port) +
          "))";
  return 0;
}

namespace {

/* The short endpoint text of a socket address (see nstr_endpoint). Returns 0 or NSE_ADAPTER. */
int endpoint_text(const sockaddr_storage& ss, std::string* text) {
  char host[INET6_ADDRSTRLEN] = "";
  unsigned port = 0;
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    port = ntohs(a->sin_port);
  } else if (ss.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr))
      inet_ntop(AF_INET, &a->sin6_addr.s6_addr[12], host, sizeof host);
    else inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
    port = ntohs(a->sin6_port);
  } else if (ss.ss_family == AF_UNIX) {
    auto* a = reinterpret_cast<const sockaddr_un*>(&ss);
    const char* path = a->sun_path;
    const char* slash = strrchr(path, '/');
    *text = std::string("ipc/") + (slash ? slash + 1 : path);
    return 0;
  } else {
    return NSE_ADAPTER;
  }
  *text = std::string("tcp/") + host + "/" + std::to_string(port);
  return 0;
}

}  // namespace

/*
** The endpoint of fd's connection as a short text: "tcp/HOST/PORT" with the
** numeric host (an IPv4 address mapped into IPv6 written as IPv4), or
** "ipc/KEY". peer names the other end (the listener a caller reached),
** else this end (the listener's side of an answered session), so both ends
** of one connection write the same text. Returns 0 or NSE_ADAPTER.
*/
int nstr_endpoint(int fd, bool peer, std::string* text) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  sockaddr* sa = reinterpret_cast<sockaddr*>(&ss);
  if ((peer ? getpeername(fd, sa, &len) : getsockname(fd, sa, &len)) != 0) return NSE_ADAPTER;
  return endpoint_text(ss, text);
}

/*
** The endpoint text a connection to addr would reach: its host resolved (the
** first of its addresses) for tcp, its key for ipc. Returns 0, or
** NSE_UNREACHABLE when the host cannot be resolved.
*/
int nstr_endpoint_of(const NsAddress& addr, std::string* text) {
  if (addr.family == NSTR_IPC) {
    *text = "ipc/" + addr.key;
    return 0;
  }
  uint32_t sys = 0;
  addrinfo* ai = resolve(addr, 0, &sys);
  if (!ai) return NSE_UNREACHABLE;
  sockaddr_storage ss{};
  std::memcpy(&ss, ai->ai_addr, std::min<size_t>(ai->ai_addrlen, sizeof ss));
  freeaddrinfo(ai);
  return endpoint_text(ss, text);
}
