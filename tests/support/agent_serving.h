// The "agent serving" wait of every test that starts an agent: the agent is
// serving once every address the test will call takes connections (the
// consoles' address of the communication process and the file-transfer
// address are two processes, each ready on its own) and the test's own probe
// answers through them. Waiting for one process and then calling the other is
// the race this helper exists to close.
#ifndef ZULMAR_AGENT_SERVING_H
#define ZULMAR_AGENT_SERVING_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "test_process.h"

namespace zt {

// The PORT of a tcp address "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=N))", or 0.
inline int address_port(const std::string &address) {
  size_t at = address.find("(PORT=");
  return at == std::string::npos ? 0 : std::atoi(address.c_str() + at + 6);
}

// Whether something on 127.0.0.1 takes a connection on port.
inline bool loopback_accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// Waits (bounded by seconds) until every tcp address in addresses takes
// connections and then probe (when given) answers true. Returns "" when the
// agent serves, else what it still did not do, for the test's message.
inline std::string agent_serving(const std::vector<std::string> &addresses, const std::function<bool()> &probe,
                                 double seconds = 60) {
  for (const std::string &address : addresses) {
    int port = address_port(address);
    if (port <= 0) return "not a tcp address: " + address;
    if (!eventually(seconds, [&] { return loopback_accepts(port); })) return "nothing listens on " + address;
  }
  if (probe && !eventually(seconds, probe)) return "the agent listens but does not answer the probe";
  return "";
}

// The consoles' address and the file-transfer address of a home laid out
// by mkhome with --port port.
inline std::vector<std::string> agent_addresses(int port) {
  auto at = [](int p) { return "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=" + std::to_string(p) + "))"; };
  return {at(port), at(port + 1)};
}

}  // namespace zt

#endif
