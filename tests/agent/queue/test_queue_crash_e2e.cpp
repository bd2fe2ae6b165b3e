// A writer killed with SIGKILL at random points of its work, 200 times over
// one queue file: after each kill the file opens, every operation that had
// returned is there (records checked byte for byte, side files included), and
// the one operation in flight is either wholly there or not at all.
//
// The child reports each operation before it starts ("begin" with what it
// will do) and after it returned ("end") over a pipe; the parent kills it
// after a random number of returned operations plus a random short delay.
// In every other round the child also reports each block its flushes write
// into the queue file and waits for the parent's go-ahead, and the parent
// kills it right after one of those writes: inside the flush, where the queue
// file holds part of an operation. Writer and reopener spell the directory
// differently (as given, through a symbolic link, with "/." after it): the
// reopening keeps every side file an entry names and sweeps the rest.
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <set>
#include <random>

#include "queue_test_util.h"

namespace {

using namespace qt;

enum : std::uint32_t { OP_ENQ = 1, OP_DEQ = 2, OP_MOD = 3, OP_WRITE = 5, OP_END = 9 };

struct Msg {
  std::uint32_t kind, id, size, version;
};

struct Entry {
  std::uint32_t id, size, version;
  bool operator==(const Entry &o) const { return id == o.id && size == o.size && version == o.version; }
};

Bytes contentOf(const Entry &e) { return record(e.id * 31u + e.version, e.size); }

QueueEnv envFor(CipherContext *c, int iteration) {
  QueueEnv env{};
  env.cipher = c;
  env.cipher_ready = 1;
  // Every journal setting takes its turn: queue file synced after each
  // change, frequent checkpoints, the default.
  if (iteration % 3 == 0) env.sync_each = 1;
  if (iteration % 3 == 1) env.checkpoint_bytes = 4096;
  return env;
}

QueueCreateRecord recFor(const std::string &dir) {
  QueueCreateRecord rec;
  rec.file_backed = 1;
  rec.name = {dir, "crash", "q"};
  rec.max_data = 200;  // 512-byte blocks: records over 444 bytes go to side files
  rec.max_entries = 100;
  rec.plain = 0;
  return rec;
}

struct Channel {
  int out;  // reports to the parent
  int ack;  // the parent's go-ahead after each reported block write
};

void reportWrite(void *arg, std::uint32_t block) {
  Channel *ch = static_cast<Channel *>(arg);
  Msg m = {OP_WRITE, block, 0, 0};
  if (write(ch->out, &m, sizeof m) != static_cast<ssize_t>(sizeof m)) _exit(26);
  char go;
  if (read(ch->ack, &go, 1) != 1) _exit(27);
}

[[noreturn]] void writer(const std::string &dir, int iteration, const std::deque<Entry> &start, int out,
                         int ack) {
  CipherPtr c = makeCipher("crash-k!");
  QueueEnv env = envFor(c.get(), iteration);
  Channel ch = {out, ack};
  if (ack >= 0) {
    env.write_hook = reportWrite;
    env.arg = &ch;
  }
  QueueCreateRecord rec = recFor(dir);
  QueueStatus code = QueueResult::Ok;
  QueueHandle *h = qtaqtc_TestAndCreate(&env, &rec, &code);
  if (!h) _exit(20);
  std::mt19937 rng(static_cast<std::uint32_t>(iteration) * 7919u + 1u);
  std::size_t count = start.size();
  auto say = [&](Msg m) {
    if (write(out, &m, sizeof m) != static_cast<ssize_t>(sizeof m)) _exit(21);
  };
  for (std::uint32_t k = 0; k < 900; k++) {
    std::uint32_t pick = rng() % 10;
    std::uint32_t size = rng() % 3 == 0 ? 445 + rng() % 1500 : rng() % 445;
    if (count == 0 || pick < 4) {
      Entry e{static_cast<std::uint32_t>(iteration) * 1000u + k + 1u, size, 0};
      say({OP_ENQ, e.id, size, 0});
      Bytes r = contentOf(e);
      QueueData d = dataOf(r);
      if (qtaqins_Enqueue(h, &d, e.id, QueueTailMarker, nullptr) != 0) _exit(22);
      count++;
      say({OP_END, e.id, 0, 0});
    } else if (pick < 8) {
      say({OP_DEQ, 0, 0, 0});
      QueueData d{};
      std::uint32_t tag = 0;
      if (qtaqdeq_Dequeue(h, QueueHeadMarker, &d, &tag) != 0) _exit(23);
      count--;
      say({OP_END, tag, 0, 0});
      if (d.kind == QUEUE_KIND_SIDEFILE) unlink(std::string(reinterpret_cast<char *>(d.data), d.length).c_str());
      qtaqfre_FreeData(h, &d);
    } else {
      // The head gets new content: its id's record at a new version and size.
      std::uint32_t version = k + 1;
      say({OP_MOD, 0, size, version});
      QueueData cur{};
      std::uint32_t tag = 0;
      if (qtaqdat_GetData(h, QueueHeadMarker, &cur, &tag) != 0) _exit(24);
      qtaqfre_FreeData(h, &cur);
      Bytes r = contentOf({tag, size, version});
      QueueData d = dataOf(r);
      if (qtaqmod_Modify(h, QueueHeadMarker, &d, tag) != 0) _exit(25);
      say({OP_END, tag, 0, 0});
    }
  }
  for (;;) pause();
}

// Applies one begun operation to the model.
void apply(std::deque<Entry> &model, const Msg &m) {
  if (m.kind == OP_ENQ) model.push_back({m.id, m.size, 0});
  if (m.kind == OP_DEQ) model.pop_front();
  if (m.kind == OP_MOD) {
    model.front().size = m.size;
    model.front().version = m.version;
  }
}

TEST(QueueCrashTest, KilledWriterLeavesEveryReturnedOperation) {
  zt::TempDir dir;
  std::deque<Entry> model;
  std::mt19937 rng(12345);
  CipherPtr c = makeCipher("crash-k!");
  int inFlightSeen = 0, inFlightApplied = 0;
  signal(SIGPIPE, SIG_IGN);

  zt::TempDir elsewhere;
  const std::string link = elsewhere / "d";
  ASSERT_EQ(symlink(dir.path().c_str(), link.c_str()), 0);
  const std::string spellings[] = {dir.path(), link, dir.path() + "/."};
  auto leafOf = [](const std::string &p) { return p.substr(p.rfind('/') + 1); };

  for (int iteration = 0; iteration < 200; iteration++) {
    const bool inFlush = iteration % 2 == 1;
    int fds[2], acks[2] = {-1, -1};
    ASSERT_EQ(pipe(fds), 0);
    if (inFlush) {
      ASSERT_EQ(pipe(acks), 0);
    }
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      if (inFlush) close(acks[1]);
      writer(spellings[iteration % 3], iteration, model, fds[1], acks[0]);
    }
    close(fds[1]);
    if (inFlush) close(acks[0]);

    int target = 1 + static_cast<int>(rng() % 25);
    int skipWrites = static_cast<int>(rng() % 4);
    int ended = 0;
    std::vector<Msg> msgs;
    Msg m;
    bool killed = false;
    while (!killed && (inFlush || ended < target) &&
           read(fds[0], &m, sizeof m) == static_cast<ssize_t>(sizeof m)) {
      msgs.push_back(m);
      if (m.kind == OP_END) ended++;
      if (m.kind == OP_WRITE) {
        if (ended >= target && skipWrites-- == 0) {
          kill(pid, SIGKILL);
          killed = true;
        } else {
          ASSERT_EQ(write(acks[1], "g", 1), 1);
        }
      }
    }
    if (!killed) {
      // Somewhere inside the next operations.
      struct timespec ts = {0, static_cast<long>(rng() % 400) * 1000};
      nanosleep(&ts, nullptr);
      kill(pid, SIGKILL);
    }
    while (read(fds[0], &m, sizeof m) == static_cast<ssize_t>(sizeof m)) msgs.push_back(m);
    close(fds[0]);
    if (inFlush) close(acks[1]);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(st)) << "the writer failed on its own with exit code " << WEXITSTATUS(st)
                                 << " in iteration " << iteration;

