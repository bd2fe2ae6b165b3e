// Batches: several enqueues and modifies of one file queue committed as one
// journal frame. What the batch changes is seen by its own reads and by no
// other handle before the commit; a writer killed anywhere leaves none or all
// of the batch; a change that fails inside a batch loses all of it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "queue_handle.h"
#include "queue_test_util.h"

namespace {

using namespace qt;

class QueueBatchTest : public QueueFixture {
 protected:
  // A queue of five entries, tags 1..5, records of 40 bytes.
  HandlePtr fiveEntries(const std::string &name) {
    HandlePtr h = create(name, 200);
    for (std::uint32_t id = 1; id <= 5; id++) {
      Bytes r = record(id, 40);
      QueueData d = dataOf(r);
      EXPECT_EQ(qtaqins_Enqueue(h.get(), &d, id, QueueTailMarker, nullptr), 0);
    }
    return h;
  }
  // The links of a queue's entries, by tag.
  std::map<std::uint32_t, QueueLink> links(QueueHandle *h) {
    std::vector<QueueListItem> items(64);
    std::uint32_t filled = 0;
    EXPECT_EQ(qtaqlst_ListEntries(h, QueueHeadMarker, items.data(), items.size() * 16, &filled), 0);
    std::map<std::uint32_t, QueueLink> out;
    for (std::uint32_t i = 0; i < filled; i++) out[items[i].tag] = items[i].link;
    return out;
  }
};

TEST_F(QueueBatchTest, ChangesAreOneFrameSeenByTheBatchAloneUntilTheCommit) {
  HandlePtr h = fiveEntries("one");
  HandlePtr other = open("one");
  ASSERT_NE(other, nullptr);
  std::map<std::uint32_t, QueueLink> at = links(h.get());
  const std::uint32_t frames = h->journal.next_index;

  ASSERT_EQ(qtaqbbg_BeginBatch(h.get()), 0);
  EXPECT_EQ(qtaqbbg_BeginBatch(h.get()), QueueResult::Batch) << "no batch inside a batch";
  // Modifies of every entry (one to a side file), then new entries.
  for (std::uint32_t id = 1; id <= 5; id++) {
    Bytes r = record(id + 100, id == 3 ? 900 : 60);
    QueueData d = dataOf(r);
    ASSERT_EQ(qtaqmod_Modify(h.get(), at[id], &d, id + 100), 0);
  }
  for (std::uint32_t id = 6; id <= 30; id++) {
    Bytes r = record(id, id == 20 ? 1200 : 30);
    QueueData d = dataOf(r);
    ASSERT_EQ(qtaqins_Enqueue(h.get(), &d, id, QueueTailMarker, nullptr), 0);
  }
  // The batch reads what it changed.
  QueueData d{};
  std::uint32_t tag = 0;
  ASSERT_EQ(qtaqrec_GetRecord(h.get(), at[3], &d, &tag), 0);
  EXPECT_EQ(tag, 103u);
  EXPECT_EQ(bytesOf(d), record(103, 900));
  qtaqfre_FreeData(h.get(), &d);
  EXPECT_EQ(qtaqcnt_Count(h.get()), 30);
  // A dequeue cannot wait for the commit: refused, and the batch goes on.
  EXPECT_EQ(qtaqdeq_Dequeue(h.get(), QueueHeadMarker, &d, &tag), QueueResult::Batch);
  // Another handle waits for the lock the batch holds.
  std::uint32_t n = 0;
  EXPECT_EQ(qtaqcnt_Count(other.get(), &n), QueueResult::Lock);
  ASSERT_EQ(qtaqbcm_CommitBatch(h.get()), 0);
  EXPECT_EQ(h->journal.next_index, frames + 1) << "one journal frame for the whole batch";
  EXPECT_EQ(qtaqbcm_CommitBatch(h.get()), QueueResult::Batch) << "no batch is open any more";

  auto want = [&] {
    std::vector<std::pair<std::uint32_t, Bytes>> w;
    for (std::uint32_t id = 1; id <= 5; id++)
      w.emplace_back(id + 100, record(id + 100, id == 3 ? 900 : 60));
    for (std::uint32_t id = 6; id <= 30; id++) w.emplace_back(id, record(id, id == 20 ? 1200 : 30));
    return w;
  }();
  EXPECT_EQ(contents(other.get()), want);
  other.reset();
  h.reset();
  HandlePtr again = open("one");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(contents(again.get()), want);
}

TEST_F(QueueBatchTest, AFailedChangeOrAnAbortLeavesTheQueueAsItWas) {
  HandlePtr h = fiveEntries("lost");
  std::map<std::uint32_t, QueueLink> at = links(h.get());
  const auto before = contents(h.get());
  struct Case {
    const char *what;
    int ending;  // 0 a failed change, 1 an abort, 2 more blocks than one frame holds
  };
  for (const Case &c :
       {Case{"a failed change", 0}, Case{"an abort", 1}, Case{"too many blocks", 2}}) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(qtaqbbg_BeginBatch(h.get()), 0);
    Bytes r = record(77, 50);
    QueueData d = dataOf(r);
    ASSERT_EQ(qtaqmod_Modify(h.get(), at[2], &d, 77), 0);
    ASSERT_EQ(qtaqins_Enqueue(h.get(), &d, 78, QueueTailMarker, nullptr), 0);
    if (c.ending == 0) {
      // An entry that is not there: the change fails and the batch is lost.
      QueueLink gone = at[4];
      gone.seq += 1000;
      EXPECT_EQ(qtaqmod_Modify(h.get(), gone, &d, 79), QueueResult::Empty);
      EXPECT_EQ(qtaqins_Enqueue(h.get(), &d, 80, QueueTailMarker, nullptr), QueueResult::Batch);
      EXPECT_EQ(qtaqdat_GetData(h.get(), at[1], &d, nullptr), QueueResult::Batch);
      EXPECT_EQ(qtaqbcm_CommitBatch(h.get()), QueueResult::FlushFailed);
    } else if (c.ending == 1) {
      qtaqbab_AbortBatch(h.get());
    } else {
      for (std::uint32_t k = 0; k < 70; k++)
        ASSERT_EQ(qtaqins_Enqueue(h.get(), &d, 100 + k, QueueTailMarker, nullptr), 0);
      EXPECT_EQ(qtaqbcm_CommitBatch(h.get()), QueueResult::FlushFailed);
    }
    // The lock is free and nothing of the batch is there.
    HandlePtr other = open("lost");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(contents(other.get()), before);
    EXPECT_EQ(contents(h.get()), before);
  }
  // The handle works as before.
  Bytes r = record(9, 20);
  QueueData d = dataOf(r);
  EXPECT_EQ(qtaqins_Enqueue(h.get(), &d, 9, QueueTailMarker, nullptr), 0);
  EXPECT_EQ(qtaqcnt_Count(h.get()), 6);
}

