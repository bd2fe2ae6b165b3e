/*
** The keyed store: text values under text keys in a data file of value bytes
** and an index file of fixed-format text records ("<data path>.idx").
**
** Index file: an 8-character deletion counter ("%8x"), then records, then a
** terminator (a record header with flag 0 and length 0). A record is a flag
** ("%1x": 1 used, 0 free), its length L = key length + 16 ("%8x"), the key
** bytes (blanks in a free record), the value's offset in the data file and
** its length (each "%8x", 0 in a free record). Deleted values are blanked in
** the data file; the 51st deletion since the last compaction rewrites the
** store with only its used records.
**
** Every operation opens the files it needs and closes them before it returns;
** the store has no lock of its own, so callers serialise with one. A change
** is made crash-safe by a journal, "<data path>.jnl": the old index and the
** part of the data file about to change are written and synced first, then
** the files are changed and synced, then the journal is removed. Any
** operation that finds a complete journal first puts the old contents back;
** an incomplete one is discarded (the files were not touched yet).
*/
#ifndef SWMNGR_WATX_STORE_H
#define SWMNGR_WATX_STORE_H

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

/* Limits of the store. */
enum { WATX_KEY_MAX = 511, WATX_VALUE_MAX = 10240, WATX_COMPACT_AFTER = 50 };

/* Results of the store's operations. */
enum class WatxStatus { ok = 0, absent = 1, exists = 2, too_long = 3, io = 4 };

struct KeyedStore {
  std::string data_path;
  std::string index_path;
  std::string key_buffer;   /* the key handed out by the last iteration step */
  std::string value_buffer; /* the value handed out by the last get */
  mode_t file_mode = 0600;  /* permission bits of files the store creates */
};

/*
** Sets the store's paths; when neither file exists, creates both as a new
** store (a zero-length data file and a 17-character index) with the
** permission bits file_mode. Returns ok, or io when they cannot be created.
*/
WatxStatus watxStoreOpen(KeyedStore *store, mode_t file_mode, const std::string &data_path);

/* True when a used record holds key. */
bool watxStoreFind(KeyedStore *store, const std::string &key);

/*
** Adds key: *is_new is 1 when a record was made, 0 when it existed. Returns
** ok, too_long (key over WATX_KEY_MAX bytes or empty) or io.
*/
WatxStatus watxStoreAdd(KeyedStore *store, const std::string &key, int *is_new);

/*
** Stores the value of an existing key. Returns ok, absent, too_long (value
** over WATX_VALUE_MAX bytes: the old value stays) or io.
*/
WatxStatus watxStoreSet(KeyedStore *store, const std::string &key, const std::string &value);

/* The value of key (in store->value_buffer, valid until the next get), or NULL. */
const char *watxStoreGet(KeyedStore *store, const std::string &key);

/* Removes key and its value; may compact. Returns ok, absent or io. */
WatxStatus watxStoreDelete(KeyedStore *store, const std::string &key);

/*
** Removes key when present, then adds it with value, as one change. Returns
** ok, too_long (the old value stays) or io.
*/
WatxStatus watxStoreReplace(KeyedStore *store, const std::string &key, const std::string &value);

/*
** Iteration over the used keys in index order: position counts records from
** the start of the index, free ones included. Each returns the next key (in
** store->key_buffer) or NULL at the end.
*/
const char *watxStoreFirst(KeyedStore *store, int *position);
const char *watxStoreNext(KeyedStore *store, int *position);

/* Every used key with its value, in index order. Returns ok or io. */
WatxStatus watxStoreList(KeyedStore *store, std::vector<std::pair<std::string, std::string>> *entries);

/*
** Deletes the store's data file, its index file and any journal left beside
** them (a journal outliving its store would put the old contents back into
** a new store made at the same path). Missing files are no failure.
** Returns ok, or io when a file exists and cannot be removed.
*/
WatxStatus watxStoreRemoveFiles(KeyedStore *store);

#endif /* SWMNGR_WATX_STORE_H */
