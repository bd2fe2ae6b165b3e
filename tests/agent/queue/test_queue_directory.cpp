// A queue's directory has one identity for the life of a handle: side files
// are written into the directory the queue was opened in and named so that
// every process reads them, whatever its working directory, however the
// writer spelt the queue's path, and after the directory has been renamed.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "queue_test_util.h"
#include "relocations.h"

namespace {

using namespace qt;
namespace fs = std::filesystem;

using Contents = std::vector<std::pair<std::uint32_t, Bytes>>;

class QueueDirectoryTest : public QueueFixture {
 protected:
  // The side files of queue "q" in dir.
  static std::set<std::string> sideFilesIn(const std::string &dir) {
    std::set<std::string> out;
    for (const auto &e : fs::directory_iterator(dir)) {
      std::string leaf = e.path().filename().string();
      if (leaf.rfind("q-", 0) == 0) out.insert(leaf);
    }
    return out;
  }
  // The path an entry stores for its side file.
  static std::string storedPath(QueueHandle *h, QueueLink l) {
    QueueData d{};
    EXPECT_EQ(qtaqdat_GetData(h, l, &d, nullptr), 0);
    EXPECT_EQ(d.kind, QUEUE_KIND_SIDEFILE);
    std::string p(reinterpret_cast<const char *>(d.data), d.length);
    qtaqfre_FreeData(h, &d);
    return p;
  }
  // Dequeues the head and reads its record as a consumer does: the side
  // file read after the dequeue, then dropped.
  static Bytes takeHead(QueueHandle *h) {
    QueueData out{}, full{};
    EXPECT_EQ(qtaqdeq_Dequeue(h, QueueHeadMarker, &out, nullptr), 0);
    EXPECT_EQ(out.kind, QUEUE_KIND_SIDEFILE);
    EXPECT_EQ(qtaqrsf_ReadSideFile(h, &out, &full), 0) << "the dequeued record is lost";
    Bytes b = full.data ? bytesOf(full) : Bytes();
    qtaqfre_FreeData(h, &full);
    EXPECT_EQ(qtaqdsf_DropSideFile(h, &out), 0);
    qtaqfre_FreeData(h, &out);
    return b;
  }
};

// A writer whose working directory is the queue directory's parent opens the
// queue by a relative path and adds records kept in side files. A process
// with another working directory reads them, dequeues them with their
// records, and its opening keeps them; every entry names its side file by a
// path that needs no working directory.
TEST_F(QueueDirectoryTest, RecordsWrittenThroughARelativePathAreReadFromAnywhere) {
  const fs::path dir(dir_.path());
  const Contents written = {{1, record(1, 600)}, {2, record(2, 900)}};
  {
    HandlePtr h = create("q", 100);
    ASSERT_NE(h, nullptr);
  }
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (chdir(dir.parent_path().c_str()) != 0) _exit(20);
    const std::string rel = dir.filename().string();
    QueueFileName fn{rel, "q", "q"};
    QueueStatus code = QueueResult::Ok;
    QueueHandle *h = qtaqopn_OpenQueue(&env_, rel + "/q.q", &fn, &code);
    if (!h) _exit(21);
    for (const auto &[tag, r] : written) {
      QueueData d = dataOf(r);
      if (qtaqins_Enqueue(h, &d, tag, QueueTailMarker, nullptr) != 0) _exit(22);
    }
    _exit(qtaqcls_CloseQueue(h, nullptr, 0, nullptr) == QueueResult::Ok ? 0 : 23);
  }
  int st = 0;
  ASSERT_EQ(waitpid(child, &st, 0), child);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  ASSERT_NE(fs::current_path(), dir.parent_path()) << "the reader works elsewhere";

