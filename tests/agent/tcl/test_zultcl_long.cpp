// zulkxexec, zulwritelong and zulreadlong in a real interpreter over a SQLite
// database in a temporary home.
#include "zultcl_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "test_process.h"

namespace {

using Case = ZultclCase;

class ZultclLong : public ZultclFixture {
 protected:
  void SetUp() override {
    ZultclFixture::SetUp();
    ASSERT_EQ(Eval("set c [zulopen [zullogon clerk/quill-pw@sales]]"), "ok: zultcl0.0");
    ASSERT_EQ(Eval("zulsql $c {create table docs(id integer primary key, body LONG RAW, note LONG)}"),
              "ok: 0");
    ASSERT_EQ(Eval("zulsql $c {insert into docs(id, note) values (1, 'old'), (2, NULL)}"), "ok: 0");
    dir_ = home_.home() + "/files";
    std::filesystem::create_directories(dir_);
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Files left in the files directory.
  int FileCount() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) n += e.is_regular_file();
    return n;
  }
  std::string dir_;
};

TEST_F(ZultclLong, AFileGoesIntoALongColumnAndComesBackByteForByte) {
  std::string data(100 * 1024, '\0');
  std::mt19937 gen(7);
  for (char& ch : data) ch = static_cast<char>(gen());
  std::ofstream(dir_ + "/in.bin", std::ios::binary) << data;
  EXPECT_EQ(Eval("zulwritelong $c 1 docs body " + dir_ + "/in.bin"), "ok: 102400");
  EXPECT_EQ(Msg("rc"), "0");
  EXPECT_EQ(Eval("zulcommit zultcl0"), "ok: ");
  EXPECT_EQ(Eval("zulreadlong $c 1 docs body " + dir_ + "/out.bin"), "ok: 102400");
  EXPECT_TRUE(ReadFile(dir_ + "/out.bin") == data);
  EXPECT_EQ(std::filesystem::status(dir_ + "/out.bin").permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0644));
  // A text file into a LONG column, read over an existing file.
  std::ofstream(dir_ + "/note.txt") << "line one\nline two\n";
  EXPECT_EQ(Eval("zulwritelong $c 2 docs note " + dir_ + "/note.txt"), "ok: 18");
  EXPECT_EQ(Eval("zulreadlong $c 2 docs note " + dir_ + "/out.bin"), "ok: 18");
  EXPECT_EQ(ReadFile(dir_ + "/out.bin"), "line one\nline two\n");
  EXPECT_EQ(FileCount(), 3);
}

// A value read into a file leaves no read of the database open on the
// cursor: another program's checkpoint empties the write-ahead log while the
// cursor stays open, and the next read sees that program's change.
TEST_F(ZultclLong, ReadingAValueHoldsNoReadOpen) {
  std::ofstream(dir_ + "/note.txt") << "first";
  ASSERT_EQ(Eval("zulwritelong $c 1 docs note " + dir_ + "/note.txt"), "ok: 5");
  ASSERT_EQ(Eval("zulcommit zultcl0"), "ok: ");
  // Runs sql in another process on the database; its output.
  auto other = [&](const std::string& sql) {
    zt::Child p({"/usr/bin/sqlite3", db_, sql}, {}, dir_);
    EXPECT_EQ(0, zt::run_to_end(p)) << p.err();
    return p.out();
  };
  EXPECT_EQ(Eval("zulreadlong $c 1 docs note " + dir_ + "/out.txt"), "ok: 5");
  other("update docs set note = 'second' where id = 1");
  // "busy|log frames|frames checkpointed": busy is 1 while a read is open
  EXPECT_EQ(other("PRAGMA wal_checkpoint(TRUNCATE);"), "0|0|0\n");
  EXPECT_EQ(Eval("zulreadlong $c 1 docs note " + dir_ + "/out.txt"), "ok: 6");
  EXPECT_EQ(ReadFile(dir_ + "/out.txt"), "second");
}

