/*
** kxs23.cpp - statement texts checked against the database of the host's
** checking session: prepared and described, never run.
*/
#include "kxs23.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "logon_area.h"
#include "kxs23_internal.h"
#include "kxs23_text.h"

namespace {

/* Error text buffer size; the database's texts are short. */
enum { TEXT_SIZE = 1024 };

/* The compiler vector's slots, or the same operation on the area itself
** where the host left a slot empty. */
int open_cursor(KxsContext *kc, ZulHda *area, int *cursor) {
  if (kc->cb->open_cursor) return kc->cb->open_cursor(kc, kc->host, area, cursor);
  return zhopen(area, cursor, -1);
}

void close_cursor(KxsContext *kc, ZulHda *area, int cursor) {
  if (kc->cb->close_cursor) kc->cb->close_cursor(kc, kc->host, area, cursor);
  else zhclose(area, cursor);
}

int parse(KxsContext *kc, ZulHda *area, int cursor, const std::string &sql) {
  int len = static_cast<int>(sql.size());
  if (!kc->typed_names.empty()) {
    std::vector<const char *> names;
    for (const std::string &n : kc->typed_names) names.push_back(n.c_str());
    return zhparsety(area, cursor, sql.c_str(), len, names.data(), kc->typed_types.data(),
                     kc->typed_widths.data(), static_cast<int>(names.size()));
  }
  if (kc->cb->parse) return kc->cb->parse(kc, kc->host, area, cursor, sql.c_str(), len);
  return zhparse(area, cursor, sql.c_str(), len);
}

int describe_statement(KxsContext *kc, ZulHda *area, int cursor, int *columns) {
  if (kc->cb->describe_statement)
    return kc->cb->describe_statement(kc, kc->host, area, cursor, columns);
  uint16_t n = 0;
  int rc = zhdescs(area, cursor, &n, nullptr, nullptr);
  *columns = n;
  return rc;
}

/* Executes the cursor without binds. */
int execute(KxsContext *kc, ZulHda *area, int cursor) {
  KxsValueList none;
  if (kc->cb->bind_and_execute)
    return kc->cb->bind_and_execute(kc, kc->host, area, cursor, &none, 0);
  return zhexec(area, cursor);
}

}  // namespace

std::string kxs_last_error(KxsContext *kc, ZulHda *area) {
  char text[TEXT_SIZE] = {};
  if (kc->cb->error_text) kc->cb->error_text(kc, kc->host, text, sizeof text);
  else zherror(area, text, sizeof text);
  return text;
}

namespace {

/* Host type codes of the numbers the run time sends typed. */
enum { HOST_INTEGER = 3, HOST_FLOAT = 4, HOST_UNSIGNED = 68 };

/* The numeric placeholders of names (positions from 1) as the host's
** bind_type tells them, into kc->typed_*: a whole number 8 bytes wide
** when its values need more than 32 bits, a floating-point one. */
void type_placeholders(KxsContext *kc, const std::vector<std::string> &names) {
  kc->typed_names.clear();
  kc->typed_types.clear();
  kc->typed_widths.clear();
  if (!kc->cb->bind_type) return;
  for (size_t i = 0; i < names.size(); i++) {
    int type = 0, length = 0;
    kc->cb->bind_type(kc, kc->host, static_cast<int>(i) + 1, &type, &length);
    int ext = type == HOST_INTEGER || type == HOST_UNSIGNED ? ZUL_EXT_INTEGER
              : type == HOST_FLOAT                          ? ZUL_EXT_FLOAT
                                                            : 0;
    if (ext == 0) continue;
    bool wide = length == 8 || (type == HOST_UNSIGNED && length == 4);
    kc->typed_names.push_back(names[i]);
    kc->typed_types.push_back(ext);
    kc->typed_widths.push_back(ext == ZUL_EXT_INTEGER ? (wide ? 8 : 4) : length);
  }
}

/* The first phase of a statement text: prepared, its select list counted
** into *columns, and with match set its placeholders matched to the host's
** bindings; a block goes to the block check. */
KxsResult compile(KxsContext *kc, const char *text, size_t len, bool match, int *columns) {
  kc->into_checks.clear();
  *columns = -1;
  ZulHda *area = kc->cb->host_logon_area(kc, kc->host);
  if (!area || !zulsessionopen(area)) return KxsResult::NoSession;
  std::string whole(text ? text : "", text ? len : 0);
  KxsText t = kxs_read_text(whole);
  if (t.kind == KxsTextKind::Unit) return KxsResult::Unchecked;
  if (t.kind == KxsTextKind::Block) return kxs_check_block(kc, area, whole);
  KxsRefusal refusal;
  type_placeholders(kc, t.names);
  int rc = kxs_prepare(kc, area, t.sql, t.kind == KxsTextKind::TableDecl, columns, &refusal);
  type_placeholders(kc, {});
  if (rc != 0) {
    kxs_report(kc, kxs_message_of(rc), 1, refusal.text);
    return KxsResult::Refused;
  }
  if (t.into_count >= 0) kc->into_checks.push_back({1, t.into_count, *columns});
  if (match) kxs_match_binds(kc, t.placeholders);
  return KxsResult::Ok;
}

}  // namespace

