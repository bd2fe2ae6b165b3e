/*
** The database vector of the checking layer: the operations through which
** it reads the definitions of tables on the checking session and looks up
** the functions and procedures a KX/SQL block calls. They work on
** the semantic context's connection, and the failures that the vector
** raises go back into the layer (raise_database_error), which ends the step
** that called them.
*/
#include <cctype>
#include <string>

#include "kz_semantic.h"
#include "logon_area.h"
#include "zul_dialect_forms.h"

namespace {

/* Error text buffer size; the database's texts are short. */
enum { TEXT_SIZE = 1024 };

/* The connection of the database vector, or null without a session. */
ZulHda *connection(void *host) {
  auto *sc = static_cast<SemanticContext *>(static_cast<DriverContext *>(host)->semantic);
  return sc ? sc->connection : nullptr;
}

/* rc, raised when it is a failure. */
int raised(KxsContext *kc, void *host, int rc) {
  if (rc != 0) raise_database_error(kc, host, rc);
  return rc;
}

int db_open(KxsContext *kc, void *host, int *cursor) {
  ZulHda *c = connection(host);
  return raised(kc, host, c ? zhopen(c, cursor, -1) : ZUL_ERR_NOT_LOGGED_ON);
}

int db_parse(KxsContext *, void *host, int cursor, const char *text, int len) {
  ZulHda *c = connection(host);
  return c ? zhparse(c, cursor, text, len) : ZUL_ERR_NOT_LOGGED_ON;
}

int db_bind(KxsContext *kc, void *host, int cursor, int position, const KxsValue *v) {
  ZulHda *c = connection(host);
  return raised(kc, host,
                c ? zhbndp(c, cursor, position, v->buffer, v->len, v->type, v->indicator)
                  : ZUL_ERR_NOT_LOGGED_ON);
}

int db_define(KxsContext *kc, void *host, int cursor, int position, const KxsValue *v) {
  ZulHda *c = connection(host);
  return raised(kc, host,
                c ? zhdefin(c, cursor, position, v->buffer, v->len, v->type, v->indicator,
                            v->returned_length, v->return_code)
                  : ZUL_ERR_NOT_LOGGED_ON);
}

int db_execute(KxsContext *, void *host, int cursor) {
  ZulHda *c = connection(host);
  return c ? zhexec(c, cursor) : ZUL_ERR_NOT_LOGGED_ON;
}

int db_fetch(KxsContext *kc, void *host, int cursor, int rows, int base, int *fetched) {
  ZulHda *c = connection(host);
  int rc = c ? zhfetch(c, cursor, rows) : ZUL_ERR_NOT_LOGGED_ON;
  if (rc != 0 && rc != ZUL_ERR_NO_DATA) {
    raise_database_error(kc, host, rc);
    return 0;
  }
  if (fetched) *fetched = static_cast<int>(zhrows(c, cursor)) - base;
  return rc == 0 ? 1 : 0;
}

int db_close(KxsContext *kc, void *host, int cursor, int returned) {
  ZulHda *c = connection(host);
  int rc = c ? zhclose(c, cursor) : ZUL_ERR_NOT_LOGGED_ON;
  return returned ? rc : raised(kc, host, rc);
}

int db_describe_items(KxsContext *, void *host, int cursor,
                      void (*item)(void *data, const KxsItem *item), void *data) {
  ZulHda *c = connection(host);
  if (!c) return ZUL_ERR_NOT_LOGGED_ON;
  uint16_t n = 0;
  int rc = zhdescs(c, cursor, &n, nullptr, nullptr);
  for (int position = 1; rc == 0 && position <= n; position++) {
    char name[256];
    int32_t name_len = sizeof name;
    uint16_t type = 0, width = 0;
    uint8_t precision = 0, scale = 0;
    /* whether a column takes NULLs is not asked: on PostgreSQL the answer
    ** costs a round trip, and no check reads it */
    uint8_t nulls = 1;
    rc = zhdescc(c, cursor, position, 0, 0, 0, &type, name, &name_len, &width, &precision, &scale,
                 nullptr);
    if (rc != 0) break;
    KxsItem it;
    it.name = name;
    it.name_len =
        name_len < static_cast<int32_t>(sizeof name) ? name_len : static_cast<int32_t>(sizeof name);
    it.type = static_cast<int16_t>(type);
    it.size = width;
    it.precision = precision;
    it.scale = scale;
    it.nulls = nulls;
    item(data, &it);
  }
  return rc;
}

/* Whether part can stand in a statement as a name: a plain name, or a
** quoted one without a quote inside. */
bool plain_name(const std::string &part) {
  if (part.size() >= 2 && part.front() == '"' && part.back() == '"')
    return part.size() > 2 && part.find('"', 1) == part.size() - 1;
  if (part.empty() || !(std::isalpha(static_cast<unsigned char>(part[0])) || part[0] == '_'))
    return false;
  for (char ch : part)
    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_' && ch != '$' && ch != '#')
      return false;
  return true;
}

/* Whether the table or view owner.name exists: a query of it is prepared,
** never run; a name that is no plain name names nothing. */
int db_describe(KxsContext *kc, void *host, const char *owner, const char *name, int *kind) {
  *kind = 0;
  std::string o = owner ? owner : "", n = name ? name : "";
  if ((!o.empty() && !plain_name(o)) || !plain_name(n)) return 0;
  int cursor = -1;
  if (db_open(kc, host, &cursor) != 0) return 0;
  std::string probe = "SELECT * FROM " + (o.empty() ? n : o + "." + n);
  int rc = db_parse(kc, host, cursor, probe.c_str(), static_cast<int>(probe.size()));
  if (rc != 0 && rc != ZUL_ERR_NO_TABLE) raise_database_error(kc, host, rc);
  db_close(kc, host, cursor, 1);
  if (rc != 0) return 0;
  *kind = KXS_OBJECT_TABLE;
  return 1;
}

/* Whether the query (one column) finds a row on the connection: 1, 0 for
** none, or -1 when the database refuses it (*refused gets its code). */
int finds_a_row(ZulHda *c, const std::string &query, int *refused) {
  int cursor = -1;
  int rc = zhopen(c, &cursor, -1);
  if (rc != 0) {
    *refused = rc;
    return -1;
  }
  char value[256];
  rc = zhparse(c, cursor, query.c_str(), static_cast<int>(query.size()));
  if (rc == 0)
    rc = zhdefin(c, cursor, 1, value, sizeof value, ZUL_EXT_STRING, nullptr, nullptr, nullptr);
  if (rc == 0) rc = zhexec(c, cursor);
  if (rc == 0) rc = zhfetch(c, cursor, 1);
  int found = rc == 0 ? 1 : rc == ZUL_ERR_NO_DATA ? 0 : -1;
  if (found < 0) *refused = rc;
  zhclose(c, cursor);
  return found;
}

/* A name part as the database keeps it: a quoted one without its quotes,
** a plain one in lower case; as an SQL literal into *literal. False for a
** part that is neither. */
bool name_literal(std::string part, std::string *literal) {
  if (!plain_name(part)) return false;
  if (part.front() == '"') part = part.substr(1, part.size() - 2);
  else
    for (char &ch : part) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  /* a quoted name may hold a quote */
  *literal = "'";
  for (char ch : part) *literal += ch == '\'' ? std::string("''") : std::string(1, ch);
  *literal += "'";
  return true;
}

/* The offset of the '.' between a qualifier and a name outside quotes, or
** npos. */
size_t qualifier_dot(const std::string &n) {
  bool quoted = false;
  for (size_t i = 0; i < n.size(); i++) {
    if (n[i] == '"') quoted = !quoted;
    else if (n[i] == '.' && !quoted) return i;
  }
  return std::string::npos;
}

/*
** Whether a function or procedure name exists on the session, as a
** statement's call of it would find it there: in PostgreSQL's catalogue
** among the functions the session's search path reaches, or for a name
** with a schema ("schema.fn") among that schema's, or, for a plain name,
** among the calls the client layer's SQL forms write for PostgreSQL
** (ADD_MONTHS, ...); where there is no such catalogue (SQLite) in the
** connection's function list, which holds SQLite's functions and those the
** client layer adds, none of them in a schema: a qualified name is found
** there by no call. Each part of a name is looked up in lower case, as
** both fold it, a quoted one as it stands; a name that is neither names
** nothing.
*/
int db_describe_routine(KxsContext *kc, void *host, const char *name, int *kind) {
  *kind = 0;
  ZulHda *c = connection(host);
  std::string n = name ? name : "";
  if (!c) {
    raise_database_error(kc, host, ZUL_ERR_NOT_LOGGED_ON);
    return 0;
  }
  size_t dot = qualifier_dot(n);
  std::string literal, schema;
  if (dot != std::string::npos) {
    if (!name_literal(n.substr(0, dot), &schema) || !name_literal(n.substr(dot + 1), &literal))
      return 0;
  } else if (!name_literal(n, &literal)) {
    return 0;
  }
  int refused = 0;
  int found =
      finds_a_row(c,
                  dot != std::string::npos
                      ? "SELECT p.proname FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_namespace s "
                        "ON s.oid = p.pronamespace WHERE p.proname = " +
                            literal + " AND s.nspname = " + schema
                      : "SELECT proname FROM pg_catalog.pg_proc WHERE proname = " + literal +
                            " AND pg_catalog.pg_function_is_visible(oid)",
                  &refused);
  bool plain = dot == std::string::npos && n.front() != '"';
  if (found == 0 && plain &&
      zul_SqlFormsCall(literal.substr(1, literal.size() - 2), ZUL_DIALECT_POSTGRES))
    found = 1;
  if (found < 0 && dot != std::string::npos) {
    /* no catalogue of schemas: SQLite, whose functions belong to none */
    found = finds_a_row(c, "SELECT name FROM pragma_function_list WHERE 0", &refused) < 0 ? -1 : 0;
  } else if (found < 0) {
    found = finds_a_row(
        c, "SELECT name FROM pragma_function_list WHERE lower(name) = lower(" + literal + ")",
        &refused);
  }
  if (found < 0) {
    raise_database_error(kc, host, refused);
    return 0;
  }
  if (found) *kind = KXS_OBJECT_ROUTINE;
  return found;
}

}  // namespace

void raise_database_error(KxsContext *kc, void *host, int code) {
  char text[TEXT_SIZE] = {};
  ZulHda *c = connection(host);
  if (c) zulerrortext(c, text, sizeof text);
  kxs23_Raise(kc, code, text);
}

void fill_database_vector(KxsDatabaseVector *vector) {
  *vector = KxsDatabaseVector{
      .open = db_open,
      .parse = db_parse,
      .bind = db_bind,
      .define = db_define,
      .execute = db_execute,
      .fetch = db_fetch,
      .close = db_close,
      .describe_items = db_describe_items,
      .describe = db_describe,
      .describe_routine = db_describe_routine,
  };
}
