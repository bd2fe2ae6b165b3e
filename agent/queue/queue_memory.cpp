// Memory queues: the queue operations on records held in process memory.
//
// An entry's memory reference is a number the handle gives out (never 0) and
// looks up in its table, so a stale link finds nothing instead of freed
// memory. An entry that grows on modify moves: it gets a new record and a new
// reference, and its neighbours and the handle's head and tail follow it.
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "queue_format.h"
#include "queue_handle.h"
#include "queue_faults.h"

using namespace qfmt;

namespace {

std::uint32_t memCount(const QueueHandle *h) { return get32(h->mem_header + H_COUNT); }
void setMemCount(QueueHandle *h, std::uint32_t v) { put32(h->mem_header + H_COUNT, v); }

// Reference 0 is never a key, because newRef skips it, so a link with no neighbour behind it gives
// nullptr here. The list walks stop on that, and setPrevOf and setNextOf then do nothing at the
// ends of the list.
QueueMemEntry *byRef(const QueueHandle *h, std::uint32_t ref) {
  auto it = h->mem_entries.find(ref);
  return it == h->mem_entries.end() ? nullptr : it->second;
}

// The entry a link names: the head for the head marker (and for a null link
// when null_is_head), the tail for the tail marker, else by reference.
QueueMemEntry *resolve(const QueueHandle *h, const QueueLink &l, bool null_is_head) {
  if (l.block == QueueHeadMarker.block || (null_is_head && l.block == 0)) return byRef(h, h->head.mem);
  if (l.block == QueueTailMarker.block) return byRef(h, h->tail.mem);
  QueueMemEntry *e = byRef(h, l.mem);
  // A link with seq 0 is accepted on its reference alone; any other must also match the entry's
  // sequence number, which catches a reference that was given out again after the counter wrapped.
  if (e && l.seq != 0 && e->self.seq != l.seq) return nullptr;
  return e;
}

// After 4294967295 the counter wraps to 0; the loop steps over 0 and over references still in the
// table, so a live entry's reference is never given out twice.
std::uint32_t newRef(QueueHandle *h) {
  while (h->mem_next_ref == 0 || h->mem_entries.count(h->mem_next_ref)) h->mem_next_ref++;
  return h->mem_next_ref++;
}

// A record of capacity bytes (plus a terminator) holding the data padded to
// its stored length.
bool fill(QueueMemEntry *e, const QueueData *d, std::uint32_t capacity) {
  // The extra byte keeps the request nonzero for empty data, and the zero fill supplies both
  // padding and terminator: 5 bytes of data are stored as 8, the last three zero. On failure the
  // entry's fields are untouched.
  unsigned char *buf = static_cast<unsigned char *>(qtaqfi_Calloc(static_cast<std::size_t>(capacity) + 1, 1));
  if (!buf) return false;
  if (d->length) std::memcpy(buf, d->data, d->length);
  e->data = buf;
  e->capacity = capacity;
  e->length = d->length;
  e->stored = round8(d->length);
  return true;
}

void setPrevOf(QueueHandle *h, const QueueLink &of, const QueueLink &to) {
  if (QueueMemEntry *x = byRef(h, of.mem)) x->prev = to;
}
void setNextOf(QueueHandle *h, const QueueLink &of, const QueueLink &to) {
  if (QueueMemEntry *x = byRef(h, of.mem)) x->next = to;
}

// Hands out the record's own buffer, not a copy. Who owns it afterwards depends on the caller:
// qtaqm_Dequeue gives it away, qtaqref_DataRef only lends it, and qtaqm_GetData replaces the
// pointer with a copy.
void copyOutView(const QueueMemEntry *e, QueueData *out) {
  out->kind = QUEUE_KIND_INLINE;
  out->length = e->length;
  out->side_length = 0;
  out->stored = e->stored;
  out->data = e->data;
}

}  // namespace

