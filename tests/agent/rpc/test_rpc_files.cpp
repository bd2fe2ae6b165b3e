// File transfer: which names the server may touch, and GetFile and PutFile
// round trips through the file-transfer dispatcher over a session pair.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "file_transfer.h"
#include "nlerr.h"
#include "rpc_codecs.h"
#include "rpc_filestream.h"
#include "rpc_test_peer.h"
#include "test_env.h"

namespace fs = std::filesystem;

namespace {

struct Files : ::testing::Test {
  zt::TempDir home;
  zt::ScopedEnv env{"ZULMAR_HOME", home.path()};
  std::string agent = home / "network/agent";
  std::string outside = home / "outside";
  zt::TempDir local;  // the client's own files
  void SetUp() override {
    fs::create_directories(agent + "/sub");
    fs::create_directories(outside);
    zt::write_file(agent + "/sub/data.txt", "agent data\n");
    zt::write_file(outside + "/secret", "secret\n");
    fs::create_directory_symlink(outside, agent + "/linkdir");
    fs::create_symlink(outside + "/secret", agent + "/link.txt");
    mkfifo((agent + "/fifo").c_str(), 0600);
  }
  int root() { return open(agent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }
  // No temporary file of a transfer is left anywhere below dir.
  static bool no_leftovers(const std::string &dir) {
    for (auto &e : fs::recursive_directory_iterator(dir, fs::directory_options::none))
      if (e.path().filename().string().rfind(".ftpart.", 0) == 0) return false;
    return true;
  }
};

TEST_F(Files, NamesOutsideTheAgentDirectoryAreRefused) {
  int r = root();
  struct Case {
    std::string name;
    int rc;
  } cases[] = {
      {"sub/data.txt", 0},
      {"./sub//data.txt", 0},
      {"", FTE_REFUSED},
      {"/etc/passwd", FTE_REFUSED},
      {"../outside/secret", FTE_REFUSED},
      {"sub/../../outside/secret", FTE_REFUSED},
      {"sub/", FTE_REFUSED},
      {"linkdir/secret", FTE_REFUSED},     // a symbolic link on the way
      {"link.txt", FTE_REFUSED},           // the file itself is a symbolic link
      {"fifo", FTE_REFUSED},               // not a regular file
      {"sub", FTE_REFUSED},                // a directory
      {std::string("sub/data.txt\0x", 14), FTE_REFUSED},
      {"missing/data.txt", NLE_NOFILE},
      {"sub/missing.txt", NLE_NOFILE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int fd = -1;
    EXPECT_EQ(qtaftor_OpenRead(r, c.name.data(), c.name.size(), &fd), c.rc);
    if (fd >= 0) close(fd);
  }
  close(r);
}

TEST_F(Files, GetFileBringsTheFileWhole) {
  std::string data;
  for (int i = 0; i < 20000; i++) data.push_back(char(i % 251));  // binary, with NULs, three pieces
  zt::write_file(agent + "/sub/big.bin", data);
  RpcTestPeer peer;
  auto done = peer.serve(RpcProcedureTable, 1);
  std::string dest = local / "big.bin";
  EXPECT_EQ(qtarcgf_GetFile(peer.lib, &peer.bind, "sub/big.bin", dest.c_str(), 1), 0);
  EXPECT_EQ(done.get(), 0);
  EXPECT_EQ(zt::read_file(dest), data);
  EXPECT_TRUE(no_leftovers(local.path()));
}

TEST_F(Files, PutFileWritesInsideTheAgentDirectory) {
  std::string src = local / "up.txt";
  for (const char *text :
       {"old contents that are longer\n", "uploaded\n"}) {  // new, then the console's own again
    zt::write_file(src, text);
    RpcTestPeer peer;
    auto done = peer.serve(RpcProcedureTable, 1);
    EXPECT_EQ(qtarcpf_PutFile(peer.lib, &peer.bind, "sub/up.txt", src.c_str(), 1), 0);
    EXPECT_EQ(done.get(), 0);
    EXPECT_EQ(zt::read_file(agent + "/sub/up.txt"), text);
  }
  EXPECT_TRUE(no_leftovers(agent));
}

TEST_F(Files, RefusedTransfersTouchNothing) {
  std::string src = local / "up.txt";
  zt::write_file(src, "evil\n");
  struct Case {
    const char *name;
    bool put;
    std::string server;
    int rc;
  } cases[] = {
      {"put above the agent directory", true, "../outside/new", FTE_REFUSED},
      {"put to an absolute name", true, outside + "/new", FTE_REFUSED},
      {"put through a linked directory", true, "linkdir/new", FTE_REFUSED},
      {"put into a missing directory", true, "nodir/new", NLE_NOFILE},
      {"get through a symbolic link", false, "link.txt", FTE_REFUSED},
      {"get above the agent directory", false, "../outside/secret", FTE_REFUSED},
      {"get a missing file", false, "sub/none", NLE_NOFILE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RpcTestPeer peer;
    auto done = peer.serve(RpcProcedureTable, 1);
    std::string dest = local / "got";
    int rc = c.put ? qtarcpf_PutFile(peer.lib, &peer.bind, c.server.c_str(), src.c_str(), 0)
                   : qtarcgf_GetFile(peer.lib, &peer.bind, c.server.c_str(), dest.c_str(), 0);
    EXPECT_EQ(rc, c.rc);
    done.get();
    EXPECT_FALSE(fs::exists(outside + "/new"));
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_EQ(zt::read_file(outside + "/secret"), "secret\n");
    EXPECT_TRUE(no_leftovers(agent));
  }
}

// The agent's own code and state are never written for a caller: its
// start-up scripts (which it evaluates as root), queue files and journals,
// job parameter files, job files, the run and version files. Other new
// files of the directory still are.
TEST_F(Files, PutFileNeverWritesTheAgentsOwnFiles) {
  for (const char *d : {"tcl", "jparam", "run", "jobs", "packages"}) fs::create_directories(agent + "/" + d);
  std::string src = local / "up.txt";
  zt::write_file(src, "evil\n");
  struct Case {
    std::string server;
    int rc;
  } cases[] = {
      {"tcl/szulinit.tcl", FTE_REFUSED},
      {"./tcl//zulinit.tcl", FTE_REFUSED},
      {"tcl/new.tcl", FTE_REFUSED},
      {"jparam/4711", FTE_REFUSED},
      {"run/zulmaragent.pid", FTE_REFUSED},
      {"job.q", FTE_REFUSED},
      {"job.q-journal", FTE_REFUSED},
      {"jstat1-5-17.q", FTE_REFUSED},
      {"5.q", FTE_REFUSED},
      {"user.q.tmpAb12Cd", FTE_REFUSED},
      {"TOLVEX.ver", FTE_REFUSED},
      {"tcl7", FTE_REFUSED},
      {"inp7_0.inp", FTE_REFUSED},
      {"out7", FTE_REFUSED},
      {"temp", FTE_REFUSED},
      {"temp3", FTE_REFUSED},
      {"jobs/nightly.tcl", FTE_REFUSED},
      {"PERSIST", FTE_REFUSED},
      {"PACKAGE.idx", FTE_REFUSED},
      {"job.lck", FTE_REFUSED},
      {"sub/__ZSM.lck", FTE_REFUSED},
      {"packages/pkg1", FTE_REFUSED},
      {"file_owners", FTE_REFUSED},
      {"file_owners.new", FTE_REFUSED},
      {"sub/PERSIST", 0},
      {"sub/tcl", 0},
      {"sub/notes.qa", 0},
      {"temperature", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.server);
    std::string target = agent + "/" + c.server;
    if (c.rc) zt::write_file(target, "original\n");  // a file no console put is replaced by none
    RpcTestPeer peer;
    auto done = peer.serve(RpcProcedureTable, 1);
    EXPECT_EQ(qtarcpf_PutFile(peer.lib, &peer.bind, c.server.c_str(), src.c_str(), 0), c.rc);
    done.get();
    EXPECT_EQ(zt::read_file(target), c.rc ? "original\n" : "evil\n");
    EXPECT_TRUE(no_leftovers(agent));
  }
}

// Receptions cut off with their process (a file-transfer process killed
// during a transfer) leave temporaries that the next one removes, at any
// depth; those of a live process of the same program stay, and nothing is
// followed through a link.
TEST_F(Files, PartialUploadsOfEndedProcessesAreRemoved) {
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  const std::string dead = std::to_string(gone), alive = std::to_string(getpid());
  struct Case {
    std::string name;
    bool stays;
  } cases[] = {
      {".ftpart." + dead + ".0", false},
      {"sub/.ftpart." + dead + ".7", false},
      {".ftpart.1.3", false},             // pid 1 runs another program
      {".ftpart." + alive + ".1", true},  // a live process of this program
      {".ftpart.notes", true},            // not a temporary's name
      {"sub/notes.ftpart." + dead + ".1", true},
  };
  for (const Case &c : cases) zt::write_file(agent + "/" + c.name, "part");
  zt::write_file(outside + "/.ftpart." + dead + ".2", "beyond a link");
  int r = root();
  EXPECT_EQ(3, qtaxfsrp_RemovePartials(r));
  close(r);
  for (const Case &c : cases) EXPECT_EQ(c.stays, fs::exists(agent + "/" + c.name)) << c.name;
  EXPECT_TRUE(fs::exists(outside + "/.ftpart." + dead + ".2"));
}

// A client that sets the direction marks itself cannot make the server read
// or write the client-side name: the server always serves its own file.
TEST_F(Files, RequestFlagsFromTheCallerDoNotChooseTheServersFile) {
  RpcTestPeer peer;
  auto done = peer.serve(RpcProcedureTable, 1);
  std::string secret = outside + "/secret";
  std::string dest = local / "got";
  FileTransferRequest req{};
  req.flags = FT_TOCLIENT | FT_SERVERWRITES;
  req.server_name = const_cast<char *>("sub/data.txt");
  req.server_len = 12;
  req.client_name = secret.data();
  req.client_len = uint16_t(secret.size());
  FileStreamSpec spec{};
  spec.req = &req;
  spec.side = FT_SIDE_CLIENT;
  spec.saved_flags = 0;
  spec.client_file = dest.c_str();
  spec.root_fd = -1;
  ncrscctx *cc = nullptr;
  ncrscall *call = nullptr;
  ncrsget<NCRS_OPEN>()(peer.lib, &cc, nullptr, &peer.bind);
  ASSERT_EQ(ncrsget<NCRS_BEGIN>()(cc, &call, &qtaxrd_GetFile), 0);
  ASSERT_EQ(ncrsget<NCRS_PUTARGS>()(call, qtaxmftr_MarshalFileRequest, &req), 0);
  ASSERT_EQ(ncrsget<NCRS_SEND>()(cc), 0);
  EXPECT_EQ(ncrsget<NCRS_GETREPLY>()(call, qtaxmfst_MarshalFileStream, &spec), 0);
  qtaxfsfr_FreeFileStream(&spec);
  ncrsget<NCRS_FREE>()(cc);
  EXPECT_EQ(done.get(), 0);
  EXPECT_EQ(zt::read_file(dest), "agent data\n");
  EXPECT_EQ(zt::read_file(secret), "secret\n");
}

TEST_F(Files, BrokenRequestIsAnsweredWithAFailure) {
  RpcTestPeer peer;
  auto done = peer.serve(RpcProcedureTable, 1);
  // A request whose name length claims more characters than travel.
  ncrscctx *cc = nullptr;
  ncrscall *call = nullptr;
  ncrsget<NCRS_OPEN>()(peer.lib, &cc, nullptr, &peer.bind);
  ASSERT_EQ(ncrsget<NCRS_BEGIN>()(cc, &call, &qtaxrd_GetFile), 0);
  auto bad = [](ncrsmctx *m, void *) {
    uint16_t flags = 0, len = 500;
    uint8_t present = 1, c = 'x';
    ncrsget<NCRS_U16>()(m, &flags);
    ncrsget<NCRS_U16>()(m, &len);
    ncrsget<NCRS_U8>()(m, &present);
    return ncrsget<NCRS_U8>()(m, &c);
  };
  ASSERT_EQ(ncrsget<NCRS_PUTARGS>()(call, bad, nullptr), 0);
  ASSERT_EQ(ncrsget<NCRS_SEND>()(cc), 0);
  uint32_t w;
  int rc = ncrsget<NCRS_GETREPLY>()(call, qtaxmwrd_MarshalWord, &w);
  EXPECT_EQ(rc, NCRSE_BADMSG);  // a fault, never a success
  EXPECT_EQ(done.get(), NCRSE_BADMSG);
  ncrsget<NCRS_FREE>()(cc);
}

}  // namespace