    // Every returned operation, then the one that had begun without ending.
    const Msg *open = nullptr;
    for (const Msg &x : msgs) {
      if (x.kind == OP_WRITE) continue;
      if (x.kind == OP_END) {
        if (open && open->kind == OP_DEQ) {
          ASSERT_EQ(x.id, model.front().id) << "dequeued the head";
        }
        if (open) apply(model, *open);
        open = nullptr;
      } else {
        open = &x;
      }
    }
    std::deque<Entry> withInFlight = model;
    if (open) {
      inFlightSeen++;
      apply(withInFlight, *open);
    }

    QueueEnv env = envFor(c.get(), 0);
    const std::string &spelling = spellings[(iteration + 1) % 3];
    QueueFileName fn{spelling, "crash", "q"};
    QueueStatus code = QueueResult::Ok;
    HandlePtr h(qtaqopn_OpenQueue(&env, spelling + "/crash.q", &fn, &code));
    ASSERT_NE(h, nullptr) << "iteration " << iteration << ": the file does not open, code " << code;
    std::uint32_t n = 0;
    ASSERT_EQ(qtaqcnt_Count(h.get(), &n), 0);
    std::vector<QueueListItem> items(n + 1);
    std::uint32_t filled = 0;
    ASSERT_EQ(qtaqlst_ListEntries(h.get(), QueueHeadMarker, items.data(), items.size() * 16, &filled), 0)
        << "iteration " << iteration;
    ASSERT_EQ(filled, n);
    std::vector<Bytes> actual;
    std::vector<std::uint32_t> tags;
    std::set<std::string> named;  // side files the entries name, by their last component
    for (std::uint32_t i = 0; i < filled; i++) {
      QueueData d{};
      std::uint32_t tag = 0;
      ASSERT_EQ(qtaqdat_GetData(h.get(), items[i].link, &d, nullptr), 0) << "iteration " << iteration;
      if (d.kind == QUEUE_KIND_SIDEFILE)
        named.insert(leafOf(std::string(reinterpret_cast<char *>(d.data), d.length)));
      qtaqfre_FreeData(h.get(), &d);
      ASSERT_EQ(qtaqrec_GetRecord(h.get(), items[i].link, &d, &tag), 0) << "iteration " << iteration;
      actual.push_back(bytesOf(d));
      tags.push_back(tag);
      qtaqfre_FreeData(h.get(), &d);
    }
    // The opening removed what the killed writer left: every side file of
    // the queue is one an entry names, and no temporary is left.
    std::set<std::string> present;
    for (const auto &e : std::filesystem::directory_iterator(dir.path())) {
      std::string leaf = e.path().filename().string();
      if (leaf.rfind("crash-", 0) == 0 && leaf.size() > 2 && leaf.compare(leaf.size() - 2, 2, ".q") == 0)
        present.insert(leaf);
      EXPECT_EQ(leaf.find(".tmp"), std::string::npos) << leaf;
    }
    ASSERT_EQ(present, named) << "iteration " << iteration << ": side files without an entry";
    auto matches = [&](const std::deque<Entry> &want) {
      if (want.size() != actual.size()) return false;
      for (std::size_t i = 0; i < want.size(); i++)
        if (tags[i] != want[i].id || actual[i] != contentOf(want[i])) return false;
      return true;
    };
    if (matches(model)) {
      // The operation in flight did not happen (or there was none).
    } else {
      ASSERT_TRUE(open && matches(withInFlight))
          << "iteration " << iteration << ": the file holds neither the returned state nor that "
          << "state with the interrupted operation; entries " << actual.size() << ", model "
          << model.size();
      model = withInFlight;
      inFlightApplied++;
    }
  }
  // The kill points spread over the operations' phases.
  EXPECT_GT(inFlightSeen, 0);
  std::printf("interrupted operations: %d, of which completed by the journal or before the kill: %d\n",
              inFlightSeen, inFlightApplied);
}

}  // namespace
