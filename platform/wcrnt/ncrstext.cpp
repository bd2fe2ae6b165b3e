/*
** Status texts and message numbers of the remote-call layer.
*/
#include "wcrnt.h"

namespace {

struct StatusText {
  int status;
  const char* text;
};

const StatusText kTexts[] = {
    {NCRSE_NOMEM, "remote call: out of memory"},
    {NCRSE_BADARG, "remote call: missing or invalid argument"},
    {NCRSE_SEND, "remote call: the connection failed while sending"},
    {NCRSE_RECV, "remote call: the connection failed while receiving"},
    {NCRSE_TIMEOUT, "remote call: the peer did not answer in time"},
    {NCRSE_EOF, "remote call: the peer closed the connection"},
    {NCRSE_BADMSG, "remote call: malformed message"},
    {NCRSE_LIMIT, "remote call: message, allocation or stream over its limit"},
    {NCRSE_PROTOCOL, "remote call: message out of order or for no open call"},
    {NCRSE_BADDESC, "remote call: field descriptor does not fit the record"},
    {NCRSE_TOOMANY, "remote call: too many calls open on the connection"},
    {NCRSE_STREAM, "remote call: the sending side's stream failed"},
    {NCRSE_STATE, "remote call: operation not allowed in the call's state"},
    {NCRSE_BROKEN, "remote call: connection out of step after an earlier failure"},
    {NCRSE_UNSUPPORTED, "remote call: no such operation"},
};

}  // namespace

/* The message number of a library status: the status itself; 0 for others. */
int ncrsta2msg(int status) {
  for (const StatusText& t : kTexts)
    if (t.status == status) return status;
  return 0;
}

/* A one-line text for a status; a status that is not the library's is the peer's. */
const char* ncrserrtxt(int status) {
  if (status == 0) return "remote call: success";
  for (const StatusText& t : kTexts)
    if (t.status == status) return t.text;
  return "remote call: status answered by the peer";
}