int qtaqm_Enqueue(QueueHandle *h, const QueueData *d, std::uint32_t tag, QueueLink pos,
                  QueueLink *out) {
  std::uint32_t count = memCount(h);
  QueueMemEntry *after = nullptr;
  enum { APPEND, PREPEND, AFTER } mode;
  if (pos.block == QueueTailMarker.block || (isNull(pos) && count == 0)) {
    mode = APPEND;
  } else if (pos.block == QueueHeadMarker.block) {
    mode = PREPEND;
  } else {
    after = resolve(h, pos, false);
    // A null position is accepted only on an empty queue, where it was already taken as an append
    // above.
    if (!after || isNull(pos)) return QUEUE_EEMPTY;
    // Inserting after the last entry has to move h->tail too, so it is handled as an append.
    mode = after->self.mem == h->tail.mem ? APPEND : AFTER;
  }
  // Both allocations come before the counter, the table or any link changes, so running out of
  // memory leaves the queue as it was.
  QueueMemEntry *e = qtaqfia_AllocFails() ? nullptr : new (std::nothrow) QueueMemEntry{};
  if (!e) return QUEUE_ENOMEM;
  if (!fill(e, d, round8(d->length))) {
    delete e;
    return QUEUE_ENOMEM;
  }
  std::uint32_t seq = get32(h->mem_header + H_COUNTER) + 1;
  put32(h->mem_header + H_COUNTER, seq);
  // Block and sequence number are the same value: with the counter at 41, the new entry gets 42
  // for both.
  e->self = {seq, seq, newRef(h)};
  e->tag = tag;
  h->mem_entries[e->self.mem] = e;

  if (mode == APPEND) {
    e->prev = h->tail;
    if (count) setNextOf(h, h->tail, e->self);
    else h->head = e->self;
    h->tail = e->self;
  } else if (mode == PREPEND) {
    e->next = h->head;
    if (count) setPrevOf(h, h->head, e->self);
    else h->tail = e->self;
    h->head = e->self;
  } else {
    e->prev = after->self;
    e->next = after->next;
    // Must run before after->next is overwritten; otherwise it would set the new entry's own prev
    // to itself.
    setPrevOf(h, after->next, e->self);
    after->next = e->self;
  }
  setMemCount(h, count + 1);
  if (out) *out = e->self;
  return 0;
}

int qtaqm_Modify(QueueHandle *h, QueueLink link, const QueueData *d, std::uint32_t tag) {
  if (memCount(h) == 0) return QUEUE_EEMPTY;
  QueueMemEntry *e = resolve(h, link, true);
  if (!e) return QUEUE_EEMPTY;
  std::uint32_t stored = round8(d->length);
  // Compared with the capacity, not the current length, so a record of capacity 24 that shrank to
  // 8 can grow back to 24 in place and keep its reference.
  if (stored <= e->capacity) {
    // The new data may be a view of this very record (qtaqref_DataRef).
    std::vector<unsigned char> copy(d->data, d->data + d->length);
    // Clears the leftovers of longer old data, and also the source when d is a view of this
    // record, which is why the bytes come from the copy.
    std::memset(e->data, 0, e->capacity);
    if (d->length) std::memcpy(e->data, copy.data(), d->length);
    e->length = d->length;
    e->stored = stored;
    e->tag = tag;
    return 0;
  }
  // The record moves: a new one under a new reference takes its place.
  QueueMemEntry *m = qtaqfia_AllocFails() ? nullptr : new (std::nothrow) QueueMemEntry(*e);
  if (!m) return QUEUE_ENOMEM;
  if (!fill(m, d, stored)) {
    delete m;
    return QUEUE_ENOMEM;
  }
  m->tag = tag;
  // Only the reference changes; block and sequence number stay. Links held from before no longer
  // resolve, but qtaqm_FindBySequence still finds the entry.
  m->self.mem = newRef(h);
  h->mem_entries[m->self.mem] = m;
  if (h->head.mem == e->self.mem) h->head = m->self;
  if (h->tail.mem == e->self.mem) h->tail = m->self;
  setNextOf(h, e->prev, m->self);
  setPrevOf(h, e->next, m->self);
  h->mem_entries.erase(e->self.mem);
  // Freed only now because d may point into this buffer, and fill has already copied from it.
  std::free(e->data);
  delete e;
  return 0;
}

int qtaqm_Dequeue(QueueHandle *h, QueueLink link, QueueData *out, std::uint32_t *tag) {
  std::uint32_t count = memCount(h);
  if (count == 0) return QUEUE_EEMPTY;
  QueueMemEntry *e = resolve(h, link, true);
  if (!e) return QUEUE_EEMPTY;
  // For entries A, B, C, removing A makes B the head, and the tail step below gives B the null
  // prev of A. Removing a sole entry leaves both head and tail null.
  if (h->head.mem == e->self.mem) h->head = e->next;
  else setNextOf(h, e->prev, e->next);
  if (h->tail.mem == e->self.mem) h->tail = e->prev;
  else setPrevOf(h, e->next, e->prev);
  setMemCount(h, count - 1);
  h->mem_entries.erase(e->self.mem);
  if (tag) *tag = e->tag;
  // With out set, the buffer passes to the caller, who must free it; otherwise it is freed here.
  if (out) copyOutView(e, out);
  else std::free(e->data);
  delete e;
  return 0;
}

