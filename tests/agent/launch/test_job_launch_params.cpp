// The job parameter file on real files: the round trip, what the record
// holds (and never holds), the key hand-over, and the refusals of short,
// long, altered and misplaced files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "agent_context.h"
#include "job_params.h"
#include "test_env.h"

namespace {

namespace fs = std::filesystem;

// Checks the job parameter file from flattening to parsing, on real files in a temporary home. A
// filled-in run goes through qtawfja_FlattenJobArgs and qtawwjp_WriteJobParamFile, comes back
// through ReadJobParameters and qtawufa_UnflattenRecord, and is compared field by field. The
// writer and the reader need the same key and pid, since the pid selects the file and a changed
// key makes the read fail. Other tests damage the file, the record or the key's descriptor and
// expect a particular code. The process ids are plain numbers here; no process is started.
JobRunParams sample(bool occurrence, size_t inputs) {
  JobRunParams p;
  p.job_id = 42;
  p.scheduled_time = 1700000000;
  p.script_kind = JOBP_SCRIPT_INLINE;
  p.script = "puts hello; return [list a b c]";
  for (size_t i = 0; i < inputs; i++)
    p.inputs.push_back({static_cast<uint8_t>(i % 2 ? 2 : 1), "/in/put" + std::to_string(i)});
  p.object = "sales";
  p.account = "jobuser";
  p.schedule = "EVERY 5 MINUTES";
  p.argc = 2;
  p.args = "{first arg} second";
  p.owner = "console1";
  p.owner_word = 0xDEADBEEF;
  p.disabled = 0;
  p.held = 1;
  p.flags = JOBP_FLAG_NO_SUCCESS_REPORT | JOBP_FLAG_REPORT_START;
  p.output_limit = 5000;
  p.output_path = "/home/x/network/agent/out42";
  p.language = "en_US.US7ASCII";
  p.has_occurrence = occurrence;
  if (occurrence) {
    JobParamOccurrence &o = p.occurrence;
    o.event_name = "/vendor/db/down";
    o.registration_id = 7;
    o.object = "sales";
    o.year = 2024;
    o.month = 2;
    o.day = 29;
    o.hour = 23;
    o.minute = 59;
    o.second = 58;
    o.severity = 2;
    o.owner = "console1";
    o.owner_word = 99;
    o.message = "";
    o.argc = 1;
    o.args = "x";
    o.result_count = 2;
    o.results = "{r 1} r2";
  }
  return p;
}

void expect_same(const JobRunParams &a, const JobRunParams &b) {
  EXPECT_EQ(a.job_id, b.job_id);
  EXPECT_EQ(a.scheduled_time, b.scheduled_time);
  EXPECT_EQ(a.script_kind, b.script_kind);
  EXPECT_EQ(a.script, b.script);
  // The loop indexes b by a's size, so unequal sizes must stop here. ASSERT returns from this
  // helper alone; the calling test goes on.
  ASSERT_EQ(a.inputs.size(), b.inputs.size());
  for (size_t i = 0; i < a.inputs.size(); i++) {
    EXPECT_EQ(a.inputs[i].kind, b.inputs[i].kind);
    EXPECT_EQ(a.inputs[i].path, b.inputs[i].path);
  }
  EXPECT_EQ(a.object, b.object);
  EXPECT_EQ(a.account, b.account);
  EXPECT_EQ(a.schedule, b.schedule);
  EXPECT_EQ(a.argc, b.argc);
  EXPECT_EQ(a.args, b.args);
  EXPECT_EQ(a.owner, b.owner);
  EXPECT_EQ(a.owner_word, b.owner_word);
  EXPECT_EQ(a.disabled, b.disabled);
  EXPECT_EQ(a.held, b.held);
  EXPECT_EQ(a.flags, b.flags);
  EXPECT_EQ(a.output_limit, b.output_limit);
  EXPECT_EQ(a.output_path, b.output_path);
  EXPECT_EQ(a.language, b.language);
  ASSERT_EQ(a.has_occurrence, b.has_occurrence);
  if (a.has_occurrence) {
    const JobParamOccurrence &x = a.occurrence, &y = b.occurrence;
    EXPECT_EQ(x.event_name, y.event_name);
    EXPECT_EQ(x.registration_id, y.registration_id);
    EXPECT_EQ(x.object, y.object);
    EXPECT_EQ(x.year, y.year);
    EXPECT_EQ(x.month, y.month);
    EXPECT_EQ(x.day, y.day);
    EXPECT_EQ(x.hour, y.hour);
    EXPECT_EQ(x.minute, y.minute);
    EXPECT_EQ(x.second, y.second);
    EXPECT_EQ(x.severity, y.severity);
    EXPECT_EQ(x.owner, y.owner);
    EXPECT_EQ(x.owner_word, y.owner_word);
    EXPECT_EQ(x.message, y.message);
    EXPECT_EQ(x.argc, y.argc);
    EXPECT_EQ(x.args, y.args);
    EXPECT_EQ(x.result_count, y.result_count);
    EXPECT_EQ(x.results, y.results);
  }
}

class ParamFile : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_ / "network/agent");
    ctx_.agent_dir = agent_dir_;
  }
  // Writes p for pid; returns the key and the file's path.
  std::string Write(const JobRunParams &p, pid_t pid, JobParamKey *key) {
    // The success codes differ: flattening and key making return 0, the file writer returns 1.
    // EXPECT is used because ASSERT needs a function that returns void. The key has to exist
    // before the write, which takes it by pointer.
    std::vector<unsigned char> rec;
    EXPECT_EQ(0, qtawfja_FlattenJobArgs(p, &rec));
    EXPECT_EQ(0, qtawnjk_NewJobKey(key));
    EXPECT_EQ(1, qtawwjp_WriteJobParamFile(&ctx_, rec, pid, getuid(), getgid(), key));
    std::string path;
    EXPECT_EQ(0, qtawjpp_JobParamPath(&ctx_, pid, &path));
    return path;
  }
  int Read(const JobParamKey &key, pid_t pid, JobRunParams *out) {
    std::vector<unsigned char> buf;
    // A file-level refusal is returned before anything is parsed, so JOBP_ESHORT, JOBP_ETAMPERED
    // and JOBP_ENOFILE leave out untouched, while JOBP_EFORMAT can still come from the parser.
    int rc = ReadJobParameters(&ctx_, &key, pid, &buf);
    if (rc != JOBP_OK) return rc;
    return qtawufa_UnflattenRecord(buf.data(), buf.size(), out);
  }

  // home_ must stay declared above env_, whose initializer calls home_.path(); members are built
  // in the order of declaration.
  zt::TempDir home_;
  zt::ScopedEnv env_{"ZULMAR_HOME", home_.path()};
  char agent_dir_[8] = "agent";
  AgentContext ctx_{};
};

