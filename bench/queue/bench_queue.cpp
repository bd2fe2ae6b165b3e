// Durable FIFO work, one operation at a time: enqueue a 256-byte record at the
// tail, dequeue the oldest from the head, the queue kept at a steady depth.
//
// Queue file: every changing operation is durable when it returns (its
// journal frame synced; with sync_each also the queue file itself). SQLite:
// one transaction per operation, WAL, synchronous=FULL. Both run on the same
// file system in the same run; the time is wall-clock time. A bare loop of the
// same number of durable writes (one fdatasync per operation) gives the limit
// both approach. After the benchmarks, the three run side by side in turns
// ($ZULMAR_BENCH_ROUNDS rounds, default 20; 0 for none) and the ratios are
// printed.
//
// Files go to a fresh directory under $ZULMAR_BENCH_DIR (default /var/tmp).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/uio.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "queue.h"
#include "queue_cipher.h"

// Every fdatasync and fsync of this program (the queue engine's, SQLite's and
// the bare loop's alike), and every write that syncs itself (RWF_DSYNC), goes
// through these, which pass it on to the C library's and add up the calls
// and the time spent in them: the time of an operation besides its syncs is
// what its own code costs.
namespace {
long g_syncs = 0;
double g_sync_seconds = 0;

template <typename Call>
int TimedSync(const char *name, Call *&real, int fd) {
  if (!real) real = reinterpret_cast<Call *>(dlsym(RTLD_NEXT, name));
  auto t0 = std::chrono::steady_clock::now();
  int rc = real(fd);
  g_sync_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  g_syncs++;
  return rc;
}
}  // namespace

extern "C" int fdatasync(int fd) {
  static int (*real)(int) = nullptr;
  return TimedSync("fdatasync", real, fd);
}

extern "C" int fsync(int fd) {
  static int (*real)(int) = nullptr;
  return TimedSync("fsync", real, fd);
}

extern "C" ssize_t pwritev2(int fd, const struct iovec *iov, int count, off_t off, int flags) {
  using Call = ssize_t(int, const struct iovec *, int, off_t, int);
  static Call *real = reinterpret_cast<Call *>(dlsym(RTLD_NEXT, "pwritev2"));
  if (!(flags & RWF_DSYNC)) return real(fd, iov, count, off, flags);
  auto t0 = std::chrono::steady_clock::now();
  ssize_t n = real(fd, iov, count, off, flags);
  g_sync_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  g_syncs++;
  return n;
}

namespace {

constexpr int kRecord = 256;
constexpr int kDepth = 100;

std::string freshDir() {
  const char *base = std::getenv("ZULMAR_BENCH_DIR");
  std::string tmpl = std::string(base && *base ? base : "/var/tmp") + "/bench_queue.XXXXXX";
  char *p = mkdtemp(tmpl.data());
  return p ? p : "";
}

std::vector<unsigned char> payload(int i) {
  std::vector<unsigned char> b(kRecord);
  for (int k = 0; k < kRecord; k++) b[k] = static_cast<unsigned char>(i * 31 + k);
  return b;
}

// The queue file side: one operation is an enqueue at the tail and a dequeue
// from the head.
class QueueSide {
 public:
  QueueSide(bool enciphered, bool sync_each) : dir_(freshDir()) {
    qtadcre_CreateCipher(&cipher_, nullptr);
    QueueEnv env{};
    env.cipher = cipher_;
    env.cipher_ready = 1;
    env.sync_each = sync_each ? 1 : 0;
    QueueCreateRecord rec;
    rec.file_backed = 1;
    rec.name = {dir_, "fifo", "q"};
    rec.max_data = kRecord;
    rec.max_entries = 100;
    rec.plain = enciphered ? 0 : 1;
    QueueStatus code = QueueResult::Ok;
    h_ = qtaqtc_TestAndCreate(&env, &rec, &code);
    for (int i = 0; h_ && i < kDepth; i++) Enqueue(next_++);
  }
  ~QueueSide() {
    if (h_) {
      // A close that fails leaves the descriptor open: say so, the figures may be off.
      QueueStatus rc = qtaqcls_CloseQueue(h_, nullptr, 0, nullptr);
      if (!rc.ok()) std::fprintf(stderr, "bench_queue: the queue does not close: %s\n", rc.text());
    }
    qtadfre_FreeCipher(cipher_);
    std::filesystem::remove_all(dir_);
  }
  bool ok() const { return h_ != nullptr; }
  // One enqueue and one dequeue; false when either fails.
  bool Op() {
    if (!Enqueue(next_++)) return false;
    QueueData out{};
    std::uint32_t tag;
    if (qtaqdeq_Dequeue(h_, QueueHeadMarker, &out, &tag) != 0) return false;
    bool whole = out.length == kRecord;
    benchmark::DoNotOptimize(out.data[0]);
    qtaqfre_FreeData(h_, &out);
    return whole;
  }

