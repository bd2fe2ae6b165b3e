// A private Net-SNMP master for tests of the "agentx" driver: snmpd as
// AgentX master on a Unix socket in a scratch folder with SNMP on a free UDP
// port of 127.0.0.1, and snmptrapd as its trap sink writing traps.log there.
// Nothing is read from or written to the system's SNMP configuration.
#ifndef ZULMAR_SNMP_MASTER_H
#define ZULMAR_SNMP_MASTER_H

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "test_env.h"
#include "test_process.h"

namespace zt {

// A UDP port on 127.0.0.1 that nobody holds right now.
inline int free_udp_port() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

class SnmpMaster {
 public:
  // The first of snmpd, snmptrapd and the given tools that is missing, or "".
  static std::string missing_tool(const std::vector<std::string> &tools = {}) {
    std::vector<std::string> all = {"/usr/sbin/snmpd", "/usr/sbin/snmptrapd"};
    all.insert(all.end(), tools.begin(), tools.end());
    for (const std::string &t : all)
      if (access(t.c_str(), X_OK) != 0) return t;
    return "";
  }

  // Writes both configurations into dir.
  explicit SnmpMaster(const std::string &dir)
      : dir_(dir), socket_(dir + "/agentx"), snmp_port_(free_udp_port()), trap_port_(free_udp_port()) {
    write_file(dir_ + "/persist/.keep", "");
    write_file(dir_ + "/snmpd.conf", "master agentx\nagentXSocket " + socket_ +
                                         "\nagentXPerms 0600 0700\nagentXTimeout 5\n"
                                         "rocommunity public 127.0.0.1\n"
                                         "trap2sink 127.0.0.1:" + std::to_string(trap_port_) + " public\n");
    write_file(dir_ + "/snmptrapd.conf", "disableAuthorization yes\n");
  }

  void StartSnmpd() {
    snmpd_ = std::make_unique<Child>(
        std::vector<std::string>{"/usr/sbin/snmpd", "-f", "-I", "-smux", "-C", "-c", dir_ + "/snmpd.conf",
                                 "-Lf", dir_ + "/snmpd.log", "udp:127.0.0.1:" + std::to_string(snmp_port_)},
        tool_env(), dir_);
  }
  void StartTrapd() {
    trapd_ = std::make_unique<Child>(
        std::vector<std::string>{"/usr/sbin/snmptrapd", "-f", "-C", "-c", dir_ + "/snmptrapd.conf", "-n", "-On",
                                 "-Lf", dir_ + "/traps.log", "udp:127.0.0.1:" + std::to_string(trap_port_)},
        tool_env(), dir_);
  }

  // The environment for snmpd and the SNMP tools: configuration and state
  // from the scratch folder only, no MIB files.
  std::map<std::string, std::string> tool_env() const {
    return {{"SNMPCONFPATH", dir_}, {"SNMP_PERSISTENT_DIR", dir_ + "/persist"},
            {"MIBDIRS", dir_ + "/nomibs"}, {"MIBS", ""}};
  }
  const std::string &socket_path() const { return socket_; }
  std::string peer() const { return "udp:127.0.0.1:" + std::to_string(snmp_port_); }
  std::string traps() const { return read_file(dir_ + "/traps.log"); }
  std::string snmpd_log() const { return read_file(dir_ + "/snmpd.log"); }
  Child *snmpd() { return snmpd_.get(); }
  Child *trapd() { return trapd_.get(); }

 private:
  std::string dir_, socket_;
  int snmp_port_, trap_port_;
  std::unique_ptr<Child> snmpd_, trapd_;
};

}  // namespace zt

#endif