TEST_F(ParamFile, RoundTripWithAndWithoutOccurrenceAndInputs) {
  struct Case {
    bool occurrence;
    size_t inputs;
  } cases[] = {{false, 0}, {true, 5}, {false, 3}};
  pid_t pid = 4000;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.inputs) + (c.occurrence ? " with occurrence" : ""));
    JobRunParams p = sample(c.occurrence, c.inputs);
    JobParamKey key;
    // The increment gives the cases pids 4001, 4002 and 4003, so each has a file of its own and
    // none reads what an earlier case left.
    std::string path = Write(p, ++pid, &key);
    struct stat st;
    // lstat looks at the entry itself; stat would follow a link and report a regular file.
    ASSERT_EQ(0, lstat(path.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ(0u, st.st_size % 8);
    struct stat dir;
    ASSERT_EQ(0, stat(fs::path(path).parent_path().c_str(), &dir));
    EXPECT_EQ(0711u, dir.st_mode & 07777);
    JobRunParams back;
    ASSERT_EQ(JOBP_OK, Read(key, pid, &back));
    expect_same(p, back);
  }
}

// The stored record: counted texts, the trigger flag last, the password slot
// empty, and no padding when the record fills whole blocks already.
TEST_F(ParamFile, RecordLayoutAndPadding) {
  JobRunParams p = sample(false, 0);
  std::vector<unsigned char> rec;
  ASSERT_EQ(0, qtawfja_FlattenJobArgs(p, &rec));
  auto u32 = [&](size_t off) {
    // Joins four bytes, lowest first. The top byte is cast to unsigned before the shift because a
    // value of 0x80 or more would otherwise reach the sign bit of an int.
    return rec[off] | rec[off + 1] << 8 | rec[off + 2] << 16 | uint32_t(rec[off + 3]) << 24;
  };
  EXPECT_EQ(rec.size(), u32(0));
  EXPECT_EQ(42u, u32(4));
  EXPECT_EQ(1700000000u, u32(8));
  EXPECT_EQ(JOBP_SCRIPT_INLINE, rec[12]);
  // Counted lengths include the closing NUL: the count sits at 13, after three 4-byte words and
  // the kind byte, and the text starts at 17.
  EXPECT_EQ(p.script.size() + 1, u32(13));
  EXPECT_EQ(0, std::memcmp(&rec[17], p.script.c_str(), p.script.size() + 1));
  EXPECT_EQ(0, rec.back());  // trigger flag 0 ends an ordinary job's record
  // Account "jobuser" is followed by the password slot: length 1, a NUL.
  std::string text(rec.begin(), rec.end());
  // The explicit length 8 keeps the NUL in the search text; without it the string would end after
  // "jobuser". The slot's count therefore starts at at + 8 and its one byte lies at at + 12.
  size_t at = text.find(std::string("jobuser\0", 8));
  ASSERT_NE(std::string::npos, at);
  EXPECT_EQ(1u, u32(at + 8));
  EXPECT_EQ(0, rec[at + 12]);

  // Grow the script until the record is a whole number of blocks.
  while (true) {
    // One more character in the script makes the record one byte longer, so the loop ends after at
    // most seven additions: a record of 93 bytes would grow by three to 96.
    ASSERT_EQ(0, qtawfja_FlattenJobArgs(p, &rec));
    if (rec.size() % 8 == 0) break;
    p.script += "x";
  }
  JobParamKey key;
  std::string path = Write(p, 5000, &key);
  EXPECT_EQ(rec.size(), fs::file_size(path));
  JobRunParams back;
  ASSERT_EQ(JOBP_OK, Read(key, 5000, &back));
  EXPECT_EQ(p.script, back.script);
}

