/*
** zul_backend.h - the boundary between the client core and a database backend.
**
** A backend is a const table of operations (ZulBackendOps). The core never
** calls a database library itself: it resolves a service, reads and writes the
** instance state, connects, prepares, binds, steps and reads values only
** through the table, so another backend slots in beside the SQLite one.
** Operations return 0 (or a documented positive count) and fill a ZulError with
** a client code and the backend's own text on failure.
*/
#ifndef ZUL_BACKEND_H
#define ZUL_BACKEND_H

#include "zul73.h"

#include <cstdint>
#include <string>
#include <vector>

struct ZulError {
  int code = 0;
  std::string text;  /* the backend's own text, or empty */
};

/* Where a service lives, as the backend resolved it. */
struct ZulTarget {
  std::string service;
  std::string location;  /* SQLite: the database file; PostgreSQL: host, port and
                            database name as one text for messages */
  /* PostgreSQL: the server's host (a name, an address, or the directory of
  ** its Unix socket), port and database name; empty values are left to
  ** libpq's defaults. */
  std::string host;
  std::string port;
  std::string dbname;
  /* Open the database read only (a checking session); a backend that cannot
  ** refuse writes itself relies on the session's transaction never being
  ** committed. */
  bool read_only = false;
};

/* The instance state of a target. */
struct ZulInstanceInfo {
  ZulInstanceState state = ZUL_STATE_OPEN;
  int restricted = 0;
  long long started = 0;  /* seconds since 1970 of the last instance start */
};

/* The text a function of a SQLite connection fails with when the number it
** computes passes what a number holds. */
constexpr const char kZulOverflowText[] = "numeric value out of range";

/* zul_OverflowFailure: whether a backend's failure text says that a
** computed number passed its type's range: SQLite's own "integer overflow"
** (a sum or ABS past 64 bits) and kZulOverflowText. Such a failure is
** ZUL_ERR_OVERFLOW on every backend, as PostgreSQL's SQLSTATE 22003 is
** (but a number too wide for its column, ZUL_ERR_PRECISION). */
bool zul_OverflowFailure(const std::string& text);

/* One value read from or bound to a statement. Text and blob point into
** storage that stays valid until the next step, reset or finalize. */
struct ZulValue {
  enum Kind { Null, Int, Real, Text, Blob } kind = Null;
  long long i = 0;
  double d = 0;
  const char* p = nullptr;
  size_t n = 0;
};

/* What describe tells of one select-list column. */
struct ZulColumnInfo {
  std::string name;
  int16_t type = ZUL_TYPE_VARCHAR2;
  int32_t dsize = 0;    /* display size */
  int32_t dbsize = 0;   /* internal size */
  int16_t prec = 0;
  int16_t scale = 0;
  int16_t nullok = 1; /* 1 until the backend's nullability has been read */
};

/* What the program's declaration says a statement parameter is: a whole
** number of at most 32 bits, a wider whole number, a floating-point number,
** an unsigned whole number that may pass the largest signed 64-bit one,
** or anything else (text, bytes, none said), which the backend types from
** the statement as it does without. */
enum ZulParamType {
  ZUL_PARAM_ANY = 0,
  ZUL_PARAM_INTEGER,
  ZUL_PARAM_BIGINT,
  ZUL_PARAM_REAL,
  ZUL_PARAM_UNSIGNED
};

