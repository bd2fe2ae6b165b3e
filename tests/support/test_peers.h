// The test name server and test navigator as real processes: started with
// a names or routes file, their listen address read from their first line
// of output, stopped when the object dies.
#ifndef ZULMAR_TESTS_TEST_PEERS_H
#define ZULMAR_TESTS_TEST_PEERS_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "test_env.h"
#include "test_process.h"

namespace nt {

struct PeerProcess {
  zt::TempDir dir;
  std::unique_ptr<zt::Child> child;
  std::string address;

  // program: "zntestns" or "zntestnav"; file_option "--names" or "--routes".
  PeerProcess(const std::string& program, const std::string& file_option, const std::string& table,
              std::vector<std::string> extra = {}) {
    std::string file = dir / "table";
    zt::write_file(file, table);
    std::vector<std::string> argv{zt::bin_dir() + "/" + program, file_option, file};
    argv.insert(argv.end(), extra.begin(), extra.end());
    child = std::make_unique<zt::Child>(argv, std::map<std::string, std::string>{}, dir.path());
    zt::eventually(20, [&] {
      std::string out = child->out();
      auto nl = out.find('\n');
      if (nl == std::string::npos) return false;
      address = out.substr(0, nl);
      return true;
    });
    EXPECT_FALSE(address.empty()) << program << " did not start: " << child->err();
  }
  ~PeerProcess() {
    child->signal(SIGTERM);
    if (!child->wait(15)) child->signal(SIGKILL);
  }
  // Lines logged after the address.
  std::vector<std::string> log() const {
    std::vector<std::string> lines;
    std::string out = child->out();
    size_t pos = out.find('\n');
    while (pos != std::string::npos && pos + 1 < out.size()) {
      size_t next = out.find('\n', pos + 1);
      if (next == std::string::npos) break;
      lines.push_back(out.substr(pos + 1, next - pos - 1));
      pos = next;
    }
    return lines;
  }
  size_t count(const std::string& prefix) const {
    size_t n = 0;
    for (const auto& l : log()) n += l.rfind(prefix, 0) == 0;
    return n;
  }
  // The address in the remote-call form.
  std::string rpc_address() const { return "(DESCRIPTION=(CONNECT_DATA=(RPC=ON))" + address + ")"; }
};

struct TestNameServer : PeerProcess {
  explicit TestNameServer(const std::string& names, const std::string& mode = "normal")
      : PeerProcess("zntestns", "--names", names, {"--mode", mode}) {}
};

struct TestNavigator : PeerProcess {
  explicit TestNavigator(const std::string& routes) : PeerProcess("zntestnav", "--routes", routes) {}
};

}  // namespace nt

#endif
