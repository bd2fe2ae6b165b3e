/*
** The checking layer's callbacks into the precompiler and the submission of
** one statement text: the database's reports become diagnostics at the
** statement's source position.
*/
#include <cstdio>
#include <cstring>
#include <string>

#include "kz_semantic.h"
#include "logon_area.h"

namespace {

/* Messages of facility KCS. */
enum { KCS_SECOND_PHASE_FAILED = 346, KCS_FIRST_PHASE_FAILED = 347, KCS_BIND_POSITION = 352 };

DriverContext *driver_of(void *host) { return static_cast<DriverContext *>(host); }

// The record submit_for_check makes current for one submission; null when none is current, so
// callbacks test it before use.
CheckStatement *current_of(void *host) {
  return static_cast<CheckStatement *>(driver_of(host)->current_statement);
}

/* The binding at position (from 1) of the current statement, or null. */
CheckBind *bind_at(void *host, int position) {
  // Positions count from 1 while the vector counts from 0: with two bindings, 1 and 2 give
  // binds[0] and binds[1], and 0 or 3 gives null. The pointer goes into the vector, so it holds
  // only while binds is not resized.
  CheckStatement *s = current_of(host);
  if (!s || position < 1 || static_cast<size_t>(position) > s->binds.size()) return nullptr;
  return &s->binds[static_cast<size_t>(position) - 1];
}

bool is_block(const TreeNode *n) { return n && (n->kind == SQ_KXS_B || n->kind == SQ_KXS_D); }

/* A failed phase (KCS n, S) at the statement's node, or in a KX/SQL block
** at the place of its first error, the statement of the block that failed. */
void report_failed_phase(CheckStatement *stmt, int n) {
  // An error_line of 0 means no error place was recorded, so the message falls back to the node,
  // as it does for a statement that is no block.
  if (is_block(stmt->node) && stmt->error_line != 0 && stmt->diag) {
    if (stmt->diag->error_number) *stmt->diag->error_number = n;
    report_text_at(stmt->diag, n, "S", stmt->error_line, stmt->error_column, stmt->node->file,
                   kz_msg(stmt->diag->facility, n));
  } else {
    report_node_error(stmt->diag, n, "S", stmt->node);
  }
}

int error_text(KxsContext *, void *host, char *buf, size_t size) {
  return zulerrortext(driver_of(host)->logon_area, buf, size);
}

ZulHda *host_logon_area(KxsContext *, void *host) { return driver_of(host)->logon_area; }

int rows_processed(KxsContext *, void *, ZulHda *area) {
  return static_cast<int>(zhstatus(area)->rpc);
}

int open_cursor(KxsContext *, void *, ZulHda *area, int *cursor) { return zhopen(area, cursor, -1); }

int close_cursor(KxsContext *, void *, ZulHda *area, int cursor) { return zhclose(area, cursor); }

// Binds from the last position down to the first and executes only when each bind succeeded; the
// first failure is returned at once. With a count of 0 it just executes.
int bind_and_execute(KxsContext *, void *, ZulHda *area, int cursor, const KxsValueList *binds,
                     int count) {
  for (int position = count; position >= 1; position--) {
    KxsValue v;
    if (kxs23_ListValue(binds, position, &v) != 0) return ZUL_ERR_BIND_NAME;
    int rc = zhbndp(area, cursor, position, v.buffer, v.len, v.type, v.indicator);
    if (rc != 0) return rc;
  }
  return zhexec(area, cursor);
}

// The columns are defined before the fetch because zhfetch takes no buffers itself; a failed
// define returns its code and nothing is fetched.
int define_and_fetch(KxsContext *, void *, ZulHda *area, int cursor, int rows,
                     const KxsValueList *defines, int columns) {
  for (int position = 1; position <= columns; position++) {
    KxsValue v;
    if (kxs23_ListValue(defines, position, &v) != 0) return ZUL_ERR_NOT_IN_LIST;
    int rc = zhdefin(area, cursor, position, v.buffer, v.len, v.type, v.indicator,
                     v.returned_length, v.return_code);
    if (rc != 0) return rc;
  }
  return zhfetch(area, cursor, rows);
}

int parse(KxsContext *, void *, ZulHda *area, int cursor, const char *text, int len) {
  return zhparse(area, cursor, text, len);
}

int describe_statement(KxsContext *, void *, ZulHda *area, int cursor, int *columns) {
  // Starts at 0 because *columns is written even when the describe call fails.
  uint16_t n = 0;
  int rc = zhdescs(area, cursor, &n, nullptr, nullptr);
  *columns = n;
  return rc;
}

/* A block's start and end: the precompiler keeps nothing per block. */
void block_hook(KxsContext *, void *) {}

}  // namespace

