// Threats of a local unprivileged account against an agent run as root,
// through files the agent takes from places others can reach: a queue-key or
// database password file the account owns (it chose the secret, or can read
// what it wrote), and the agent's ipc directory made first by the account
// (it would hold the agent's sockets). The agent refuses each at start-up,
// in one line that names the file or directory and its owner.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "run_as.h"
#include "skip_missing.h"
#include "test_env.h"
#include "test_process.h"

namespace {

namespace fs = std::filesystem;

// An account that is neither root nor the agent's.
constexpr uid_t kStranger = 65534;

class LocalFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0)
      ZT_SKIP_MISSING() << "needs root: the agent runs as root, the files are another account's";
    port_ = zt::loopback_port_pair();
    zt::Child mk(
        {zt::source_dir() + "/scripts/mkhome", home_.path(), "--port", std::to_string(port_)}, {},
        scratch_.path());
    ASSERT_EQ(0, zt::run_to_end(mk)) << mk.err();
    key_ = secret("key", "Sekr3tQueueKey", 0);
  }

  // A secret file of owner, mode 0600.
  std::string secret(const std::string &name, const std::string &text, uid_t owner) {
    std::string path = scratch_ / name;
    zt::write_file(path, text + "\n");
    chmod(path.c_str(), 0600);
    EXPECT_EQ(0, chown(path.c_str(), owner, owner));
    return path;
  }
  std::map<std::string, std::string> env() const {
    return {{"ZULMAR_HOME", home_.path()},
            {"XKP_ADMIN", ""},
            {"ZULMAR_MESSAGES", ""},
            {"NOTIFY_SOCKET", ""},
            {"ZULMAR_IPC_DIR", ipc_dir_}};
  }
  // Adds lines to the parameter file.
  void add_params(const std::string &lines) {
    std::string file = home_ / "network/admin/snmp.zul";
    std::string text = zt::read_file(file);
    const std::string none = "snmp.visibleservices = ()\n";
    if (text.find(none) != std::string::npos) text.erase(text.find(none), none.size());
    zt::write_file(file, text + lines);
  }
  // Starts the agent to its end (a refused start-up ends it); its exit code, errors in *err.
  int refused_start(const std::vector<std::string> &words, std::string *err) {
    std::vector<std::string> argv{zt::bin_dir() + "/zulmaragent"};
    argv.insert(argv.end(), words.begin(), words.end());
    zt::Child agent(argv, env(), scratch_.path());
    int rc = zt::run_to_end(agent, 60);
    *err = agent.err();
    return rc;
  }
  // The lines of text holding "QTS-".
  static size_t qts_lines(const std::string &text) {
    size_t n = 0;
    for (size_t at = text.find("QTS-"); at != std::string::npos; at = text.find("QTS-", at + 1))
      n++;
    return n;
  }

  zt::TempDir home_, scratch_;
  int port_ = 0;
  std::string key_, ipc_dir_;
};

// A queue key or a database password in a file another account owns is not
// used, mode 0600 or not: that account chose it, or may read it.
TEST_F(LocalFiles, SecretFilesOfAnotherAccountAreRefused) {
  const std::string stranger = os_AccountWords(kStranger);
  std::string err;
  std::string their_key = secret("their.key", "Sekr3tQueueKey", kStranger);
  EXPECT_EQ(1, refused_start({"password_file=" + their_key}, &err));
  EXPECT_NE(std::string::npos,
            err.find("QTS-00356: password file " + their_key +
                     " is not used: it is owned by account " + stranger + ", not by root"))
      << err;
  EXPECT_EQ(1u, qts_lines(err)) << err;
  EXPECT_FALSE(fs::exists(home_ / "network/agent/job.q"))
      << "queues made with a key the account chose";

  std::string their_pw = secret("their.pw", "kelvor", kStranger);
  add_params(
      "snmp.visibleservices = (sales)\nsnmp.index.sales = 1\nsnmp.sid.sales = SALES\n"
      "snmp.connect.sales.name = tolvex\nsnmp.connect.sales.password_file = " +
      their_pw + "\n");
  EXPECT_EQ(1, refused_start({"password_file=" + key_}, &err));
  EXPECT_NE(std::string::npos,
            err.find("QTS-00207: sales: the password file " + their_pw +
                     " cannot be used: it is owned by account " + stranger + ", not by root"))
      << err;
  EXPECT_EQ(std::string::npos, err.find("QTS-00205")) << "a logon was tried: " << err;
  EXPECT_EQ(1u, qts_lines(err)) << err;
}

