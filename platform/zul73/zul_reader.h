/*
** zul_reader.h - SQLite databases read by a process of their owner.
**
** A process that turned readers on (zuldb_UseReader) opens a SQLite database
** that an account other than root and itself may write (the file, its -wal or
** -shm, or a directory that could replace them) through a reader: a process
** of the reader program running with the rights of that account, which holds
** the SQLite sessions of that one database and answers over a socket. The
** reader backend (zul_reader_backend) stands in for the SQLite backend behind
** the client core, so the callers of the client layer do not change; what the
** database's files do can only end or stall its reader, which then fails the
** statement with 3113 and is started anew at the next logon.
**
** The protocol, one socket per reader, both ends on this machine. Every
** message is a frame: a 32-bit length (of what follows, at most
** kZulReaderMaxFrame), one byte of kind, then the kind's fields: 32-bit and
** 64-bit numbers in the host's order, texts and bytes as a 32-bit length and
** the bytes. The agent sends a request and reads its one reply before the
** next request; RESET, FINALIZE, LOGOFF and DATE_FORMAT have no reply. The
** requests and their replies:
**   LOGON   conn, service, path, user, read_only
**           -> OK privileged, dev, ino, the user's stored password form | ERROR
**           (the password never leaves the agent: it checks the stored form)
**   BEGIN, COMMIT, ROLLBACK  conn -> OK | ERROR
**   PREPARE conn, stmt, sql -> PREPARED columns (name, type, sizes), parameter
**           names | ERROR
**   EXECUTE stmt, the bound values -> ROWS: the statement run (reset and bound
**           first) and its first batch
**   FETCH   stmt -> ROWS: the next batch
**   RESET, FINALIZE stmt; LOGOFF conn; DATE_FORMAT conn, format
** ROWS holds up to kZulReaderBatchRows rows (fewer once kZulReaderBatchBytes
** of values are in it), whether the statement is done, the failure that
** ended it (code and text, or code 0), the rows the last change changed and
** whether a transaction is open. OK carries that last flag too. ERROR is a
** code and a text. A value is a kind byte (ZulValue::Kind) and a 64-bit
** number, a double or bytes.
*/
#ifndef ZUL_READER_H
#define ZUL_READER_H

#include "zul_backend.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/* The largest frame either end accepts: larger is a broken peer. */
const uint32_t kZulReaderMaxFrame = 16u << 20;
/* Rows per ROWS reply (a reply of more is a broken peer), and the bytes of
** values after which a batch ends. */
const int kZulReaderBatchRows = 100;
const size_t kZulReaderBatchBytes = 1u << 20;

enum ZulReaderKind : uint8_t {
  ZRD_LOGON = 1,
  ZRD_LOGOFF,
  ZRD_BEGIN,
  ZRD_COMMIT,
  ZRD_ROLLBACK,
  ZRD_PREPARE,
  ZRD_EXECUTE,
  ZRD_FETCH,
  ZRD_RESET,
  ZRD_FINALIZE,
  ZRD_DATE_FORMAT,
  ZRD_OK = 64,
  ZRD_ERROR,
  ZRD_PREPARED,
  ZRD_ROWS,
};

/* A frame being written: its kind, then fields appended in order. */
struct ZulFrameOut {
  std::string bytes; /* length placeholder, kind, fields */
  explicit ZulFrameOut(uint8_t kind);
  void U8(uint8_t v);
  void U32(uint32_t v);
  void I64(int64_t v);
  void F64(double v);
  void Bytes(const char* p, size_t n);
  void Text(const std::string& s) { Bytes(s.data(), s.size()); }
  void Value(const ZulValue& v);
  /* The frame with its length filled in. */
  const std::string& Done();
};

