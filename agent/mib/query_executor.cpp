/*
** query_executor.cpp - cached statements per database, batch fetches and
** column-major result blocks, and the logon helpers of the monitored
** databases.
*/
#include "query_executor.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "agent_context.h"
#include "monitored_db.h"
#include "wlnt.h"

namespace {

struct FreeDeleter {
  void operator()(void *p) const { std::free(p); }
};
using Block = std::unique_ptr<char, FreeDeleter>;

/* Puts the library's message of the logon's last error into errtext. */
void put_error(ZulHda *hda, char *errtext, size_t errsize) {
  if (errtext && errsize) zherror(hda, errtext, errsize);
}

/* Puts a fixed text into errtext. */
void put_text(const char *text, char *errtext, size_t errsize) {
  if (!errtext || !errsize) return;
  std::strncpy(errtext, text, errsize - 1);
  errtext[errsize - 1] = '\0';
}

void free_chunks(StatementSlot *s) {
  RowChunk *c = s->chunks;
  while (c) {
    RowChunk *next = c->next;
    std::free(c->copy);
    std::free(c);
    c = next;
  }
  s->chunks = nullptr;
}

/* Drops a slot's text and descriptors; its cursor stays as it is. */
void drop_statement(StatementSlot *s) {
  std::free(s->text);
  s->text = nullptr;
  std::free(s->columns);
  s->columns = nullptr;
  s->column_count = 0;
}

/* A new copy of a slot's descriptors into *out. Returns 0 or QTADB_NO_BLOCK. */
int copy_columns(const StatementSlot *s, ColumnDescriptor **out) {
  size_t bytes = static_cast<size_t>(s->column_count) * sizeof(ColumnDescriptor);
  auto *copy = static_cast<ColumnDescriptor *>(sqtamem_Alloc(bytes));
  if (!copy) return QTADB_NO_BLOCK;
  if (bytes) std::memcpy(copy, s->columns, bytes);
  *out = copy;
  return 0;
}

/* Bytes of one row: the widths plus 1 of every column. */
size_t row_size(const StatementSlot *s) {
  size_t n = 0;
  for (uint16_t i = 0; i < s->column_count; i++) n += static_cast<size_t>(s->columns[i].width) + 1;
  return n;
}

RowChunk *new_chunk() { return static_cast<RowChunk *>(std::calloc(1, sizeof(RowChunk))); }

/*
** Opens the ten cursors of the cache. Every slot starts empty (a slot left
** from an earlier logon loses its text). On a failure the cursors opened so
** far are closed again. Returns 0 or the library's code.
*/
int qtamdbocs_OpenCursors(DatabaseEntry *db) {
  for (int i = 0; i < QTADB_SLOTS; i++) {
    int cursor = -1;
    int rc = zhopen(&db->hda, &cursor, -1);
    if (rc != 0) {
      for (int j = 0; j < i; j++) zhclose(&db->hda, db->slots[j].cursor);
      return rc;
    }
    StatementSlot *s = &db->slots[i];
    free_chunks(s);
    drop_statement(s);
    std::memset(s, 0, sizeof *s);
    s->cursor = cursor;
  }
  db->cache_open = 1;
  return 0;
}

/*
** Finds the slot holding exactly this text: the hint's slot first, then
** slots 0 to 9. A hint above 9 becomes 0 and finds nothing. On a hit the
** slot's use is counted, its fetch state cleared and *hint set to it.
** Returns true on a hit.
*/
bool qtamdbslk_LookupStatement(DatabaseEntry *db, const char *sql, uint16_t *hint) {
  if (*hint >= QTADB_SLOTS) {
    *hint = 0;
    return false;
  }
  auto matches = [&](int i) { return db->slots[i].text && std::strcmp(db->slots[i].text, sql) == 0; };
  int found = -1;
  if (matches(*hint)) {
    found = *hint;
  } else {
    for (int i = 0; i < QTADB_SLOTS && found < 0; i++)
      if (matches(i)) found = i;
  }
  if (found < 0) return false;
  StatementSlot *s = &db->slots[found];
  if (s->use_count < UINT16_MAX) s->use_count++;
  s->rows_fetched = 0;
  s->last_error = 0;
  *hint = static_cast<uint16_t>(found);
  return true;
}

/*
** Chooses the slot for a new text and empties it. Hint 0 takes slot 0 (the
** slot of callers that always pass 0); an empty hinted slot is taken as it
** is; otherwise the least used of slots 1 to 9, the highest-numbered among
** equals. Returns the slot number.
*/
uint16_t qtamdbsch_ChooseSlot(DatabaseEntry *db, uint16_t hint) {
  int chosen = 9;
  if (hint == 0) {
    chosen = 0;
  } else if (!db->slots[hint].text) {
    chosen = hint;
  } else {
    for (int i = 1; i < QTADB_SLOTS; i++) {
      if (!db->slots[i].text) continue;
      int best = 1;
      for (int j = 2; j < QTADB_SLOTS; j++)
        if (db->slots[j].use_count <= db->slots[best].use_count) best = j;
      chosen = best;
      break;
    }
  }
  StatementSlot *s = &db->slots[chosen];
  drop_statement(s);
  s->use_count = 1;
  s->rows_fetched = 0;
  return static_cast<uint16_t>(chosen);
}

/*
** Puts the statement into a slot: a cached one is reused as it is,
** otherwise the text is parsed into a chosen slot and, for a query,
** described. A query hands out a copy of its descriptors in *columns.
** Returns 0, the library's code (the slot then keeps no text) or
** QTADB_NO_BLOCK.
*/
int qtamdbprp_PrepareStatement(DatabaseEntry *db, const char *sql, uint16_t *hint,
                               ColumnDescriptor **columns, char *errtext, size_t errsize) {
  if (qtamdbslk_LookupStatement(db, sql, hint)) {
    StatementSlot *s = &db->slots[*hint];
    return s->type == ZUL_STMT_QUERY ? copy_columns(s, columns) : 0;
  }
  *hint = qtamdbsch_ChooseSlot(db, *hint);
  StatementSlot *s = &db->slots[*hint];
  int rc = zhparse(&db->hda, s->cursor, sql, -1);
  if (rc != 0) {
    put_error(&db->hda, errtext, errsize);
    return rc;
  }
  size_t len = std::strlen(sql);
  s->text = static_cast<char *>(sqtamem_Alloc(len + 1));
  if (!s->text) {
    put_text("out of memory", errtext, errsize);
    return QTADB_NO_BLOCK;
  }
  std::memcpy(s->text, sql, len + 1);
  s->type = zhstatus(&db->hda)->type;
  if (s->type != ZUL_STMT_QUERY) return 0;

  rc = zhdescs(&db->hda, s->cursor, &s->column_count, nullptr, nullptr);
  if (rc != 0) {
    put_error(&db->hda, errtext, errsize);
    drop_statement(s);
    return rc;
  }
  s->columns = static_cast<ColumnDescriptor *>(
      std::calloc(s->column_count ? s->column_count : 1, sizeof(ColumnDescriptor)));
  if (!s->columns) {
    drop_statement(s);
    put_text("out of memory", errtext, errsize);
    return QTADB_NO_BLOCK;
  }
  for (uint16_t i = 0; i < s->column_count; i++) {
    ColumnDescriptor *c = &s->columns[i];
    int32_t namel = QTADB_NAME_SIZE - 1;
    /* whether a column takes NULLs is not asked: on PostgreSQL the answer
    ** costs a round trip, and no table of the MIB reads it */
    c->nulls_allowed = 1;
    rc = zhdescc(&db->hda, s->cursor, i + 1, 0, 0, 0, &c->type, c->name, &namel, &c->width,
                 &c->precision, &c->scale, nullptr);
    if (rc != 0) {
      put_error(&db->hda, errtext, errsize);
      drop_statement(s);
      return rc;
    }
    if (namel < 0) namel = 0;
    if (namel > QTADB_NAME_SIZE - 1) namel = QTADB_NAME_SIZE - 1;
    c->name[namel] = '\0';
  }
  return copy_columns(s, columns);
}

/* Runs a statement that yields no rows. Returns 0 or the library's code. */
int qtamdbexn_ExecuteNonQuery(DatabaseEntry *db, StatementSlot *s, char *errtext, size_t errsize) {
  int rc = zhexec(&db->hda, s->cursor);
  if (rc != 0) put_error(&db->hda, errtext, errsize);
  return rc;
}

/* The batch buffer of a query and the per-row return codes of its columns. */
struct Batch {
  Block rows;       /* column-major: per column 50 slots of width + 1 bytes */
  Block codes;      /* per column 50 return codes (0, 1405 NULL, 1406 truncated) */
};

/*
** Allocates the 50-row batch buffer, defines every column into its block of
** it (text, width + 1 bytes a row, with a return code per row) and executes.
** Returns 0, the library's code or QTADB_NO_BLOCK.
*/
int qtamdbdef_DefineAndExecute(DatabaseEntry *db, StatementSlot *s, Batch *batch, char *errtext,
                               size_t errsize) {
  size_t rs = row_size(s);
  batch->rows.reset(static_cast<char *>(sqtamem_Alloc(QTADB_BATCH_ROWS * rs)));
  batch->codes.reset(static_cast<char *>(
      sqtamem_Alloc(QTADB_BATCH_ROWS * sizeof(uint16_t) * s->column_count)));
  if (!batch->rows || !batch->codes) {
    put_text("out of memory", errtext, errsize);
    return QTADB_NO_BLOCK;
  }
  size_t offset = 0;
  auto *codes = reinterpret_cast<uint16_t *>(batch->codes.get());
  for (uint16_t i = 0; i < s->column_count; i++) {
    int w1 = s->columns[i].width + 1;
    int rc = zhdefin(&db->hda, s->cursor, i + 1, batch->rows.get() + offset, w1, ZUL_EXT_STRING,
                     nullptr, nullptr, codes + static_cast<size_t>(i) * QTADB_BATCH_ROWS);
    if (rc != 0) {
      put_error(&db->hda, errtext, errsize);
      return rc;
    }
    offset += static_cast<size_t>(QTADB_BATCH_ROWS) * static_cast<size_t>(w1);
  }
  int rc = zhexec(&db->hda, s->cursor);
  if (rc != 0) put_error(&db->hda, errtext, errsize);
  return rc;
}

/* True when a value of the first n rows did not fit its slot. */
bool truncated(const StatementSlot *s, const Batch *batch, uint32_t n) {
  auto *codes = reinterpret_cast<const uint16_t *>(batch->codes.get());
  for (uint16_t i = 0; i < s->column_count; i++)
    for (uint32_t r = 0; r < n; r++)
      if (codes[static_cast<size_t>(i) * QTADB_BATCH_ROWS + r] == ZUL_ERR_TRUNCATED) return true;
  return false;
}

/*
** Fetches up to n rows into the blank-filled batch buffer and keeps a copy
** of it in chunk. *got gets the rows obtained. A value cut to its slot is
** the failure 1406, whether or not the data ended in the same batch.
** Returns 0 (also when the data ended), the library's code or
** QTADB_NO_CHUNK.
*/
int qtamdbfch_FetchBatch(DatabaseEntry *db, StatementSlot *s, int n, RowChunk *chunk, Batch *batch,
                         size_t rs, uint32_t *got, char *errtext, size_t errsize) {
  *got = 0;
  size_t bytes = QTADB_BATCH_ROWS * rs;
  std::memset(batch->rows.get(), ' ', bytes);
  std::memset(batch->codes.get(), 0, QTADB_BATCH_ROWS * sizeof(uint16_t) * s->column_count);
  int rc = zhfetch(&db->hda, s->cursor, n);
  bool fetched = rc == 0 || rc == ZUL_ERR_NO_DATA;
  uint32_t obtained = 0;
  if (fetched) {
    /* Rows processed counts every row since the execute. */
    uint32_t rpc = zhstatus(&db->hda)->rpc;
    obtained = rpc >= s->rows_fetched ? rpc - s->rows_fetched : 0;
    if (obtained > static_cast<uint32_t>(n)) obtained = static_cast<uint32_t>(n);
  }
  chunk->rows = static_cast<uint16_t>(obtained);
  s->rows_fetched += obtained;
  chunk->copy = static_cast<char *>(sqtamem_Alloc(bytes));
  if (!chunk->copy) {
    put_text("out of memory", errtext, errsize);
    return QTADB_NO_CHUNK;
  }
  std::memcpy(chunk->copy, batch->rows.get(), bytes);
  if (!fetched) {
    put_error(&db->hda, errtext, errsize);
    return rc;
  }
  if (truncated(s, batch, obtained)) {
    if (errtext && errsize) zerhms(nullptr, ZUL_ERR_TRUNCATED, errtext, errsize);
    return ZUL_ERR_TRUNCATED;
  }
  *got = obtained;
  return 0;
}

/*
** The result block of the slot's chunks: for each column, every chunk's
** rows of that column in order. Returns the block (rows * row size bytes)
** or NULL when it cannot be allocated.
*/
char *qtamdbasm_AssembleRows(const StatementSlot *s, uint32_t rows, size_t rs) {
  char *block = static_cast<char *>(sqtamem_Alloc(static_cast<size_t>(rows) * rs));
  if (!block) return nullptr;
  size_t out = 0;
  size_t column_block = 0;
  for (uint16_t i = 0; i < s->column_count; i++) {
    size_t w1 = static_cast<size_t>(s->columns[i].width) + 1;
    for (const RowChunk *c = s->chunks; c; c = c->next) {
      if (c->rows == 0 || !c->copy) continue;
      size_t n = c->rows * w1;
      std::memcpy(block + out, c->copy + column_block, n);
      out += n;
    }
    column_block += QTADB_BATCH_ROWS * w1;
  }
  return block;
}

}  // namespace

