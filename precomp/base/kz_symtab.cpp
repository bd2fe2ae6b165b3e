/*
** Symbol tables with scopes and a chunked name arena.
*/
#include "kz_symtab.h"

#include <cstring>

/* Each name chunk starts with a link to the chunk made before it. */
struct ChunkHead {
  ChunkHead *previous;
  size_t size;  /* bytes of names after the head */
};

static ChunkHead *head_of(char *chunk) {
  return reinterpret_cast<ChunkHead *>(chunk) - 1;
}

/* The hash of name before it is reduced to a bucket. */
static uint32_t name_hash(const char *name) {
  uint32_t h = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; p++) {
    h = h * 16 + *p;
    h &= 0x0FFFFFFFu;
  }
  return h;
}

uint32_t symtab_hash(const char *name, uint16_t bucket_count) {
  return bucket_count ? name_hash(name) % bucket_count : 0;
}

static int level_init(const MemoryCallbacks *mem, SymLevel *level, SymEntry *owner,
                      uint32_t buckets) {
  level->owner = owner;
  level->bucket_count = buckets;
  level->entry_count = 0;
  level->buckets = static_cast<SymEntry **>(kz_alloc(mem, buckets * sizeof(SymEntry *)));
  return level->buckets ? 0 : -1;
}

/*
** Moves a level's entries onto twice as many buckets (plus one, keeping the
** count odd). Each old chain is walked from its head and every entry appended
** to the end of its new chain, so entries of one name keep their order and
** the earliest insert is still found first. Returns 0; -1 when the new
** buckets cannot be had, leaving the level as it was (still correct, only
** slower).
*/
static int level_grow(const MemoryCallbacks *mem, SymLevel *level) {
  if (level->bucket_count > 0x3FFFFFFFu) return -1;
  uint32_t count = level->bucket_count * 2 + 1;
  auto **buckets = static_cast<SymEntry **>(kz_alloc(mem, count * sizeof(SymEntry *)));
  if (!buckets) return -1;
  /* the last entry of each new chain, so appending costs nothing */
  auto **tails = static_cast<SymEntry **>(kz_alloc(mem, count * sizeof(SymEntry *)));
  if (!tails) {
    kz_free(mem, buckets, count * sizeof(SymEntry *));
    return -1;
  }
  for (uint32_t b = 0; b < level->bucket_count; b++) {
    for (SymEntry *e = level->buckets[b]; e;) {
      SymEntry *next = e->next;
      /* a removed entry's name is ""; it keeps its place in bucket 0 */
      uint32_t at = name_hash(e->name) % count;
      e->next = nullptr;
      if (tails[at]) tails[at]->next = e;
      else buckets[at] = e;
      tails[at] = e;
      e = next;
    }
  }
  kz_free(mem, tails, count * sizeof(SymEntry *));
  kz_free(mem, level->buckets, level->bucket_count * sizeof(SymEntry *));
  level->buckets = buckets;
  level->bucket_count = count;
  return 0;
}

SymbolTable *symtab_create(const MemoryCallbacks *mem, uint16_t bucket_count, const LxCharset *cs,
                           const LxEnv *env) {
  if (bucket_count == 0) return nullptr;
  auto *t = static_cast<SymbolTable *>(kz_alloc(mem, sizeof(SymbolTable)));
  if (!t) return nullptr;
  t->mem = mem;
  t->cs = cs ? cs : lxenvcs(env);
  t->env = env;
  t->first_buckets = bucket_count;
  if (level_init(mem, &t->global, nullptr, bucket_count) != 0) {
    kz_free(mem, t, sizeof(SymbolTable));
    return nullptr;
  }
  return t;
}