int qtaqm_GetData(QueueHandle *h, QueueLink link, QueueData *out, std::uint32_t *tag) {
  // Unlike modify and dequeue, a null link is refused here instead of meaning the head.
  if (memCount(h) == 0 || link.block == 0) return QUEUE_EEMPTY;
  QueueMemEntry *e = resolve(h, link, false);
  if (!e) return QUEUE_EEMPTY;
  if (out) {
    unsigned char *buf = static_cast<unsigned char *>(qtaqfi_Malloc(static_cast<std::size_t>(e->stored) + 1));
    if (!buf) return QUEUE_ENOMEM;
    std::memcpy(buf, e->data, e->stored);
    buf[e->stored] = 0;
    copyOutView(e, out);
    // Must follow copyOutView, which points out->data at the record's own buffer.
    out->data = buf;
  }
  if (tag) *tag = e->tag;
  return 0;
}

// The start entry is itself the first item. An empty queue listed from the head or a null link
// succeeds with zero items.
int qtaqm_List(QueueHandle *h, QueueLink start, QueueListItem *items, std::uint32_t max,
               std::uint32_t *filled) {
  *filled = 0;
  if (start.block == QueueTailMarker.block) return QUEUE_EEMPTY;
  QueueMemEntry *e;
  if (start.block == QueueHeadMarker.block || isNull(start)) {
    e = memCount(h) ? byRef(h, h->head.mem) : nullptr;
  } else if (!(e = resolve(h, start, false))) {
    return QUEUE_EEMPTY;
  }
  while (e && *filled < max) {
    items[*filled].link = e->self;
    items[*filled].tag = e->tag;
    (*filled)++;
    e = byRef(h, e->next.mem);
  }
  return 0;
}

int qtaqm_FindBySequence(QueueHandle *h, std::uint32_t seq, QueueLink *out) {
  QueueMemEntry *e = memCount(h) ? byRef(h, h->head.mem) : nullptr;
  for (; e; e = byRef(h, e->next.mem)) {
    if (e->self.seq == seq) {
      if (out) *out = e->self;
      return 0;
    }
  }
  return QUEUE_ENOSEQ;
}

// Stepping past either end, a null link or an empty queue succeeds with a null link in out; only a
// link that resolves to no entry is an error.
int qtaqm_Neighbour(QueueHandle *h, QueueLink link, int forward, QueueLink *out) {
  *out = QueueNullLink;
  if (memCount(h) == 0 || isNull(link)) return 0;
  if (link.block == QueueHeadMarker.block) {
    if (forward) *out = h->head;
    return 0;
  }
  if (link.block == QueueTailMarker.block) {
    if (!forward) *out = h->tail;
    return 0;
  }
  QueueMemEntry *e = resolve(h, link, false);
  if (!e) return QUEUE_EEMPTY;
  *out = forward ? e->next : e->prev;
  return 0;
}

// When several entries share the tag, the one nearest the head is returned.
QueueStatus qtaqftg_FindByTag(QueueHandle *h, QueueLink *out, std::uint32_t tag) {
  if (!h) return QUEUE_EBADFILE;
  if (h->file_backed) return QUEUE_EFILEQ;
  QueueMemEntry *e = memCount(h) ? byRef(h, h->head.mem) : nullptr;
  for (; e; e = byRef(h, e->next.mem)) {
    if (e->tag == tag) {
      if (out) *out = e->self;
      return 0;
    }
  }
  return QUEUE_ENOTAG;
}

// The data stays owned by the queue: a later modify rewrites or frees it, and qtaqm_FreeAll frees
// it.
QueueStatus qtaqref_DataRef(QueueHandle *h, QueueLink link, QueueData *out, std::uint32_t *tag) {
  if (!h) return QUEUE_EBADFILE;
  if (h->file_backed) return QUEUE_EFILEQ;
  if (memCount(h) == 0) return QUEUE_EEMPTY;
  QueueMemEntry *e = resolve(h, link, true);
  if (!e) return QUEUE_EEMPTY;
  if (out) copyOutView(e, out);
  if (tag) *tag = e->tag;
  return 0;
}

// The reference and sequence counters keep running, so links from before do not match entries
// added later.
void qtaqm_FreeAll(QueueHandle *h) {
  for (auto &kv : h->mem_entries) {
    std::free(kv.second->data);
    delete kv.second;
  }
  h->mem_entries.clear();
  setMemCount(h, 0);
  h->head = h->tail = QueueNullLink;
}
