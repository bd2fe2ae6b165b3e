// Tearing a library context down family by family over a home laid out by
// scripts/mkhome, the message-slot release, removing a store's files and the
// installer callback's self-test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "swmngr_home_fixture.h"
#include "swmngr_release.h"
#include "test_env.h"
#include "test_process.h"

namespace {

class Release : public zt::SwmngrHome {
 protected:
  // Returns the interpreter's result whether or not the script succeeded, so a test that expects a
  // failure compares the error text.
  std::string eval(const std::string &script) {
    Tcl_Eval(interp, script.c_str());
    return Tcl_GetStringResult(interp);
  }
};

TEST_F(Release, TeardownEmptiesEveryFamilysRecordAndLeavesTheRepositoryLockFree) {
  eval("invokeCallBack T 1 {}");  // makes this thread's callback interpreter
  ASSERT_EQ(ctx->callback.interps.size(), 1u);
  // A copy is needed, since the teardown empties the path in the context and the file is opened
  // again afterwards.
  std::string lock = ctx->repository.lock.path;
  ASSERT_FALSE(lock.empty());
  Tcl_DeleteInterp(interp);
  // The fixture's TearDown deletes whatever interp still points to, so clearing it prevents a
  // second deletion.
  interp = nullptr;

  EXPECT_EQ(swmngrTeardown(ctx), 0);
  EXPECT_TRUE(ctx->repository.package_dir.empty());
  EXPECT_TRUE(ctx->repository.store.data_path.empty());
  EXPECT_TRUE(ctx->repository.lock.path.empty());
  EXPECT_TRUE(ctx->callback.interps.empty());
  EXPECT_TRUE(ctx->persistence.store.data_path.empty());
  EXPECT_TRUE(ctx->nls.tables.empty());
  EXPECT_FALSE(ctx->nls.current);
  // Opened without O_CREAT, so the lock file itself has to survive the teardown. The new
  // descriptor would conflict with any lock still held, even by this process.
  int fd = open(lock.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << "the repository lock is still held";
  close(fd);
  // A second teardown finds nothing to release and still answers 0.
  EXPECT_EQ(swmngrTeardown(ctx), 0);
  // With the lock path emptied, closing the repository directly has nothing to lock and says so,
  // while the teardown above accepts the same state with 0.
  EXPECT_EQ(swasdRepositoryClose(ctx), SWM_RELEASE_ELOCK);
}

TEST_F(Release, RepositoryReleaseThatCannotLockLeavesTheRecord) {
  SwmRepository repository;
  repository.package_dir = "/some/dir";
  repository.lock = SwmLockFile{scratch / "missing-dir/__ZSM.lck", 0600};
  // The lock comes before any change to the record, so a release that fails leaves the directory
  // name for the caller.
  EXPECT_EQ(watxRepositoryRelease(&repository), SWM_RELEASE_ELOCK);
  EXPECT_EQ(repository.package_dir, "/some/dir");
}

TEST_F(Release, ReleasingAMessageSlotClosesItsFile) {
  // The set-up gave this interpreter a table whose slot 11 holds the library's messages.
  EXPECT_EQ(eval("nls_getMessage 721000"), "package not registered");
  EXPECT_EQ(swasdNlsReleaseSlot(ctx, 200), 0);  // a free slot: nothing happens
  EXPECT_EQ(eval("nls_getMessage 721000"), "package not registered");
  EXPECT_EQ(swasdNlsReleaseSlot(ctx, 11), 0);
  // Searching backwards from position 0 can match at the very start alone, so this tests for a
  // prefix.
  EXPECT_EQ(eval("nls_getMessage 721000").rfind("Message file not found", 0), 0u);
  EXPECT_EQ(swasdNlsReleaseSlot(ctx, 11), 0);   // already free
  EXPECT_EQ(swasdNlsReleaseSlot(ctx, 999), 0);  // out of range
}

TEST_F(Release, RemovingAStoresFilesTakesItsJournalToo) {
  KeyedStore store;
  std::string path = scratch / "STORE";
  ASSERT_EQ(watxStoreOpen(&store, 0600, path), WatxStatus::ok);
  int is_new = 0;
  ASSERT_EQ(watxStoreAdd(&store, "key", &is_new), WatxStatus::ok);
  ASSERT_EQ(watxStoreSet(&store, "key", "value"), WatxStatus::ok);
  // Written by hand so that there is a journal to remove, whatever the store itself left on disk.
  zt::write_file(path + ".jnl", "left over");
  EXPECT_EQ(watxStoreRemoveFiles(&store), WatxStatus::ok);
  for (const char *suffix : {"", ".idx", ".jnl"})
    EXPECT_NE(access((path + suffix).c_str(), F_OK), 0) << suffix;
  EXPECT_EQ(watxStoreRemoveFiles(&store), WatxStatus::ok);  // nothing left: no failure
  KeyedStore fresh;
  ASSERT_EQ(watxStoreOpen(&fresh, 0600, path), WatxStatus::ok);
  // Had the data survived the removal, a store opened on the same path would still find the key.
  EXPECT_FALSE(watxStoreFind(&fresh, "key"));
}

// The callback's signature has no room for a caller's own data, so what it sees is kept in a
// global that the test clears first.
std::vector<std::string> g_seen;

int recording_callback(const char *tag, int flag, const ZIItem *items, int count, std::vector<ZIItem> *) {
  // One line holds tag, flag and item count, then each item adds a line with its name and values;
  // the self-test's single item thus leaves two lines.
  g_seen.push_back(std::string(tag) + " " + std::to_string(flag) + " " + std::to_string(count));
  for (int i = 0; i < count; i++) {
    std::string line = items[i].name;
    for (const auto &v : items[i].values) line += " " + v;
    g_seen.push_back(line);
  }
  // Differs from the 1 answered when there is no callback, so a 7 from the self-test can be
  // recognised as this return value passed through.
  return 7;
}

TEST_F(Release, CallbackSelfTestCallsWithTheFixedItem) {
  g_seen.clear();
  EXPECT_EQ(watxCallbackSelfTest(nullptr, recording_callback), 7);
  EXPECT_EQ(g_seen, (std::vector<std::string>{"context 1 1", "DOODOODAADAA doodoodaadaa doodoodaadaa"}));
  EXPECT_EQ(watxCallbackSelfTest(nullptr, nullptr), 1);
}

}  // namespace
