// The open-queue record and the block store beneath the queue operations.
//
// A file queue's handle keeps the file descriptor, the head and tail links,
// the header block as last read and a cache of block
// slots (five, more only while one operation has modified more than five
// blocks), plus the journal that makes each flush atomic. A memory queue's
// handle keeps an 80-byte header and its entries.
//
// The block store functions take the handle only; they are used under the
// whole-file lock that qtaqrhdr_ReadHdr takes.
#ifndef AGENT_QUEUE_QUEUE_HANDLE_H
#define AGENT_QUEUE_QUEUE_HANDLE_H

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "queue.h"
#include "queue_journal.h"

inline constexpr int kQueueCacheSlots = 5;

// One cached block.
struct QueueCacheSlot {
  int modified = 0;
  std::uint32_t block = 0;  // 0: the slot is empty
  std::uint32_t stamp = 0;
  std::vector<unsigned char> buf;
};

// One entry of a memory queue: the 64-byte entry header's fields and the
// stored bytes.
struct QueueMemEntry {
  QueueLink self;
  QueueLink next;
  QueueLink prev;
  std::uint32_t tag;
  std::uint32_t length;
  std::uint32_t stored;
  std::uint32_t capacity;  // bytes allocated for the record
  unsigned char *data;     // capacity + 1 bytes, malloc'ed
};

struct QueueHandle {
  int file_backed = 0;
  QueueEnv env{};
  std::string path;
  QueueFileName name;
  // The queue's directory, opened once with the queue: side files, claims,
  // the journal and the sweep of orphans go through it (the *at calls), so
  // they stay beside the queue file whatever its directory is called later
  // and whatever the working directory is. Its identity, and its absolute
  // path when it was opened.
  int dir_fd = -1;
  dev_t dir_dev = 0;
  ino_t dir_ino = 0;
  std::string dir_path;

  // File queue: the block store.
  int fd = -1;
  std::uint32_t bsize = 0;
  int plain = 1;
  QueueLink head{};
  QueueLink tail{};
  std::vector<unsigned char> header;  // bsize bytes
  // The file's header when the clean cached blocks were last known to match
  // the file; while the file's header is still this one, no other writer has
  // changed anything and the clean blocks are kept.
  std::vector<unsigned char> cache_header;
  // The file's header when this handle last found (or left) its list sound:
  // while the file's header is still this one, the whole list need not be
  // checked again.
  std::vector<unsigned char> valid_header;
  std::vector<QueueCacheSlot> slots;
  QueueJournal journal;
  int locked = 0;
  // The batch (qtaqbbg_BeginBatch): 0 none; 1 open, the lock held and its
  // changes waiting in the cache; 2 lost, its changes discarded and the lock
  // released, until the caller ends it.
  int batch = 0;
  int batch_changes = 0;  // changing operations the open batch has made
  // Side files made by the operation in progress (removed when it is
  // discarded) and side files it replaced (removed once it is committed), by
  // their names in the queue's directory.
  std::vector<std::string> new_side_files;
  std::vector<std::string> old_side_files;
  // The claims this handle's dequeues made that are not dropped yet, by their
  // names in the queue's directory, each with a descriptor that holds a write
  // lock of its own open file description on the claim for as long as the
  // claim lives (qtaqsfhc_HoldClaim).
  std::map<std::string, int> claims;

  // Memory queue.
  unsigned char mem_header[80] = {};
  std::map<std::uint32_t, QueueMemEntry *> mem_entries;  // by memory reference
  std::uint32_t mem_next_ref = 1;
};

