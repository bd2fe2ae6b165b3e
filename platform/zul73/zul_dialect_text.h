/*
** zul_dialect_text.h - statement texts: their kind, the statements the client
** itself carries out, and the small rewrite the SQLite backend needs.
*/
#ifndef ZUL_DIALECT_TEXT_H
#define ZUL_DIALECT_TEXT_H

#include <cstdint>
#include <string>
#include <vector>

/* Statements the client carries out without the backend. */
enum ZulControl {
  ZUL_CTL_NONE = 0,     /* an ordinary statement for the backend */
  ZUL_CTL_MOUNT,        /* ALTER DATABASE MOUNT */
  ZUL_CTL_OPEN,         /* ALTER DATABASE OPEN */
  ZUL_CTL_CLOSE,        /* ALTER DATABASE CLOSE [NORMAL] */
  ZUL_CTL_DISMOUNT,     /* ALTER DATABASE DISMOUNT */
  ZUL_CTL_BAD_DATABASE, /* any other ALTER DATABASE */
  ZUL_CTL_SESSION,      /* ALTER SESSION ... */
  ZUL_CTL_COMMIT,       /* COMMIT [WORK] */
  ZUL_CTL_ROLLBACK,     /* ROLLBACK [WORK] */
};

/* How a statement stands to the session's transaction. */
enum ZulTxnRole {
  ZUL_TXN_NONE = 0,  /* the ordinary rules of its statement type */
  ZUL_TXN_JOIN,      /* runs inside the transaction, opening one when none is
                         open: LOCK TABLE, SELECT ... FOR UPDATE, a query
                         taking a sequence's next value */
  ZUL_TXN_SAVEPOINT, /* SAVEPOINT name, ROLLBACK [WORK] TO [SAVEPOINT] name:
                         inside the transaction, and it moves the savepoints */
  ZUL_TXN_FIRST,     /* SET TRANSACTION: must open the transaction */
};

struct ZulSqlKind {
  uint16_t ft = 0;       /* SQL function code (ZUL_FT_...) */
  uint8_t type = 1;      /* statement type (ZUL_STMT_...) */
  ZulControl control = ZUL_CTL_NONE;
  ZulTxnRole txn = ZUL_TXN_NONE;
  std::string session_setting;  /* ALTER SESSION: "name=value" as written */
};

/* zul_RewriteOuterJoins: a query written with "(+)" after the optional
** side's columns, as a single SELECT whose FROM lists tables and whose WHERE
** joins its conditions with AND (parenthesised in any way that only groups
** them), written with LEFT JOIN ... ON; any other text unchanged.
** zul_HasOuterJoinMarker: whether a text still holds a "(+)" marker outside
** strings and comments (a form the rewrite does not take). */
std::string zul_RewriteOuterJoins(const std::string& sql);
constexpr const char* kOuterJoinRefusal =
    "the (+) outer-join form is translated only in a single SELECT whose FROM lists tables and whose WHERE "
    "joins its conditions with AND, each marking one table; write this one with LEFT JOIN";
bool zul_HasOuterJoinMarker(const std::string& sql);

/* zul_ForUpdateAt: where a query's top-level FOR UPDATE clause starts, or
** npos when it has none (strings, comments and subqueries are not looked
** into). */
size_t zul_ForUpdateAt(const std::string& sql);

/* One setting of ALTER SESSION SET: its name in upper case and its value
** (a quoted value without its quotes, a doubled quote made single). */
struct ZulSessionSetting {
  std::string name;
  std::string value;
};

/* zul_SessionSettings: the settings of the text after ALTER SESSION SET
** ("name = value" pairs, blank-separated); false when it is no such list. */
bool zul_SessionSettings(const std::string& text, std::vector<ZulSessionSetting>* out);

/* zul_SessionSettingHonoured: whether a setting (upper case) changes what
** the client does: NLS_DATE_FORMAT, NLS_DATE_LANGUAGE. */
bool zul_SessionSettingHonoured(const std::string& name);

/* zul_TakesNextval: whether a text takes a sequence's next value
** ("name.NEXTVAL" outside strings and comments). */
bool zul_TakesNextval(const std::string& sql);

/* zul_ClassifySql: the kind of a statement from its leading keywords; a
** query that locks rows (FOR UPDATE) or takes a sequence's next value runs
** inside the transaction (ZUL_TXN_JOIN). */
ZulSqlKind zul_ClassifySql(const std::string& sql);

/* zul_TranslateForSqlite: the text with identifiers holding '#' and names
** SQLite reserves (NOTHING, NOTNULL, ISNULL, DEFERRABLE, RAISE) quoted, the
** pseudo-columns SYSDATE and USER turned into calls, and outer joins written
** with "(+)" after the optional side's columns turned into LEFT JOINs (a
** single SELECT whose FROM lists tables and whose WHERE joins conditions
** with AND); strings, quoted identifiers and comments pass unchanged. */
std::string zul_TranslateForSqlite(const std::string& sql);

#endif
