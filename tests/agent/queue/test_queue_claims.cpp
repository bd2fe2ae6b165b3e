// Side files between a dequeue and the read of their record: a process that
// dequeues a side-file entry reads the record after the dequeue has returned
// and the queue is unlocked, while other processes open the queue, and each
// opening sweeps away side files that no entry names. The dequeue hands the
// side file over under a claim name of its process that no sweep touches
// while that process lives. Also: the sweep touches only its own queue's
// names, never those of a queue whose name begins with its own.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "ofd_lock.h"
#include "queue_test_util.h"

namespace {

using namespace qt;

class QueueClaimTest : public QueueFixture {
 protected:
  std::set<std::string> leaves() const {
    std::set<std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(dir_.path()))
      out.insert(e.path().filename().string());
    return out;
  }
};

// The dequeuer: n rounds of enqueue, dequeue, an optional pause, then the
// read of the record from its side file and the side file's removal. Exit
// codes: 0 all read back intact, 20 + k a failure of step k.
[[noreturn]] void dequeuer(const QueueEnv &env, const QueueFileName &fn, const std::string &path,
                           int rounds, int pause_us) {
  QueueStatus code = QueueResult::Ok;
  QueueHandle *h = qtaqopn_OpenQueue(&env, path, &fn, &code);
  if (!h) _exit(20);
  for (int i = 0; i < rounds; i++) {
    Bytes r = record(static_cast<std::uint32_t>(i), 600);
    QueueData d = dataOf(r);
    if (qtaqins_Enqueue(h, &d, static_cast<std::uint32_t>(i), QueueTailMarker, nullptr) != 0) _exit(21);
    QueueData out{};
    std::uint32_t tag = 0;
    if (qtaqdeq_Dequeue(h, QueueHeadMarker, &out, &tag) != 0) _exit(22);
    if (out.kind != QUEUE_KIND_SIDEFILE || tag != static_cast<std::uint32_t>(i)) _exit(23);
    if (pause_us) usleep(static_cast<useconds_t>(pause_us));
    QueueData full{};
    if (qtaqrsf_ReadSideFile(h, &out, &full) != 0) _exit(24);  // the record is lost
    if (bytesOf(full) != r) _exit(25);
    qtaqfre_FreeData(h, &full);
    if (qtaqdsf_DropSideFile(h, &out) != 0) _exit(26);
    qtaqfre_FreeData(h, &out);
  }
  if (qtaqcls_CloseQueue(h, nullptr, 0, nullptr) != QueueResult::Ok) _exit(27);
  _exit(0);
}

// The opener: opens and closes the queue until its stop pipe closes. Exit
// code: 0, 30 when an open failed, 31 when a close failed.
[[noreturn]] void opener(const QueueEnv &env, const QueueFileName &fn, const std::string &path,
                         int stop) {
  for (;;) {
    struct pollfd p = {stop, POLLIN, 0};
    if (poll(&p, 1, 0) > 0) _exit(0);
    QueueStatus code = QueueResult::Ok;
    QueueHandle *h = qtaqopn_OpenQueue(&env, path, &fn, &code);
    if (!h) _exit(30);
    if (qtaqcls_CloseQueue(h, nullptr, 0, nullptr) != QueueResult::Ok) _exit(31);
  }
}

TEST_F(QueueClaimTest, DequeuedRecordsSurviveConcurrentOpens) {
  struct Case {
    const char *what;
    int rounds;
    int pause_us;
  } cases[] = {
      {"full speed", 300, 0},
      {"a pause between dequeue and read", 40, 20000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    { HandlePtr made = create("race", 100, 0); }  // 256-byte blocks: 600 bytes go to side files
    QueueFileName fn{dir_.path(), "race", "q"};
    QueueEnv env = env_;
    env.lock_policy = nullptr;  // five tries a second apart: the two take turns
    int stop[2];
    ASSERT_EQ(pipe(stop), 0);
    pid_t open_pid = fork();
    ASSERT_GE(open_pid, 0);
    if (open_pid == 0) {
      close(stop[1]);
      opener(env, fn, path("race"), stop[0]);
    }
    close(stop[0]);
    pid_t deq_pid = fork();
    ASSERT_GE(deq_pid, 0);
    if (deq_pid == 0) dequeuer(env, fn, path("race"), c.rounds, c.pause_us);
    int st = 0;
    ASSERT_EQ(waitpid(deq_pid, &st, 0), deq_pid);
    close(stop[1]);
    int ost = 0;
    ASSERT_EQ(waitpid(open_pid, &ost, 0), open_pid);
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), 0) << "20+k: step k of the dequeuer failed (24: a record was lost)";
    ASSERT_TRUE(WIFEXITED(ost)) << ost;
    EXPECT_EQ(WEXITSTATUS(ost), 0);
    // Nothing is left behind: no side file, no claim.
    for (const std::string &leaf : leaves())
      EXPECT_TRUE(leaf == "race.q" || leaf == "race.q-journal") << leaf;
  }
}