/* A frame being read: fields taken in order; any read past its end sets bad
** and yields zeros, so a short or garbled frame is found once, at the end. */
struct ZulFrameIn {
  uint8_t kind = 0;
  std::string bytes; /* the fields */
  size_t at = 0;
  bool bad = false;
  void Take(void* out, size_t n);
  /* The next number of type T (zero past the end). */
  template <typename T>
  T Next() {
    T v{};
    Take(&v, sizeof v);
    return v;
  }
  uint8_t U8() { return Next<uint8_t>(); }
  uint32_t U32() { return Next<uint32_t>(); }
  int64_t I64() { return Next<int64_t>(); }
  double F64() { return Next<double>(); }
  /* Bytes point into the frame (valid while it lives). */
  void Bytes(const char** p, size_t* n);
  std::string Text();
  void Value(ZulValue* v);
  /* Every field read and none missing. */
  bool Whole() const { return !bad && at == bytes.size(); }
};

/* What zul_ReadReply and the readers of each reply kind found. A reply
** refused or garbled is a broken peer: its reader is of no further use. */
enum ZulReplyRc {
  ZRC_OK = 0,  /* the reply wanted, read */
  ZRC_FAILED,  /* a well-formed ERROR: its code (1 to 65535) and text */
  ZRC_REFUSED, /* well-formed but more than was asked for: *what says what */
  ZRC_GARBLED, /* of another kind, short, or with fields left over */
};

/* zul_ReadReply: sorts a reply in to a request that wants kind want: ZRC_OK
** when it is of that kind (its fields still to read), ZRC_FAILED with the
** code and text of a well-formed ERROR in *err, else ZRC_GARBLED. */
ZulReplyRc zul_ReadReply(ZulFrameIn* in, uint8_t want, ZulError* err);

/* The fields of LOGON's OK. */
struct ZulLogonReply {
  bool in_txn = false;
  int privileged = 0;
  int64_t dev = 0;
  int64_t ino = 0;
  std::string verifier; /* the user's stored password form; empty: unknown */
};

/* zul_ReadLogon: reads the fields of LOGON's OK into *out; ZRC_OK or
** ZRC_GARBLED. */
ZulReplyRc zul_ReadLogon(ZulFrameIn* in, ZulLogonReply* out);

/* The most columns and parameters a statement of this process's SQLite can
** have (its limits as built). */
uint32_t zul_ReaderMaxColumns();
uint32_t zul_ReaderMaxParams();

/* zul_ReadPrepared: reads the fields of PREPARED: the columns into *cols and
** the parameter names into *params. ZRC_OK, ZRC_REFUSED with *what for more
** columns or parameters than SQLite allows, or ZRC_GARBLED. */
ZulReplyRc zul_ReadPrepared(ZulFrameIn* in, std::vector<ZulColumnInfo>* cols,
                            std::vector<std::string>* params, std::string* what);

/* A batch of ROWS, read from a frame: the values point into it. */
struct ZulRowsReply {
  size_t rows = 0;
  std::vector<ZulValue> values; /* rows x columns, row by row */
  bool done = false;            /* the statement sent its last row */
  ZulError end;                 /* the failure that ended it (code 0: none) */
  int64_t changes = 0;
  bool in_txn = false;
};

/* zul_ReadRows: reads the fields of ROWS of a statement of ncols columns into
** *out. ZRC_OK, ZRC_REFUSED with *what for more than kZulReaderBatchRows
** rows, or ZRC_GARBLED: another column count, values short or left over, or
** a batch that goes on with no row or after a failure. */
ZulReplyRc zul_ReadRows(ZulFrameIn* in, size_t ncols, ZulRowsReply* out, std::string* what);

/* zul_ReaderEnds: whether a failure of code leaves the reader of no further
** use (its files failed under it: 3113, 1114, 1578, or it ran out of
** memory): the reader ends after its reply, and the agent's side retires it,
** so that the next logon meets a new one. */
inline bool zul_ReaderEnds(int code) {
  return code == ZUL_ERR_LOST || code == ZUL_ERR_IO || code == ZUL_ERR_CORRUPT ||
         code == ZUL_ERR_NO_MEMORY;
}

/* What zul_WriteFrame and zul_ReadFrame return when the peer process they
** watch is stopped (by a signal or a tracer): it answers nobody until
** someone lets it go on, so waiting out the time-out would only hold the
** caller. */
const int kZulPeerStopped = -1;

