// The journal beside a queue file: what makes every flush atomic and durable.
//
// "<queue file>-journal" holds a 64-byte header and a run of frames. A frame
// is the complete new content (after-image) of every block one operation
// changes, the queue header block first, under a checksum. A flush appends
// its frame, syncs the journal (the commit point), and only then writes the
// blocks into the queue file, header last. So at any moment the queue file
// holds the state after the last committed frame, or it is short of writes
// of that frame only, which the frame can redo:
//
// - Before any operation (under the whole-file lock) the journal is read
//   forward from where this handle last saw its end. When the queue file's
//   header differs from the last committed frame's header image, the writer
//   of that frame died before it finished; the frame is written again.
// - A frame whose checksum does not hold was never committed: it is ignored
//   and the next frame overwrites it.
// - Opening a queue writes every committed frame again, in order. The queue
//   file is synced only at checkpoints, so after a power failure it may lack
//   any write made since the last one; replaying all frames restores it.
// - A checkpoint (when the journal would grow past its limit) syncs the queue
//   file and starts a new epoch at the start of the journal; frames of older
//   epochs no longer count.
//
// A frame (with the journal header when it starts a new epoch) is written
// and made lasting in one system call, a write with RWF_DSYNC, where the
// kernel and the file system take it; else by a write and an fdatasync.
//
// The journal header names the queue file (device, inode, birth time), so a
// journal left from another file of the same name is never applied.
//
// Journal header (little-endian): 0 u32 magic "ZQJ1", 4 u32 format 1,
// 8 u32 block size, 12 u32 epoch, 16 u64 device, 24 u64 inode, 32 u64 birth
// time, 40..55 zero, 56 u64 checksum of bytes 0..55.
// Frame: 0 u32 magic "ZQJF", 4 u32 epoch, 8 u32 index in the epoch, 12 u32
// record count, 16..23 zero, 24 u64 checksum of the frame with this field
// zero; then per record u32 block number, u32 zero, block image.
#ifndef AGENT_QUEUE_QUEUE_JOURNAL_H
#define AGENT_QUEUE_QUEUE_JOURNAL_H

#include <cstdint>
#include <string>
#include <vector>

struct QueueHandle;

struct QueueJournal {
  int fd = -1;
  std::string path;
  std::uint64_t ident[3] = {0, 0, 0};  // device, inode, birth time of the queue file
  int header_ok = 0;        // the journal header is valid for this queue file
  int force_reset = 0;      // the next commit starts a new epoch without a checkpoint
  int no_dsync = 0;         // writes with RWF_DSYNC are refused here: write, then fdatasync
  std::uint32_t epoch = 0;
  std::uint64_t end = 0;    // where the next frame goes
  std::uint32_t next_index = 0;
  std::vector<unsigned char> frame;    // the last committed frame of this epoch (empty: none)
  std::vector<unsigned char> scratch;  // buffer for the frame being built or read
};

inline constexpr std::uint32_t kJournalHeaderSize = 64;
inline constexpr std::uint32_t kJournalDefaultLimit = 256u * 1024u;

// Opens (creating when absent) the journal of the handle's queue file and
// records the file's identity. Returns 0 or a system error number.
int qtaqjop_OpenJournal(QueueHandle *h);

// Under the lock: reads what other writers committed since this handle last
// looked and completes an unfinished operation; with all set, writes every
// committed frame again (open). Leaves the queue header in h->header.
// Returns 0, 1 when the queue header cannot be read after all, or a system
// error number when a block cannot be written.
int qtaqjsy_SyncJournal(QueueHandle *h, int all);

// Commits the header buffer and the modified cached blocks as one frame:
// written and synced. Starts a new epoch first when the journal is full
// (syncing the queue file) or when asked to. Returns 0 or a system error
// number; on failure nothing was committed.
int qtaqjcm_Commit(QueueHandle *h);

// After the frame's blocks reached the queue file: with the handle's
// sync-each setting, syncs the queue file and lets the next commit start a
// new epoch. Returns 0 or a system error number.
int qtaqjcp_AfterApply(QueueHandle *h);

// Makes the next commit start a new epoch without a checkpoint (a queue file
// that starts over).
void qtaqjrs_ResetJournal(QueueHandle *h);

// Closes the journal file.
void qtaqjcl_CloseJournal(QueueHandle *h);

#endif
