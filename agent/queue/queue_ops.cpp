// The public queue operations: argument checks, the choice between file and
// memory queues, record reading through side files, and the dump.
#include <cctype>
#include <cstdarg>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "queue_file_ops.h"
#include "queue_format.h"
#include "queue_handle.h"
#include "queue_faults.h"

using namespace qfmt;

namespace {

// An empty record is valid: length 0 with a null pointer passes. A length of 5 with a null pointer
// is refused, so the queue code is not handed bytes it cannot read.
bool badData(const QueueData *d) { return !d || (d->length && !d->data); }

// Runs one operation so that no exception leaves the queue engine: memory
// that cannot be had is code 1, anything else code 3.
template <typename F>
int guarded(F f) noexcept {
  try {
    return f();
  } catch (const std::bad_alloc &) {
    return QUEUE_ENOMEM;
  } catch (...) {
    return QUEUE_EBADFILE;
  }
}

// The same for the operations that give a handle.
template <typename F>
QueueHandle *guardedOpen(QueueStatus *code, F f) noexcept {
  // Stays null when f throws before its result is assigned, so the lambda needs no cleanup of its
  // own.
  QueueHandle *h = nullptr;
  int rc = guarded([&] {
    h = f();
    return 0;
  });
  // Reached with a nonzero rc only after an exception. When f itself returns null, rc is 0 and
  // *code keeps whatever f stored there.
  if (rc != 0 && code) *code = rc;
  return rc == 0 ? h : nullptr;
}

}  // namespace

QueueHandle *qtaqtc_TestAndCreate(const QueueEnv *env, const QueueCreateRecord *rec,
                                  QueueStatus *code) {
  if (!env || !rec) {
    if (code) *code = QUEUE_EBADFILE;
    return nullptr;
  }
  // A memory queue has no earlier file to test for, so it goes straight to creation and comes out
  // new each time.
  if (!rec->file_backed) return qtaqcrt_CreateQueue(env, rec, code);
  return guardedOpen(code, [&] { return qtaqf_TestAndCreate(env, rec, code); });
}

QueueHandle *qtaqopn_OpenQueue(const QueueEnv *env, const std::string &path,
                               const QueueFileName *name, QueueStatus *code) {
  return guardedOpen(code, [&] { return qtaqf_Open(env, path, name, code); });
}

QueueHandle *qtaqcrt_CreateQueue(const QueueEnv *env, const QueueCreateRecord *rec,
                                 QueueStatus *code) {
  if (!env || !rec) {
    if (code) *code = QUEUE_EBADFILE;
    return nullptr;
  }
  if (rec->file_backed) return guardedOpen(code, [&] { return qtaqf_Create(env, rec, code); });
  // This branch runs outside guardedOpen, so nothrow is needed to turn a failed allocation into a
  // null pointer. A true answer from qtaqfia_AllocFails takes the same path, and both end as
  // QUEUE_ENOMEM.
  QueueHandle *h = qtaqfia_AllocFails() ? nullptr : new (std::nothrow) QueueHandle;
  if (!h) {
    if (code) *code = QUEUE_ENOMEM;
    return nullptr;
  }
  h->env = *env;
  // The magic is the one header field written here; the others stay as the handle's construction
  // left them.
  h->mem_header[H_MAGIC] = kMagic;
  if (code) *code = 0;
  return h;
}

// Closing a null handle succeeds and leaves *len untouched. For a memory queue buf and size are
// unused and *len becomes 0. The delete below is for memory handles; a file handle is passed whole
// to qtaqf_Close.
QueueStatus qtaqcls_CloseQueue(QueueHandle *h, char *buf, std::size_t size, std::size_t *len) {
  if (!h) return 0;
  if (h->file_backed) return guarded([&] { return qtaqf_Close(h, buf, size, len); });
  if (len) *len = 0;
  qtaqm_FreeAll(h);
  delete h;
  return 0;
}

QueueStatus qtaqins_Enqueue(QueueHandle *h, const QueueData *data, std::uint32_t tag, QueueLink pos,
                    QueueLink *out) {
  // The null test must come before the lambda, which reads h->file_backed to choose the engine.
  if (!h || badData(data)) return QUEUE_EBADFILE;
  return guarded([&] {
    return h->file_backed ? qtaqf_Enqueue(h, data, tag, pos, out) : qtaqm_Enqueue(h, data, tag, pos, out);
  });
}

QueueStatus qtaqmod_Modify(QueueHandle *h, QueueLink link, const QueueData *data, std::uint32_t tag) {
  if (!h || badData(data)) return QUEUE_EBADFILE;
  return guarded([&] {
    return h->file_backed ? qtaqf_Modify(h, link, data, tag) : qtaqm_Modify(h, link, data, tag);
  });
}

QueueStatus qtaqdeq_Dequeue(QueueHandle *h, QueueLink link, QueueData *out, std::uint32_t *tag) {
  if (!h) return QUEUE_EBADFILE;
  return guarded([&] {
    return h->file_backed ? qtaqf_Dequeue(h, link, out, tag) : qtaqm_Dequeue(h, link, out, tag);
  });
}

