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

uint32_t symtab_hash(const char *name, uint16_t bucket_count) {
  uint32_t h = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; p++) {
    h = h * 16 + *p;
    h &= 0x0FFFFFFFu;
  }
  return bucket_count ? h % bucket_count : 0;
}

static int level_init(const MemoryCallbacks *mem, SymLevel *level, SymEntry *owner,
                      uint16_t buckets) {
  level->owner = owner;
  level->bucket_count = buckets;
  level->buckets = static_cast<SymEntry **>(kz_alloc(mem, buckets * sizeof(SymEntry *)));
  return level->buckets ? 0 : -1;
}

SymbolTable *symtab_create(const MemoryCallbacks *mem, uint16_t bucket_count, const LxCharset *cs,
                           const LxEnv *env) {
  if (bucket_count == 0) return nullptr;
  auto *t = static_cast<SymbolTable *>(kz_alloc(mem, sizeof(SymbolTable)));
  if (!t) return nullptr;
  t->mem = mem;
  t->cs = cs ? cs : lxenvcs(env);
  t->env = env;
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
      if (level_init(t->mem, child, scope, t->global.bucket_count) != 0) {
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
  SymEntry **link = &level->buckets[symtab_hash(name, t->global.bucket_count)];
  while (*link) link = &(*link)->next;
  *link = e;
  return e;
}

/* The first entry of name in one level, or NULL. */
static SymEntry *find_in(const SymbolTable *t, const SymLevel *level, const char *name,
                         uint32_t bucket) {
  for (SymEntry *e = level->buckets[bucket]; e; e = e->next)
    if (*e->name && lxtcmp(t->cs, e->name, name) == 0) return e;
  return nullptr;
}

SymEntry *symtab_lookup(SymbolTable *t, SymEntry *scope, const char *name, SymValue *value) {
  if (!name || !*name) return nullptr;
  uint32_t bucket = symtab_hash(name, t->global.bucket_count);
  SymEntry *found = nullptr;
  for (SymEntry *s = scope; s && !found; s = s->scope)
    if (s->child) found = find_in(t, s->child, name, bucket);
  if (!found) found = find_in(t, &t->global, name, bucket);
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
  for (uint16_t b = 0; b < level->bucket_count; b++) {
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