// A claim of a process that is gone is swept at the next open; one of a live
// process stays, and so does one of another queue.
TEST_F(QueueClaimTest, ClaimsOfGoneProcessesAreSwept) {
  HandlePtr h = create("jstat1", 100, 0);
  h.reset();
  pid_t gone = fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  pid_t live = fork();
  ASSERT_GE(live, 0);
  if (live == 0) {
    pause();
    _exit(0);
  }
  const Bytes junk = {'j', 'u', 'n', 'k'};
  const std::string goneClaim = "jstat1-4-17.q.claim" + std::to_string(gone);
  const std::string liveClaim = "jstat1-4-18.q.claim" + std::to_string(live);
  const std::string ownClaim = "jstat1-4-19.q.claim" + std::to_string(getpid());
  const std::string otherClaim = "jstat1-2-4-17.q.claim" + std::to_string(gone);
  for (const std::string &n : {goneClaim, liveClaim, ownClaim, otherClaim}) writeFile(dir_ / n, junk);
  int code = -1;
  h = open("jstat1", &code);
  ASSERT_NE(h, nullptr) << code;
  kill(live, SIGKILL);
  waitpid(live, nullptr, 0);
  EXPECT_FALSE(fileExists(dir_ / goneClaim));
  EXPECT_TRUE(fileExists(dir_ / liveClaim)) << "a record its live dequeuer has not read yet";
  EXPECT_TRUE(fileExists(dir_ / ownClaim));
  EXPECT_TRUE(fileExists(dir_ / otherClaim)) << "a claim of queue jstat1-2";
}

// The claim's process, started in a process-id namespace of its own: the
// namespace's first process makes its next process id the one given, so
// that the claim names an id no process of the test's namespace has.
// Writes one byte to ready once it has dequeued two records, reads the
// first record after a byte comes on go, drops its claim and ends without
// reading the second. Exit codes: 0 read back intact; 10 the namespace
// cannot be made here; 11 the process id cannot be chosen; 20 + k a
// failure of step k (24: the record was lost).
[[noreturn]] void claimerInItsOwnNamespace(const QueueEnv &env, const QueueFileName &fn,
                                           const std::string &path, pid_t id, int ready, int go) {
  if (unshare(CLONE_NEWPID) != 0) _exit(10);
  pid_t first = fork();
  if (first < 0) _exit(11);
  if (first != 0) {
    int st = 0;
    _exit(waitpid(first, &st, 0) == first && WIFEXITED(st) ? WEXITSTATUS(st) : 12);
  }
  // The namespace's first process: its own process ids are its to choose.
  int fd = ::open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
  const std::string last = std::to_string(id - 1);
  if (fd < 0 || write(fd, last.data(), last.size()) != static_cast<ssize_t>(last.size())) _exit(11);
  close(fd);
  pid_t claimer = fork();
  if (claimer < 0) _exit(11);
  if (claimer != 0) {
    int st = 0;
    _exit(waitpid(claimer, &st, 0) == claimer && WIFEXITED(st) ? WEXITSTATUS(st) : 12);
  }
  if (getpid() != id) _exit(11);
  QueueStatus code = QueueResult::Ok;
  QueueHandle *h = qtaqopn_OpenQueue(&env, path, &fn, &code);
  if (!h) _exit(20);
  QueueData out[2] = {};
  for (std::uint32_t i = 0; i < 2; i++) {
    Bytes r = record(i, 600);
    QueueData d = dataOf(r);
    if (qtaqins_Enqueue(h, &d, i, QueueTailMarker, nullptr) != 0) _exit(21);
  }
  for (QueueData &o : out)
    if (qtaqdeq_Dequeue(h, QueueHeadMarker, &o, nullptr) != 0 || o.kind != QUEUE_KIND_SIDEFILE)
      _exit(22);
  char b = 'r';
  if (write(ready, &b, 1) != 1 || read(go, &b, 1) != 1) _exit(23);
  QueueData full{};
  if (qtaqrsf_ReadSideFile(h, &out[0], &full) != 0) _exit(24);
  if (bytesOf(full) != record(0, 600)) _exit(25);
  if (qtaqdsf_DropSideFile(h, &out[0]) != 0) _exit(26);
  _exit(0);  // the second claim is left as a dequeuer that dies leaves it
}