 private:
  bool Enqueue(int i) {
    std::vector<unsigned char> p = payload(i);
    QueueData d{};
    d.length = kRecord;
    d.data = p.data();
    return qtaqins_Enqueue(h_, &d, static_cast<std::uint32_t>(i), QueueTailMarker, nullptr) == 0;
  }
  std::string dir_;
  CipherContext *cipher_ = nullptr;
  QueueHandle *h_ = nullptr;
  int next_ = 0;
};

// The SQLite side, WAL with synchronous=FULL: one operation is an insert
// (its own transaction) and one transaction that reads the oldest row,
// hands its data over and deletes it.
class SqliteSide {
 public:
  SqliteSide() : dir_(freshDir()) {
    if (sqlite3_open((dir_ + "/fifo.db").c_str(), &db_) != SQLITE_OK) return;
    sqlite3_exec(db_,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                 "CREATE TABLE q(id INTEGER PRIMARY KEY, tag INTEGER, data BLOB);",
                 nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db_, "INSERT INTO q(tag, data) VALUES(?1, ?2)", -1, &ins_, nullptr);
    sqlite3_prepare_v2(db_, "SELECT id, tag, data FROM q ORDER BY id LIMIT 1", -1, &head_, nullptr);
    sqlite3_prepare_v2(db_, "DELETE FROM q WHERE id = ?1", -1, &del_, nullptr);
    ready_ = ins_ && head_ && del_;
    for (int i = 0; ready_ && i < kDepth; i++) Enqueue(next_++);
  }
  ~SqliteSide() {
    sqlite3_finalize(ins_);
    sqlite3_finalize(head_);
    sqlite3_finalize(del_);
    sqlite3_close(db_);
    std::filesystem::remove_all(dir_);
  }
  bool ok() const { return ready_; }
  bool Op() {
    if (!Enqueue(next_++)) return false;
    sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    bool ok = sqlite3_step(head_) == SQLITE_ROW;
    std::vector<unsigned char> out;
    if (ok) {
      const unsigned char *b = static_cast<const unsigned char *>(sqlite3_column_blob(head_, 2));
      out.assign(b, b + sqlite3_column_bytes(head_, 2));
      sqlite3_bind_int64(del_, 1, sqlite3_column_int64(head_, 0));
    }
    sqlite3_reset(head_);
    ok = ok && sqlite3_step(del_) == SQLITE_DONE;
    sqlite3_reset(del_);
    ok = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
    if (!ok || out.size() != kRecord) return false;
    benchmark::DoNotOptimize(out[0]);
    return true;
  }