// Returns a one-letter string "P" when FIPS is SQL89 or SQL92, otherwise an empty string. The two
// bytes come from the run's memory; null means the allocation failed.
char *compiler_flag_text(KxsContext *, void *host) {
  DriverContext *ctx = driver_of(host);
  auto *text = static_cast<char *>(kz_alloc(&ctx->memory, 2));
  if (!text) return nullptr;
  text[0] = option_is(ctx->options, OPT_FIPS, KW_SQL89) || option_is(ctx->options, OPT_FIPS, KW_SQL92) ? 'P' : '\0';
  text[1] = '\0';
  return text;
}

void report_compiler_error(KxsContext *, void *host, int number, int severity, int, int column,
                           const char *text) {
  DriverContext *ctx = driver_of(host);
  CheckStatement *s = current_of(host);
  // Without a statement and node there is no source position: the report is dropped and
  // checking_error stays as it was.
  if (!s || !s->node) return;
  const TreeNode *node = s->node;
  unsigned line = node->line, col = node->column;
  /* in a KX/SQL block: the source position of the last text piece that
  ** starts at or before the reported column of the collected text (a
  ** piece starts at its token, or at the blank put before it; the
  ** collected text's first token starts at column 1) */
  if (is_block(node)) {
    // Makes the column relative to the collected text. With text_offset 6, a reported column 20
    // becomes 14; with pieces starting at 1, 8 and 15 the loop stops at 15 and keeps the position
    // of the piece at 8.
    column -= s->text_offset;
    ChunkedArray *map = tree_list(const_cast<TreeNode *>(node), AS_MAP);
    // Relies on the pieces being in ascending L_BUFCOL order, since it stops at the first one past
    // the column. Without a map, or when the first piece already lies past it, the block's own
    // position stays.
    for (int32_t i = map ? map->first : 0; map && i <= map->last; i++) {
      TreeNode *piece = tree_list_node(map, i);
      if (!piece || tree_number(piece, L_BUFCOL) > column) break;
      line = piece->line;
      col = piece->column;
    }
  }
  // Only KXS_ERROR fails a phase; another severity goes out as "I" and leaves the flag alone.
  bool error = severity == KXS_ERROR;
  if (error && s->checking_error) *s->checking_error = 1;
  // Keeps the first error's place for report_failed_phase; later errors do not move it. Nothing
  // here resets it, so a record must start with error_line 0.
  if (error && s->error_line == 0) {
    s->error_line = line;
    s->error_column = col;
  }
  if (s->diag)
    report_text_at(s->diag, number, error ? "S" : "I", line, col, node->file, text ? text : "");
  else
    diag_report(ctx->diag, error ? "S" : "I", 2000 + number, line, col, node->file,
                text ? text : "");
}

void describe_bind(KxsContext *kc, void *host, int position, int *type, int *length, int *array_flag,
                   int *array_size, int *precision, int *scale) {
  *type = *length = *array_flag = *array_size = *precision = *scale = 0;
  CheckBind *b = bind_at(host, position);
  // A position without a binding is reported as an error, which sets checking_error and so fails
  // the running phase; the outputs stay 0.
  if (!b) {
    CheckStatement *s = current_of(host);
    if (s && s->diag)
      report_compiler_error(kc, host, KCS_BIND_POSITION, KXS_ERROR, 0, 0,
                            kz_msg(s->diag->facility, KCS_BIND_POSITION));
    return;
  }
  // The current statement cannot be null here, since bind_at found the binding in it.
  const TreeNode *node = current_of(host)->node;
  // Only SQ_EXECP and blocks see host arrays: a dimension of 10 gives flag 1 and size 10 there,
  // but flag 0 and size 1 in another statement.
  bool arrays = node && (node->kind == SQ_EXECP || is_block(node));
  *type = b->type & ~0x400;
  *length = b->length;
  *array_flag = arrays && b->dimension > 0 ? 1 : 0;
  *array_size = *array_flag ? b->dimension : 1;
  *precision = b->precision;
  *scale = b->scale;
}

