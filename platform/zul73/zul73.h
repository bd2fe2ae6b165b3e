/*
** zul73.h - the database client layer.
**
** One core with two call families over it:
**
**   The cursor family works on caller-owned data areas: a 64-byte logon data
**   area (ZulLda), a 256-byte host data area (ZulHda) and a 64-byte cursor
**   data area (ZulCda). Each call records its return code in the area it was
**   given; the fixed offsets of the status fields are part of the interface.
**
**   The handle family works on one host data area per logon and on integer
**   cursor numbers. Its status block (ZulStatusBlock) lies at the start of the
**   host data area.
**
** Both families return 0 for success and a positive error code otherwise; the
** codes and their texts are listed under "Return codes" below and in
** zul_errors.cpp. No call throws.
**
** Logon strings are "user/password@service". Without "@service" the value of
** the environment variable ZULMAR_SID names the service. The service follows
** the last "@", so a password may not hold "@".
**
** Backends. The default backend keeps each database in a SQLite file:
**   - a service name resolves through $ZULMAR_HOME/database/services.map,
**     lines "SERVICE = path" ('#' starts a comment, names compare without
**     regard to case, a relative path is taken from $ZULMAR_HOME/database);
**     a service that is not in the map but names an existing file (it holds a
**     '/') is that file;
**   - the side file "<database file>.state" holds the instance state, lines
**     "key = value": state (down, started, mounted, open), restricted (0 or
**     1), started (seconds since 1970 of the last instance start). A missing
**     side file means open. It is rewritten write-then-rename;
**   - the table zul_users(name, password, privileged) inside each database
**     holds its users with salted PBKDF2-HMAC-SHA256 password hashes.
** A services map line written as a descriptor names a PostgreSQL server
** instead, reached through libpq:
**     SERVICE = (BACKEND=postgresql)(HOST=host or socket directory)(PORT=5432)(DBNAME=db)
** (HOST, PORT and DBNAME may be left out for libpq's defaults). The user and
** password of the logon string are the server's role and its password; an
** unquoted user name is taken in lower case, a name in double quotes as it
** stands. Every value goes to libpq as a keyword value of its own, never
** into a connection string. A logon is privileged when its role is a
** superuser. The server's instance states cannot be changed by a client:
** a logon finds the server open or gets 1034 (not running, or libpq.so.5,
** opened on the first PostgreSQL logon, cannot be loaded: the text names the
** library and the loader's reason) or 1033 (starting up or shutting down),
** and instance start, shutdown and
** ALTER DATABASE MOUNT/OPEN/CLOSE/DISMOUNT return 3001 (not supported).
** The dictionary views read by the agent live in the schema zul_dict, made
** by zulpg_InstallDictionary; it is added to the end of every logon's
** search path.
** Further backends plug in behind the same calls through the operation table
** of zul_backend.h.
*/
#ifndef ZUL73_H
#define ZUL73_H

#include <cstddef>
#include <cstdint>