// A dequeuer in another process-id namespace (a container sharing the
// directory) holds claims named by a process id that, here, no process has.
// Openings here keep them while it lives; once it has ended, the claim it
// left is swept.
TEST_F(QueueClaimTest, AClaimMadeInAnotherPidNamespaceIsKept) {
  { HandlePtr made = create("ns", 100, 0); }  // 256-byte blocks: 600 bytes go to side files
  QueueFileName fn{dir_.path(), "ns", "q"};
  // A process id nobody has here now: that of a child already reaped.
  pid_t id = fork();
  ASSERT_GE(id, 0);
  if (id == 0) _exit(0);
  ASSERT_EQ(waitpid(id, nullptr, 0), id);
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    close(go[1]);
    claimerInItsOwnNamespace(env_, fn, path("ns"), id, ready[1], go[0]);
  }
  close(ready[1]);
  close(go[0]);
  char b = 0;
  const bool dequeued = read(ready[0], &b, 1) == 1;
  close(ready[0]);
  std::set<std::string> claims;
  if (dequeued) {
    for (const std::string &leaf : leaves())
      if (leaf.find(".claim") != std::string::npos) claims.insert(leaf);
    EXPECT_EQ(claims.size(), 2u);
    for (const std::string &c : claims)
      EXPECT_EQ(c.substr(c.rfind(".claim") + 6), std::to_string(id));
    EXPECT_TRUE(kill(id, 0) != 0 && errno == ESRCH) << "process id " << id << " is taken here";
    for (int round = 0; round < 2; round++) EXPECT_NE(open("ns"), nullptr);
    for (const std::string &c : claims)
      EXPECT_TRUE(fileExists(dir_ / c)) << c << " of a live dequeuer swept";
  }
  if (dequeued) {
    EXPECT_EQ(write(go[1], &b, 1), 1);
  }
  close(go[1]);
  int st = 0;
  ASSERT_EQ(waitpid(child, &st, 0), child);
  ASSERT_TRUE(WIFEXITED(st)) << st;
  if (WEXITSTATUS(st) == 10) GTEST_SKIP() << "a process-id namespace cannot be made here";
  if (WEXITSTATUS(st) == 11) GTEST_SKIP() << "the namespace's process ids cannot be chosen here";
  EXPECT_EQ(WEXITSTATUS(st), 0) << "20+k: step k of the dequeuer failed (24: its record was lost)";
  ASSERT_TRUE(dequeued);
  EXPECT_NE(open("ns"), nullptr);
  for (const std::string &leaf : leaves())
    EXPECT_TRUE(leaf == "ns.q" || leaf == "ns.q-journal") << leaf << " left behind";
}

// Queue "a" and queue "a-1" in one directory: opening either removes only its
// own orphans, whatever their names look like to the other.
TEST_F(QueueClaimTest, SweepTouchesOnlyItsOwnQueuesNames) {
  HandlePtr a = create("a", 100, 1);
  HandlePtr a1 = create("a-1", 100, 1);
  Bytes big = record(1, 600);
  QueueData bd = dataOf(big);
  QueueLink la, la1;
  ASSERT_EQ(qtaqins_Enqueue(a.get(), &bd, 1, QueueTailMarker, &la), 0);
  ASSERT_EQ(qtaqins_Enqueue(a1.get(), &bd, 1, QueueTailMarker, &la1), 0);
  a.reset();
  a1.reset();
  const Bytes junk = {'j', 'u', 'n', 'k'};
  const std::vector<std::string> orphansOfA = {"a-5-9.q", "a-5-9_2.q"};
  const std::vector<std::string> orphansOfA1 = {"a-1-5-9.q", "a-1-5-9_2.q"};
  for (const auto &n : orphansOfA) writeFile(dir_ / n, junk);
  for (const auto &n : orphansOfA1) writeFile(dir_ / n, junk);
  a = open("a");
  ASSERT_NE(a, nullptr);
  for (const auto &n : orphansOfA) EXPECT_FALSE(fileExists(dir_ / n)) << n;
  for (const auto &n : orphansOfA1) EXPECT_TRUE(fileExists(dir_ / n)) << n << " of queue a-1 swept by a";
  QueueData out{};
  ASSERT_EQ(qtaqrec_GetRecord(a.get(), la, &out, nullptr), 0);
  qtaqfre_FreeData(a.get(), &out);
  a1 = open("a-1");
  ASSERT_NE(a1, nullptr);
  EXPECT_FALSE(fileExists(dir_ / "a-1-5-9_2.q"));
  // "a-1-5-9.q" is also the earlier form of a side file of a (block 5,
  // counter 9, first retry): it stays while a is there.
  EXPECT_TRUE(fileExists(dir_ / "a-1-5-9.q"));
  ASSERT_EQ(qtaqrec_GetRecord(a1.get(), la1, &out, nullptr), 0);
  EXPECT_EQ(bytesOf(out), big);
  qtaqfre_FreeData(a1.get(), &out);
  ASSERT_EQ(qtaqrec_GetRecord(a.get(), la, &out, nullptr), 0) << "a-1's opening left a's file";
  EXPECT_EQ(bytesOf(out), big);
  qtaqfre_FreeData(a.get(), &out);
}