TEST_F(ParamFile, RefusesShortLongAlteredAndMisplacedFiles) {
  JobRunParams p = sample(true, 2);
  JobParamKey key;
  std::string path = Write(p, 6000, &key);
  std::string good = zt::read_file(path);
  // Keeps the altered positions below in separate 8-byte blocks: with 32 bytes they are 0, 16 and
  // 31, in the first, third and fourth block.
  ASSERT_GE(good.size(), 32u);

  // A file that is too long gives JOBP_ESHORT as well, so the code means a wrong length in either
  // direction. The key remains that of the good file throughout.
  struct Case {
    const char *what;
    std::string content;
    int expected;
  } cases[] = {
      {"one block short", good.substr(0, good.size() - 8), JOBP_ESHORT},
      {"one block more", good + std::string(8, 'x'), JOBP_ESHORT},
      {"not whole blocks", good.substr(0, good.size() - 3), JOBP_ESHORT},
      {"empty", "", JOBP_ESHORT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    zt::write_file(path, c.content);
    JobRunParams back;
    EXPECT_EQ(c.expected, Read(key, 6000, &back));
  }
  // Any single altered byte, in the first, a middle or the last block.
  for (size_t pos : {size_t(0), good.size() / 2, good.size() - 1}) {
    SCOPED_TRACE("byte " + std::to_string(pos));
    std::string bad = good;
    // Flipping a bit guarantees a different byte; a fixed replacement could happen to equal the
    // stored one.
    bad[pos] = static_cast<char>(bad[pos] ^ 0x01);
    zt::write_file(path, bad);
    JobRunParams back;
    EXPECT_EQ(JOBP_ETAMPERED, Read(key, 6000, &back));
  }
  // The file of another run (a check value made under another key).
  zt::write_file(path, good);
  JobParamKey other = key;
  // One bit of mac_key differs and the other key fields stay equal, so the refusal comes from the
  // check value and not from a wrong length.
  other.mac_key[0] ^= 0x80;
  JobRunParams back;
  EXPECT_EQ(JOBP_ETAMPERED, Read(other, 6000, &back));
  // A link in place of the file is not followed.
  std::string target = home_ / "elsewhere";
  // The target holds the good content, so the refusal can come only from the link itself.
  zt::write_file(target, good);
  fs::remove(path);
  fs::create_symlink(target, path);
  EXPECT_EQ(JOBP_ENOFILE, Read(key, 6000, &back));
  fs::remove(path);
  EXPECT_EQ(JOBP_ENOFILE, Read(key, 6000, &back));
}

// Every prefix of a record and every corrupted length word is refused
// without reading past the buffer.
TEST_F(ParamFile, ParserRefusesTruncatedAndOversizedFields) {
  // Five inputs are the most a record takes, and the occurrence adds its own fields, so the cuts
  // below fall in the optional parts too.
  JobRunParams p = sample(true, 5);
  std::vector<unsigned char> rec;
  ASSERT_EQ(0, qtawfja_FlattenJobArgs(p, &rec));
  JobRunParams out;
  for (size_t n = 0; n < rec.size(); n++) {
    // Copying the prefix gives a buffer of exactly n bytes, with no valid remainder behind it to
    // hide an overrun. For n = 0 data() may be null, so the size alone has to decide.
    std::vector<unsigned char> cut(rec.begin(), rec.begin() + static_cast<long>(n));
    EXPECT_EQ(JOBP_EFORMAT, qtawufa_UnflattenRecord(cut.data(), cut.size(), &out)) << n;
  }
  // The whole record must parse; otherwise the refusals above would prove nothing about the cuts.
  ASSERT_EQ(JOBP_OK, qtawufa_UnflattenRecord(rec.data(), rec.size(), &out));
  // Text length of the script made huge, then zero.
  for (uint32_t bad : {0xFFFFFFF0u, 0u}) {
    std::vector<unsigned char> r = rec;
    // Offset 13 holds the script's length. The text starts at 17, and 17 + 0xFFFFFFF0 wraps to 1
    // in 32 bits, so a bound checked by such a sum would pass. Zero is invalid because even an
    // empty text counts its NUL.
    std::memcpy(&r[13], &bad, 4);
    EXPECT_EQ(JOBP_EFORMAT, qtawufa_UnflattenRecord(r.data(), r.size(), &out));
  }
  // Total length beyond the buffer, or 8 bytes short of it.
  std::vector<unsigned char> r = rec;
  uint32_t total = static_cast<uint32_t>(rec.size() + 8);
  std::memcpy(&r[0], &total, 4);
  EXPECT_EQ(JOBP_EFORMAT, qtawufa_UnflattenRecord(r.data(), r.size(), &out));
  // Now the buffer is the longer side: a record of 200 bytes would lie in 208 with its total still
  // saying 200. Surplus bytes are refused, not ignored.
  r.resize(rec.size() + 8, 0);
  total = static_cast<uint32_t>(rec.size());
  std::memcpy(&r[0], &total, 4);
  EXPECT_EQ(JOBP_EFORMAT, qtawufa_UnflattenRecord(r.data(), r.size(), &out));
  // Six inputs cannot be written.
  p.inputs.push_back({1, "sixth"});
  EXPECT_EQ(1, qtawfja_FlattenJobArgs(p, &rec));
}

// A link planted under the name of a job process id is replaced, never written through.
TEST_F(ParamFile, WriterNeverFollowsAPlantedLink) {
  // The directory is made here because the link has to be in place before the first write.
  fs::create_directories(home_ / "network/agent/jparam");
  std::string victim = home_ / "victim";
  zt::write_file(victim, "untouched");
  std::string path;
  ASSERT_EQ(0, qtawjpp_JobParamPath(&ctx_, 7000, &path));
  fs::create_symlink(victim, path);
  JobParamKey key;
  Write(sample(false, 0), 7000, &key);
  EXPECT_EQ("untouched", zt::read_file(victim));
  // is_symlink examines the entry itself, so this shows that the name now belongs to a new file
  // and not to the link.
  EXPECT_FALSE(fs::is_symlink(path));
  JobRunParams back;
  EXPECT_EQ(JOBP_OK, Read(key, 7000, &back));
  EXPECT_EQ(0, qtawjd_DeleteJobParamFile(&ctx_, 7000));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(0, qtawjd_DeleteJobParamFile(&ctx_, 7000));  // none left: still 0
}

TEST_F(ParamFile, KeyHandOverThroughAnInheritedDescriptor) {
  JobParamKey key;
  ASSERT_EQ(0, qtawnjk_NewJobKey(&key));
  // Length and check value get recognisable contents, as no file is written here, so the
  // comparison below shows that they travel in the key record too.
  key.length = 4096;
  std::memset(key.mac, 0x5A, sizeof key.mac);
  unsigned char rec[JOBP_KEY_RECORD_SIZE];
  qtawekr_EncodeKeyRecord(&key, rec);
  int p[2];
  ASSERT_EQ(0, pipe(p));
  ASSERT_EQ(static_cast<ssize_t>(sizeof rec), write(p[1], rec, sizeof rec));
  // With the write end closed a reader meets end of file after the record. The short case below
  // depends on this: after its three bytes a read would otherwise block.
  close(p[1]);
  setenv(JOBP_KEY_FD_ENV, std::to_string(p[0]).c_str(), 1);
  JobParamKey got;
  ASSERT_EQ(1, qtawijk_InheritedJobKey(&got));
  // memcmp covers the whole struct, including any padding, so a field added to JobParamKey needs a
  // place in the key record as well.
  EXPECT_EQ(0, std::memcmp(&key, &got, sizeof key));
  EXPECT_EQ(nullptr, getenv(JOBP_KEY_FD_ENV));
  // No descriptor may be opened between the read and this check, or the freed number could be in
  // use again.
  EXPECT_EQ(-1, fcntl(p[0], F_GETFD));  // closed after reading
  // The variable is gone after the first call, and 0 means that no key was announced; -1 below
  // means that one was announced but cannot be used.
  EXPECT_EQ(0, qtawijk_InheritedJobKey(&got));  // read once
  // An announced descriptor that holds too little.
  ASSERT_EQ(0, pipe(p));
  ASSERT_EQ(3, write(p[1], rec, 3));
  close(p[1]);
  setenv(JOBP_KEY_FD_ENV, std::to_string(p[0]).c_str(), 1);
  EXPECT_EQ(-1, qtawijk_InheritedJobKey(&got));
  // The text begins with a valid descriptor number, so a conversion that stops at the first
  // non-digit would take standard error for the key's descriptor.
  setenv(JOBP_KEY_FD_ENV, "2; rm", 1);
  EXPECT_EQ(-1, qtawijk_InheritedJobKey(&got));
}

}  // namespace
