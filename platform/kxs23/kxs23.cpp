/*
** kxs23.cpp - statement texts checked against the database of the host's
** checking session: prepared and described, never run.
*/
#include "kxs23.h"

#include <cstring>
#include <new>
#include <string>

#include "logon_area.h"
#include "kxs23_text.h"

struct KxsContext {
  const KxsqlCallbackVector *cb = nullptr;
  void *host = nullptr;
  /* what the first phase learnt of the text it last accepted */
  int columns = -1;
  int into_count = -1;
};

namespace {

/* Error text buffer size; the database's texts are short. */
enum { TEXT_SIZE = 1024 };

/* The message number of a client code. */
int message_of(int code) {
  switch (code) {
    case ZUL_ERR_NO_TABLE: return KXS_MSG_NO_TABLE;
    case ZUL_ERR_INVALID_IDENT: return KXS_MSG_BAD_NAME;
    case ZUL_ERR_INVALID_SQL: return KXS_MSG_SYNTAX;
    default: return KXS_MSG_REFUSED;
  }
}

void report(KxsContext *kc, int number, const std::string &text, int severity = KXS_ERROR) {
  kc->cb->report_compiler_error(kc, kc->host, number, severity, 1, 1, text.c_str());
}

/* Reports the session's last error as the database's report on the text. */
KxsResult refuse(KxsContext *kc, ZulHda *area, int code) {
  char text[TEXT_SIZE] = {};
  if (kc->cb->error_text) kc->cb->error_text(kc, kc->host, text, sizeof text);
  else zherror(area, text, sizeof text);
  report(kc, message_of(code), text);
  return KxsResult::Refused;
}

/* Opens a cursor through the host's slot, else on the area itself. */
int open_cursor(KxsContext *kc, ZulHda *area, int *cursor) {
  if (kc->cb->open_cursor) return kc->cb->open_cursor(kc, kc->host, area, cursor);
  return zhopen(area, cursor, -1);
}

void close_cursor(KxsContext *kc, ZulHda *area, int cursor) {
  if (kc->cb->close_cursor) kc->cb->close_cursor(kc, kc->host, area, cursor);
  else zhclose(area, cursor);
}

/* Prepares sql (and runs it when run is set); the select list's length
** goes to *columns. Returns Ok or Refused after reporting. */
KxsResult prepare(KxsContext *kc, ZulHda *area, const std::string &sql, bool run, int *columns) {
  int cursor = -1;
  int rc = open_cursor(kc, area, &cursor);
  if (rc != 0) return refuse(kc, area, rc);
  rc = zhparse(area, cursor, sql.c_str(), static_cast<int>(sql.size()));
  uint16_t n = 0;
  if (rc == 0) rc = zhdescs(area, cursor, &n, nullptr, nullptr);
  if (rc == 0 && run) rc = zhexec(area, cursor);
  KxsResult result = rc == 0 ? KxsResult::Ok : refuse(kc, area, rc);
  close_cursor(kc, area, cursor);
  *columns = n;
  return result;
}

/* Each placeholder of the text, by its position among the distinct ones,
** against the host's binding there: a position the host has no binding for
** is reported by the host's describe_bind. */
void match_placeholders(KxsContext *kc, int count) {
  if (!kc->cb->describe_bind) return;
  for (int position = 1; position <= count; position++) {
    int type = 0, length = 0, array_flag = 0, array_size = 0, precision = 0, scale = 0;
    kc->cb->describe_bind(kc, kc->host, position, &type, &length, &array_flag, &array_size,
                          &precision, &scale);
  }
}

/* The first phase of a text: prepared, its select list counted, and with
** match set its placeholders matched to the host's bindings. */
KxsResult compile(KxsContext *kc, const char *text, size_t len, bool match) {
  kc->columns = kc->into_count = -1;
  ZulHda *area = kc->cb->host_logon_area(kc, kc->host);
  if (!area || !zulsessionopen(area)) return KxsResult::NoSession;
  KxsText t = kxs_read_text(std::string(text ? text : "", text ? len : 0));
  if (t.kind == KxsTextKind::Block) return KxsResult::Unchecked;
  int columns = 0;
  KxsResult r = prepare(kc, area, t.sql, t.kind == KxsTextKind::TableDecl, &columns);
  if (r == KxsResult::Ok) {
    kc->columns = columns;
    kc->into_count = t.into_count;
    if (match) match_placeholders(kc, t.placeholders);
  }
  return r;
}

}  // namespace

KxsContext *kxs23_Open(const KxsqlCallbackVector *cb, void *host) {
  if (!cb || !cb->report_compiler_error || !cb->host_logon_area) return nullptr;
  KxsContext *kc = new (std::nothrow) KxsContext;
  if (!kc) return nullptr;
  kc->cb = cb;
  kc->host = host;
  return kc;
}

void kxs23_Close(KxsContext *kc) { delete kc; }

KxsResult kxs23_Compile(KxsContext *kc, const char *text, size_t len) {
  return compile(kc, text, len, true);
}

KxsResult kxs23_CompileFetch(KxsContext *kc, const char *query, size_t len, int into_count) {
  KxsResult r = compile(kc, query, len, false);
  if (r == KxsResult::Ok) kc->into_count = into_count;
  return r;
}

KxsResult kxs23_CheckBinding(KxsContext *kc) {
  if (kc->into_count < 0 || kc->columns < 0 || kc->into_count == kc->columns) return KxsResult::Ok;
  std::string counts = "the INTO list has " + std::to_string(kc->into_count) + " host variable" +
                       (kc->into_count == 1 ? "" : "s") + ", the select list " +
                       std::to_string(kc->columns) + " column" + (kc->columns == 1 ? "" : "s");
  /* a shorter list fetches the columns it names, with a warning at run
  ** time; a longer one cannot run */
  if (kc->into_count < kc->columns) {
    report(kc, KXS_MSG_INTO_COUNT, counts + ": the others are not fetched (sqlwarn[3] is set)",
           KXS_NOTE);
    return KxsResult::Ok;
  }
  report(kc, KXS_MSG_INTO_COUNT, counts);
  return KxsResult::Refused;
}

int kxs23_CurrentUser(ZulHda *area, char *buf, size_t size) {
  if (!buf || size == 0) return 0;
  buf[0] = '\0';
  if (!area || !zulsessionopen(area)) return 0;
  int cursor = -1;
  if (zhopen(area, &cursor, -1) != 0) return 0;
  int rc = zhparse(area, cursor, "select user from dual", -1);
  if (rc == 0) rc = zhdefin(area, cursor, 1, buf, static_cast<int>(size), ZUL_EXT_STRING, nullptr, nullptr, nullptr);
  if (rc == 0) rc = zhexec(area, cursor);
  if (rc == 0) rc = zhfetch(area, cursor, 1);
  zhclose(area, cursor);
  if (rc != 0) buf[0] = '\0';
  return static_cast<int>(std::strlen(buf));
}