// Like describe_bind it clears the 0x400 bit of the type (0x405 becomes 5), but a position without
// a binding gives zeros and no report.
void bind_type(KxsContext *, void *host, int position, int *type, int *length) {
  CheckBind *b = bind_at(host, position);
  *type = b ? b->type & ~0x400 : 0;
  *length = b ? b->length : 0;
}

// The layer's direction codes run opposite to the stored modes: 1 is stored as 2 (out), 2 as 1
// (in), and another value as 3 (both). The write goes through the binding's pointer, so the result
// outlives the CheckBind.
void set_bind_mode(KxsContext *, void *host, int position, int direction) {
  CheckBind *b = bind_at(host, position);
  if (!b || !b->mode) return;
  *b->mode = direction == 1 ? 2 : direction == 2 ? 1 : 3;
}

void fill_callback_vector(KxsqlCallbackVector *vector) {
  *vector = KxsqlCallbackVector{
      .compiler_flag_text = compiler_flag_text,
      .report_compiler_error = report_compiler_error,
      .error_text = error_text,
      .host_logon_area = host_logon_area,
      .rows_processed = rows_processed,
      .open_cursor = open_cursor,
      .close_cursor = close_cursor,
      .bind_and_execute = bind_and_execute,
      .define_and_fetch = define_and_fetch,
      .parse = parse,
      .describe_statement = describe_statement,
      .describe_bind = describe_bind,
      .bind_type = bind_type,
      .block_begin = block_hook,
      .set_bind_mode = set_bind_mode,
      .block_end = block_hook,
  };
}

// The layer's verdict arrives through the callbacks: report_compiler_error sets *checking_error
// while a phase runs, and this function reads it after each phase. A caller's own flag must be 0
// on entry, or a phase without reports counts as failed.
CheckResult submit_for_check(DriverContext *ctx, CheckStatement *stmt, const char *text, bool second_phase) {
  auto *sc = static_cast<SemanticContext *>(ctx->semantic);
  if (!sc || !sc->compiler || !semantic_level(ctx->options)) return CheckResult::Unchecked;
  int32_t flag = 0;
  if (!stmt->checking_error) stmt->checking_error = &flag;
  // Kept so that a statement already current is current again afterwards.
  void *saved = ctx->current_statement;
  ctx->current_statement = stmt;
  CheckResult result = CheckResult::Passed;
  size_t len = text ? std::strlen(text) : 0;
  // A fetch_into of 0 still selects the FETCH form; only a negative value, the default, means an
  // ordinary statement.
  KxsResult r = stmt->fetch_into >= 0
                    ? kxs23_CompileFetch(sc->compiler, text, len, stmt->fetch_into)
                    : kxs23_Compile(sc->compiler, text, len);
  if (r == KxsResult::Unchecked) {
    std::fprintf(stderr,
                 "kazc: %s:%u: stored KX/SQL unit accepted without a check (no database here "
                 "compiles KX/SQL)\n",
                 stmt->node && stmt->node->file ? stmt->node->file : "",
                 stmt->node ? stmt->node->line : 0);
    result = CheckResult::Unchecked;
  } else if (r == KxsResult::NoSession) {
    // No message here: semantic_start prints one for the whole run when there is no session.
    result = CheckResult::Unchecked;
  } else if (*stmt->checking_error) {
    report_failed_phase(stmt, KCS_FIRST_PHASE_FAILED);
    *stmt->checking_error = 0;
    result = CheckResult::Failed;
  } else if (second_phase) {
    // Takes no text, so it depends on the compile call just above having run on the same context;
    // its outcome is read from the flag alone.
    kxs23_CheckBinding(sc->compiler);
    if (*stmt->checking_error) {
      report_failed_phase(stmt, KCS_SECOND_PHASE_FAILED);
      *stmt->checking_error = 0;
      result = CheckResult::Failed;
    }
  }
  // Each path after the statement is made current must reach this line, or later callbacks would
  // use a record that may be gone.
  ctx->current_statement = saved;
  // The local flag ends with this call, so the record must not keep its address.
  if (stmt->checking_error == &flag) stmt->checking_error = nullptr;
  return result;
}