QueueStatus qtaqbbg_BeginBatch(QueueHandle *h) {
  if (!h) return QUEUE_EBADFILE;
  // Batches mean nothing to a memory queue, but begin and commit still report success, so a caller
  // can bracket its work the same way for both kinds.
  if (!h->file_backed) return 0;
  return guarded([&] { return qtaqf_BeginBatch(h); });
}

QueueStatus qtaqbcm_CommitBatch(QueueHandle *h) {
  if (!h) return QUEUE_EBADFILE;
  if (!h->file_backed) return 0;
  return guarded([&] { return qtaqf_CommitBatch(h); });
}

void qtaqbab_AbortBatch(QueueHandle *h) {
  // On a memory queue this does nothing: changes made since qtaqbbg_BeginBatch stay in place.
  if (h && h->file_backed) qtaqf_AbortBatch(h);
}

QueueStatus qtaqdat_GetData(QueueHandle *h, QueueLink link, QueueData *out, std::uint32_t *tag) {
  if (!h) return QUEUE_EBADFILE;
  return guarded([&] {
    return h->file_backed ? qtaqf_GetData(h, link, out, tag) : qtaqm_GetData(h, link, out, tag);
  });
}

QueueStatus qtaqrec_GetRecord(QueueHandle *h, QueueLink link, QueueData *out, std::uint32_t *tag) {
  if (!h || !out) return QUEUE_EBADFILE;
  // The entry is fetched into a local first, so *out stays as it was when the fetch or the
  // side-file read fails. *tag may already be set by then.
  QueueData d{};
  int rc = qtaqdat_GetData(h, link, &d, tag);
  if (rc) return rc;
  // Any other kind already carries the record itself, and its buffer passes to the caller, who
  // releases it with qtaqfre_FreeData. For a side file, d.data is just the path.
  if (d.kind != QUEUE_KIND_SIDEFILE) {
    *out = d;
    return 0;
  }
  rc = guarded([&] { return qtaqrsf_ReadSideFile(h, &d, out); });
  // The path is needed until the read has finished, and is freed whether or not it succeeded; the
  // record sits in a separate buffer.
  qtaqfre_FreeData(h, &d);
  return rc;
}

void qtaqfre_FreeData(QueueHandle *, QueueData *d) {
  if (!d) return;
  std::free(d->data);
  // Clearing the pointer makes a second call harmless, as free accepts null. The length is kept,
  // so a freed record of nonzero length is refused by badData if it is passed to an enqueue.
  d->data = nullptr;
}

QueueStatus qtaqlst_ListEntries(QueueHandle *h, QueueLink start, QueueListItem *items, std::size_t size,
                        std::uint32_t *filled) {
  std::uint32_t n = 0;
  if (filled) *filled = 0;
  if (!h || (!items && size)) return QUEUE_EBADFILE;
  // size counts bytes, not items, and the division rounds down: a buffer one byte short of four
  // items takes three.
  std::size_t max = size / sizeof(QueueListItem);
  // Without this cap the cast below would wrap: room for 0x100000001 items would be passed on as
  // room for 1.
  if (max > 0xFFFFFFFFu) max = 0xFFFFFFFFu;
  int rc = guarded([&] {
    return h->file_backed ? qtaqf_List(h, start, items, static_cast<std::uint32_t>(max), &n)
                          : qtaqm_List(h, start, items, static_cast<std::uint32_t>(max), &n);
  });
  // Set even when rc is nonzero, so the caller learns how many items were reported before the
  // failure.
  if (filled) *filled = n;
  return rc;
}

QueueStatus qtaqfnd_FindBySequence(QueueHandle *h, std::uint32_t seq, QueueLink *out) {
  if (!h) return QUEUE_EBADFILE;
  return guarded([&] {
    return h->file_backed ? qtaqf_FindBySequence(h, seq, out) : qtaqm_FindBySequence(h, seq, out);
  });
}

QueueStatus qtaqcnt_Count(QueueHandle *h, std::uint32_t *count) {
  if (!h || !count) return QUEUE_EBADFILE;
  if (!h->file_backed) {
    *count = get32(h->mem_header + H_COUNT);
    return 0;
  }
  return guarded([&] { return qtaqf_Count(h, count); });
}

int qtaqcnt_Count(QueueHandle *h) {
  std::uint32_t n = 0;
  int rc = qtaqcnt_Count(h, &n);
  return rc ? rc : static_cast<int>(n);
}

QueueStatus qtaqnbr_Neighbour(QueueHandle *h, QueueLink link, int forward, QueueLink *out) {
  if (!h || !out) return QUEUE_EBADFILE;
  return guarded([&] {
    return h->file_backed ? qtaqf_Neighbour(h, link, forward, out) : qtaqm_Neighbour(h, link, forward, out);
  });
}

