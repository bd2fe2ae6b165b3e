/*
** What the session layer tells about itself: its protocols and the texts of
** its errors.
*/
#include <cstdio>
#include <cstring>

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