/* ---------------------------------------------------------------- codes */
enum : int {
  ZUL_OK = 0,
  ZUL_ERR_UNIQUE = 1,             /* a row with the same key is there */
  ZUL_ERR_BUSY = 54,              /* resource busy (database locked) */
  ZUL_ERR_INTERNAL = 600,         /* other backend failure, backend text */
  ZUL_ERR_INVALID_SQL = 900,      /* statement not understood, backend text */
  ZUL_ERR_INVALID_IDENT = 904,    /* no such column or function */
  ZUL_ERR_NO_TABLE = 942,         /* no table or view of that name */
  ZUL_ERR_EXISTS = 955,           /* name already used by an object */
  ZUL_ERR_INVALID_CURSOR = 1001,  /* cursor not open, or no statement */
  ZUL_ERR_FETCH_SEQUENCE = 1002,  /* fetch refused: no query, or ended */
  ZUL_ERR_NOT_IN_LIST = 1007,     /* no select-list item at that position */
  ZUL_ERR_NOT_ALL_BOUND = 1008,   /* a placeholder has no value */
  ZUL_ERR_NOT_LOGGED_ON = 1012,   /* call on an area with no session */
  ZUL_ERR_CANCELLED = 1013,       /* the statement was cancelled */
  ZUL_ERR_LOGON_DENIED = 1017,    /* invalid user name or password */
  ZUL_ERR_PRIVILEGES = 1031,      /* the account may not do that */
  ZUL_ERR_STARTING = 1033,        /* instance started or mounted, not open */
  ZUL_ERR_NOT_AVAILABLE = 1034,   /* instance down, or database file absent */
  ZUL_ERR_RESTRICTED = 1035,      /* open in restricted mode */
  ZUL_ERR_BIND_NAME = 1036,       /* no such bind variable or position */
  ZUL_ERR_ALREADY_STARTED = 1081, /* instance start while not down */
  ZUL_ERR_ALREADY_MOUNTED = 1100, /* mount while mounted or open */
  ZUL_ERR_NOT_OPEN = 1109,        /* the database is not open */
  ZUL_ERR_CANNOT_CLOSE = 1111,    /* a shutdown step that cannot come now */
  ZUL_ERR_IO = 1114,              /* file input/output failed */
  ZUL_ERR_NULL_INSERT = 1400,     /* NOT NULL constraint */
  ZUL_ERR_TOO_LARGE = 1401,       /* value longer than its column's width */
  ZUL_ERR_NO_DATA = 1403,         /* no (more) rows */
  ZUL_ERR_OVERFLOW = 1426,        /* a computed number past what its type holds */
  ZUL_ERR_PRECISION = 1438,       /* number of more whole digits than its column holds */
  ZUL_ERR_DIVIDE_ZERO = 1476,     /* a division by zero */
  ZUL_ERR_NULL_FETCHED = 1405,    /* NULL fetched without an indicator */
  ZUL_ERR_TRUNCATED = 1406,       /* value did not fit its buffer */
  ZUL_ERR_HOST_RANGE = 1409,      /* number fetched outside its integer variable's range */
  ZUL_ERR_NOT_MOUNTED = 1507,     /* the database is not mounted */
  ZUL_ERR_ALREADY_OPEN = 1531,    /* open while already open */
  ZUL_ERR_CORRUPT = 1578,         /* database file damaged */
  ZUL_ERR_BAD_NUMBER = 1722,      /* the text is not a number */
  ZUL_ERR_BAD_DATE = 1830,        /* date text does not match its format */
  ZUL_ERR_TOO_MANY_ROWS = 2112,   /* SELECT INTO found a second row */
  ZUL_ERR_CHECK = 2290,           /* the row breaks a check rule */
  ZUL_ERR_FOREIGN_KEY = 2291,     /* foreign key constraint violated */
  ZUL_ERR_LOST = 3113,            /* connection lost during the call */
  ZUL_ERR_NOT_CONNECTED = 3114,   /* connection lost before the call */
  ZUL_ERR_UNSUPPORTED = 3001,     /* not something this backend can do */
  ZUL_ERR_NO_MEMORY = 4030,       /* out of memory */
  ZUL_ERR_BAD_TYPE = 3115,        /* unsupported external type */
  ZUL_ERR_BAD_ARGUMENT = 1010,    /* invalid argument to a call */
  ZUL_ERR_READ_ONLY = 16000,      /* database opened read-only */
  ZUL_ERR_BAD_SERVICE = 12505,    /* service name not known */
};

/* External (program) data types of define and bind. */
enum : int {
  ZUL_EXT_VARCHAR2 = 1,  /* bytes, no terminator */
  ZUL_EXT_NUMBER = 2,    /* taken as text */
  ZUL_EXT_INTEGER = 3,   /* signed integer of the length: 1, 2, 4 or 8 bytes */
  ZUL_EXT_FLOAT = 4,     /* double (or float when the length is 4) */
  ZUL_EXT_STRING = 5,    /* NUL-terminated text */
  ZUL_EXT_LONG = 8,      /* bytes */
  ZUL_EXT_RAW = 23,      /* bytes */
  ZUL_EXT_LONG_RAW = 24, /* bytes */
  ZUL_EXT_UNSIGNED = 68, /* unsigned integer of the length: 1, 2, 4 or 8 bytes */
  ZUL_EXT_CHAR = 96,     /* bytes, blank-padded on define */
};