TEST_F(QueueBatchTest, MemoryQueuesApplyAtOnce) {
  HandlePtr h = create("mem", 200, 0, 0);
  ASSERT_EQ(qtaqbbg_BeginBatch(h.get()), 0);
  Bytes r = record(1, 20);
  QueueData d = dataOf(r);
  ASSERT_EQ(qtaqins_Enqueue(h.get(), &d, 1, QueueTailMarker, nullptr), 0);
  EXPECT_EQ(qtaqcnt_Count(h.get()), 1);
  EXPECT_EQ(qtaqbcm_CommitBatch(h.get()), 0);
  EXPECT_EQ(qtaqcnt_Count(h.get()), 1);
}

// A child makes one batch of n changes over a queue of five entries (the
// five modified, then new entries), reporting each change, and each block
// the commit writes into the queue file, over a pipe; the parent kills it
// after k changes, or after w block writes of the commit. Reopened, the queue
// holds none or all of the batch: none while the commit had not begun, all
// once it had written a block (the journal completes the rest).
TEST_F(QueueBatchTest, AKilledWriterLeavesNoneOrAllOfItsBatch) {
  struct Case {
    int changes;       // in the batch
    int kill_after;    // reported changes before the kill; -1: in the commit
    int after_writes;  // block writes of the commit before the kill
  };
  const Case cases[] = {{12, 0, 0},  {12, 5, 0},  {12, 12, 0}, {12, -1, 1},
                        {12, -1, 4}, {30, -1, 9}, {30, -1, 31}};
  signal(SIGPIPE, SIG_IGN);
  int round = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE("changes " + std::to_string(c.changes) + ", kill after " +
                 std::to_string(c.kill_after) + " changes / " + std::to_string(c.after_writes) +
                 " writes");
    const std::string name = "cut" + std::to_string(round++);
    std::map<std::uint32_t, QueueLink> at;
    std::vector<std::pair<std::uint32_t, Bytes>> before, after;
    {
      HandlePtr h = fiveEntries(name);
      at = links(h.get());
      before = contents(h.get());
    }
    for (int i = 0; i < c.changes; i++) {
      std::uint32_t id = static_cast<std::uint32_t>(i) + 1;
      if (id <= 5) after.emplace_back(id + 200, record(id + 200, id == 2 ? 700 : 48));
    }
    for (int i = 5; i < c.changes; i++) after.emplace_back(i + 1, record(i + 1, 36));
    int report[2], go[2];
    ASSERT_EQ(pipe(report), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(report[0]);
      close(go[1]);
      struct Hook {
        int out, in;
      } hook{report[1], go[0]};
      QueueEnv env = env_;
      env.arg = &hook;
      env.write_hook = [](void *arg, std::uint32_t) {
        Hook *k = static_cast<Hook *>(arg);
        char b = 'w';
        if (write(k->out, &b, 1) != 1 || read(k->in, &b, 1) != 1) _exit(30);
      };
      QueueStatus code = QueueResult::Ok;
      QueueFileName fn{dir_.path(), name, "q"};
      QueueHandle *h = qtaqopn_OpenQueue(&env, path(name), &fn, &code);
      if (!h || qtaqbbg_BeginBatch(h) != 0) _exit(31);
      char begun = 'b';
      if (write(report[1], &begun, 1) != 1 || read(go[0], &begun, 1) != 1) _exit(37);
      for (int i = 0; i < c.changes; i++) {
        std::uint32_t id = static_cast<std::uint32_t>(i) + 1;
        Bytes r = id <= 5 ? record(id + 200, id == 2 ? 700 : 48) : record(id, 36);
        QueueData d = dataOf(r);
        int rc = id <= 5 ? qtaqmod_Modify(h, at[id], &d, id + 200)
                         : qtaqins_Enqueue(h, &d, id, QueueTailMarker, nullptr);
        char b = 'c';
        if (rc != 0) _exit(32);
        if (write(report[1], &b, 1) != 1 || read(go[0], &b, 1) != 1) _exit(33);
      }
      if (qtaqbcm_CommitBatch(h) != 0) _exit(34);
      char b = 'd';
      if (write(report[1], &b, 1) != 1) _exit(35);
      pause();
      _exit(36);
    }
    close(report[1]);
    close(go[0]);
    int changes = 0, writes = 0;
    bool committed = false, killed = false;
    char b;
    while (!killed && read(report[0], &b, 1) == 1) {
      if (b == 'c') changes++;
      if (b == 'w') writes++;
      if (b == 'd') committed = true;
      if ((b == 'b' && c.kill_after == 0) || (b == 'c' && changes == c.kill_after) ||
          (b == 'w' && writes == c.after_writes) || committed) {
        kill(pid, SIGKILL);
        killed = true;
      } else {
        ASSERT_EQ(write(go[1], "g", 1), 1);
      }
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(st)) << "the writer failed on its own with exit code "
                                 << WEXITSTATUS(st);
    close(report[0]);
    close(go[1]);

    HandlePtr h = open(name);
    ASSERT_NE(h, nullptr);
    if (c.kill_after >= 0) {
      EXPECT_EQ(contents(h.get()), before) << "a batch cut before its commit left a change";
    } else {
      EXPECT_EQ(contents(h.get()), after) << "a batch whose commit had begun is not all there";
    }
  }
}

}  // namespace
