// The keyed store's files byte for byte: a new store, records, values in
// place and appended, free records reused, compaction, long keys, the limits,
// and a writer killed in the middle of its changes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "test_env.h"
#include "test_process.h"
#include "watx_store.h"

namespace {

// The tests read S and S.idx directly while the store is open, so each change must have reached
// the files by the time its call returns.
class Store : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(watxStoreOpen(&store, 0600, dir / "S"), WatxStatus::ok); }
  std::string index() { return zt::read_file(dir / "S.idx"); }
  std::string data() { return zt::read_file(dir / "S"); }
  // Adding a key that exists is not an error, so put works for new and old keys alike. A failed
  // ASSERT leaves this helper but not the test that called it.
  void put(const std::string &key, const std::string &value) {
    int is_new = 0;
    ASSERT_EQ(watxStoreAdd(&store, key, &is_new), WatxStatus::ok);
    ASSERT_EQ(watxStoreSet(&store, key, value), WatxStatus::ok);
  }
  // The text is taken from the store's value_buffer into a string of its own, so a later call on
  // the store cannot change it. A null return becomes "<absent>", which keeps a missing key apart
  // from an empty value.
  std::string get(const std::string &key) {
    const char *v = watxStoreGet(&store, key);
    return v ? std::string(store.value_buffer) : "<absent>";
  }
  zt::TempDir dir;
  KeyedStore store;
};

// The last entry of an index: the flag 0 and a length of 0 in eight columns, nine bytes in all.
const std::string kTerm = "0       0";
// Builds a live index record: the flag 1, the length in hexadecimal over eight columns, the key,
// then offset and length of the value, which the caller passes already padded to eight. The length
// counts the key and those two fields: for "abc" it is 3 + 16 = 19, written as 13.
std::string rec(const std::string &key, const char *offset, const char *length) {
  char len[16];
  std::snprintf(len, sizeof len, "%8zx", key.size() + 16);
  return "1" + std::string(len) + key + offset + length;
}

