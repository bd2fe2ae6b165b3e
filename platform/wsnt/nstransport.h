/*
** The transports under the session layer: TCP (IPv4 and IPv6) and Unix
** sockets for "ipc". Sockets are always non-blocking close-on-exec
** descriptors; waiting is done with poll() against a deadline.
*/
#ifndef ZULMAR_WSNT_NSTRANSPORT_H
#define ZULMAR_WSNT_NSTRANSPORT_H

#include <cstdint>
#include <string>

#include "wsnt.h"

enum : uint8_t { NSTR_TCP = 1, NSTR_IPC = 2 };

/* One checked transport address. */
struct NsAddress {
  uint8_t family = 0;
  std::string host; /* tcp: host name or numeric address, brackets removed */
  uint32_t port = 0;
  std::string key; /* ipc: plain socket name inside the runtime directory */
};

/* A point in CLOCK_MONOTONIC milliseconds, or NSTR_FOREVER. */
using NsDeadline = int64_t;
constexpr NsDeadline NSTR_FOREVER = -1;

NsDeadline nstr_deadline(uint32_t timeout_cs);
int nstr_wait(int fd, short events, NsDeadline deadline);
uint32_t nstr_errno_code(int err);

int nstr_check(const char* protocol, const char* host, const char* port, const char* key,
               bool listening, NsAddress* out);
int nstr_ipcpath(const NsGlobal* gbl, const std::string& key, std::string* path);
int nstr_listen(const NsGlobal* gbl, const NsAddress& addr, int* fd, std::string* ipcpath,
                uint32_t* syserr, std::string* why);
int nstr_connect(const NsGlobal* gbl, const NsAddress& addr, NsDeadline deadline, int* fd,
                 uint32_t* syserr, std::string* why, bool open_socket = false);
int nstr_local_address(int fd, std::string* text);
int nstr_endpoint(int fd, bool peer, std::string* text);
int nstr_endpoint_of(const NsAddress& addr, std::string* text);

#endif
