/*
** Symbol tables: names mapped to pointer-sized values with nested scopes.
** Every entry is also a scope: names inserted under it go into its own child
** level. A lookup searches the given scope, its enclosing scopes, then the
** global level; the earliest insert of a name is found first.
*/
#ifndef KZ_SYMTAB_H
#define KZ_SYMTAB_H

#include <cstdint>

#include "glossa32_text.h"
#include "kz_memory.h"

typedef intptr_t SymValue;

struct SymEntry;

/* One level of names: the global level or an entry's child level. */
struct SymLevel {
  SymEntry *owner;        /* NULL for the global level */
  uint32_t bucket_count;  /* grows with the entries, so chains stay short */
  uint32_t entry_count;   /* removed entries included: they stay in their chains */
  SymEntry **buckets;
};

struct SymEntry {
  const char *name;       /* in the table's name arena; "" once removed */
  SymValue value;
  SymEntry *scope;        /* the entry it was inserted under, NULL at global level */
  SymLevel *child;        /* names inserted under this entry */
  SymEntry *next;         /* next entry of the same bucket */
};

/* Standard size of a name-arena chunk. */
enum { SYMTAB_CHUNK = 2048 };

struct SymbolTable {
  const MemoryCallbacks *mem;
  SymLevel global;
  uint32_t first_buckets; /* buckets of a new level */
  size_t chunk_size;      /* 0 until the first name is stored */
  size_t chunk_used;
  char *chunk;            /* current name-arena chunk (after its link word) */
  const LxCharset *cs;
  const LxEnv *env;
};

/*
** A table with an empty global level of bucket_count buckets; NULL on failure.
** A level doubles its buckets whenever its entries outnumber them twice over.
*/
SymbolTable *symtab_create(const MemoryCallbacks *mem, uint16_t bucket_count, const LxCharset *cs,
                           const LxEnv *env);

/*
** Inserts name with value under scope (NULL: the global level), at the end of
** its bucket's chain; an earlier entry of the same name stays and is found
** first. Names of any length are stored. Returns the entry, NULL on failure.
*/
SymEntry *symtab_insert(SymbolTable *t, SymEntry *scope, const char *name, SymValue value);

/*
** Looks name up from scope outwards to the global level. Returns the first
** matching entry (its value through *value when given), or NULL.
*/
SymEntry *symtab_lookup(SymbolTable *t, SymEntry *scope, const char *name, SymValue *value);

/*
** Looks name up as symtab_lookup does; when found, the entry's name becomes ""
** so it never matches again, its value goes to *value and the result is 1;
** otherwise 0.
*/
int symtab_remove(SymbolTable *t, SymEntry *scope, const char *name, SymValue *value);

/* Releases every level, entry and name chunk, and the table; NULL is allowed. */
void symtab_destroy(SymbolTable *t);

/* Bucket of name among bucket_count buckets. */
uint32_t symtab_hash(const char *name, uint16_t bucket_count);

#endif /* KZ_SYMTAB_H */
