// Persistent and memory queues: the agent's one storage abstraction.
//
// A queue is an ordered list of entries, each with a caller's 32-bit tag and a
// data record, addressed by QueueLinks. A file queue lives in a queue file of
// fixed-size blocks (see queue_format.h) shared by several processes under a
// whole-file lock held for every operation; a memory queue holds the same
// entries in process memory.
//
// Every changing operation on a file queue is atomic and durable when it
// returns 0: its blocks go first into a journal beside the queue file
// ("<queue file>-journal"), which is synced, and only then into the queue
// file. A writer that dies at any point leaves either the state before or the
// state after its operation, and the next operation of any process completes
// or ignores the interrupted one (see queue_journal.h).
//
// All operations return a QueueStatus: QueueResult::Ok or one of the results
// below. A failed system call is QueueResult::System with its error number in
// the trace: system error numbers never pass through, so they cannot be taken
// for a result.
#ifndef AGENT_QUEUE_QUEUE_H
#define AGENT_QUEUE_QUEUE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "ofd_lock.h"
#include "result_table.h"

struct CipherContext;
struct QueueHandle;

// The results of the queue operations: one table gives the typed result
// (QueueResult), the numbers (QUEUE_*: what traces, the agent's messages and
// its remote-call replies carry; they never change) and the texts.
//   X(name, number constant, number, text)
#define QUEUE_RESULT_TABLE(X)                                                                   \
  X(Ok, QUEUE_OK, 0, "success")                                                                 \
  X(NoMemory, QUEUE_ENOMEM, 1, "out of memory, or a block that cannot be read")                 \
  X(BadFile, QUEUE_EBADFILE, 3,                                                                 \
    "not a queue file, or a side file or block that cannot be written or read")                 \
  X(FlushFailed, QUEUE_EFLUSH, 4, "the journal could not be written: the change was discarded") \
  X(NoLink, QUEUE_ENOLINK, 5, "the end entry has no neighbour although the queue holds more")   \
  X(FileQueue, QUEUE_EFILEQ, 7, "an operation for memory queues called on a file queue")        \
  X(NoTag, QUEUE_ENOTAG, 8, "no entry carries the tag")                                         \
  X(Version, QUEUE_EVERSION, 9, "the queue file is of another version")                         \
  X(PathTooLong, QUEUE_EPATH, 10, "the path is longer than 128 characters")                     \
  X(Lock, QUEUE_ELOCK, 11, "the whole-file lock was not obtained")                              \
  X(NotInUse, QUEUE_ENOTUSED, 12, "the entry's block is not marked in use")                     \
  X(Empty, QUEUE_EEMPTY, 13, "the queue is empty, or no entry is at the position")              \
  X(NoSequence, QUEUE_ENOSEQ, 14, "no entry carries the sequence id")                           \
  X(WrongKey, QUEUE_EKEY, 15, "the queue file was written under another key")                   \
  X(Damaged, QUEUE_EDAMAGED, 16, "the queue file contradicts itself")                           \
  X(NoFile, QUEUE_ENOFILE, 17, "the queue file does not exist")                                 \
  X(System, QUEUE_ESYSTEM, 18, "a system call on the queue's files failed")                     \
  X(Batch, QUEUE_EBATCH, 19, "the operation cannot run inside a batch, or the batch was lost")  \
  X(OpenLock, QUEUE_EOPENLOCK, 1000, "the whole-file lock was not obtained at open or create")

enum class QueueResult : int { QUEUE_RESULT_TABLE(ZUL_RESULT_ENUMERATOR_C) };

// The numbers of the results, for the engine's own code and for callers
// that pass them on as numbers.
enum QueueResultNumber : int { QUEUE_RESULT_TABLE(ZUL_RESULT_CONSTANT_C) };

// The text of a result ("unknown queue result" for a number not in the table).
const char *qtaqrtx_ResultText(QueueResult r);

// The result of a number (QueueResult::System for a number not in the table).
QueueResult qtaqres_Result(int number);