/* Database (column) types reported by describe. */
enum : int16_t {
  ZUL_TYPE_VARCHAR2 = 1,
  ZUL_TYPE_NUMBER = 2,
  ZUL_TYPE_LONG = 8,
  ZUL_TYPE_ROWID = 11,
  ZUL_TYPE_DATE = 12,
  ZUL_TYPE_RAW = 23,
  ZUL_TYPE_LONG_RAW = 24,
  ZUL_TYPE_CHAR = 96,
  ZUL_TYPE_CURSOR = 102, /* a cursor returned by a server function */
};

/* SQL function codes (ZulCda.ft) of the statement last parsed. */
enum : uint16_t {
  ZUL_FT_OTHER = 0,
  ZUL_FT_CREATE = 1,
  ZUL_FT_INSERT = 3,
  ZUL_FT_SELECT = 4,
  ZUL_FT_UPDATE = 5,
  ZUL_FT_DROP = 8,
  ZUL_FT_DELETE = 9,
  ZUL_FT_BLOCK = 34,       /* BEGIN ... / DECLARE ... block */
  ZUL_FT_ALTER_DB = 35,    /* ALTER DATABASE ... (instance control) */
  ZUL_FT_ALTER_SESSION = 42,
  ZUL_FT_COMMIT = 44,
  ZUL_FT_ROLLBACK = 45,
  ZUL_FT_ALTER = 46,       /* other ALTER statements */
};

/* Statement types of the handle family's status block (ZulStatusBlock.type). */
enum : uint8_t {
  ZUL_STMT_OTHER = 1,  /* DDL, instance control, session settings */
  ZUL_STMT_DML = 2,    /* INSERT, UPDATE, DELETE */
  ZUL_STMT_QUERY = 3,  /* a statement that yields rows */
  ZUL_STMT_TXN = 4,    /* COMMIT, ROLLBACK */
};

/* Logon modes (bits). */
enum : int {
  ZUL_MODE_PRELIM = 1,  /* connect to an idle instance, to start it */
  ZUL_MODE_SYSDBA = 8,
  ZUL_MODE_SYSOPER = 16,
  /* A checking session: the database is opened read only where the backend
  ** can (SQLite), and everything runs inside one transaction that is never
  ** committed: COMMIT is refused (3001), a definition statement does not end
  ** the transaction first, and log-off rolls back. */
  ZUL_MODE_CHECK = 32,
};

/* Shutdown modes of zhshut. */
enum : int {
  ZUL_SHUT_IMMEDIATE = 2,
  ZUL_SHUT_NORMAL = 4,
  ZUL_SHUT_FINAL = 8,   /* last step, after CLOSE and DISMOUNT */
  ZUL_SHUT_ABORT = 64,
};

/* Instance states kept in the state side file. */
enum ZulInstanceState : int {
  ZUL_STATE_DOWN = 0,
  ZUL_STATE_STARTED = 1,
  ZUL_STATE_MOUNTED = 2,
  ZUL_STATE_OPEN = 3,
};

/* Call codes recorded in ZulCda.fc. */
enum : uint8_t {
  ZUL_FC_OPEN = 14, ZUL_FC_PARSE = 4, ZUL_FC_EXEC = 8, ZUL_FC_DESCR = 10,
  ZUL_FC_DEFINE = 16, ZUL_FC_BIND = 28, ZUL_FC_FETCH = 12, ZUL_FC_CANCEL = 6,
  ZUL_FC_CLOSE = 2, ZUL_FC_DESCF = 20,
};

struct ZulSession;  /* a live logon: opaque */
struct ZulCursor;   /* one statement context: opaque */

/* ---------------------------------------------------------- data areas */