int kxs_message_of(int code) {
  switch (code) {
    case ZUL_ERR_NO_TABLE: return KXS_MSG_NO_TABLE;
    case ZUL_ERR_INVALID_IDENT: return KXS_MSG_BAD_NAME;
    case ZUL_ERR_INVALID_SQL: return KXS_MSG_SYNTAX;
    default: return KXS_MSG_REFUSED;
  }
}

void kxs_report(KxsContext *kc, int number, int column, const std::string &text, int severity) {
  kc->cb->report_compiler_error(kc, kc->host, number, severity, 1, column, text.c_str());
}

int kxs_prepare(KxsContext *kc, ZulHda *area, const std::string &sql, bool run, int *columns,
                KxsRefusal *refusal) {
  *columns = 0;
  int cursor = -1;
  int rc = open_cursor(kc, area, &cursor);
  if (rc != 0) {
    *refusal = {rc, kxs_last_error(kc, area)};
    return rc;
  }
  rc = parse(kc, area, cursor, sql);
  if (rc == 0) rc = describe_statement(kc, area, cursor, columns);
  if (rc == 0 && run) rc = execute(kc, area, cursor);
  if (rc != 0) *refusal = {rc, kxs_last_error(kc, area)};
  close_cursor(kc, area, cursor);
  return rc;
}

/* Each placeholder of the text, by its position among the distinct ones,
** against the host's binding there: a position the host has no binding for
** is reported by the host's describe_bind. */
void kxs_match_binds(KxsContext *kc, int count) {
  if (!kc->cb->describe_bind) return;
  for (int position = 1; position <= count; position++) {
    int type = 0, length = 0, array_flag = 0, array_size = 0, precision = 0, scale = 0;
    kc->cb->describe_bind(kc, kc->host, position, &type, &length, &array_flag, &array_size,
                          &precision, &scale);
  }
}

KxsContext *kxs23_Open(const KxsqlCallbackVector *cb, const KxsDatabaseVector *db, void *host) {
  if (!cb || !cb->report_compiler_error || !cb->host_logon_area) return nullptr;
  KxsContext *kc = new (std::nothrow) KxsContext;
  if (!kc) return nullptr;
  kc->cb = cb;
  kc->db = db;
  kc->host = host;
  return kc;
}

void kxs23_Close(KxsContext *kc) { delete kc; }

KxsResult kxs23_Compile(KxsContext *kc, const char *text, size_t len) {
  int columns = 0;
  return compile(kc, text, len, true, &columns);
}

KxsResult kxs23_CompileFetch(KxsContext *kc, const char *query, size_t len, int into_count) {
  int columns = 0;
  KxsResult r = compile(kc, query, len, false, &columns);
  if (r == KxsResult::Ok) kc->into_checks = {{1, into_count, columns}};
  return r;
}

KxsResult kxs23_CheckBinding(KxsContext *kc) {
  KxsResult r = KxsResult::Ok;
  for (const KxsIntoCheck &c : kc->into_checks) {
    if (c.into == c.columns) continue;
    std::string counts = "the INTO list has " + std::to_string(c.into) + " variable" +
                         (c.into == 1 ? "" : "s") + ", the select list " +
                         std::to_string(c.columns) + " column" + (c.columns == 1 ? "" : "s");
    /* an embedded statement's shorter list fetches the columns it names,
    ** with a warning at run time; a longer one cannot run */
    if (c.into < c.columns && !c.block) {
      kxs_report(kc, KXS_MSG_INTO_COUNT, c.column,
                 counts + ": the others are not fetched (sqlwarn[3] is set)", KXS_NOTE);
      continue;
    }
    kxs_report(kc, KXS_MSG_INTO_COUNT, c.column, counts);
    r = KxsResult::Refused;
  }
  return r;
}

void kxs23_Raise(KxsContext *kc, int code, const char *text) {
  if (!kc->frame) {
    kxs_report(kc, kxs_message_of(code), 1, text ? text : "");
    return;
  }
  if (kc->frame->code != 0) return;
  kc->frame->code = code;
  kc->frame->text = text ? text : "";
}

int kxs23_ListValue(const KxsValueList *list, int position, KxsValue *value) {
  if (!list || position < 1 || static_cast<size_t>(position) > list->values.size()) return -1;
  *value = list->values[static_cast<size_t>(position) - 1];
  return 0;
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
