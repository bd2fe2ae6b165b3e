// Two processes on one queue file at once: both create-or-open it, enqueue
// and dequeue in a tight loop (some records in side files, the two with
// different journal settings), and afterwards every record enqueued was
// dequeued exactly once or is still queued, and sequence ids never repeat.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>

#include "queue_test_util.h"

namespace {

using namespace qt;

// Record ids are who * 100000 + i, so this must stay at or below 100000 or the two children's id
// ranges would overlap.
constexpr int kPerChild = 300;

// Child: kPerChild enqueues, a dequeue after every second one. Reports
// "E id seq" and "D id" as three or two u32 words.
[[noreturn]] void child(const std::string &dir, int who, int out) {
  // Each child builds its own cipher and handle after the fork, so the two share only the files on
  // disk. Exit codes 10 to 16 tell the parent which step failed.
  CipherPtr c = makeCipher("k3y-0ne!");
  QueueEnv env{};
  env.cipher = c.get();
  env.cipher_ready = 1;
  if (who == 1) {
    env.sync_each = 1;
  } else {
    env.checkpoint_bytes = 16 * 1024;
  }
  QueueCreateRecord rec;
  rec.file_backed = 1;
  rec.name = {dir, "shared", "q"};
  rec.max_data = 200;
  rec.max_entries = 100;
  rec.plain = 0;
  QueueStatus code = QueueResult::Ok;
  QueueHandle *h = qtaqtc_TestAndCreate(&env, &rec, &code);
  if (!h) _exit(10);
  auto say = [&](std::initializer_list<std::uint32_t> w) {
    std::vector<std::uint32_t> v(w);
    if (write(out, v.data(), v.size() * 4) != static_cast<ssize_t>(v.size() * 4)) _exit(11);
  };
  for (int i = 0; i < kPerChild; i++) {
    std::uint32_t id = static_cast<std::uint32_t>(who * 100000 + i);
    // Every tenth record is 700 bytes, over max_data of 200; the others are 61 to 109 bytes. The
    // final drain rebuilds the same sizes from the id.
    Bytes r = record(id, i % 10 == 0 ? 700 : 60 + i % 50);
    QueueData d = dataOf(r);
    QueueLink l;
    if (qtaqins_Enqueue(h, &d, id, QueueTailMarker, &l) != 0) _exit(12);
    say({'E', id, l.seq});
    if (i % 2 == 1) {
      QueueData out{};
      std::uint32_t tag = 0;
      int rc = qtaqdeq_Dequeue(h, QueueHeadMarker, &out, &tag);
      // The other child may have emptied the queue already, so this is not a failure and no D is
      // reported.
      if (rc == QUEUE_EEMPTY) continue;
      if (rc != 0) _exit(13);
      QueueData full{};
      if (out.kind == QUEUE_KIND_SIDEFILE) {
        if (qtaqrsf_ReadSideFile(h, &out, &full) != 0) _exit(14);
        // The side file's path is held in out.data, so the unlink has to come before out is freed.
        unlink(std::string(reinterpret_cast<char *>(out.data), out.length).c_str());
        qtaqfre_FreeData(h, &out);
      } else {
        // full takes over the data pointer here, so the single free below releases it.
        full = out;
      }
      std::uint32_t got;
      std::memcpy(&got, full.data, 4);
      // The head record may be the other child's, so its first four bytes are checked against the
      // returned tag, not against id.
      if (got != tag) _exit(15);
      qtaqfre_FreeData(h, &full);
      say({'D', tag});
    }
  }
  if (qtaqcls_CloseQueue(h, nullptr, 0, nullptr) != 0) _exit(16);
  // _exit skips destructors and exit handlers, so the child never runs the parent's test teardown
  // or destroys its copy of dir.
  _exit(0);
}

TEST(QueueProcessesTest, TwoWritersLoseAndDuplicateNothing) {
  zt::TempDir dir;
  int pipes[2][2];
  pid_t pids[2];
  for (int who = 0; who < 2; who++) {
    ASSERT_EQ(pipe(pipes[who]), 0);
    pids[who] = fork();
    ASSERT_GE(pids[who], 0);
    if (pids[who] == 0) {
      close(pipes[who][0]);
      child(dir.path(), who + 1, pipes[who][1]);
    }
    // Without this close the parent's read loop would never see end of file.
    close(pipes[who][1]);
  }
  std::set<std::uint32_t> enqueued, seqs;
  // A multiset keeps repeated ids, so a record dequeued twice shows up in the size.
  std::multiset<std::uint32_t> dequeued;
  for (int who = 0; who < 2; who++) {
    std::vector<std::uint32_t> words;
    std::uint32_t w;
    while (read(pipes[who][0], &w, 4) == 4) words.push_back(w);
    close(pipes[who][0]);
    int st = 0;
    ASSERT_EQ(waitpid(pids[who], &st, 0), pids[who]);
    ASSERT_TRUE(WIFEXITED(st)) << st;
    ASSERT_EQ(WEXITSTATUS(st), 0) << "child " << who;
    // Order is checked per child, because the two interleave; uniqueness is checked across both
    // through seqs.
    std::uint32_t lastSeq = 0;
    for (std::size_t i = 0; i < words.size();) {
      if (words[i] == 'E') {
        enqueued.insert(words[i + 1]);
        EXPECT_GT(words[i + 2], lastSeq) << "sequence ids increase";
        lastSeq = words[i + 2];
        EXPECT_TRUE(seqs.insert(words[i + 2]).second) << "sequence id given twice";
        i += 3;
      } else {
        dequeued.insert(words[i + 1]);
        i += 2;
      }
    }
  }
  ASSERT_EQ(enqueued.size(), 2u * kPerChild);

  qt::CipherPtr c = makeCipher("k3y-0ne!");
  QueueEnv env{};
  env.cipher = c.get();
  env.cipher_ready = 1;
  QueueFileName fn{dir.path(), "shared", "q"};
  QueueStatus code = QueueResult::Ok;
  HandlePtr h(qtaqopn_OpenQueue(&env, dir / "shared.q", &fn, &code));
  ASSERT_NE(h, nullptr) << code;
  for (;;) {
    QueueData out{};
    std::uint32_t tag = 0;
    int rc = qtaqdeq_Dequeue(h.get(), QueueHeadMarker, &out, &tag);
    if (rc == QUEUE_EEMPTY) break;
    ASSERT_EQ(rc, 0);
    QueueData full{};
    if (out.kind == QUEUE_KIND_SIDEFILE) {
      ASSERT_EQ(qtaqrsf_ReadSideFile(h.get(), &out, &full), 0);
      qtaqfre_FreeData(h.get(), &out);
    } else {
      full = out;
    }
    // Tag 200010 gives i = 10 and so 700 bytes; tag 100013 gives 13 and 73 bytes.
    std::uint32_t i = tag % 100000;
    Bytes expect = record(tag, i % 10 == 0 ? 700 : 60 + i % 50);
    EXPECT_EQ(bytesOf(full), expect) << tag;
    qtaqfre_FreeData(h.get(), &full);
    dequeued.insert(tag);
  }
  EXPECT_EQ(dequeued.size(), enqueued.size()) << "a record was lost or dequeued twice";
  // Equal sizes alone would miss one loss offset by one duplicate; comparing the distinct ids
  // catches that.
  EXPECT_EQ(std::set<std::uint32_t>(dequeued.begin(), dequeued.end()), enqueued);
}

}  // namespace