/* Cursor data area, 64 bytes, owned by the caller. Fields the callers read:
** ft (offset 2), rpc (offset 4), fc (offset 10), rc (offset 12). */
struct ZulCda {
  uint16_t v2rc;        /* 0: reserved */
  uint16_t ft;          /* 2: SQL function code of the statement last parsed */
  uint32_t rpc;         /* 4: rows processed (query: rows fetched so far) */
  uint16_t peo;         /* 8: parse error offset */
  uint8_t fc;           /* 10: call code of the last call */
  uint8_t pad1;         /* 11 */
  uint16_t rc;          /* 12: return code of the last call */
  uint16_t pad2;        /* 14 */
  ZulCursor* cursor;    /* 16: the open cursor, or none */
  uint32_t magic;       /* marks an open cursor */
  unsigned char reserved[64 - 16 - sizeof(ZulCursor*) - 4];
};

/* Logon data area, 64 bytes: rc at offset 12. */
struct ZulLda {
  uint16_t v2rc;
  uint16_t ft;
  uint32_t rpc;
  uint16_t peo;
  uint8_t fc;
  uint8_t pad1;
  uint16_t rc;          /* 12: return code of the last call */
  uint16_t pad2;
  struct ZulHda* hda;   /* 16: the host area of the logon */
  uint32_t magic;
  unsigned char reserved[64 - 16 - sizeof(void*) - 4];
};

/* Status block of the handle family, at offset 0 of the host data area. */
struct ZulStatusBlock {
  uint32_t rpc;         /* 0: rows processed by the last call's cursor */
  uint16_t ft;          /* 4: SQL function code of the last statement */
  uint16_t peo;         /* 6 */
  uint32_t pad;         /* 8 */
  uint16_t rc;          /* 12: return code of the last call */
  uint8_t type;         /* 14: statement type (ZUL_STMT_...) */
  uint8_t fc;           /* 15 */
};

/* Host data area, 256 bytes, zero-filled by the caller before the logon. */
struct ZulHda {
  ZulStatusBlock status;  /* 0 */
  ZulSession* session;    /* 16 */
  uint32_t magic;
  unsigned char reserved[256 - 16 - sizeof(void*) - 4];
};

static_assert(sizeof(ZulCda) == 64 && offsetof(ZulCda, ft) == 2 &&
              offsetof(ZulCda, rpc) == 4 && offsetof(ZulCda, fc) == 10 &&
              offsetof(ZulCda, rc) == 12, "cursor data area layout");
static_assert(sizeof(ZulLda) == 64 && offsetof(ZulLda, rc) == 12, "logon data area layout");
static_assert(sizeof(ZulHda) == 256 && offsetof(ZulStatusBlock, type) == 14,
              "host data area layout");

/* ------------------------------------------------------- cursor family */

/* zrlon: log on. lda and hda are caller areas (hda zero-filled); conn is the
** logon string ("user/password@service"), connl its length or -1 for a
** NUL-terminated text; pwd/pwdl a separate password (null or "" to take it
** from conn); mode a ZUL_MODE_ bit set. Returns 0, or the code also left in
** lda->rc (1017 wrong password, 12505 unknown service, 1034 instance down,
** 1033 not open, 1035 restricted, 1031 privileged mode refused). */
int zrlon(ZulLda* lda, ZulHda* hda, const char* conn, int connl, const char* pwd, int pwdl,
          int mode);

/* zlogof: log off: commits the open transaction and closes every cursor
** still open on the logon. Returns 0 or the code left in lda->rc. */
int zlogof(ZulLda* lda);

/* zsvrv: server version text into buf (size bytes, NUL-terminated). A round
** trip to the database: fails with 3113/3114 when the logon is lost. */
int zsvrv(ZulHda* hda, char* buf, size_t size);

/* zcnok: connection test. Returns non-zero while the logon is usable: the
** instance is still open (or the logon is privileged) and the database file
** still there. */
unsigned char zcnok(ZulHda* hda);

/* zopen: open a cursor on a logon into cda. The remaining arguments are kept
** for the callers' argument lists and ignored. Returns 0 or cda->rc. */
int zopen(ZulCda* cda, ZulLda* lda, const char* dbn, int dbnl, int arsize, const char* uid,
          int uidl);

/* zclose: close the cursor (frees the statement). Returns 0 or 1001. */
int zclose(ZulCda* cda);