TEST_F(ZultclLong, RefusalsLeaveColumnAndTargetFileAlone) {
  std::ofstream(dir_ + "/empty");
  std::ofstream(dir_ + "/some") << "abc";
  std::ofstream(dir_ + "/target") << "keep me";
  const std::string d = dir_ + "/";
  const struct {
    std::string script, result;
  } cases[] = {
      {"zulwritelong $c 1 docs note " + d + "empty", "ok: 0"},
      {"zulwritelong $c 99 docs note " + d + "some", "error: zulwritelong row not found "},
      {"zulwritelong $c 1 docs note " + d + "missing",
       "error: zulwritelong: file " + d + "missing cannot be opened for reading "},
      {"zulwritelong $c 1 docs nosuch " + d + "some", "error: zulwritelong zparse failed for long select"},
      {"zulreadlong $c 99 docs note " + d + "target", "error: zulreadlong row not found for long"},
      {"zulreadlong $c 2 docs note " + d + "target", "error: zulreadlong row not found for long"},
      {"zulreadlong $c 1 docs note " + d + "nodir/x",
       "error: zulreadlong: file " + d + "nodir/x could not be opened for writing "},
      // Names are checked before any statement is made; the row id is a value.
      {"zulwritelong $c 1 {docs set note = 'x' --} note " + d + "some",
       "error: zulwritelong: invalid table name docs set note = 'x' --"},
      {"zulwritelong $c 1 docs {note = 'x', body} " + d + "some",
       "error: zulwritelong: invalid column name note = 'x', body"},
      {"zulreadlong $c 1 {docs; drop table docs} note " + d + "target",
       "error: zulreadlong: invalid table name docs; drop table docs"},
      {"zulwritelong $c {1' or '1'='1} docs note " + d + "some", "error: zulwritelong row not found "},
      {"zulreadlong $c {1' or '1'='1} docs note " + d + "target",
       "error: zulreadlong row not found for long"},
      {"zulwritelong $c 1 docs note", "error: wrong # args: zulwritelong cur_handle rowid table column filename "},
      {"zulreadlong $c 1 docs note", "error: wrong # args: zulreadlong cur_handle rowid table column filename"},
      {"zulreadlong zultcl0.9 1 docs note x", "error: zulreadlong: handle zultcl0.9 not open "},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.script), c.result) << c.script;
  EXPECT_EQ(ReadFile(dir_ + "/target"), "keep me");
  EXPECT_EQ(FileCount(), 3);  // no temporary file is left behind
  EXPECT_EQ(Eval("zulsql $c {select id, note from docs order by id}; zulfetch $c"), "ok: 1 old");
  EXPECT_EQ(Eval("zulfetch $c"), "ok: 2 {}");
  EXPECT_EQ(Eval("zulsql $c {select count(*) from docs}; zulfetch $c"), "ok: 2");
  // Qualified names pass the check.
  EXPECT_EQ(Eval("zulwritelong $c 1 main.docs note " + d + "some"), "ok: 3");
}