struct ZulBackendOps {
  const char* name;
  /* Service name -> target; ZUL_ERR_BAD_SERVICE when unknown. */
  int (*resolve)(const std::string& service, ZulTarget* target, ZulError* err);
  /* Instance state of a target (cheap to repeat). */
  int (*read_state)(const ZulTarget& target, ZulInstanceInfo* info, ZulError* err);
  int (*write_state)(const ZulTarget& target, const ZulInstanceInfo& info, ZulError* err);
  /* Open a connection and check user and password. *privileged is set from
  ** the user's record. 1017 for a wrong user or password. */
  int (*connect)(const ZulTarget& target, const std::string& user, const std::string& password,
                 int* privileged, void** conn, ZulError* err);
  void (*disconnect)(void* conn);
  int (*version)(void* conn, std::string* text, ZulError* err);
  /* 1 while the connection's database is still reachable; 0 when not, with
  ** why in *why when the backend knows more than that it is gone. */
  int (*alive)(void* conn, const ZulTarget& target, std::string* why);
  int (*begin)(void* conn, ZulError* err);
  int (*commit)(void* conn, ZulError* err);
  int (*rollback)(void* conn, ZulError* err);
  int (*in_transaction)(void* conn);
  /* types: the program's type of each parameter in order (shorter, or
  ** empty, where it says nothing), or with names the type of the
  ** placeholder names[i] (":x" or "x", any case), for a backend that types
  ** parameters itself. */
  int (*prepare)(void* conn, const std::string& sql, const std::vector<ZulParamType>& types,
                 const std::vector<std::string>& names, void** stmt, ZulError* err);
  void (*finalize)(void* stmt);
  /* Number of result columns (0: the statement yields no rows). */
  int (*column_count)(void* stmt);
  /* Describe every column at once into info[0..n-1]. */
  int (*describe)(void* stmt, ZulColumnInfo* info, int n, ZulError* err);
  /* Set info[i].nullok of every described column from the table column it
  ** reads: 0 for a column declared NOT NULL or in the table's primary key,
  ** 1 for any other column and for expressions. Asked only when a caller
  ** wants it, as it may cost a round trip to the server. */
  int (*nullability)(void* stmt, ZulColumnInfo* info, int n, ZulError* err);
  int (*param_count)(void* stmt);
  /* Parameter index (from 1) of a name such as ":x" (any case) or 0. */
  int (*param_index)(void* stmt, const char* name);
  int (*bind)(void* stmt, int index, const ZulValue& value, ZulError* err);
  /* 1 a row is ready, 0 done, -1 failure (err filled). */
  int (*step)(void* stmt, ZulError* err);
  void (*reset)(void* stmt);
  void (*column)(void* stmt, int i, ZulValue* value);
  long long (*changes)(void* conn);
  void (*interrupt)(void* conn);
  /* Optional (null: alive() is the whole test). A round trip to the server
  ** for the connection test of the poll: 1 while it answers. alive() stays
  ** cheap because the core calls it before every statement. */
  int (*ping)(void* conn);
  /* Optional (null: nothing to tell). The session's date format, set by
  ** ALTER SESSION SET NLS_DATE_FORMAT (empty: the stored form YYYY-MM-DD
  ** HH24:MI:SS), for the backend's own conversions of character values
  ** given for dates. */
  void (*set_date_format)(void* conn, const std::string& format);
  /* Optional (null: read_state). The instance state of the connection's
  ** target as read_state gives it, for the check before every statement:
  ** the backend may keep what it read last and read again only what may
  ** have changed since. */
  int (*session_state)(void* conn, const ZulTarget& target, ZulInstanceInfo* info, ZulError* err);
  /* 1 when instance start, shutdown and the ALTER DATABASE steps change the
  ** state through write_state; 0 when a client cannot change the instance
  ** state (those calls then return 3001). */
  int instance_control;
};

/* The SQLite backend (zul_sqlite_backend.cpp). */
extern const ZulBackendOps zul_sqlite_backend;

/* The PostgreSQL backend through libpq (zul_pg_backend.cpp). */
extern const ZulBackendOps zul_postgres_backend;

/* zul_ResolveService: the backend and target of a service: a services map
** entry written as a descriptor with (BACKEND=postgresql) names a
** PostgreSQL server; any other entry, or a path, a SQLite database file,
** read through a reader process (zul_reader_backend) when this process
** turned readers on and another account may write the file (zul_reader.h).
** 12505 when the service is not known or its descriptor is malformed. */
int zul_ResolveService(const std::string& service, const ZulBackendOps** ops, ZulTarget* target,
                       ZulError* err);

/* The text of a client code ("ZUL-00942: no table or view of that name"),
** with the backend detail appended when given. */
std::string zul_ErrorText(int code, const std::string& detail);

/* Split "user/password@service" (service after the last '@'). */
struct ZulLogonParts {
  std::string user;
  std::string password;
  std::string service;
};
void zul_SplitLogon(const std::string& conn, ZulLogonParts* parts);

#endif