/* zparse: parse a statement (sqll -1: NUL-terminated). defflg and lngflg
** are accepted and ignored: syntax errors are reported at once. Sets ft. */
int zparse(ZulCda* cda, const char* sql, int sqll, int defflg, unsigned lngflg);

/* zparsety: zparse with the program's external type of each parameter in
** order (ftypes[0..n-1], ZUL_EXT_* codes) and the width in bytes of its
** values (flens[0..n-1], or null: whole numbers fit 32 bits). A backend
** that types parameters itself (PostgreSQL) sends the whole and
** floating-point ones as exact decimal numbers (numeric), whatever stands
** next to them. Returns 0, 1010 for a null text or list, or
** zparse's codes. */
int zparsety(ZulCda* cda, const char* sql, int sqll, const int* ftypes, const int* flens, int n);

/* zexec: execute the statement last parsed with the current binds. For a
** query, positions before the first row; for other statements, runs it and
** sets rpc to the rows changed. */
int zexec(ZulCda* cda);

/* zdescr: describe select-list item pos (from 1). Out: internal size,
** database type, name (name buffer of *namel bytes; *namel becomes the
** name's length, not NUL-terminated), display size, precision, scale,
** nulls-allowed. Returns 0, or 1007 past the last item. */
int zdescr(ZulCda* cda, int pos, int32_t* dbsize, int16_t* dbtype, char* name, int32_t* namel,
           int32_t* dsize, int16_t* prec, int16_t* scale, int16_t* nullok);

/* zdefin: define output item pos into buf: bufl bytes per row, external
** type ftype. indp (optional) gets -1 for NULL, 0, or the untruncated length;
** rlen (optional) the returned length per row; rcode (optional) per row 0,
** 1405 (NULL) or 1406 (truncated). Row i of an array fetch goes to
** buf + i * bufl (and indp[i], rlen[i], rcode[i]). A number for an integer
** type loses its fraction (cut toward zero); one outside the range of the
** type and length fails the fetch with 1409 and leaves its row's buffer as
** it was. scale, fmt, fmtl, fmtt are ignored. */
int zdefin(ZulCda* cda, int pos, void* buf, int bufl, int ftype, int scale, int16_t* indp,
           const char* fmt, int fmtl, int fmtt, uint16_t* rlen, uint16_t* rcode);

/* zbndrv: bind a variable by name (":name"; sqlvl -1: NUL-terminated). The
** value is read from progv at each execute (progvl bytes; -1 for a
** NUL-terminated text). *indp < 0 binds NULL. */
int zbndrv(ZulCda* cda, const char* sqlvar, int sqlvl, const void* progv, int progvl,
           int ftype, int scale, const int16_t* indp, const char* fmt, int fmtl, int fmtt);

/* zbndrn: bind by position (from 1), otherwise as zbndrv. */
int zbndrn(ZulCda* cda, int pos, const void* progv, int progvl, int ftype, int scale,
           const int16_t* indp, const char* fmt, int fmtl, int fmtt);

/* zfen: fetch up to nrows rows into the defined buffers. rpc grows by the
** rows obtained. Returns 0 when nrows came, 1403 when fewer came (also none),
** 1002 when no query is executed or its end was already reported; 1405/1406
** when a NULL or a truncation hit a column defined without a return-code
** array. */
int zfen(ZulCda* cda, int nrows);

/* zfetch: zfen of one row. */
int zfetch(ZulCda* cda);

/* zdescf: describe item pos with the size of its value in the row last
** fetched (*fsize, full length before any truncation) and that value's
** return code (*rcode). The other outputs are those of zdescr; any may be
** null. */
int zdescf(ZulCda* cda, int pos, int32_t* dbsize, uint16_t* fsize, uint16_t* rcode,
           int16_t* dbtype, char* name, int32_t* namel, int32_t* dsize);

/* zdescfl: the full size in bytes of item pos's value in the row last
** fetched (no 16-bit cut), into *fsize. Returns 0 or the cursor's code. */
int zdescfl(ZulCda* cda, int pos, uint64_t* fsize);