int qtaqisf_IsFileQueue(const QueueHandle *h) { return h && h->file_backed; }
// The plain flag is consulted for file queues alone; a null handle or a memory queue counts as
// plain.
int qtaqispl_IsPlain(const QueueHandle *h) { return !h || !h->file_backed || h->plain; }
// Needs a non-null handle, and the reference is valid only while that handle exists.
const std::string &qtaqpth_Path(const QueueHandle *h) { return h->path; }

namespace {

void sinkWrite(const QueueDumpSink *sink, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void sinkWrite(const QueueDumpSink *sink, const char *fmt, ...) {
  // Longer output is cut to 1023 characters by vsnprintf, which still terminates it.
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  if (sink && sink->write) sink->write(sink->arg, text);
  else std::fputs(text, stdout);
}

}  // namespace

void qtaqhex_HexPrinter(const QueueDumpSink *sink, const QueueData *d) {
  if (!d || !d->data) return;
  for (std::uint32_t off = 0; off < d->length; off += 16) {
    // A full row needs 32 hex digits, 4 spaces and a terminator, 37 bytes in all, and 16
    // characters plus a terminator in chars.
    char hex[64] = "", chars[17] = "";
    int hp = 0;
    // A record of 20 bytes gives one row of 16 and one of 4. The short row is not padded, so its
    // text column starts further left.
    std::uint32_t n = d->length - off < 16 ? d->length - off : 16;
    for (std::uint32_t i = 0; i < n; i++) {
      unsigned char c = d->data[off + i];
      hp += std::snprintf(hex + hp, sizeof hex - hp, "%02x", c);
      // The space overwrites the terminator snprintf left, so a new one is written after it.
      if (i % 4 == 3) hex[hp++] = ' ', hex[hp] = 0;
      chars[i] = (std::isalnum(c) || std::ispunct(c) || c == ' ') ? static_cast<char>(c) : '.';
    }
    chars[n] = 0;
    sinkWrite(sink, "%s   %s\n", hex, chars);
  }
}

void qtaqdmp_Dump(QueueHandle *h, QueuePrinter printer, const QueueDumpSink *sink) {
  if (!h) return;
  sinkWrite(sink, "************** Queue dump ****************\n");
  std::uint32_t count;
  if (h->file_backed) {
    std::uint32_t f[6];
    if (qtaqf_HeaderFields(h, f) != 0) {
      sinkWrite(sink, "******************** End *****************\n");
      return;
    }
    sinkWrite(sink, "Version=%d, flags=%lx, block size=%d, # entries=%d\n", static_cast<int>(f[0]),
              static_cast<unsigned long>(f[1]), static_cast<int>(f[2]), static_cast<int>(f[3]));
    sinkWrite(sink, "max blocks ever used=%d, next space block=%d\n", static_cast<int>(f[4]),
              static_cast<int>(f[5]));
    count = f[3];
  } else {
    const unsigned char *p = h->mem_header;
    count = get32(p + H_COUNT);
    sinkWrite(sink, "Version=%d, flags=%lx, block size=%d, # entries=%d\n",
              static_cast<int>(get16(p + H_VERSION)), static_cast<unsigned long>(get32(p + H_FLAGS)),
              static_cast<int>(get16(p + H_BLOCKSIZE)), static_cast<int>(count));
  }
  QueueLink link;
  // Stepping forward from the head marker gives the first entry. On failure the null link skips
  // the loop, and the closing line is still printed.
  if (qtaqnbr_Neighbour(h, QueueHeadMarker, 1, &link) != 0) link = QueueNullLink;
  // Both limits matter: the count ends the walk if the links run in a circle, and the null link
  // ends it if there are fewer entries than the header says.
  for (std::uint32_t i = 0; i < count && !isNull(link); i++) {
    QueueData d{};
    std::uint32_t tag = 0;
    // Using qtaqdat_GetData rather than qtaqrec_GetRecord leaves side files unopened, so the
    // printer receives the path bytes for such an entry, not its record.
    if (qtaqdat_GetData(h, link, &d, &tag) != 0) break;
    if (h->file_backed)
      sinkWrite(sink, "%d: tag: %d, data: ", static_cast<int>(link.block), static_cast<int>(tag));
    else
      sinkWrite(sink, "%lx: tag: %d, data: ", static_cast<unsigned long>(link.mem), static_cast<int>(tag));
    // The path is printed by its length because nothing here relies on a terminating zero.
    if (d.kind == QUEUE_KIND_SIDEFILE)
      sinkWrite(sink, "(file %.*s, with %d bytes)", static_cast<int>(d.length),
                reinterpret_cast<const char *>(d.data), static_cast<int>(d.side_length));
    sinkWrite(sink, "\n");
    if (printer) printer(sink, &d);
    sinkWrite(sink, "\n");
    qtaqfre_FreeData(h, &d);
    QueueLink next;
    if (qtaqnbr_Neighbour(h, link, 1, &next) != 0) break;
    link = next;
  }
  sinkWrite(sink, "******************** End *****************\n");
}
