// The global context: parameters from the file and the command line, trace and
// log files at each level, unwritable trace directory, error-stack printing.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "product_version.h"
#include "test_env.h"
#include "wlnt.h"

namespace {

// Starts the global context from a parameter file and command-line words, writes trace and log
// output through it, and reads the files back. The fixture gives each test its own home directory
// and a filled description; a test writes the parameter file with admin(), sets args if it needs
// words, and calls start(). A successful start must be paired with nlstdstp, which the tests call
// before they read the output files. A failed start leaves a null context and a message in the
// error buffer. The last test checks the version banner, which needs no context.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

struct GlobalTest : ::testing::Test {
  // The directory is declared before the variable that uses its path. Members are destroyed in
  // reverse, so the environment is restored before the directory goes.
  zt::TempDir home;
  zt::ScopedEnv h{"ZULMAR_HOME", home.path()};
  // With this variable unset, the parameter file is looked for under the home directory, where
  // admin() writes it.
  zt::ScopedEnv x{"XKP_ADMIN", std::nullopt};
  std::vector<const char *> args;
  nlstddesc d{};

  void SetUp() override {
    // The output directories have to exist before a start, because a missing trace directory makes
    // a traced start fail.
    std::filesystem::create_directories(home / "network/trace");
    std::filesystem::create_directories(home / "network/log");
    d.prodver = 120594691;
    d.product = "TOLVEX";
    d.version = "1996";
    d.component = "tolvex";
    d.compflag = NLSTD_COMPONENT;
    d.pfname = "snmp";
    d.pfext = "zul";
    d.trc_dir = "qta.trace_directory";
    d.trc_file = "qta.trace_file";
    d.trc_func = "qta.trace_func";
    d.trc_level = "qta.trace_level";
    d.trc_mask = "qta.trace_mask";
    d.trc_unique = "qta.trace_unique";
    d.trcdev = "tty";
    d.log_dir = "qta.log_directory";
    d.log_file = "qta.log_file";
    d.log_unique = "qta.log_unique";
    d.options = 124;
  }
  void admin(const std::string &text) { zt::write_file(home / "network/admin/snmp.zul", text); }
  int start(NetworkGlobalContext **g, char *errbuf) {
    // The words are taken from args at each call, so a test can change them between two starts.
    // They also stay set until the test changes them.
    d.argc = static_cast<int>(args.size());
    d.argv = args.data();
    return nlstdgg(g, &d, errbuf);
  }
};

TEST_F(GlobalTest, LoadsParametersWithCommandLineOverrides) {
  admin("tolvex.polltime = 30\ntolvex.address = (ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=1748))\n");
  args = {"tolvex.polltime=5"};
  NetworkGlobalContext *g = nullptr;
  // The initial text shows that a successful start empties the buffer and does not merely leave it
  // alone.
  char err[NLSTD_ERRBUF] = "unchanged";
  ASSERT_EQ(0, start(&g, err)) << err;
  EXPECT_STREQ("", err);
  long poll = 0;
  EXPECT_EQ(0, nlpagip(nullptr, g->params, "tolvex.polltime", 0, 1, &poll));
  EXPECT_EQ(5, poll);
  const char *v = nullptr;
  size_t vl = 0;
  EXPECT_EQ(0, nlpagsp(nullptr, g->params, "TOLVEX.ADDRESS", 0, 1, &v, &vl));
  EXPECT_EQ(nullptr, g->trace);  // no trace level: no trace
  EXPECT_EQ("tolvex", g->component);
  nlstdstp(g);
}

TEST_F(GlobalTest, MissingFileIsEmptyButBadFileOrWordFailsWithAMessage) {
  NetworkGlobalContext *g = nullptr;
  char err[NLSTD_ERRBUF];
  // No parameter file has been written yet, and that is no error: the context starts with an empty
  // table.
  ASSERT_EQ(0, start(&g, err));
  EXPECT_TRUE(g->params->ents.empty());
  nlstdstp(g);

  admin("a = 1\n\n\n\n\n\nb = (X=1))\n");
  EXPECT_EQ(NLE_SYNTAX, start(&g, err));
  EXPECT_EQ(nullptr, g);
  EXPECT_EQ(home / "network/admin/snmp.zul line 7: unbalanced parenthesis", std::string(err));

  admin("a = 1\n");
  // The file is now good, so the failure can come only from the word.
  args = {"auxiliary"};
  EXPECT_EQ(NLE_SYNTAX, start(&g, err));
  EXPECT_STREQ("command line: word \"auxiliary\" is not name=value", err);
}

TEST_F(GlobalTest, TracesAtEachLevelWithFunctionNames) {
  struct Case {
    const char *level;
    std::vector<int> written;  // of the levels 2, 4, 6, 15
  } cases[] = {
      {"0", {}}, {"off", {}}, {"2", {2}}, {"user", {2, 4}}, {"6", {2, 4, 6}}, {"support", {2, 4, 6, 15}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.level);
    // Every round uses the same file name, so lines left from the round before would be counted
    // again.
    std::filesystem::remove(home / "network/trace/tolvex.trc");
    admin(std::string("qta.trace_level = ") + c.level + "\n");
    NetworkGlobalContext *g = nullptr;
    char err[NLSTD_ERRBUF];
    ASSERT_EQ(0, start(&g, err)) << err;
    // A line is written when its level is not above the configured one: at 6 the lines for 2, 4
    // and 6 appear and 15 does not. The word "user" behaves like 4, and "support" lets 15 through.
    for (int lv : {2, 4, 6, 15}) nldtr1(g->trace, nullptr, "qtaqopn_OpenQueue", lv, 0, "line at %d", lv);
    unsigned char bytes[20];
    // Twenty bytes from 'A' fill one dump row of 16 and start a second at offset 10 hex, whose
    // first byte is 'Q', or 51.
    for (int i = 0; i < 20; i++) bytes[i] = static_cast<unsigned char>('A' + i);
    nldtdump(g->trace, "qtaqdmp_Dump", bytes, sizeof bytes);
    nlstdstp(g);
    std::string text = zt::read_file(home / "network/trace/tolvex.trc");
    std::vector<std::string> got;
    std::regex line(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d\d \[(\d+)\] qtaqopn_OpenQueue: line at (\d+)$)");
    // Other lines, such as the dump rows, do not match the whole pattern and are passed over.
    for (const std::string &l : lines_of(text)) {
      std::smatch m;
      if (std::regex_match(l, m, line)) {
        EXPECT_EQ(std::to_string(getpid()), m[1].str());
        got.push_back(m[2].str());
      }
    }
    std::vector<std::string> want;
    for (int lv : c.written) want.push_back(std::to_string(lv));
    EXPECT_EQ(want, got) << text;
    bool dumped = text.find("qtaqdmp_Dump: 20 bytes:\n  00000000  41 42 43 44") != std::string::npos &&
                  text.find("ABCDEFGHIJKLMNOP\n  00000010  51 52 53 54") != std::string::npos;
    // The dump must appear just in the round that writes all four lines, so it needs the highest
    // level.
    EXPECT_EQ(c.written.size() == 4, dumped) << text;
  }
}

TEST_F(GlobalTest, TraceFileNameDirectoryUniqueAndFunctionFilter) {
  zt::TempDir other;
  admin("qta.trace_level = 4\nqta.trace_directory = " + other.path() +
        "\nqta.trace_file = agent.trc\nqta.trace_unique = on\n"
        "qta.trace_func = (qtaq, nncp)\n");
  NetworkGlobalContext *g = nullptr;
  char err[NLSTD_ERRBUF];
  ASSERT_EQ(0, start(&g, err)) << err;
  nldtr1(g->trace, nullptr, "qtaqopn_OpenQueue", 4, 0, "kept");
  nldtr1(g->trace, nullptr, "nncpsrq_send_request", 4, 0, "kept too");
  // The filter entries are matched against function names: qtaqopn_OpenQueue begins with qtaq and
  // nncpsrq_send_request with nncp, but this name fits neither.
  nldtr1(g->trace, nullptr, "qtajqsjb_ScheduleJob", 4, 0, "filtered");
  nldtctx ctx{"ft3"};
  // The message brings its own newline, and the trace must not add another; the last check looks
  // for that empty line.
  nldtr1(g->trace, &ctx, "qtaqins_Enqueue", 2, 0, "tagged\n");
  nlstdstp(g);
  // The unique setting puts the process number between the name and the extension, as in
  // agent_123.trc for process 123.
  std::string path = other / ("agent_" + std::to_string(getpid()) + ".trc");
  std::string text = zt::read_file(path);
  EXPECT_NE(std::string::npos, text.find("qtaqopn_OpenQueue: kept\n"));
  EXPECT_NE(std::string::npos, text.find("nncpsrq_send_request: kept too\n"));
  EXPECT_EQ(std::string::npos, text.find("filtered"));
  EXPECT_NE(std::string::npos, text.find(" ft3] qtaqins_Enqueue: tagged\n"));
  EXPECT_EQ(std::string::npos, text.find("tagged\n\n"));
}

TEST_F(GlobalTest, UnusableTraceDirectoryFailsNamingIt) {
  zt::write_file(home / "plainfile", "x");
  // A path that does not exist and one that is a plain file must give the same error.
  for (std::string dir : {home / "absent", home / "plainfile"}) {
    SCOPED_TRACE(dir);
    admin("qta.trace_level = 6\nqta.trace_directory = " + dir + "\n");
    NetworkGlobalContext *g = nullptr;
    char err[NLSTD_ERRBUF];
    EXPECT_EQ(NLE_TRCOPEN, start(&g, err));
    EXPECT_EQ(nullptr, g);
    EXPECT_EQ("trace directory " + dir + " is missing or not writable", std::string(err));
  }
  // With tracing off the directory does not matter.
  admin("qta.trace_level = off\nqta.trace_directory = " + home / "absent" + "\n");
  NetworkGlobalContext *g = nullptr;
  char err[NLSTD_ERRBUF];
  EXPECT_EQ(0, start(&g, err));
  nlstdstp(g);
  admin("qta.trace_level = loud\n");
  // The level is neither a number nor one of the known words, and the message has to name the
  // parameter at fault.
  EXPECT_EQ(NLE_NOTNUM, start(&g, err));
  EXPECT_NE(std::string::npos, std::string(err).find("qta.trace_level")) << err;
}

TEST_F(GlobalTest, ThreadsWriteWholeLines) {
  admin("qta.trace_level = 6\n");
  NetworkGlobalContext *g = nullptr;
  char err[NLSTD_ERRBUF];
  ASSERT_EQ(0, start(&g, err)) << err;
  std::vector<std::thread> threads;
  // Each thread repeats its own letter 100 times, so a line mixed from two threads would break the
  // pattern or show the wrong letter.
  for (int t = 0; t < 4; t++)
    threads.emplace_back([g, t] {
      for (int i = 0; i < 200; i++)
        nldtr1(g->trace, nullptr, "sqtafts_ServeThread", 6, 0, "thread %d line %d %s", t, i,
               std::string(100, 'a' + t).c_str());
    });
  // The threads write through the context's trace, so they have to end before the context is
  // stopped.
  for (auto &th : threads) th.join();
  nlstdstp(g);
  int count = 0;
  std::regex line(R"(^.* sqtafts_ServeThread: thread (\d) line \d+ ([a-d]{100})$)");
  for (const std::string &l : lines_of(zt::read_file(home / "network/trace/tolvex.trc"))) {
    std::smatch m;
    if (l.find("sqtafts_ServeThread") == std::string::npos) continue;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    EXPECT_EQ(std::string(100, static_cast<char>('a' + std::stoi(m[1].str()))), m[2].str());
    count++;
  }
  // Four threads with 200 lines each; a smaller count would mean lost lines.
  EXPECT_EQ(800, count);
}

TEST_F(GlobalTest, PrintsTheErrorStackToTraceAndLogAndShowsWarnings) {
  zt::TempDir msgs;
  zt::ScopedEnv m("ZULMAR_MESSAGES", msgs.path());
  zt::write_file(msgs / "network/nncus.msg",
                 "501, \"parameter %s out of range %lu to %lu, using %lu\"\n");
  nlerr er;
  // The catalogue directory and file must be in place before this call, as registration fails
  // without them.
  ASSERT_EQ(0, nlemfireg(&er, NLFAC_NNC, "NETWORK", "NNC")) << er.text;
  admin("qta.trace_level = 2\nqta.log_unique = true\n");
  NetworkGlobalContext *g = nullptr;
  char err[NLSTD_ERRBUF];
  ASSERT_EQ(0, start(&g, err)) << err;
  nlerrec(&g->errstk, NLFAC_QTS, 304);
  nlerpestk(g);
  nlershow(g, NLFAC_NNC, 0, 2, 501, {"names.request_retries", 1, 5, 1});
  nlstdstp(g);
  std::string trace = zt::read_file(home / "network/trace/tolvex.trc");
  EXPECT_NE(std::string::npos, trace.find("nlerpestk: error stack follows\n"
                                          "QTS-00304: message 304 not found in facility QTS\n"))
      << trace;
  EXPECT_NE(std::string::npos,
            trace.find("NNC-00501: parameter names.request_retries out of range 1 to 5, using 1\n"));
  std::string log = zt::read_file(home / ("network/log/tolvex_" + std::to_string(getpid()) + ".log"));
  // In the log each record carries its own time and process number, whereas in the trace the
  // records follow the heading line bare.
  std::regex stamped(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d\d \[\d+\] QTS-00304: .*$)");
  auto ls = lines_of(log);
  // One line is the stacked error and one the warning; the heading written by nlerpestk goes to
  // the trace alone.
  ASSERT_EQ(2u, ls.size()) << log;
  EXPECT_TRUE(std::regex_match(ls[0], stamped)) << ls[0];
  EXPECT_NE(std::string::npos, ls[1].find("NNC-00501: parameter names.request_retries"));
}

TEST(Banner, BuildsTheProductBanner) {
  char buf[128];
  EXPECT_EQ(0, nlstdbnr("TOLVEX", 120594691, buf, sizeof buf));
  // In hex the number is 07302103, and its digits line up with 7.3.2.1.3.
  EXPECT_STREQ("TOLVEX for Linux: Version 7.3.2.1.3 - Production", buf);
  char small[10];
  // A short buffer gets as much as fits, unlike nlnvcrs, which leaves it untouched: ten bytes hold
  // nine characters and the NUL.
  EXPECT_EQ(NLE_TOOSMALL, nlstdbnr("TOLVEX", 120594691, small, sizeof small));
  EXPECT_STREQ("TOLVEX fo", small);
  // The build's version number (what the programs' banners carry) spells the build's version text.
  EXPECT_EQ(0, nlstdbnr("TOLVEX", ZULMAR_VERSION_NUMBER, buf, sizeof buf));
  EXPECT_STREQ("TOLVEX for Linux: Version " ZULMAR_VERSION_TEXT " - Production", buf);
}

}  // namespace
