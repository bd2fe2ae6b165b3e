// Durable FIFO work, one operation at a time: enqueue a 256-byte record at the
// tail, dequeue the oldest from the head, the queue kept at a steady depth.
//
// Queue file: every changing operation is durable when it returns (its
// journal frame synced; with sync_each also the queue file itself). SQLite:
// one transaction per operation, WAL, synchronous=FULL. Both run on the same
// file system in the same run; the time is wall-clock time. A bare loop of the
// same number of durable writes (one fdatasync per operation) gives the limit
// both approach.
//
// Files go to a fresh directory under $ZULMAR_BENCH_DIR (default /var/tmp).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "queue.h"
#include "queue_cipher.h"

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

// Arguments: 0 plain / 1 enciphered; 0 default journal / 1 queue file synced
// after every change too.
void BM_QueueFile(benchmark::State &state) {
  std::string dir = freshDir();
  CipherContext *cipher = nullptr;
  qtadcre_CreateCipher(&cipher, nullptr);
  QueueEnv env{};
  env.cipher = cipher;
  env.cipher_ready = 1;
  env.sync_each = static_cast<int>(state.range(1));
  QueueCreateRecord rec;
  rec.file_backed = 1;
  rec.name = {dir, "fifo", "q"};
  rec.max_data = kRecord;
  rec.max_entries = 100;
  rec.plain = state.range(0) ? 0 : 1;
  int code = 0;
  QueueHandle *h = qtaqtc_TestAndCreate(&env, &rec, &code);
  if (!h) {
    state.SkipWithError("cannot create the queue");
    return;
  }
  int i = 0;
  for (; i < kDepth; i++) {
    std::vector<unsigned char> p = payload(i);
    QueueData d{};
    d.length = kRecord;
    d.data = p.data();
    qtaqins_Enqueue(h, &d, static_cast<std::uint32_t>(i), QueueTailMarker, nullptr);
  }
  for (auto _ : state) {
    std::vector<unsigned char> p = payload(i);
    QueueData d{};
    d.length = kRecord;
    d.data = p.data();
    if (qtaqins_Enqueue(h, &d, static_cast<std::uint32_t>(i++), QueueTailMarker, nullptr) != 0) {
      state.SkipWithError("enqueue failed");
      break;
    }
    QueueData out{};
    std::uint32_t tag;
    if (qtaqdeq_Dequeue(h, QueueHeadMarker, &out, &tag) != 0 || out.length != kRecord) {
      state.SkipWithError("dequeue failed");
      break;
    }
    benchmark::DoNotOptimize(out.data[0]);
    qtaqfre_FreeData(h, &out);
  }
  state.SetItemsProcessed(state.iterations() * 2);
  qtaqcls_CloseQueue(h, nullptr, 0, nullptr);
  qtadfre_FreeCipher(cipher);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_QueueFile)
    ->ArgNames({"enciphered", "sync_each"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void BM_Sqlite(benchmark::State &state) {
  std::string dir = freshDir();
  sqlite3 *db = nullptr;
  if (sqlite3_open((dir + "/fifo.db").c_str(), &db) != SQLITE_OK) {
    state.SkipWithError("cannot open the database");
    return;
  }
  sqlite3_exec(db,
               "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
               "CREATE TABLE q(id INTEGER PRIMARY KEY, tag INTEGER, data BLOB);",
               nullptr, nullptr, nullptr);
  sqlite3_stmt *ins, *head, *del;
  sqlite3_prepare_v2(db, "INSERT INTO q(tag, data) VALUES(?1, ?2)", -1, &ins, nullptr);
  sqlite3_prepare_v2(db, "SELECT id, tag, data FROM q ORDER BY id LIMIT 1", -1, &head, nullptr);
  sqlite3_prepare_v2(db, "DELETE FROM q WHERE id = ?1", -1, &del, nullptr);
  auto enqueue = [&](int i) {
    std::vector<unsigned char> p = payload(i);
    sqlite3_bind_int(ins, 1, i);
    sqlite3_bind_blob(ins, 2, p.data(), kRecord, SQLITE_TRANSIENT);
    int rc = sqlite3_step(ins);
    sqlite3_reset(ins);
    return rc == SQLITE_DONE;
  };
  int i = 0;
  for (; i < kDepth; i++) enqueue(i);
  for (auto _ : state) {
    if (!enqueue(i++)) {
      state.SkipWithError("insert failed");
      break;
    }
    // One transaction: read the oldest row, hand its data over, delete it.
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    bool ok = sqlite3_step(head) == SQLITE_ROW;
    std::vector<unsigned char> out;
    if (ok) {
      const unsigned char *b = static_cast<const unsigned char *>(sqlite3_column_blob(head, 2));
      out.assign(b, b + sqlite3_column_bytes(head, 2));
      sqlite3_bind_int64(del, 1, sqlite3_column_int64(head, 0));
    }
    sqlite3_reset(head);
    ok = ok && sqlite3_step(del) == SQLITE_DONE;
    sqlite3_reset(del);
    ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
    if (!ok || out.size() != kRecord) {
      state.SkipWithError("dequeue failed");
      break;
    }
    benchmark::DoNotOptimize(out[0]);
  }
  state.SetItemsProcessed(state.iterations() * 2);
  sqlite3_finalize(ins);
  sqlite3_finalize(head);
  sqlite3_finalize(del);
  sqlite3_close(db);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Sqlite)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The limit of one durable write per operation: per operation, one write of a
// journal frame's size (the header block and two entry blocks of 512 bytes,
// as an enqueue or dequeue of a 256-byte record commits) into a file reused
// in place like the journal, then one fdatasync. Nothing else.
void BM_BareSync(benchmark::State &state) {
  std::string dir = freshDir();
  std::string path = dir + "/bare";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    state.SkipWithError("cannot create the file");
    return;
  }
  constexpr std::size_t kFrame = 32 + 3 * (8 + 512);
  constexpr off_t kSpan = 256 * 1024;
  std::vector<unsigned char> frame(kFrame, 0x5a);
  // Laid out once, so that the loop's writes never grow the file.
  for (off_t off = 0; off < kSpan; off += static_cast<off_t>(kFrame))
    if (pwrite(fd, frame.data(), kFrame, off) != static_cast<ssize_t>(kFrame)) break;
  fsync(fd);
  off_t at = 0;
  for (auto _ : state) {
    for (int op = 0; op < 2; op++) {
      frame[0] = static_cast<unsigned char>(at);
      if (pwrite(fd, frame.data(), kFrame, at) != static_cast<ssize_t>(kFrame) || fdatasync(fd) != 0) {
        state.SkipWithError("write failed");
        break;
      }
      at += static_cast<off_t>(kFrame);
      if (at + static_cast<off_t>(kFrame) > kSpan) at = 0;
    }
  }
  state.SetItemsProcessed(state.iterations() * 2);
  close(fd);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_BareSync)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