// A queue key or a database password in a file of root, mode 0600, is not
// used when a directory on its way is another account's or one others may
// write, or when a symbolic link on its way lies in such a directory: that
// account can put another file (its own secret, or any file of root) under
// the name. The refusal names the directory.
TEST_F(LocalFiles, SecretFilesBelowDirectoriesOfAnotherAccountAreRefused) {
  const std::string stranger = os_AccountWords(kStranger);
  std::string theirs = scratch_ / "theirs";  // a directory of the other account
  ASSERT_EQ(0, mkdir(theirs.c_str(), 0755));
  ASSERT_EQ(0, chown(theirs.c_str(), kStranger, kStranger));
  std::string open_to_all = scratch_ / "open";  // root's, but anyone may write it (as /tmp)
  ASSERT_EQ(0, mkdir(open_to_all.c_str(), 0755));
  ASSERT_EQ(0, chmod(open_to_all.c_str(), 01777));
  ASSERT_EQ(0, mkdir((theirs + "/sub").c_str(), 0700));  // root's own, below theirs
  for (const std::string &dir : {theirs, theirs + "/sub", open_to_all}) {
    zt::write_file(dir + "/key", "Sekr3tQueueKey\n");
    chmod((dir + "/key").c_str(), 0600);
  }
  // A link in their directory that points at a good directory of root's: they may change it at will.
  std::string good = scratch_ / "good";
  ASSERT_EQ(0, mkdir(good.c_str(), 0700));
  ASSERT_EQ(0, symlink(good.c_str(), (theirs + "/to-good").c_str()));
  zt::write_file(good + "/key", "Sekr3tQueueKey\n");
  chmod((good + "/key").c_str(), 0600);
  const std::string owned = " on its way is owned by account " + stranger + ", not by root";
  const struct {
    const char *what;
    std::string key;
    std::string why;
  } cases[] = {
      {"in their directory", theirs + "/key", "directory " + theirs + owned},
      {"in root's directory below theirs", theirs + "/sub/key", "directory " + theirs + owned},
      {"through a link of their directory", theirs + "/to-good/key", "directory " + theirs + owned},
      {"in a directory anyone may write", open_to_all + "/key",
       "other accounts may write directory " + open_to_all + " on its way (mode 1777)"},
  };
  std::string err;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(1, refused_start({"password_file=" + c.key}, &err));
    EXPECT_NE(std::string::npos,
              err.find("QTS-00356: password file " + c.key + " is not used: " + c.why))
        << err;
    EXPECT_EQ(1u, qts_lines(err)) << err;
  }
  EXPECT_FALSE(fs::exists(home_ / "network/agent/job.q"))
      << "queues made with a key the account chose";

  add_params(
      "snmp.visibleservices = (sales)\nsnmp.index.sales = 1\nsnmp.sid.sales = SALES\n"
      "snmp.connect.sales.name = tolvex\nsnmp.connect.sales.password_file = " +
      theirs + "/sub/key\n");
  EXPECT_EQ(1, refused_start({"password_file=" + key_}, &err));
  EXPECT_NE(std::string::npos, err.find("QTS-00207: sales: the password file " + theirs +
                                        "/sub/key cannot be used: directory " + theirs + owned))
      << err;
  EXPECT_EQ(std::string::npos, err.find("QTS-00205")) << "a logon was tried: " << err;
}

// Another account made the agent's ipc directory first: the agent does not
// put its sockets there, and says whose directory it is. A directory the
// agent makes itself serves.
TEST_F(LocalFiles, AnIpcDirectoryOfAnotherAccountIsRefusedByNameAndOwner) {
  ipc_dir_ = scratch_ / "ipc";
  ASSERT_EQ(0, mkdir(ipc_dir_.c_str(), 0700));
  ASSERT_EQ(0, chown(ipc_dir_.c_str(), kStranger, kStranger));
  const std::string address = "tolvex.address=(ADDRESS=(PROTOCOL=ipc)(KEY=agent))";
  std::string err;
  EXPECT_EQ(1, refused_start({"password_file=" + key_, address}, &err));
  EXPECT_NE(std::string::npos,
            err.find("QTS-00315: the agent cannot listen on (ADDRESS=(PROTOCOL=ipc)(KEY=agent)): "
                     "the ipc directory " +
                     ipc_dir_ + " belongs to account " + os_AccountWords(kStranger)))
      << err;
  EXPECT_EQ(1u, qts_lines(err)) << err;
  EXPECT_FALSE(fs::exists(ipc_dir_ + "/agent"));

  // Its own directory: made 0700, the socket in it.
  ASSERT_EQ(0, rmdir(ipc_dir_.c_str()));
  zt::Child agent({zt::bin_dir() + "/zulmaragent", "password_file=" + key_, address}, env(),
                  scratch_.path());
  EXPECT_TRUE(zt::eventually(60, [&] { return fs::is_socket(ipc_dir_ + "/agent"); }))
      << agent.err();
  struct stat st {};
  ASSERT_EQ(0, lstat(ipc_dir_.c_str(), &st));
  EXPECT_EQ(0u, st.st_uid);
  EXPECT_EQ(0u, st.st_mode & 022);
  agent.signal(SIGTERM);
  EXPECT_EQ(0, zt::run_to_end(agent, 60)) << agent.err();
}

}  // namespace