  int code = -1;
  HandlePtr h = open("q", &code);
  ASSERT_NE(h, nullptr) << code;
  EXPECT_EQ(sideFilesIn(dir_.path()).size(), 2u) << "the opening kept the side files";
  EXPECT_EQ(contents(h.get()), written);
  QueueListItem items[2];
  ASSERT_EQ(qtaqlst_ListEntries(h.get(), QueueHeadMarker, items, sizeof items), 0);
  for (const QueueListItem &it : items) {
    const std::string stored = storedPath(h.get(), it.link);
    EXPECT_EQ(stored.rfind('/', 0), 0u) << stored << " needs the writer's working directory";
  }
  EXPECT_EQ(takeHead(h.get()), written[0].second);
  EXPECT_EQ(takeHead(h.get()), written[1].second);
  EXPECT_TRUE(sideFilesIn(dir_.path()).empty());
}

// Entries written before side files were named by absolute paths hold the
// path as their writer spelt it, relative to a working directory nobody
// knows any more: such a name is the side file of that name in the queue's
// own directory. Each is read, kept by the sweep, dequeued with its record
// and removed with its entry, from a process working elsewhere.
TEST_F(QueueDirectoryTest, RelativeNamesStoredBeforeAreReadInTheQueuesDirectory) {
  const Bytes r = record(5, 700);
  QueueData d = dataOf(r);
  std::string leaf;
  {
    HandlePtr h = create("q", 100);
    ASSERT_NE(h, nullptr);
    QueueLink l{};
    ASSERT_EQ(qtaqins_Enqueue(h.get(), &d, 5, QueueTailMarker, &l), 0);
    ASSERT_EQ(l.block, 1u);
    leaf = fs::path(storedPath(h.get(), l)).filename().string();
  }
  unlink((path("q") + "-journal").c_str());  // it would restore the name written
  const Bytes file = readFile(path("q"));
  const std::string base = fs::path(dir_.path()).filename().string();
  for (const std::string &stored :
       {leaf, "./" + leaf, base + "/" + leaf, "a/b/../" + base + "/" + leaf}) {
    SCOPED_TRACE(stored);
    Bytes b = file;
    setLe32(b, 256 + 48, static_cast<std::uint32_t>(stored.size()));  // entry block 1
    std::memset(&b[256 + 64], 0, 128);
    std::memcpy(&b[256 + 64], stored.data(), stored.size());
    writeFile(path("q"), b);
    int code = -1;
    HandlePtr h = open("q", &code);
    ASSERT_NE(h, nullptr) << code;
    ASSERT_TRUE(fileExists(dir_ / leaf)) << "swept at the opening";
    EXPECT_EQ(contents(h.get()), (Contents{{5, r}}));
    Bytes side = readFile(dir_ / leaf);
    EXPECT_EQ(takeHead(h.get()), r);
    EXPECT_FALSE(fileExists(dir_ / leaf)) << "removed with its entry";
    h.reset();
    writeFile(dir_ / leaf, side);
    unlink((path("q") + "-journal").c_str());
  }
}