/* zcan: cancel the cursor's query: the next fetch gets 1002. */
int zcan(ZulCda* cda);

/* zcom, zrol: commit, roll back. zcon, zcof: autocommit on, off (default
** off: a data change opens a transaction that lasts to commit or rollback;
** a DDL statement commits first). Return 0 or lda->rc. */
int zcom(ZulLda* lda);
int zrol(ZulLda* lda);
int zcon(ZulLda* lda);
int zcof(ZulLda* lda);

/* zerhms: the text of return code rc into buf (NUL-terminated, cut to size).
** When rc is the last error of the logon, the text carries the backend's
** detail. Returns the length written. lda may be null. */
int zerhms(ZulLda* lda, int rc, char* buf, size_t size);

/* ------------------------------------------------------- handle family */

/* zhinit: initialise (zero) a host area. Returns 0. */
int zhinit(ZulHda* hda);

/* zhlogon: log on, as zrlon. mode: ZUL_MODE_SYSDBA or ZUL_MODE_SYSOPER for a
** privileged logon (the user must be privileged; user INTERNAL is always a
** privileged logon); add ZUL_MODE_PRELIM to connect to a down instance. */
int zhlogon(ZulHda* hda, const char* conn, int connl, const char* pwd, int pwdl, int mode);

/* zhlogoff: log off (commits). */
int zhlogoff(ZulHda* hda);

/* zhstatus: the status block of the logon (never null for a valid area). */
ZulStatusBlock* zhstatus(ZulHda* hda);

/* zhopen: open a cursor; its number goes to *cursor. Returns 0 or an error
** code (as a negative number nothing here fails). area is ignored. */
int zhopen(ZulHda* hda, int* cursor, int area);
int zhclose(ZulHda* hda, int cursor);

/* zhparse, zhexec, zhfetch, zhcancel: as zparse, zexec, zfen, zcan. */
int zhparse(ZulHda* hda, int cursor, const char* sql, int sqll);

/* zhparsety: zhparse with the program's type of the placeholders named
** names[0..n-1] (":x" or "x", any case): ftypes and flens as zparsety's. */
int zhparsety(ZulHda* hda, int cursor, const char* sql, int sqll, const char* const* names,
              const int* ftypes, const int* flens, int n);
int zhexec(ZulHda* hda, int cursor);
int zhfetch(ZulHda* hda, int cursor, int nrows);
int zhcancel(ZulHda* hda, int cursor);

/* zhdescs: describe the statement: *ncols the select-list length (0 for a
** statement that yields no rows); r1, r2 (optional) get 0. */
int zhdescs(ZulHda* hda, int cursor, uint16_t* ncols, int32_t* r1, int32_t* r2);

/* zhdescc: describe column pos: type, name (buffer of *namel bytes, NUL
** terminated when room is left; *namel becomes the name's length), display
** width, precision, scale, nulls allowed. r1 to r3 are ignored. */
int zhdescc(ZulHda* hda, int cursor, int pos, int r1, int r2, int r3, uint16_t* type,
            char* name, int32_t* namel, uint16_t* width, uint8_t* prec, uint8_t* scale,
            uint8_t* nullok);

/* zhdefin: define column pos as zdefin. Without an indicator array a NULL
** value is fetched as an empty value with no error. */
int zhdefin(ZulHda* hda, int cursor, int pos, void* buf, int bufl, int ftype, int16_t* indp,
            uint16_t* rlen, uint16_t* rcode);

/* zhbndn, zhbndp: bind by name or position, as zbndrv and zbndrn. */
int zhbndn(ZulHda* hda, int cursor, const char* name, const void* buf, int len, int ftype,
           const int16_t* indp);
int zhbndp(ZulHda* hda, int cursor, int pos, const void* buf, int len, int ftype,
           const int16_t* indp);

/* zhrows: rows processed on the cursor. */
uint32_t zhrows(ZulHda* hda, int cursor);

/* zhcommit, zhrollback, zhautocom: transaction control. */
int zhcommit(ZulHda* hda);
int zhrollback(ZulHda* hda);
int zhautocom(ZulHda* hda, int on);