TEST_F(ZultclLong, KxexecBindsValuesAndReportsTheBlocksOutcome) {
  ASSERT_EQ(Eval("zulsql $c {create table kv(k text primary key, v text)}"), "ok: 0");
  const Case cases[] = {
      {"zulkxexec $c {insert into kv values (:a, :b)} :a 1 :b 2", "ok: 1 2"},
      {"zulkxexec $c {insert into kv values (:a, :b)} :a x :b y :c", "ok: x y"},
      {"zulkxexec $c {insert into kv values (:a, :b)} :a 3 b 4",
       "error: zulkxexec bind variable b does not begin with ':' "},
      {"zulkxexec $c {insert into kv values (:a, :b)} :a 3 :zz 4", "error: zulkxexec bind failed for :zz"},
      {"zulkxexec $c {insert into nosuch values (:a)} :a 1", "error: zulkxexec zparse failed "},
      {"zulkxexec $c", "error: wrong # args: zulkxexec cur_handle pl_block [ :varname value ] ..."},
  };
  for (const Case& c : cases) EXPECT_EQ(Eval(c.script), c.result) << c.script;
  EXPECT_EQ(Eval("zulcols $c"), "ok: ");
  // A KX/SQL block is refused with 3001 and the reason, not a syntax error;
  // the cursor keeps no columns.
  const char kRefused[] =
      "KX/SQL blocks do not run on this database (neither SQLite nor PostgreSQL compiles KX/SQL)";
  // Comments and labels before the block, and the words of comments and
  // strings after it, do not hide it.
  for (const char* block : {"{BEGIN :x := 5; END;} :x 1", "{begin update kv set v = :v; end} :v 1",
                            "{DECLARE n NUMBER := 1; BEGIN :x := n; END adder;} :x 1",
                            "{<<top>> BEGIN :x := 5; END top;} :x 1",
                            "{<<outer>>\nDECLARE n NUMBER; BEGIN NULL; END outer;}",
                            "{-- the tally\nBEGIN :x := 5; END;} :x 1",
                            "{/* the tally */ DECLARE n NUMBER; BEGIN :x := n; END;} :x 1",
                            "{  /* a */ -- b\n <<top>> begin null; end; -- done} ",
                            "{BEGIN :x := 'END; x'; END; /* the end */} :x 1"}) {
    SCOPED_TRACE(block);
    EXPECT_EQ(Eval(std::string("zulkxexec $c ") + block),
              std::string("error: zulkxexec: ") + kRefused);
    EXPECT_EQ(Msg("rc"), "3001");
    EXPECT_EQ(Msg("errortxt").find("ZUL-03001: "), 0u) << Msg("errortxt");
    EXPECT_NE(Msg("errortxt").find(kRefused), std::string::npos) << Msg("errortxt");
    EXPECT_EQ(Eval("zulcols $c"), "ok: ");
  }
  // A stored unit is refused by the database layer with 3001 and its reason.
  EXPECT_EQ(Eval("zulkxexec $c {CREATE OR REPLACE PROCEDURE wipe AS BEGIN DELETE FROM kv; END;}"),
            "error: zulkxexec zparse failed ");
  EXPECT_EQ(Msg("rc"), "3001");
  EXPECT_NE(Msg("errortxt").find("neither SQLite nor PostgreSQL compiles KX/SQL"),
            std::string::npos)
      << Msg("errortxt");
  // Statements behind a comment, and a transaction's BEGIN, are no blocks.
  EXPECT_EQ(Eval("zulkxexec $c {-- a row\ninsert into kv values (:a, :b)} :a c1 :b d1"),
            "ok: c1 d1");
  EXPECT_EQ(Msg("rc"), "0");
  EXPECT_EQ(Eval("zulkxexec $c {/* end */ delete from kv where k = :k} :k c1"), "ok: c1");
  EXPECT_EQ(Msg("rows"), "1");
  // A failing statement raises with its cause: its bind values handed back
  // would read as its outcome.
  const std::string raised = Eval("zulkxexec $c {insert into kv values (:a, :b)} :a 1 :b 9");
  EXPECT_EQ(raised.rfind("error: zulkxexec zexec failed: ZUL-00001: ", 0), 0u) << raised;
  EXPECT_EQ(Msg("rc"), "1");
  EXPECT_EQ(raised.substr(std::string("error: zulkxexec zexec failed: ").size()), Msg("errortxt"));
  EXPECT_EQ(Eval("zulfetch $c").rfind("error: zulfetch: the statement on", 0), 0u);
  EXPECT_EQ(Eval("zulkxexec $c {update kv set v = :v where k = :k} :v new :k x"), "ok: new x");
  EXPECT_EQ(Msg("rc"), "0");
  EXPECT_EQ(Msg("rows"), "1");
  // Values are cut at 4095 characters and always terminated.
  EXPECT_EQ(Eval("zulkxexec $c {update kv set v = :v where k = :k} :v [string repeat z 5000] :k 1; "
                 "zulsql $c {select length(v) from kv where k = '1'}; zulfetch $c"),
            "ok: 4095");
  EXPECT_EQ(Eval("zulsql $c {select v from kv where k = 'x'}; zulfetch $c"), "ok: new");
}

}  // namespace