// What the operations return: a result that must not be ignored. It reads as
// its number where a number is wanted (a comparison with 0, a trace, a code
// passed on); result() gives the typed value.
class [[nodiscard]] QueueStatus {
 public:
  constexpr QueueStatus(QueueResult r) : r_(r) {}
  QueueStatus(int number) : r_(qtaqres_Result(number)) {}
  constexpr QueueResult result() const { return r_; }
  constexpr int number() const { return static_cast<int>(r_); }
  constexpr bool ok() const { return r_ == QueueResult::Ok; }
  constexpr operator int() const { return number(); }
  friend constexpr bool operator==(QueueStatus a, QueueResult b) { return a.r_ == b; }
  const char *text() const { return qtaqrtx_ResultText(r_); }

 private:
  QueueResult r_;
};

// A reference to one entry: in files {block number, sequence id, 0}; in
// memory queues {sequence id, sequence id, memory reference}. All zero is the
// null link.
struct QueueLink {
  std::uint32_t block;
  std::uint32_t seq;
  std::uint32_t mem;
};

inline constexpr QueueLink QueueNullLink = {0, 0, 0};
inline constexpr QueueLink QueueHeadMarker = {0xFFFFFFFFu, 0, 0};  // names the head entry
inline constexpr QueueLink QueueTailMarker = {0xFFFFFFFEu, 0, 0};  // names the tail entry

// Storage kinds of an entry.
enum : std::uint8_t { QUEUE_KIND_INLINE = 1, QUEUE_KIND_SIDEFILE = 4 };

// One entry's data as callers see it. For a side-file entry, data is the side
// file's path (length bytes, not NUL-terminated) and side_length is the size
// of the record in the side file. Buffers that reading operations return
// belong to the caller (qtaqfre_FreeData); enqueue and modify read only
// length and data.
struct QueueData {
  std::uint8_t kind;
  std::uint32_t length;
  std::uint32_t side_length;
  std::uint32_t stored;
  unsigned char *data;
};

// One listed entry: 16 bytes.
struct QueueListItem {
  QueueLink link;
  std::uint32_t tag;
};

// Where a queue file lies: <directory>/<name>.<extension>. The directory is
// the agent directory ($ZULMAR_HOME/network/agent).
struct QueueFileName {
  std::string directory;
  std::string name;
  std::string extension;
};

// What the operations need of the process: its cipher, the cipher-ready flag
// and how to trace and record errors. A handle keeps a copy; cipher must live
// as long as the handle.
struct QueueEnv {
  CipherContext *cipher;              // the process's queue-key cipher, null when none
  int cipher_ready;                   // 0: queues created now are plain
  const OsOfdLockPolicy *lock_policy; // null: five tries one second apart
  std::uint32_t checkpoint_bytes;     // journal size that triggers a checkpoint; 0: 256 KiB
  int sync_each;                      // 1: also sync the queue file at the end of every change
  // Trace line of a function at a level (2 errors, 4 information, 6 details).
  void (*trace)(void *arg, int level, const char *func, const char *text);
  // An error for the network library's error stack (facility 30): 312 with the
  // path, 351 for a wrong key.
  void (*error)(void *arg, int code, const char *text);
  // Called after each block a flush has written into the queue file (the
  // header last); lets a test stop a writer in the middle of a flush.
  void (*write_hook)(void *arg, std::uint32_t block);
  // Called when a queue file being created (qtaqcrt_CreateQueue) has got
  // its name, before its creation is complete; lets a test run another
  // opener at that moment.
  void (*create_hook)(void *arg, const char *path);
  void *arg;
};

// Creation of a queue.
struct QueueCreateRecord {
  int file_backed;
  QueueFileName name;
  std::uint32_t max_data;     // recorded; fixes the block size
  std::uint32_t max_entries;  // recorded, not enforced
  std::uint32_t plain;        // 1: records stored in clear
};

// Builds <directory>/<name>.<extension> into *out. Returns Ok, or
// PathTooLong when it is longer than 128 characters or a part is empty.
QueueStatus qtaqfnm_BuildPath(const QueueFileName &name, std::string *out);

// Opens the queue file when it exists, or creates it atomically when it does
// not (the new file appears complete under its name, so a concurrent opener
// never sees it half-made). Returns the handle (*code, when given, then Ok),
// or null with *code set to the result: the open's, or BadFile when the file
// could neither be created nor opened.
QueueHandle *qtaqtc_TestAndCreate(const QueueEnv *env, const QueueCreateRecord *rec,
                                  QueueStatus *code);