/* zherror: the text of the logon's last error into buf. Returns its length. */
int zherror(ZulHda* hda, char* buf, size_t size);

/* zhversion, zhcnok: as zsvrv and zcnok. */
int zhversion(ZulHda* hda, char* buf, size_t size);
unsigned char zhcnok(ZulHda* hda);

/* Callbacks handed to the instance start; either may be null. */
struct ZulStartCallbacks {
  void (*progress)(void* arg, const char* step);
  void* arg;
  void (*done)(void* arg, int rc);
};

/* zhstart: start the instance of a privileged logon made with
** ZUL_MODE_PRELIM: down -> started. params is the initialisation file's
** text ("name = value" lines, '#' comments), restrict 1 admits only
** privileged logons once open. 1081 when the instance is not down. */
int zhstart(ZulHda* hda, const char* params, int restrict_flag, const ZulStartCallbacks* cb);

/* zhshut: shut down on a privileged logon. ABORT: any state -> down.
** NORMAL or IMMEDIATE: the first step (the instance must be up); then the
** statements ALTER DATABASE CLOSE NORMAL and ALTER DATABASE DISMOUNT take it
** to started, and FINAL takes started -> down. */
int zhshut(ZulHda* hda, int mode);

/* Instance control by statement, on a privileged logon, through parse and
** execute: "ALTER DATABASE MOUNT" (started -> mounted), "ALTER DATABASE
** OPEN" (mounted -> open), "ALTER DATABASE CLOSE [NORMAL]" (open -> mounted),
** "ALTER DATABASE DISMOUNT" (mounted -> started).
**
** ALTER SESSION SET name = value [name = value ...]: NLS_DATE_FORMAT =
** 'format' sets the format of the session's conversions between dates and
** character values (the format elements of TO_CHAR; 3001 for a format with
** others); NLS_DATE_LANGUAGE takes AMERICAN or ENGLISH (3001 for another,
** as month names are English only). Any other setting is accepted and has
** no effect. */

/* zul_UnhonouredSetting: for an ALTER SESSION text, the name of its first
** setting that has no effect (into name, size bytes, NUL-terminated).
** Returns 1 when there is one, 0 when every setting is honoured or the text
** is no ALTER SESSION. */
int zul_UnhonouredSetting(const char* sql, char* name, size_t size);

/* zul_SettingRefusal: for an ALTER SESSION text with a setting that has no
** effect, why a statement run for a program or a script refuses it (3001):
** the setting's name and the settings taken (into why, size bytes,
** NUL-terminated). Returns 1 then, 0 when zul_UnhonouredSetting finds no
** such setting. The layer's own callers, which set the session up, send
** settings past this check. */
int zul_SettingRefusal(const char* sql, char* why, size_t size);

/* ------------------------------------------------------- provisioning */

/* zuldb_Create: create the database file path with the user table, the
** dictionary view dual and an open state file. Fails (1114 with text) when
** the file exists or cannot be made. err gets the text (errsize bytes). */
int zuldb_Create(const char* path, char* err, size_t errsize);

/* zuldb_SetUser: add or replace a user of the database file: the password
** is stored as a salted hash; privileged 1 allows SYSDBA/SYSOPER logons. */
int zuldb_SetUser(const char* path, const char* user, const char* password, int privileged,
                  char* err, size_t errsize);

/* zuldb_RunScript: run a SQL script (statements separated by ';') on the
** database file, outside any logon. */
int zuldb_RunScript(const char* path, const char* sql, char* err, size_t errsize);

/* zuldb_Resolve: the database file of a service (map file or path) into
** out (size bytes). Returns 0 or 12505. */
int zuldb_Resolve(const char* service, char* out, size_t size);

/* zuldb_ReadState, zuldb_WriteState: the instance state of a database file
** (missing side file: open). Write is write-then-rename. */
int zuldb_ReadState(const char* path, ZulInstanceState* state, int* restricted);
int zuldb_WriteState(const char* path, ZulInstanceState state, int restricted);

/* ------------------------------------------------------------ readers */

