// zulconsole run as an account the system does not let connect to an ipc
// listener's socket: told that it may not, with the socket's name, not that
// nothing answers there.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "console_lines.h"
#include "skip_missing.h"
#include "test_env.h"
#include "test_process.h"

namespace {

// Root's listener and a console running as uid 65534 share one ipc address, and the test compares
// the console's exit status and its whole error text. The directory is opened and the socket's
// mode checked before the console starts, so the refusal comes from the socket itself.
TEST(ConsoleAccess, AnAccountRefusedTheSocketIsToldItMayNotConnect) {
  if (geteuid() != 0) ZT_SKIP_MISSING() << "needs root: runs the console as another account";
  const std::string bin = zt::bin_dir() + "/zulconsole";
  if (!zt::reachable_by_others(bin))
    ZT_SKIP_MISSING() << bin
                      << " cannot be reached by other accounts: every directory above the clone "
                         "must let them pass (chmod o+x), see DEVELOPING.md";
  zt::TempDir home, scratch;
  // A writable array, because mkdtemp replaces the X's in place.
  char tmpl[] = "/tmp/zulipc.XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(tmpl));
  const std::string ipc_dir = tmpl;
  // Uid 65534 owns neither directory, so the last octal digit decides: it may read home and also
  // write in scratch.
  ASSERT_EQ(0, chmod(home.path().c_str(), 0755));
  ASSERT_EQ(0, chmod(scratch.path().c_str(), 0777));
  std::map<std::string, std::string> env{{"ZULMAR_HOME", home.path()},
                                         {"ZULMAR_MESSAGES", zt::source_dir() + "/messages"},
                                         {"XKP_ADMIN", ""},
                                         {"ZULMAR_IPC_DIR", ipc_dir}};
  const std::string address = "(ADDRESS=(PROTOCOL=ipc)(KEY=reasons))";
  // root's listener: its socket 0600 in a directory other accounts may pass.
  zt::Child listener({bin, "listen", address, "--timeout", "120"}, env, scratch.path());
  // The socket must exist before the stat below.
  ASSERT_TRUE(zt::eventually(20, [&] {
    return listener.err().find("listening on") != std::string::npos;
  })) << listener.err();
  // mkdtemp creates the directory 0700; 0711 lets others pass through to a known name without
  // listing it. Left at 0700, the connect would already be refused at the directory.
  ASSERT_EQ(0, chmod(ipc_dir.c_str(), 0711));
  const std::string socket = ipc_dir + "/reasons";
  struct stat st;
  ASSERT_EQ(0, stat(socket.c_str(), &st));
  ASSERT_EQ(st.st_mode & 0777, 0600u);

  // Clearing the supplementary groups keeps the console from inheriting a group of root's that
  // might admit it.
  zt::Child console({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", bin,
                     "getagentinfo", "--agent", address, "--timeout", "10"},
                    env, scratch.path());
  EXPECT_EQ(zt::run_to_end(console, 60), 1) << console.err();
  EXPECT_EQ(console.err(), "zulconsole: cannot reach " + address +
                               ": this account may not connect to the agent's ipc socket " +
                               socket +
                               " (Permission denied): the socket and its directory admit root, the "
                               "agent's account and the console group only\n");
  listener.signal(SIGTERM);
  EXPECT_TRUE(listener.wait(20));
  std::filesystem::remove_all(ipc_dir);
}

}  // namespace