TEST_F(Store, NewStoreAndFirstRecord) {
  // An empty index is an eight-column number followed by the terminator.
  EXPECT_EQ(index(), "       0" + kTerm);
  EXPECT_EQ(data(), "");
  struct stat st;
  ASSERT_EQ(stat((dir / "S.idx").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  int is_new = 0;
  ASSERT_EQ(watxStoreAdd(&store, "abc", &is_new), WatxStatus::ok);
  EXPECT_EQ(is_new, 1);
  // A key added without a value already has its record, with offset and length 0.
  EXPECT_EQ(index(), "       0" "1      13abc" "       0       0" + kTerm);
  ASSERT_EQ(watxStoreAdd(&store, "abc", &is_new), WatxStatus::ok);
  EXPECT_EQ(is_new, 0);
  // Setting a value does not create the key; it has to be added first.
  EXPECT_EQ(watxStoreSet(&store, "nokey", "v"), WatxStatus::absent);
}

TEST_F(Store, ValuesInPlaceOrAppended) {
  put("k", "12345678");
  put("z", "zz");
  EXPECT_EQ(index(), "       0" + rec("k", "       0", "       8") + rec("z", "       8", "       2") + kTerm);
  ASSERT_EQ(watxStoreSet(&store, "k", "abcde"), WatxStatus::ok);  // shorter: in place
  // The five new bytes overwrite the start of the old eight and 678 stays in the file; the length
  // in the index is what ends the value.
  EXPECT_EQ(data(), "abcde678zz");
  EXPECT_EQ(get("k"), "abcde");
  ASSERT_EQ(watxStoreSet(&store, "k", "123456789"), WatxStatus::ok);  // longer than 5: at the end
  EXPECT_EQ(data(), "abcde678zz123456789");
  // The data file held 10 bytes, so the appended value starts at a. The record keeps its place in
  // the index, and the old bytes at 0 are left as they were.
  EXPECT_EQ(index(), "       0" + rec("k", "       a", "       9") + rec("z", "       8", "       2") + kTerm);
}

TEST_F(Store, DeletedRecordIsReusedByAKeyOfTheSameLength) {
  put("one", "111");
  put("two", "222");
  ASSERT_EQ(watxStoreDelete(&store, "one"), WatxStatus::ok);
  // Deletion overwrites the value with spaces. In the index it blanks the key, clears flag, offset
  // and length, and keeps the record length 13, by which the place can be reused.
  EXPECT_EQ(data(), "   222");
  EXPECT_EQ(index(), "       1" "0      13   " "       0       0" + rec("two", "       3", "       3") + kTerm);
  EXPECT_EQ(watxStoreDelete(&store, "one"), WatxStatus::absent);
  put("four", "4");  // another length: after the last record
  put("six", "6");   // same length: the free record
  // six takes the free index record, but its value goes to the end of the data at 7, not into the
  // blanked bytes at 0. The leading number stays 1 after the reuse: it counts deletions, not free
  // records.
  EXPECT_EQ(index(), "       1" + rec("six", "       7", "       1") + rec("two", "       3", "       3") +
                         rec("four", "       6", "       1") + kTerm);
  int pos = 0;
  std::vector<std::string> keys;
  for (const char *k = watxStoreFirst(&store, &pos); k; k = watxStoreNext(&store, &pos)) keys.push_back(k);
  // The walk follows the order of the index, so six comes first although it was added last.
  EXPECT_EQ(keys, (std::vector<std::string>{"six", "two", "four"}));
}

TEST_F(Store, FiftyFirstDeletionCompacts) {
  put("keep", "kept value");
  for (int i = 0; i < 51; i++) {
    std::string key = "gone" + std::to_string(i);
    put(key, "x" + std::to_string(i));
    ASSERT_EQ(watxStoreDelete(&store, key), WatxStatus::ok);
    if (i == 49) {
      // 32 is hexadecimal for 50 deletions. The count reaches that although freed records are
      // taken again by later keys of the same length.
      EXPECT_EQ(index().substr(0, 8), "      32");
    }
  }
  // The 51st deletion rewrites both files: the count returns to 0, and the free records and
  // blanked bytes are gone.
  EXPECT_EQ(index(), "       0" + rec("keep", "       0", "       a") + kTerm);
  EXPECT_EQ(data(), "kept value");
  EXPECT_EQ(get("keep"), "kept value");
}

TEST_F(Store, LongKeysAndTheLimits) {
  std::string key200(200, 'k');
  put(key200, "long");
  EXPECT_TRUE(watxStoreFind(&store, key200));
  EXPECT_EQ(get(key200), "long");
  int pos = 0;
  EXPECT_STREQ(watxStoreFirst(&store, &pos), key200.c_str());

  int is_new = 0;
  EXPECT_EQ(watxStoreAdd(&store, std::string(WATX_KEY_MAX + 1, 'x'), &is_new), WatxStatus::too_long);
  put("v", "old");
  std::string big(WATX_VALUE_MAX + 1, 'b');
  // A value one byte over the limit is refused by both calls before the old one is touched; a
  // value of exactly the limit is accepted below.
  EXPECT_EQ(watxStoreSet(&store, "v", big), WatxStatus::too_long);
  EXPECT_EQ(watxStoreReplace(&store, "v", big), WatxStatus::too_long);
  EXPECT_EQ(get("v"), "old");
  ASSERT_EQ(watxStoreReplace(&store, "v", std::string(WATX_VALUE_MAX, 'm')), WatxStatus::ok);
  EXPECT_EQ(get("v").size(), size_t(WATX_VALUE_MAX));
}

TEST_F(Store, PackageStoreFilesAreGroupReadable) {
  KeyedStore pkg;
  ASSERT_EQ(watxStoreOpen(&pkg, 0660, dir / "P"), WatxStatus::ok);
  for (const char *f : {"P", "P.idx"}) {
    struct stat st;
    ASSERT_EQ(stat((dir / f).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u) << f;
  }
}

// A writer killed at any moment leaves a store whose every value is one that
// was written whole: the journal puts back what an unfinished change touched.
TEST_F(Store, WriterKilledInTheMiddleLosesNothing) {
  // The mapping is shared, so the parent sees what the child writes after the fork; an ordinary
  // variable would be copied. volatile makes the polling read it anew each time.
  auto *progress = static_cast<volatile int *>(
      mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(progress, MAP_FAILED);
  for (int round = 0; round < 8; round++) {
    *progress = 0;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      KeyedStore s;
      watxStoreOpen(&s, 0600, dir / "S");
      for (int i = 0;; i++) {
        // Each value repeats one letter, so a mixture of two writes would show. Lengths run from
        // 40 to 69 and from 5 to 15, so values grow and shrink: at i = 27 counter gets 67 times b
        // and k6 gets 10 times b.
        char c = char('a' + i % 26);
        watxStoreReplace(&s, "counter", std::string(size_t(40 + i % 30), c));
        watxStoreReplace(&s, "k" + std::to_string(i % 7), std::string(size_t(5 + i % 11), c));
        // The last round goes past i = 275, which is more than 51 deletions, so compaction is part
        // of the work too.
        if (i % 5 == 0) watxStoreDelete(&s, "k" + std::to_string((i + 3) % 7));
        *progress = i;
      }
    }
    // Stop it at a different point of its work each round.
    const int target = 20 + round * 37;
    // The child keeps writing until the signal arrives, so the kill can fall inside a change.
    ASSERT_TRUE(zt::eventually(60, [&] { return *progress >= target; }));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);

    std::vector<std::pair<std::string, std::string>> entries;
    // The parent uses the handle it opened before the child wrote, so the call must take in
    // another process's changes and its unfinished one. The store is kept from round to round.
    ASSERT_EQ(watxStoreList(&store, &entries), WatxStatus::ok);
    ASSERT_FALSE(entries.empty());
    for (const auto &[key, value] : entries) {
      ASSERT_FALSE(value.empty()) << key;
      EXPECT_EQ(value.find_first_not_of(value[0]), std::string::npos) << key << " = " << value;
      // A space sorts below a, so this catches a value that points at bytes blanked by a deletion.
      EXPECT_GE(value[0], 'a') << key;
    }
    // A lost key would give "<absent>", 8 characters, and fail here as well.
    EXPECT_EQ(get("counter").size() >= 40, true);
    std::string idx = index();
    // An index cut short or left half written would not end in the terminator.
    EXPECT_EQ(idx.substr(idx.size() - 9), kTerm);
  }
  munmap(const_cast<int *>(progress), sizeof(int));
}

}  // namespace