// Creates a queue. A file queue's existing file is taken over and starts
// empty. The queue is plain when asked, and also when the process has no
// cipher ready. Returns the handle, or null with *code set to the result:
// OpenLock, PathTooLong, BadFile (an enciphered queue without a
// cipher), System (a failed system call) or NoMemory.
QueueHandle *qtaqcrt_CreateQueue(const QueueEnv *env, const QueueCreateRecord *rec,
                                 QueueStatus *code = nullptr);

// Opens an existing queue file. Completes an operation that a writer left
// unfinished. Returns the handle, or null with *code set to the result:
// PathTooLong, NoFile (no such file, or no such directory), System (another
// failed system call), OpenLock, BadFile (empty or bad magic), Version,
// Damaged (a header that contradicts itself) or WrongKey (written under
// another key). The file is opened in its directory as opened for the handle
// (see queue_handle.h).
QueueHandle *qtaqopn_OpenQueue(const QueueEnv *env, const std::string &path,
                               const QueueFileName *name, QueueStatus *code);

// Closes a queue and frees the handle. A file queue's path is copied into buf
// (cut to size, without terminator when cut) and its full length given in
// *len. Returns Ok, or System when the close failed (the handle is then
// kept).
QueueStatus qtaqcls_CloseQueue(QueueHandle *h, char *buf, std::size_t size, std::size_t *len);

// Adds an entry with data and tag at pos: QueueTailMarker (or the tail's
// link, or a null link on an empty queue) appends, QueueHeadMarker prepends,
// any other entry's link inserts after that entry. Gives the new entry's self
// link in *out (may be null). Returns Ok; Empty when pos names no entry;
// Damaged, changing nothing, when the file's links contradict each other;
// Lock, FlushFailed, BadFile (a side file), NoMemory or System.
QueueStatus qtaqins_Enqueue(QueueHandle *h, const QueueData *data, std::uint32_t tag, QueueLink pos,
                            QueueLink *out);

// Replaces an entry's tag and data in place (head marker or a null link: the
// head; tail marker: the tail). Returns Ok, Empty (no such entry), Damaged
// (changing nothing), or a failure as for enqueue.
QueueStatus qtaqmod_Modify(QueueHandle *h, QueueLink link, const QueueData *data, std::uint32_t tag);

// Removes an entry (head marker or a null link: the head; tail marker: the
// tail) and hands its data and tag to the caller. A side-file entry gives the
// path of its side file, moved to a claim name of this process before the
// queue is unlocked, so that no other process's open sweeps it away before
// the caller has read it (qtaqrsf_ReadSideFile); the caller then deletes it
// (qtaqdsf_DropSideFile). Without out, the side file is deleted at once.
// Returns Ok; Empty (an empty queue, another sequence id); NotInUse (the
// entry's block is free); NoLink; Damaged (changing nothing); or a failure as
// for enqueue.
QueueStatus qtaqdeq_Dequeue(QueueHandle *h, QueueLink link, QueueData *out, std::uint32_t *tag);

// Batches: several changes of one file queue made as one. Between
// qtaqbbg_BeginBatch and qtaqbcm_CommitBatch the handle keeps the whole-file
// lock, and its enqueues and modifies (and its reads, which see them) change
// only its cache; the commit puts every block they changed into one journal
// frame, one synced write, so that a crash at any point leaves either none or
// all of them. A dequeue is refused inside a batch (Batch, changing nothing).
// A change that fails inside a batch discards the whole batch and releases
// the lock: every later operation of the batch is refused (Batch) and the
// commit returns FlushFailed, so a caller never takes part of a batch for all
// of it. One frame holds at most 63 changed blocks besides the header: a
// batch beyond that fails at its commit, changing nothing. Other processes
// wait for the lock while a batch is open: keep batches short. On a memory
// queue the operations apply at once and the batch calls do nothing.

// Begins a batch. Returns Ok (the lock is then held), Batch when one is
// open already, or a failure as for listing (the lock is then not held).
QueueStatus qtaqbbg_BeginBatch(QueueHandle *h);

// Commits the open batch and releases the lock. Returns Ok (also for a batch
// that changed nothing: no frame is written), FlushFailed when nothing was
// committed (a change of the batch failed, or the frame could not be
// written), or Batch when no batch is open.
QueueStatus qtaqbcm_CommitBatch(QueueHandle *h);

// Discards the open batch's changes and releases the lock (nothing when no
// batch is open).
void qtaqbab_AbortBatch(QueueHandle *h);