/* zuldb_UseReader: from now on this process opens a SQLite database that an
** account other than root and its own may write (the file, its -wal or
** -shm, or a directory on its path that could replace them) through a
** reader: a process of program (the reader program, tolvexr) that runs with
** the rights of that account (of "nobody" when only the modes let others
** in; never root's), holds the database's sessions and sends their rows in
** batches over a socket. The process then never maps such a file. Whatever
** the files do ends or stalls only the reader: the statement fails with
** 3113 and the reason, and the next logon starts a new reader. program null
** or "" turns readers off (the default: every file in the process). */
void zuldb_UseReader(const char* program);

/* zuldb_ReaderErrors: from now on what a reader writes to its standard error
** (a crash's or a sanitizer's report) is passed to sink line by line, each
** as "the reader of PATH (process N) wrote: TEXT" without its end of line,
** TEXT as written (the sink escapes it for where it writes), at most 4096
** bytes of a reader's life and then one line saying the rest is left out.
** It is called from a thread of the reader module's own, never from the
** caller of a database call. Null (the default): this process's standard
** error, control bytes and '\' written as \xNN. */
typedef void (*ZulReaderErrorSink)(const char* text, size_t len);
void zuldb_ReaderErrors(ZulReaderErrorSink sink);

/* zuldb_ReaderTimeout: the most a reader's reply may take, in milliseconds
** (30 s when ms is not above 0); a reader slower than that is killed. */
void zuldb_ReaderTimeout(int ms);

/* zuldb_ReaderDeadline: from now on every reader request of the calling
** thread ends at the latest seconds from now, whichever of that and its own
** limit comes first; seconds 0 or below lifts the deadline. A request the
** deadline cuts short stops its reader as a reader that does not answer is
** stopped, and fails with 3113 and "<what> did not finish within <seconds> s;
** the reader of ... was stopped", so the next logon starts a new reader. What
** a caller limits so is one piece of work in all (an event's evaluation, a
** poll), however many requests it makes. */
void zuldb_ReaderDeadline(int seconds, const char* what);

/* zuldb_ReaderWaitHooks: leave is called on a thread before it waits on a
** reader (its lock, a request and its reply, its start) and enter after the
** wait, on the same thread, before anything else of the call: a caller that
** serialises its threads with a lock of its own gives it up for the wait, so
** a slow reader holds only the thread that waits on it. Nothing of the
** caller's is touched in between. Null (the default): no hooks. Set once,
** before any reader is used. */
void zuldb_ReaderWaitHooks(void (*leave)(void), void (*enter)(void));

/* zuldb_ReaderStopDescriptor: a descriptor that becomes readable, and stays
** so, when the process stops (-1: none). From then on no reader request
** waits: each ends at once, its reader is stopped, and the statement fails
** with 3113 ("... was ended: the process is stopping"). */
void zuldb_ReaderStopDescriptor(int fd);

/* zuldb_ReaderPid: the process id of the running reader of the database
** file path (as the service resolved to), or 0 when none runs. */
long zuldb_ReaderPid(const char* path);

/* zuldb_ServeReader: the reader program's work: serves the requests that
** come on the socket fd until it ends. Returns 0 at the end of the socket,
** 2 for a request that is not one of the protocol. */
int zuldb_ServeReader(int fd);

/* A PostgreSQL server and the administrator account that provisions it; null
** or empty members are left to libpq's defaults. */
struct ZulPgAdmin {
  const char* host;
  const char* port;
  const char* dbname;
  const char* user;
  const char* password;
};

/* zulpg_InstallDictionary: install (or replace) the dictionary views in the
** schema zul_dict of the server's database, in one transaction. With
** agent_user, that role is made when missing (LOGIN), given agent_password
** (sent as a SCRAM verifier computed by the client, never in clear),
** the right to read the views and membership of pg_monitor. Returns 0, 1034
** when the server cannot be reached or libpq cannot be loaded, or 600 with
** the server's text. */
int zulpg_InstallDictionary(const ZulPgAdmin* admin, const char* agent_user,
                            const char* agent_password, char* err, size_t errsize);

#endif