// Queues named "a-1-2" and "a-10-20" beside queue "a": their files have the
// form of a's side files, but opening "a" (also while they are being opened
// and written) leaves them, and their own side files; a's orphan of the same
// form goes.
TEST_F(QueueClaimTest, QueuesNamedLikeSideFilesOfAnotherAreNotSwept) {
  HandlePtr a = create("a", 100, 0);
  Bytes big = record(1, 600);
  QueueData bd = dataOf(big);
  QueueLink la;
  ASSERT_EQ(qtaqins_Enqueue(a.get(), &bd, 1, QueueTailMarker, &la), 0);
  a.reset();
  const std::vector<std::string> names = {"a-1-2", "a-10-20", "a-3-7_1"};
  std::vector<QueueLink> links;
  for (const std::string &n : names) {
    QueueStatus code = QueueResult::Ok;
    QueueCreateRecord r = rec(n, 100);
    HandlePtr q(qtaqtc_TestAndCreate(&env_, &r, &code));
    ASSERT_NE(q, nullptr) << n << " code " << code;
    QueueLink l;
    ASSERT_EQ(qtaqins_Enqueue(q.get(), &bd, 2, QueueTailMarker, &l), 0);
    links.push_back(l);
  }
  writeFile(dir_ / "a-10-21.q", {'j', 'u', 'n', 'k'});  // an orphan of a
  // An empty file locked by another open: a queue being made under its lock.
  const std::string making = dir_ / "a-4-4.q";
  int mfd = ::open(making.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(mfd, 0);
  ASSERT_EQ(os_OfdLockTry(mfd), 0);

  a = open("a");
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(fileExists(dir_ / "a-10-21.q"));
  EXPECT_TRUE(fileExists(making)) << "a locked file is never swept";
  close(mfd);
  QueueData out{};
  ASSERT_EQ(qtaqrec_GetRecord(a.get(), la, &out, nullptr), 0);
  qtaqfre_FreeData(a.get(), &out);
  for (std::size_t i = 0; i < names.size(); i++) {
    SCOPED_TRACE(names[i]);
    int code = -1;
    HandlePtr q = open(names[i], &code);
    ASSERT_NE(q, nullptr) << code;
    ASSERT_EQ(qtaqrec_GetRecord(q.get(), links[i], &out, nullptr), 0);
    EXPECT_EQ(bytesOf(out), big);
    qtaqfre_FreeData(q.get(), &out);
  }
}

// A queue created while the queue whose side files its name resembles is
// being opened: "a-1-2" beside "a". The creator is held at the moment its
// file has got its name, and "a" is opened there; its sweep finds the new
// file complete and locked and leaves it. The queue the creator reports is
// the one in place: what it writes is there when the queue is opened again.
TEST_F(QueueClaimTest, AQueueBeingCreatedIsNeverSwept) {
  HandlePtr a = create("a", 100, 0);
  a.reset();
  struct Held {
    QueueEnv env;
    QueueFileName a;
    std::string path;
    QueueStatus opened = QueueResult::Lock;
  } held{env_, {dir_.path(), "a", "q"}, "", QueueResult::Lock};
  QueueEnv env = env_;
  env.arg = &held;
  env.create_hook = [](void *arg, const char *path) {
    Held *h = static_cast<Held *>(arg);
    h->path = path;
    HandlePtr other(qtaqopn_OpenQueue(&h->env, h->a.directory + "/a.q", &h->a, &h->opened));
  };
  Bytes big = record(7, 600), small = record(8, 40);
  QueueData bd = dataOf(big), sd = dataOf(small);
  QueueLink lb, ls;
  {
    HandlePtr q = create("a-1-2", 100, 0, 1, &env);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(held.path, path("a-1-2"));
    EXPECT_EQ(held.opened, 0) << "queue a was opened while a-1-2 was being made";
    ASSERT_TRUE(fileExists(path("a-1-2"))) << "the new queue was swept by a's opening";
    ASSERT_EQ(qtaqins_Enqueue(q.get(), &bd, 1, QueueTailMarker, &lb), 0);
    ASSERT_EQ(qtaqins_Enqueue(q.get(), &sd, 2, QueueTailMarker, &ls), 0);
  }
  int code = -1;
  HandlePtr q = open("a-1-2", &code);
  ASSERT_NE(q, nullptr) << code;
  EXPECT_EQ(contents(q.get()),
            (std::vector<std::pair<std::uint32_t, Bytes>>{{1, big}, {2, small}}));
  a = open("a");
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(fileExists(path("a-1-2")));
}

// A side file of queue "a" in the earlier naming form, "a-1-3-1.q" (written
// before the current form and still read), has the current form of a side
// file of queue "a-1". Opening "a-1" leaves it while a is there, and a's
// record still reads; it goes with its own entry. An orphan of "a-1" that no
// earlier name of a can have goes at once, and one that can goes once a is
// gone.
TEST_F(QueueClaimTest, EarlierFormSideFilesOfAnotherQueueAreNotSwept) {
  Bytes big = record(3, 600);
  QueueData bd = dataOf(big);
  QueueLink la;
  std::string side;
  {
    HandlePtr a = create("a", 100, 0);
    ASSERT_EQ(qtaqins_Enqueue(a.get(), &bd, 1, QueueTailMarker, &la), 0);
    QueueData d{};
    ASSERT_EQ(qtaqdat_GetData(a.get(), la, &d, nullptr), 0);
    ASSERT_EQ(d.kind, QUEUE_KIND_SIDEFILE);
    side.assign(reinterpret_cast<const char *>(d.data), d.length);
    qtaqfre_FreeData(a.get(), &d);
  }
  // The entry (block 1 of 256-byte blocks) renamed to the earlier form, as an
  // earlier version wrote it; the journal would restore the current name.
  const std::string legacy = dir_ / "a-1-3-1.q";
  ASSERT_EQ(rename(side.c_str(), legacy.c_str()), 0);
  unlink((path("a") + "-journal").c_str());
  Bytes file = readFile(path("a"));
  ASSERT_EQ(la.block, 1u);
  setLe32(file, 256 + 48, static_cast<std::uint32_t>(legacy.size()));
  std::memset(&file[256 + 64], 0, 128);
  std::memcpy(&file[256 + 64], legacy.data(), legacy.size());
  writeFile(path("a"), file);
  const Bytes junk = {'j', 'u', 'n', 'k'};
  writeFile(dir_ / "a-1-5-9_1.q", junk);  // a-1's orphan only
  writeFile(dir_ / "a-1-6-9.q", junk);    // a-1's orphan, or an earlier name of a's

  QueueStatus code = QueueResult::Ok;
  QueueCreateRecord r = rec("a-1", 100);
  HandlePtr a1(qtaqtc_TestAndCreate(&env_, &r, &code));
  ASSERT_NE(a1, nullptr) << code;
  a1.reset();
  a1 = open("a-1");
  ASSERT_NE(a1, nullptr);
  EXPECT_TRUE(fileExists(legacy)) << "a's side file swept by a-1";
  EXPECT_FALSE(fileExists(dir_ / "a-1-5-9_1.q"));
  EXPECT_TRUE(fileExists(dir_ / "a-1-6-9.q"));
  a1.reset();

  HandlePtr a = open("a");
  ASSERT_NE(a, nullptr);
  QueueData out{};
  ASSERT_EQ(qtaqrec_GetRecord(a.get(), la, &out, nullptr), 0);
  EXPECT_EQ(bytesOf(out), big);
  qtaqfre_FreeData(a.get(), &out);
  ASSERT_EQ(qtaqdeq_Dequeue(a.get(), la, nullptr, nullptr), 0);
  EXPECT_FALSE(fileExists(legacy)) << "removed with its entry";
  a.reset();
  ASSERT_EQ(unlink(path("a").c_str()), 0);
  a1 = open("a-1");
  ASSERT_NE(a1, nullptr);
  EXPECT_FALSE(fileExists(dir_ / "a-1-6-9.q")) << "with a gone, no entry of a can name it";
}

}  // namespace
