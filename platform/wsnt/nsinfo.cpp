/*
** What the session layer tells about itself: its protocols and the texts of
** its errors.
*/
#include <sys/socket.h>

#include <cstdio>
#include <cerrno>
#include <cstring>

#include "nstransport.h"
#include "wsnt.h"

namespace {

const char* const kProtocols[] = {"tcp", "ipc"};

}  // namespace

/* The number of installed protocols. */
int nsprotocount() { return int(sizeof kProtocols / sizeof kProtocols[0]); }

/*
** Copy the name of the index-th installed protocol (from 1) into name.
** Returns 0, or -1 when there is no such protocol or the buffer is short.
*/
int nsfind(int index, char* name, size_t size) {
  if (index < 1 || index > nsprotocount() || !name) return -1;
  const char* p = kProtocols[index - 1];
  if (strlen(p) + 1 > size) return -1;
  memcpy(name, p, strlen(p) + 1);
  return 0;
}

/* A short text for a session error; unknown codes share one text. */
const char* nserrtxt(uint32_t code) {
  switch (code) {
    case 0: return "no error";
    case NSE_INVALIDARG: return "invalid argument to a session operation";
    case NSE_BADADDR: return "the address lacks a component or has a bad value";
    case NSE_TIMEOUT: return "the operation timed out";
    case NSE_WOULDBLOCK: return "the operation would block";
    case NSE_EOF: return "the peer closed the connection";
    case NSE_NOPROTO: return "protocol not supported (only tcp and ipc exist)";
    case NSE_LIMIT: return "a size limit was exceeded";
    case NSE_NOLISTENER: return "connection refused: nothing listens at the address";
    case NSE_INUSE: return "the listen address is already in use";
    case NSE_UNREACHABLE: return "host unknown or unreachable";
    case NSE_PERMISSION: return "permission denied";
    case NSE_LOSTCONTACT: return "lost contact with the peer";
    case NSE_RESOURCE: return "out of operating-system resources";
    case NSE_SYNTAX: return "the address text does not parse";
    case NSE_ADAPTER: return "transport failure or broken hand-shake";
    case NSE_REFUSED: return "the called side refused the connection";
    case NSE_BADPACKET: return "a received packet broke the session format";
    case NSE_NOTCONNECTED: return "no connection for this operation";
    default: return "unknown session error";
  }
}

/* See wsnt.h. */
int nspeercred(NsConnection* cxd, uint32_t* uid, uint32_t* gid) {
  if (!cxd) return -1;
  NsResultRecord r{};
  if (cxd->fd < 0) {
    r.nsresn = NSE_NOTCONNECTED;
  } else if (cxd->family != NSTR_IPC) {
    r.nsresn = NSE_NOPROTO;
  } else {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (getsockopt(cxd->fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred) {
      if (uid) *uid = uint32_t(cred.uid);
      if (gid) *gid = uint32_t(cred.gid);
      return 0;
    }
    r.nsresn = NSE_ADAPTER;
    r.nsrsys = uint32_t(errno);
  }
  cxd->nsres = r;
  return -1;
}