int qtamdbexe_ExecuteQuery(DatabaseEntry *db, const char *sql, uint32_t *rows, uint16_t *ncols,
                           ColumnDescriptor **columns, char **data, char *errtext, size_t errsize,
                           uint16_t *hint) {
  *columns = nullptr;
  *data = nullptr;
  *ncols = 0;
  if (errtext && errsize) errtext[0] = '\0';
  if (!sql) {
    put_text("no statement text", errtext, errsize);
    return ZUL_ERR_BAD_ARGUMENT;
  }

  if (!db->cache_open) {
    int rc = qtamdbocs_OpenCursors(db);
    if (rc != 0) {
      put_error(&db->hda, errtext, errsize);
      return rc;
    }
  }

  int rc = qtamdbprp_PrepareStatement(db, sql, hint, columns, errtext, errsize);
  if (rc != 0) return rc;
  StatementSlot *s = &db->slots[*hint];
  *ncols = s->column_count;

  if (s->type != ZUL_STMT_QUERY) return qtamdbexn_ExecuteNonQuery(db, s, errtext, errsize);

  /* Every way out below frees the batch buffer and the chunks, and on a
  ** failure the descriptors handed out. It also cancels the cursor: a query
  ** whose rows were not all fetched (only the rows wanted are) would keep its
  ** read of the database open until the slot's next use, so that on a
  ** write-ahead-log database the agent went on seeing that moment's data and
  ** other programs' checkpoints could not empty the log. */
  auto fail = [&](int code, bool record) {
    if (record) s->last_error = code;
    zhcancel(&db->hda, s->cursor);
    free_chunks(s);
    std::free(*columns);
    *columns = nullptr;
    return code;
  };

  free_chunks(s);
  s->chunks = new_chunk();
  if (!s->chunks) {
    put_text("out of memory", errtext, errsize);
    return fail(QTADB_NO_CHUNK, false);
  }
  Batch batch;
  rc = qtamdbdef_DefineAndExecute(db, s, &batch, errtext, errsize);
  if (rc != 0) return fail(rc, true);
  size_t rs = row_size(s);

  uint32_t wanted = *rows;
  uint32_t fetched = 0;
  RowChunk *current = s->chunks;
  while (wanted != 0) {
    uint32_t left = wanted - fetched;
    bool last = left <= QTADB_BATCH_ROWS;
    int ask = last ? static_cast<int>(left) : QTADB_BATCH_ROWS;
    uint32_t got = 0;
    rc = qtamdbfch_FetchBatch(db, s, ask, current, &batch, rs, &got, errtext, errsize);
    if (rc != 0) return fail(rc, true);
    fetched += got;
    if (got < static_cast<uint32_t>(ask) || last) break;
    current->next = new_chunk();
    if (!current->next) {
      put_text("out of memory", errtext, errsize);
      return fail(QTADB_NO_CHUNK, true);
    }
    current = current->next;
  }
  zhcancel(&db->hda, s->cursor);

  *rows = fetched;
  batch.rows.reset();
  batch.codes.reset();
  *data = qtamdbasm_AssembleRows(s, fetched, rs);
  if (!*data) {
    put_text("out of memory", errtext, errsize);
    return fail(QTADB_NO_BLOCK, false);
  }
  free_chunks(s);
  return 0;
}

int qtamdblon_Logon(ZulHda *hda, const char *connect) {
  zhinit(hda);
  return zhlogon(hda, connect, -1, nullptr, 0, 0);
}

int qtamdblof_Logoff(NetworkGlobalContext *nl, ZulHda *hda) {
  int rc = zhlogoff(hda);
  if (rc != 0 && nl) {
    char text[256];
    zherror(hda, text, sizeof text);
    /* Recorded on the process's error stack, and shown in the trace and the
    ** log only: a log-off happens inside a script's run too, whose standard
    ** error is the run's output. */
    nlerrec(&nl->errstk, QTAX_FACILITY, QTADB_ERR_LOGOFF, {rc, text});
    unsigned options = nl->options;
    nl->options &= ~NLSTD_OPT_VERBOSE;
    nlerpestk(nl);
    nl->options = options;
  }
  return rc;
}

void qtamdbfcs_FreeCache(DatabaseEntry *db) {
  for (int i = 0; i < QTADB_SLOTS; i++) {
    StatementSlot *s = &db->slots[i];
    if (db->cache_open) zhclose(&db->hda, s->cursor);
    free_chunks(s);
    drop_statement(s);
    std::memset(s, 0, sizeof *s);
  }
  db->cache_open = 0;
}