 private:
  bool Enqueue(int i) {
    std::vector<unsigned char> p = payload(i);
    sqlite3_bind_int(ins_, 1, i);
    sqlite3_bind_blob(ins_, 2, p.data(), kRecord, SQLITE_TRANSIENT);
    int rc = sqlite3_step(ins_);
    sqlite3_reset(ins_);
    return rc == SQLITE_DONE;
  }
  std::string dir_;
  sqlite3 *db_ = nullptr;
  sqlite3_stmt *ins_ = nullptr, *head_ = nullptr, *del_ = nullptr;
  bool ready_ = false;
  int next_ = 0;
};

// The limit of one durable write per changing call: per call, one write of
// a journal frame's size (the header block and two entry blocks of 512
// bytes, as an enqueue or dequeue of a 256-byte record commits) into a file
// reused in place like the journal, then one fdatasync. Nothing else. One
// operation is two such calls, as an enqueue and a dequeue make.
class BareSide {
 public:
  BareSide() : dir_(freshDir()), frame_(kFrame, 0x5a) {
    fd_ = open((dir_ + "/bare").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    // Laid out once, so that the writes never grow the file.
    for (off_t off = 0; off < kSpan; off += static_cast<off_t>(kFrame))
      if (pwrite(fd_, frame_.data(), kFrame, off) != static_cast<ssize_t>(kFrame)) break;
    fsync(fd_);
  }
  ~BareSide() {
    if (fd_ >= 0) close(fd_);
    std::filesystem::remove_all(dir_);
  }
  bool ok() const { return fd_ >= 0; }
  bool Op() {
    for (int call = 0; call < 2; call++) {
      frame_[0] = static_cast<unsigned char>(at_);
      if (pwrite(fd_, frame_.data(), kFrame, at_) != static_cast<ssize_t>(kFrame) || fdatasync(fd_) != 0)
        return false;
      at_ += static_cast<off_t>(kFrame);
      if (at_ + static_cast<off_t>(kFrame) > kSpan) at_ = 0;
    }
    return true;
  }

 private:
  static constexpr std::size_t kFrame = 32 + 3 * (8 + 512);
  static constexpr off_t kSpan = 256 * 1024;
  std::string dir_;
  std::vector<unsigned char> frame_;
  int fd_ = -1;
  off_t at_ = 0;
};

// Runs a side's operations as the benchmark's iterations; items are the
// changing calls (two per operation).
template <typename Side>
void RunSide(benchmark::State &state, Side &side) {
  if (!side.ok()) {
    state.SkipWithError("cannot set up");
    return;
  }
  for (auto _ : state)
    if (!side.Op()) {
      state.SkipWithError("operation failed");
      break;
    }
  state.SetItemsProcessed(state.iterations() * 2);
}

// Arguments: 0 plain / 1 enciphered; 0 default journal / 1 queue file synced
// after every change too.
void BM_QueueFile(benchmark::State &state) {
  QueueSide side(state.range(0) != 0, state.range(1) != 0);
  RunSide(state, side);
}
BENCHMARK(BM_QueueFile)
    ->ArgNames({"enciphered", "sync_each"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void BM_Sqlite(benchmark::State &state) {
  SqliteSide side;
  RunSide(state, side);
}
BENCHMARK(BM_Sqlite)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_BareSync(benchmark::State &state) {
  BareSide side;
  RunSide(state, side);
}
BENCHMARK(BM_BareSync)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Side by side: the three sides take turns in short rounds (the order
// turning each round) so that a change in the machine's load or its disk's
// pace falls on all of them alike; each side's time is the sum of its
// rounds. Reports operations per second and the ratios.
void SideBySide(int rounds, int ops) {
  QueueSide queue(true, false);
  SqliteSide sqlite;
  BareSide bare;
  if (!queue.ok() || !sqlite.ok() || !bare.ok()) {
    std::printf("side by side: cannot set up\n");
    return;
  }
  double seconds[3] = {0, 0, 0}, sync_seconds[3] = {0, 0, 0};
  long syncs[3] = {0, 0, 0};
  auto run = [&](int which, int n) {
    long syncs0 = g_syncs;
    double sync0 = g_sync_seconds;
    auto t0 = std::chrono::steady_clock::now();
    bool ok = true;
    for (int i = 0; i < n && ok; i++) ok = which == 0 ? queue.Op() : which == 1 ? sqlite.Op() : bare.Op();
    if (!ok) std::printf("side by side: an operation failed\n");
    seconds[which] += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    sync_seconds[which] += g_sync_seconds - sync0;
    syncs[which] += g_syncs - syncs0;
  };
  // Past the first round of the journals' and the WAL's growth.
  for (int which = 0; which < 3; which++) run(which, 300);
  for (double &v : seconds) v = 0;
  for (double &v : sync_seconds) v = 0;
  for (long &v : syncs) v = 0;
  for (int r = 0; r < rounds; r++)
    for (int k = 0; k < 3; k++) run((r + k) % 3, ops);
  const char *names[3] = {"queue file", "SQLite WAL FULL", "bare fdatasync"};
  double total = static_cast<double>(rounds) * ops, rate[3];
  std::printf("side by side, %d operations each (enqueue + dequeue), in %d rounds:\n",
              static_cast<int>(total), rounds);
  for (int i = 0; i < 3; i++) {
    rate[i] = total / seconds[i];
    std::printf("  %-16s %7.1f ops/s; %.2f syncs/op, %.0f us/op in syncs, %.1f us/op besides\n", names[i],
                rate[i], syncs[i] / total, 1e6 * sync_seconds[i] / total,
                1e6 * (seconds[i] - sync_seconds[i]) / total);
  }
  std::printf("queue/SQLite ratio %.2f (goal at least 1.30); queue/bare ratio %.2f (the limit)\n",
              rate[0] / rate[1], rate[0] / rate[2]);
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  const char *rounds = std::getenv("ZULMAR_BENCH_ROUNDS");
  int n = rounds && *rounds ? std::atoi(rounds) : 20;
  if (n > 0) SideBySide(n, 25);
  benchmark::Shutdown();
  return 0;
}
