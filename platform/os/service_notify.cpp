/*
** NOTIFY_SOCKET datagrams and syslog entries.
*/
#include "service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

int os_Notify(const char *text) {
  const char *path = std::getenv("NOTIFY_SOCKET");
  if (!path || !*path) return 0;
  size_t len = std::strlen(path);
  struct sockaddr_un addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // A name that would fill sun_path is refused too, so a path keeps its ending zero from the
  // memset.
  if (len >= sizeof addr.sun_path || (path[0] != '/' && path[0] != '@')) return -1;
  std::memcpy(addr.sun_path, path, len);
  if (path[0] == '@') addr.sun_path[0] = '\0';
  // Only the name's own bytes count: in the abstract namespace trailing zeros would belong to the
  // name, so "@abc" gives the offset of sun_path plus 4.
  socklen_t alen = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + len);
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  ssize_t n = sendto(fd, text, std::strlen(text), MSG_NOSIGNAL,
                     reinterpret_cast<struct sockaddr *>(&addr), alen);
  close(fd);
  return n < 0 ? -1 : 1;
}

void os_EventLogError(const char *ident, const char *text) {
  openlog(ident, LOG_PID, LOG_DAEMON);
  // The fixed format keeps percent signs in text from being read as conversions.
  syslog(LOG_ERR, "%s", text);
  closelog();
}
