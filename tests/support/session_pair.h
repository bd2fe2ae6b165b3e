// Two connected sessions over a socketpair, for tests of layers above the
// session layer that need no listener: both ends are real sockets speaking
// the session packet format.
#ifndef ZULMAR_TEST_SESSION_PAIR_H
#define ZULMAR_TEST_SESSION_PAIR_H

#include <sys/socket.h>
#include <unistd.h>

#include "wsnt.h"

namespace zt {

struct SessionPair {
  NsConnection a{}, b{};
  // timeout_cs bounds every blocking receive and send of both ends.
  explicit SessionPair(uint32_t timeout_cs = 300) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv) != 0) return;
    for (int i = 0; i < 2; i++) {
      NsConnection& c = i ? b : a;
      c.fd = sv[i];
      c.state = NSS_CONNECTED;
      c.family = 2;
      c.sdu = 8192;
      c.rcvtmo = timeout_cs;
      c.sndtmo = timeout_cs;
      c.maxcdata = 8192;
    }
  }
  ~SessionPair() {
    nsdisc(&a, NSDISC_ABORT);
    nsdisc(&b, NSDISC_ABORT);
  }
  SessionPair(const SessionPair&) = delete;
  SessionPair& operator=(const SessionPair&) = delete;
  bool ok() const { return a.fd >= 0 && b.fd >= 0; }
  // Raw bytes into b's stream, as a peer that ignores the packet format would send them.
  void raw_to_b(const void* data, size_t len) { (void)!write(a.fd, data, len); }
};

}  // namespace zt

#endif