/* What they return once the process's stop descriptor (zul_SetStopDescriptor)
** is readable: the process is stopping and waits on no peer any more. */
const int kZulStopping = -2;

/* zul_SetStopDescriptor: a descriptor that becomes readable, and stays so,
** when the process stops (-1: none, the default). From then on every wait of
** zul_WriteFrame, zul_ReadFrame and zul_WaitStarted ends at once with
** kZulStopping. */
void zul_SetStopDescriptor(int fd);

/* zul_PeerStopped: whether process pid is stopped by a signal or a tracer
** (its state in /proc is T or t). */
bool zul_PeerStopped(pid_t pid);

/* zul_WriteFrame: writes a whole frame to fd, waiting at most timeout_ms in
** all (-1: without limit). With watch (a process id, not 0), a wait gives up
** as soon as that process is found stopped. Returns 0, kZulPeerStopped, or
** an errno value (ETIMEDOUT when the time ran out, EPIPE when the peer is
** gone). */
int zul_WriteFrame(int fd, const std::string& frame, int timeout_ms, pid_t watch = 0);

/* zul_ReadFrame: reads one frame from fd, waiting at most timeout_ms in all
** (-1: without limit), and with watch as zul_WriteFrame. Returns 0,
** kZulPeerStopped, or an errno value: ECONNRESET for the end of the stream,
** ETIMEDOUT, EMSGSIZE for a length above kZulReaderMaxFrame or below one
** byte. */
int zul_ReadFrame(int fd, ZulFrameIn* in, int timeout_ms, pid_t watch = 0);

/* zul_WaitStarted: waits at most timeout_ms in all (-1: without limit) for
** the start report of process pid on fd, the read end of a pipe whose write
** end the process holds until it runs its program (or fails to, and says so
** on it): reads up to n bytes into buf, *got the bytes read (0: the pipe was
** closed, nothing written). The wait gives up as soon as pid is found
** stopped: an account may stop its new process before it runs anything.
** Returns 0, kZulPeerStopped, ETIMEDOUT or read's errno. */
int zul_WaitStarted(int fd, pid_t pid, int timeout_ms, void* buf, size_t n, ssize_t* got);

/* zul_SqliteLogon: opens a session of the SQLite backend on target's
** database as user without a password: *verifier is the user's stored
** password form (zul_password.h; empty for an unknown user), for whoever
** holds the password to check. Returns 0 with the session in *out_conn, or
** the open's failure in err. */
int zul_SqliteLogon(const ZulTarget& target, const std::string& user, std::string* verifier,
                    int* privileged, void** out_conn, ZulError* err);

/* zul_SqliteParamName: the name of parameter index (from 1) of a statement of
** the SQLite backend, as SQLite gives it (":x"), or "" for a nameless one. */
std::string zul_SqliteParamName(void* stmt, int index);

/* The reader backend (zul_reader_client.cpp). */
extern const ZulBackendOps zul_reader_backend;

/* zul_ReaderWanted: whether this process opens the SQLite database file at
** path through a reader, and as which account: readers are turned on and an
** account other than root and this process's may write the file, its -wal
** or -shm, or a directory on its path. */
bool zul_ReaderWanted(const std::string& path);

/* The owner and mode of one of a database's files or directories, as seen
** (exists false: it was not there). */
struct ZulPathSeen {
  std::string path;
  bool exists = false;
  uid_t uid = 0;
  mode_t mode = 0;
};

/* zul_PathSnapshot: the owner and mode of the database file at path, its
** -wal and -shm, and each directory on its path (as its links resolve), for
** zul_HandedOver; empty when readers are off (nothing to watch). */
std::vector<ZulPathSeen> zul_PathSnapshot(const std::string& path);

/* zul_HandedOver: whether the database at path, opened in this process
** when seen was taken, has changed hands since: an owner or mode in seen
** differs and an account other than root and this process's may now write
** the file, its -wal or -shm, or a directory on its path. A change that lets
** no such account in takes a new snapshot into *seen. */
bool zul_HandedOver(const std::string& path, std::vector<ZulPathSeen>* seen);

#endif