// Trace through the handle's environment; the text is formatted only when a
// trace function is set.
void qtaq_Trace(const QueueEnv *env, int level, const char *func, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
void qtaq_Error(const QueueEnv *env, int code, const char *text);

// Traces a failed system call of func with its error number err (errno) and
// returns QUEUE_ESYSTEM: the error number itself never leaves the engine.
int qtaq_SysError(const QueueEnv *env, const char *func, int err);

// Header fields of the handle's header buffer.
std::uint32_t qtaq_Hdr32(const QueueHandle *h, std::uint32_t off);
void qtaq_SetHdr32(QueueHandle *h, std::uint32_t off, std::uint32_t v);
// counter++: the value before the increment (cache use stamps).
std::uint32_t qtaq_NextStamp(QueueHandle *h);

// Whole-file lock of the handle: 0, or 1000 when five tries failed.
int sqtallk_Lock(QueueHandle *h);
int sqtalun_Unlock(QueueHandle *h);

// Takes the lock, completes an operation another writer left unfinished,
// reads the header, refreshes the head and tail block numbers and drops every
// clean cached block. Returns 0 (the lock is then held), 11 when the lock
// cannot be had, 1 when the header cannot be read, 16 when it is not this
// queue's header any more; on failure the lock is released.
int qtaqrhdr_ReadHdr(QueueHandle *h);

// Stores the head and tail block numbers at offsets 28 and 40 and, unless the
// queue is plain, the enciphered check copy of bytes 40 to 51 at offset 64.
// The header reaches the file with the next flush. Returns 0.
int qtaqwhdr_WriteHdr(QueueHandle *h);

// Allocates a block: the first clear bit of the header bitmap, else of the
// bitmap-block chain, which grows by a new bitmap block when every one is
// full. Returns the block number, or 0 when none could be had.
// *code (when given) says why no block was had: 16 when the bitmap-block
// chain contradicts itself (a block not at its place or not a bitmap block,
// a bitmap block whose own bit is clear), else 3.
std::uint32_t qtaqalb_AllocBlock(QueueHandle *h, int *code = nullptr);
std::uint32_t qtaqext_ExtendBitmap(QueueHandle *h, int *code = nullptr);

// Tests (test != 0) or clears the bitmap bit of block n. Test: 0 when set, 5
// when clear. 3 when a bitmap block cannot be read, 5 when n lies beyond the
// chain.
int qtaqfrb_FreeBlock(QueueHandle *h, std::uint32_t n, int test);

// Finds block n in the cache, loading it when absent. *out is the slot's
// buffer (bsize bytes), valid until another block is loaded unless the slot is
// modified. With fresh set the caller overwrites the whole block, so a block
// not in the cache is not read. Returns 0, or 1 when the block cannot be read.
int qtaqfblk_FindBlk(QueueHandle *h, std::uint32_t n, unsigned char **out, int fresh = 0);

// Loads block n into slot i: reads it when it lies below the header's block
// count (and fresh is 0), else clears the buffer. Returns 0 or 1.
int qtaqgblk_GetBlk(QueueHandle *h, std::uint32_t n, int slot, int fresh = 0);

// Writes buf as block n of the file. Returns 0, 3 on a failed seek, or the
// system error number; raises the header's block count past n.
int qtaqpblk_PutBlk(QueueHandle *h, std::uint32_t n, const unsigned char *buf);

// Marks cached block n modified and renews its stamp.
void qtaqmblk_MarkBlk(QueueHandle *h, std::uint32_t n);

// Brings the header buffer up to the changes in the cache: the block count
// past every modified block, the head and tail links (qtaqwhdr_WriteHdr).
// A batch's next operation then finds the blocks its earlier ones added.
void qtaqseh_SettleHeader(QueueHandle *h);

// Ends a changing operation: commits every modified block and the header
// through the journal, then writes them into the queue file. Returns 0; 4
// when the journal could not be written (the changes are then discarded).
int qtaqflu_Flush(QueueHandle *h);

// Drops every modified block and the side files the operation made, and reads
// the header again. Returns 0 or the header read's code.
int qtaqdis_Discard(QueueHandle *h);

// Writes data as a side file of the entry in block n and records its path,
// kind 4 and lengths in the entry block. The name is new and unique; the file
// is synced before the entry can be committed. Returns 0 or 3.
int qtaqsfw_WriteSideFile(QueueHandle *h, unsigned char *entry, std::uint32_t n,
                          const unsigned char *data, std::uint32_t length);

// Opens the queue's directory (name.directory) for the handle and records
// its identity and absolute path. Called first when a queue is opened or
// created. Returns 0, 17 when there is no such directory, or 18 when it
// cannot be opened.
int qtaqsfd_OpenDirectory(QueueHandle *h);

// The absolute path of the queue's directory as it is called now: the
// opener's spelling when that is absolute and still leads there, else the
// path it had when opened, or, when it has been renamed since, its new one.
std::string qtaqsfdp_DirectoryPath(const QueueHandle *h);

// Whether path names a side file of the form this queue writes itself (see
// queue_sidefile.cpp), by its last component: a side file lies beside its
// queue file whatever directory path its entry holds; no other queue's side
// file has that form. Gives in *leaf (when given) its name in
// the queue's directory (dir_fd). Returns 1 or 0.
int qtaqsfo_OwnSideFile(const QueueHandle *h, const std::string &path, std::string *leaf = nullptr);

// Whether path names a side file of this queue (qtaqsfv_ValidSideFile), and
// *leaf (when given) its name in the queue's directory (dir_fd): the name the
// engine reads, moves and removes. Returns 1 or 0.
int qtaqsfln_LeafName(const QueueHandle *h, const std::string &path, std::string *leaf);

// The last component of path.
std::string qtaqsfl_Leaf(const std::string &path);

// The claim name under which a dequeue by process pid hands over the side
// file at path.
std::string qtaqsfcn_ClaimName(const std::string &path, long pid);

// Opens the side file leaf of the queue's directory and takes a write lock
// of that open file description on all of it: the mark of a live claim that
// every process sharing the directory sees, whatever its process-id
// namespace, and that the system drops when the holder ends. Called under
// the queue's lock before the file is renamed to its claim name. Returns
// the descriptor (close-on-exec), or -1 when the file cannot be opened or
// locked (the claim is then judged as one of an earlier version's).
int qtaqsfhc_HoldClaim(QueueHandle *h, const std::string &leaf);

// Records that the handle holds the claim leaf through fd (a descriptor of
// qtaqsfhc_HoldClaim, or -1 for none), closing the one it held under that
// name before. When it cannot be recorded (no memory) fd is closed: the
// claim is then judged as one of an earlier version's.
void qtaqsfkc_KeepClaim(QueueHandle *h, const std::string &leaf, int fd);

// Releases the handle's lock of the claim leaf, if it holds one. Called
// once the claim is removed.
void qtaqsfrc_ReleaseClaim(QueueHandle *h, const std::string &leaf);

// Whether a claim in the queue's directory is live: its file is locked by
// an open file description of another opener (a dequeuer of this version,
// in whatever process-id namespace), or, unlocked (left by an earlier
// version, which held no lock, or by a dequeuer that is gone), its process
// id pid names this process or one this process can see. Returns 1 or 0.
int qtaqsfcl_ClaimLive(const QueueHandle *h, const std::string &leaf, long pid);

// Whether leaf, a side-file name of this queue's own form, is also how an
// earlier version named a side file of another queue, one whose name is
// this queue's without its last "-<digits>" ("a-1-3-1.q" of queue "a" is
// also of the form of queue "a-1"'s). Gives that queue's file name in
// *queue_file. Returns 1 or 0.
int qtaqsfen_EarlierNameOfAnother(const QueueHandle *h, const std::string &leaf,
                                  std::string *queue_file);

// What a name in the queue's directory may be to the sweep, by the name
// alone: 1 a side file of the queue's own form, 2 a claim of one ("<side
// file>.claim<pid>", the claiming process in *pid), 0 anything else.
int qtaqsflf_SweepForm(const QueueHandle *h, const std::string &leaf, long *pid);

// Removes the side files of the queue's own form and the temporary files of
// its creation that no entry names, and the claims of processes that are
// gone: what killed writers and dequeuers left behind. Entries name side
// files by their last component, whatever spelling of the directory their
// writer used. A live claim (qtaqsfcl_ClaimLive) is never touched: it is a
// dequeued record not yet read; nor is a file that holds a queue file's header or that
// another open has locked (a queue whose name has a side file's form, or one
// being made), nor a name that another queue of the directory may give a
// side file of its own in the earlier form. Called under the lock with the
// file up to date; when the entries cannot all be walked nothing is removed.
void qtaqswp_SweepOrphans(QueueHandle *h);

// The header buffer prepared for a new file (magic, version, sizes, plain
// flag, block count 1, check copy).
void qtaq_BuildHeader(QueueHandle *h, std::uint32_t max_data, std::uint32_t max_entries);

// Frees everything of a file handle but the handle itself.
void qtaq_CloseFiles(QueueHandle *h);

// Copies an entry block's data out into a new buffer: inline records
// deciphered, side-file entries as their path. Returns 0, 1 out of memory, or
// 16 when the lengths in the entry do not fit its block.
int qtaq_CopyOut(QueueHandle *h, const unsigned char *entry, QueueData *out);

// Memory-queue operations behind the public ones.
int qtaqm_Enqueue(QueueHandle *h, const QueueData *data, std::uint32_t tag, QueueLink pos,
                  QueueLink *out);
int qtaqm_Modify(QueueHandle *h, QueueLink link, const QueueData *data, std::uint32_t tag);
int qtaqm_Dequeue(QueueHandle *h, QueueLink link, QueueData *out, std::uint32_t *tag);
int qtaqm_GetData(QueueHandle *h, QueueLink link, QueueData *out, std::uint32_t *tag);
int qtaqm_List(QueueHandle *h, QueueLink start, QueueListItem *items, std::uint32_t max,
               std::uint32_t *filled);
int qtaqm_FindBySequence(QueueHandle *h, std::uint32_t seq, QueueLink *out);
int qtaqm_Neighbour(QueueHandle *h, QueueLink link, int forward, QueueLink *out);
void qtaqm_FreeAll(QueueHandle *h);

#endif