// A process holds queue q open while its directory is renamed and a new
// directory with a queue q of its own is made under the old name. The records
// it adds then go into the directory it opened, beside its queue file: the
// new directory's queue neither receives nor sweeps them, the holder reads
// every record, and so does a process that opens the queue at its new place.
TEST_F(QueueDirectoryTest, SideFilesFollowTheDirectoryTheQueueWasOpenedIn) {
  const std::string oldPlace = dir_ / "d", newPlace = dir_ / "moved";
  ASSERT_TRUE(fs::create_directory(oldPlace));
  QueueCreateRecord r = rec("q", 100);
  r.name.directory = oldPlace;
  QueueStatus code = QueueResult::Ok;
  HandlePtr held(qtaqcrt_CreateQueue(&env_, &r, &code));
  ASSERT_NE(held, nullptr) << code;
  const Bytes before = record(1, 600), after = record(2, 800);
  QueueData bd = dataOf(before), ad = dataOf(after);
  QueueLink lb{}, la{};
  ASSERT_EQ(qtaqins_Enqueue(held.get(), &bd, 1, QueueTailMarker, &lb), 0);

  ASSERT_EQ(rename(oldPlace.c_str(), newPlace.c_str()), 0);
  ASSERT_TRUE(fs::create_directory(oldPlace));
  HandlePtr other(qtaqcrt_CreateQueue(&env_, &r, &code));
  ASSERT_NE(other, nullptr) << code;
  other.reset();

  ASSERT_EQ(qtaqins_Enqueue(held.get(), &ad, 2, QueueTailMarker, &la), 0);
  EXPECT_TRUE(sideFilesIn(oldPlace).empty()) << "written into the directory now at the old name";
  EXPECT_EQ(sideFilesIn(newPlace).size(), 2u);
  // Named as the opener spelt the directory while that led there, then by
  // the directory's new path.
  EXPECT_EQ(fs::path(storedPath(held.get(), lb)).parent_path(), oldPlace);
  EXPECT_EQ(fs::path(storedPath(held.get(), la)).parent_path(), fs::canonical(newPlace));
  QueueFileName fn = r.name;
  other.reset(qtaqopn_OpenQueue(&env_, oldPlace + "/q.q", &fn, &code));  // its sweep
  ASSERT_NE(other, nullptr) << code;
  other.reset();
  EXPECT_EQ(contents(held.get()), (Contents{{1, before}, {2, after}}));

  fn.directory = newPlace;
  HandlePtr reopened(qtaqopn_OpenQueue(&env_, newPlace + "/q.q", &fn, &code));
  ASSERT_NE(reopened, nullptr) << code;
  EXPECT_EQ(sideFilesIn(newPlace).size(), 2u) << "the opening at the new place kept them";
  QueueData out{};
  ASSERT_EQ(qtaqrec_GetRecord(reopened.get(), la, &out, nullptr), 0);
  EXPECT_EQ(bytesOf(out), after);
  qtaqfre_FreeData(reopened.get(), &out);
}

// The queue's directory is reached at another path than the one its
// entries spell, each way a home comes to another place: moved, copied with
// its files' modes and times (a backup restored elsewhere, the original
// still there), or reached through a symbolic link that has since been
// pointed at another directory. An opening there keeps every side file,
// reads every record, and dequeues each with its record; the files at the
// old place, where there still are some, stay as they were.
TEST_F(QueueDirectoryTest, RecordsSurviveTheirDirectoryReachedAtAnotherPath) {
  for (const zt::Relocation &c : zt::relocations()) {
    SCOPED_TRACE(c.what);
    zt::TempDir top;
    const fs::path t(top.path());
    const std::string dir = c.place(t);
    const Contents written = {{1, record(1, 600)}, {2, record(2, 900)}, {3, record(3, 700)}};
    QueueCreateRecord r = rec("q", 100);
    r.name.directory = dir;
    QueueStatus code = QueueResult::Ok;
    {
      HandlePtr h(qtaqcrt_CreateQueue(&env_, &r, &code));
      ASSERT_NE(h, nullptr) << code;
      for (const auto &[tag, b] : written) {
        QueueData d = dataOf(b);
        ASSERT_EQ(qtaqins_Enqueue(h.get(), &d, tag, QueueTailMarker, nullptr), 0);
      }
      ASSERT_EQ(fs::path(storedPath(h.get(), QueueHeadMarker)).parent_path(), dir);
    }
    const std::set<std::string> before = sideFilesIn(t / "home");
    ASSERT_EQ(before.size(), 3u);

    const std::string now = c.relocate(t);
    QueueFileName fn{now, "q", "q"};
    for (int round = 0; round < 2; round++) {  // each opening sweeps
      HandlePtr h(qtaqopn_OpenQueue(&env_, now + "/q.q", &fn, &code));
      ASSERT_NE(h, nullptr) << code;
    }
    EXPECT_EQ(sideFilesIn(now), before) << "an opening swept a named side file";
    HandlePtr h(qtaqopn_OpenQueue(&env_, now + "/q.q", &fn, &code));
    ASSERT_NE(h, nullptr) << code;
    EXPECT_EQ(contents(h.get()), written);
    for (const auto &[tag, b] : written) EXPECT_EQ(takeHead(h.get()), b) << "record " << tag;
    EXPECT_TRUE(sideFilesIn(now).empty());
    if (fs::exists(t / "home") && fs::path(now) != t / "home") {
      EXPECT_EQ(sideFilesIn(t / "home"), before)
          << "the files at the old place are not this queue's";
    }
  }
}

}  // namespace