/*
** Copies name into the arena. A name that does not fit the rest of the current
** chunk starts a new one; a name longer than a standard chunk gets a chunk of
** its own size, so no name length overruns the arena.
*/
static const char *store_name(SymbolTable *t, const char *name) {
  size_t need = std::strlen(name) + 1;
  if (!t->chunk || t->chunk_used + need > t->chunk_size) {
    size_t size = need > size_t{SYMTAB_CHUNK} ? need : size_t{SYMTAB_CHUNK};
    auto *head = static_cast<ChunkHead *>(kz_alloc(t->mem, sizeof(ChunkHead) + size));
    if (!head) return nullptr;
    head->previous = t->chunk ? head_of(t->chunk) : nullptr;
    head->size = size;
    t->chunk = reinterpret_cast<char *>(head + 1);
    t->chunk_size = size;
    t->chunk_used = 0;
  }
  char *copy = t->chunk + t->chunk_used;
  std::memcpy(copy, name, need);
  t->chunk_used += need;
  return copy;
}

SymEntry *symtab_insert(SymbolTable *t, SymEntry *scope, const char *name, SymValue value) {
  SymLevel *level = &t->global;
  if (scope) {
    if (!scope->child) {
      auto *child = static_cast<SymLevel *>(kz_alloc(t->mem, sizeof(SymLevel)));
      if (!child) return nullptr;
      if (level_init(t->mem, child, scope, t->first_buckets) != 0) {
        kz_free(t->mem, child, sizeof(SymLevel));
        return nullptr;
      }
      scope->child = child;
    }
    level = scope->child;
  }
  auto *e = static_cast<SymEntry *>(kz_alloc(t->mem, sizeof(SymEntry)));
  if (!e) return nullptr;
  e->name = store_name(t, name);
  if (!e->name) {
    kz_free(t->mem, e, sizeof(SymEntry));
    return nullptr;
  }
  e->value = value;
  e->scope = scope;
  e->child = nullptr;
  e->next = nullptr;
  if (level->entry_count / 2 >= level->bucket_count) level_grow(t->mem, level);
  SymEntry **link = &level->buckets[name_hash(name) % level->bucket_count];
  while (*link) link = &(*link)->next;
  *link = e;
  level->entry_count++;
  return e;
}

/* The first entry of name in one level, or NULL. */
static SymEntry *find_in(const SymbolTable *t, const SymLevel *level, const char *name,
                         uint32_t hash) {
  for (SymEntry *e = level->buckets[hash % level->bucket_count]; e; e = e->next)
    if (*e->name && lxtcmp(t->cs, e->name, name) == 0) return e;
  return nullptr;
}

SymEntry *symtab_lookup(SymbolTable *t, SymEntry *scope, const char *name, SymValue *value) {
  if (!name || !*name) return nullptr;
  uint32_t hash = name_hash(name);
  SymEntry *found = nullptr;
  for (SymEntry *s = scope; s && !found; s = s->scope)
    if (s->child) found = find_in(t, s->child, name, hash);
  if (!found) found = find_in(t, &t->global, name, hash);
  if (found && value) *value = found->value;
  return found;
}

int symtab_remove(SymbolTable *t, SymEntry *scope, const char *name, SymValue *value) {
  SymEntry *e = symtab_lookup(t, scope, name, value);
  if (!e) return 0;
  e->name = "";
  return 1;
}

/* Releases a level's entries (and their child levels) and its buckets. */
static void level_release(const MemoryCallbacks *mem, SymLevel *level) {
  for (uint32_t b = 0; b < level->bucket_count; b++) {
    SymEntry *e = level->buckets[b];
    while (e) {
      SymEntry *next = e->next;
      if (e->child) {
        level_release(mem, e->child);
        kz_free(mem, e->child, sizeof(SymLevel));
      }
      kz_free(mem, e, sizeof(SymEntry));
      e = next;
    }
  }
  kz_free(mem, level->buckets, level->bucket_count * sizeof(SymEntry *));
}

void symtab_destroy(SymbolTable *t) {
  if (!t) return;
  level_release(t->mem, &t->global);
  for (ChunkHead *h = t->chunk ? head_of(t->chunk) : nullptr; h;) {
    ChunkHead *previous = h->previous;
    kz_free(t->mem, h, sizeof(ChunkHead) + h->size);
    h = previous;
  }
  kz_free(t->mem, t, sizeof(SymbolTable));
}