// Copies an entry's data and tag (markers name the head and tail entries; a
// null link gives Empty). Returns Ok, Empty, Damaged, Lock or NoMemory.
QueueStatus qtaqdat_GetData(QueueHandle *h, QueueLink link, QueueData *out, std::uint32_t *tag);

// Like qtaqdat_GetData, but a side-file entry's record is read from its side
// file: *out always holds the record itself (kind 1). A missing or short
// side file gives BadFile.
QueueStatus qtaqrec_GetRecord(QueueHandle *h, QueueLink link, QueueData *out, std::uint32_t *tag);

// Reads the record of a side-file entry whose data (the path) d holds, into
// *out (kind 1, deciphered unless the queue is plain). Returns Ok, NoMemory,
// or BadFile when the side file is missing, short or unreadable, or d names
// no side file of this queue.
QueueStatus qtaqrsf_ReadSideFile(QueueHandle *h, const QueueData *d, QueueData *out);

// Whether path names one of this queue's side files by its last component,
// the name of a file beside the queue file whatever directory path precedes
// it: of the form its side files are named (or a dequeue's claim of one), or
// of the file format's plain form "<block>.<ext>". Callers that remove a dequeued
// entry's side file check it first. Returns 1 or 0.
int qtaqsfv_ValidSideFile(const QueueHandle *h, const std::string &path);

// Deletes the side file (or its claim) of an entry dequeued into d, after
// checking that d names one of this queue's side files. Returns Ok (also for
// an inline entry and for a file already gone), BadFile when d names no side
// file of this queue, or System when it cannot be deleted.
QueueStatus qtaqdsf_DropSideFile(QueueHandle *h, const QueueData *d);

// Frees the buffer of a QueueData returned by a reading operation.
void qtaqfre_FreeData(QueueHandle *h, QueueData *d);

// Lists entries in list order from start (head marker or null link: the
// head; tail marker: Empty) into items, at most size / 16 of them. *filled
// (may be null) is the number stored. Returns Ok, Empty, Damaged (a link that
// contradicts its target or the count), BadFile (a block that cannot be
// read) or Lock.
QueueStatus qtaqlst_ListEntries(QueueHandle *h, QueueLink start, QueueListItem *items, std::size_t size,
                                std::uint32_t *filled = nullptr);

// Finds the entry with sequence id seq. Returns Ok, NoSequence when none has
// it, or a failure as for listing.
QueueStatus qtaqfnd_FindBySequence(QueueHandle *h, std::uint32_t seq, QueueLink *out);

// The number of entries; for a file queue the number of the failure instead
// when the header cannot be read. The two-argument form keeps them apart and
// returns Ok, Damaged (a count the file cannot hold), Lock or System.
int qtaqcnt_Count(QueueHandle *h);
QueueStatus qtaqcnt_Count(QueueHandle *h, std::uint32_t *count);

// The next (forward) or previous entry's link of link; the null link when
// there is none. Returns Ok, Empty (link names no entry), Damaged or Lock.
QueueStatus qtaqnbr_Neighbour(QueueHandle *h, QueueLink link, int forward, QueueLink *out);

// Memory queues only (FileQueue on a file queue): the first entry whose tag
// is tag (NoTag when none), and a view of an entry's data without a copy (it points into
// the entry: valid until the entry changes or goes, and never freed).
QueueStatus qtaqftg_FindByTag(QueueHandle *h, QueueLink *out, std::uint32_t tag);
QueueStatus qtaqref_DataRef(QueueHandle *h, QueueLink link, QueueData *out, std::uint32_t *tag);

// Diagnostic print of a queue through a sink, each entry's data through a
// printer (qtaqhex_HexPrinter prints hex and characters).
struct QueueDumpSink {
  void (*write)(void *arg, const char *text);  // null: standard output
  void *arg;
};
typedef void (*QueuePrinter)(const QueueDumpSink *sink, const QueueData *data);
void qtaqdmp_Dump(QueueHandle *h, QueuePrinter printer, const QueueDumpSink *sink);
void qtaqhex_HexPrinter(const QueueDumpSink *sink, const QueueData *data);

// Accessors for callers that need a handle's properties.
int qtaqisf_IsFileQueue(const QueueHandle *h);
int qtaqispl_IsPlain(const QueueHandle *h);
const std::string &qtaqpth_Path(const QueueHandle *h);

#endif
