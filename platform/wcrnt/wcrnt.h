/*
** wcrnt: the remote-call layer.
**
** Remote calls run over one session connection (wsnt.h). The library's only
** named entry is sncrswntgad(n), which hands out entry n of a constant table
** of operations; ncrsget<N>() fetches an entry with its proper type:
**
**     int rc = ncrsget<NCRS_BEGIN>()(cctx, &call, &descriptor);
**
** A client call is OPEN, BEGIN, SEND, PUTARGS, SEND, GETREPLY, RELEASE, END,
** FREE; a served call is OPEN, RECVCALL, STATUS (when the caller asked for a
** status answer first), GETARGS, PUTREPLY, SEND, RELEASE, END, FREE. Calls
** may run in both directions on one connection: every message names its
** call and which side began it.
**
** Records are encoded by field descriptors (ncrsfd) that describe C records
** laid out with natural alignment. The encoding is ours (see ncrsmsg.h for
** the message format and ncrscodec.h for the field encoding); a receiver
** checks every length against the bytes present and the context's limits
** before it allocates, so a malformed or oversized message is refused with
** a status and never trusted.
**
** Every entry returns 0 or a status: NCRSE_* for the library's own
** failures, or a status that the peer answered (a refusal, a fault of its
** reply, a failed stream) as the peer gave it.
*/
#ifndef ZULMAR_WCRNT_H
#define ZULMAR_WCRNT_H

#include <cstddef>
#include <cstdint>

struct NetworkGlobalContext;
struct NsConnection;

/* Library statuses. They are also the message numbers of ncrsta2msg. */
enum : int {
  NCRSE_NOMEM = 3101,     /* memory exhausted */
  NCRSE_BADARG = 3102,    /* an argument is missing or out of range */
  NCRSE_SEND = 3103,      /* the session failed while sending */
  NCRSE_RECV = 3104,      /* the session failed while receiving */
  NCRSE_TIMEOUT = 3105,   /* the peer did not send in time */
  NCRSE_EOF = 3106,       /* the peer closed the connection */
  NCRSE_BADMSG = 3107,    /* a received message breaks the format */
  NCRSE_LIMIT = 3108,     /* a message, allocation or stream exceeds a limit */
  NCRSE_PROTOCOL = 3109,  /* a message came out of order or names no open call */
  NCRSE_BADDESC = 3110,   /* a field descriptor is malformed or does not fit the record */
  NCRSE_TOOMANY = 3111,   /* more calls open on the call context than its limit */
  NCRSE_STREAM = 3112,    /* the sending side's stream operation failed */
  NCRSE_STATE = 3113,     /* the call is not in a state for this operation */
  NCRSE_BROKEN = 3114,    /* an earlier failure left the connection out of step */
  NCRSE_UNSUPPORTED = 3115 /* no such entry */
};

/* Entry numbers of sncrswntgad. */
enum : int {
  NCRS_CTXINI = 0,    /* create the library context */
  NCRS_CTXTRM = 1,    /* destroy it */
  NCRS_OPEN = 2,      /* open a call context on a connection */
  NCRS_FREE = 3,      /* free a call context */
  NCRS_BEGIN = 4,     /* begin an outgoing call */
  NCRS_RECVCALL = 5,  /* receive an incoming call */
  NCRS_END = 6,       /* end a call */
  NCRS_PUTARGS = 7,   /* marshal a call's arguments */
  NCRS_GETARGS = 8,   /* unmarshal an incoming call's arguments */
  NCRS_PUTREPLY = 9,  /* marshal a reply to an incoming call */
  NCRS_GETREPLY = 10, /* unmarshal the reply of an outgoing call */
  NCRS_STATUS = 11,   /* answer an incoming call with a status */
  NCRS_WAIT = 13,     /* wait for the next message on a call context */
  NCRS_SEND = 14,     /* send what was marshalled */
  NCRS_RELEASE = 15,  /* release what an unmarshal allocated */
  NCRS_U8 = 19,       /* marshal one byte */
  NCRS_U16 = 20,      /* marshal a 16-bit integer */
  NCRS_MSGHDR = 21,   /* marshal a message header record (ncrsmhdr) */
  NCRS_U32 = 22,      /* marshal a 32-bit integer */
  NCRS_REF = 32,      /* marshal a reference whose target follows by descriptor */
  NCRS_RECORD = 42,   /* marshal a record by field descriptor */
  NCRS_NENTRIES = 43
};

/* The library context: limits shared by every call context made from it. */
struct RpcContext {
  NetworkGlobalContext* nl = nullptr;
  uint32_t limit = 64;              /* calls open at once on one call context */
  uint32_t maxmsg = 4u << 20;       /* largest message body accepted, bytes */
  uint64_t maxalloc = 16u << 20;    /* most bytes one call's unmarshalling may allocate */
  uint64_t maxstream = 1ull << 30;  /* most bytes one received stream may carry */
  uint32_t rcvtmo = 1000;           /* longest wait for the next bytes, hundredths */
  uint32_t msgtmo = 3000;           /* longest time to receive one whole message, hundredths */
};

/*
** The call header: what a client hands to BEGIN and what RECVCALL fills.
** Its layout is the one of the agent's procedure descriptors.
*/
struct ncrshdr {
  const char* ifid;  /* interface identifier text (at most NCRS_MAXIFID characters) */
  uint16_t version;
  uint16_t proc;     /* procedure number */
  uint16_t flags;    /* NCRSH_ bits */
  uint16_t cls;      /* call class */
  uint16_t mode;
  uint8_t zero[10];
};
enum : uint16_t {
  NCRSH_STATUSFIRST = 0x0002, /* the caller wants a status answer before the reply */
  NCRSH_REFUSE = 0x0004       /* the caller asks to be refused */
};
enum : size_t { NCRS_MAXIFID = 64 };

/* Binding of a call context: program text, session connection, version. */
struct ncrsbind {
  const char* program; /* "GNS" */
  NsConnection* conn;
  uint16_t version;    /* 1 */
  uint16_t zero1;
  uint16_t zero2;
};

/* Options of a call context (32 bytes; all zero means the defaults). */
struct ncrsopts {
  uint16_t flags; /* NCRSO_ bits */
  uint8_t spare[30];
};
enum : uint16_t {
  NCRSO_NOSTATUS = 0x0001,       /* outgoing calls do not ask for a status answer first */
  NCRSO_STATUSWITHREPLY = 0x0002 /* an incoming call's status 0 goes out with the next
                                    message or NCRS_SEND, in the same write */
};

struct ncrscctx; /* a call context: one connection */
struct ncrscall; /* one call, outgoing or incoming */
struct ncrsmstate;

/* Directions of marshalling. */
enum : uint32_t { NCRSM_ENCODE = 1, NCRSM_DECODE = 2, NCRSM_RELEASE = 3 };

/* The marshalling context handed to a marshalling callback. */
struct ncrsmctx {
  uint32_t dir;    /* NCRSM_ENCODE, NCRSM_DECODE or NCRSM_RELEASE */
  ncrsmstate* st;  /* the library's own */
};

/* A marshalling callback: returns 0 or the first failing status. */
typedef int (*ncrsmfn)(ncrsmctx* m, void* data);

/*
** A field descriptor entry. A record is BEGIN, its fields, END; records
** nest and a nested record lies inline at its natural alignment. A pointer
** entry's count says what it points to: 0 a NUL-terminated text (its
** element descriptor is a character entry followed by an entry of type 0),
** 1 one element described by elem (none: an opaque slot that does not
** travel and arrives empty), -1 an array whose element count is the value
** of the integer field just before the pointer. For integer and character
** entries the count is the number of consecutive elements.
*/
struct ncrsfd {
  uint32_t type;
  int32_t count;
  const ncrsfd* elem;
  uint32_t zero1;
  uint32_t zero2;
};
enum : uint32_t {
  NCRST_NONE = 0,
  NCRST_U8 = 1,
  NCRST_U16 = 2,
  NCRST_U32 = 4,
  NCRST_PTR = 16,
  NCRST_BEGIN = 4096,
  NCRST_END = 8192,
  NCRST_CHAR = 16384,
  NCRST_BEGINX = 135168,
  NCRST_STREAM = 262144
};

/*
** A stream element: the file (or other) contents that travel after the
** record holding it, in pieces of at most NCRS_PIECE bytes. A stream ends
** the message it is marshalled in.
**   read: fill buf with up to cap bytes; *got the count, *eof 1 at the end.
**         Returns 0, or -1 when the source failed.
**   write: take len bytes. Returns 0, or -1 when the sink failed; the rest
**         of the stream is then received and dropped.
**   close: called once when the stream ends; complete is 1 when every
**         piece arrived (or was read) and every write succeeded.
*/
struct ncrsstream {
  int (*read)(void* arg, uint8_t* buf, size_t cap, size_t* got, int* eof);
  int (*write)(void* arg, const uint8_t* buf, size_t len);
  void (*close)(void* arg, int complete);
  void* arg;
};
enum : size_t { NCRS_PIECE = 8192 };

/* The record of entry NCRS_MSGHDR. */
struct ncrsmhdr {
  uint16_t word;
  uint8_t type;
  uint8_t zero;
};

/* Entry 0: create a library context. zero must be 0; limit, when given and
** not 0, caps the calls open on one call context. */
typedef int (*ncrs_ctxini_fn)(int zero, RpcContext** out, const uint32_t* limit, NetworkGlobalContext* nl);
typedef int (*ncrs_ctxtrm_fn)(RpcContext* lib);
typedef int (*ncrs_open_fn)(RpcContext* lib, ncrscctx** out, const ncrsopts* opts, const ncrsbind* bind);
typedef int (*ncrs_free_fn)(ncrscctx* cc);
typedef int (*ncrs_begin_fn)(ncrscctx* cc, ncrscall** out, const ncrshdr* hdr);
typedef int (*ncrs_recvcall_fn)(ncrscctx* cc, ncrscall** out, ncrshdr* hdr);
typedef int (*ncrs_end_fn)(ncrscall* call);
typedef int (*ncrs_marshal_fn)(ncrscall* call, ncrsmfn fn, void* data);
typedef int (*ncrs_status_fn)(ncrscall* call, uint32_t status);
typedef int (*ncrs_wait_fn)(ncrscctx* cc, int* kind, ncrscall** call);
typedef int (*ncrs_send_fn)(ncrscctx* cc);
typedef int (*ncrs_u8_fn)(ncrsmctx* m, uint8_t* v);
typedef int (*ncrs_u16_fn)(ncrsmctx* m, uint16_t* v);
typedef int (*ncrs_msghdr_fn)(ncrsmctx* m, ncrsmhdr* rec);
typedef int (*ncrs_u32_fn)(ncrsmctx* m, uint32_t* v);
typedef int (*ncrs_ref_fn)(ncrsmctx* m, void* slot, const ncrsfd* desc);
typedef int (*ncrs_record_fn)(ncrsmctx* m, void* record, size_t size, const ncrsfd* desc);

/* Kinds reported by NCRS_WAIT. */
enum : int { NCRSK_REPLY = 1, NCRSK_CALL = 2 };

/* A generic entry: cast back to its own type before calling (ncrsget does). */
typedef void (*ncrsentry)(void);

/* Entry n of the table, or NULL when there is none. */
ncrsentry sncrswntgad(int n);

/* The message number of a status (0 for a status that is not the library's). */
int ncrsta2msg(int status);

/* A one-line text for a status, never NULL. */
const char* ncrserrtxt(int status);

/* The type of each entry, for ncrsget. */
template <int N> struct ncrstype;
template <> struct ncrstype<NCRS_CTXINI> { using type = ncrs_ctxini_fn; };
template <> struct ncrstype<NCRS_CTXTRM> { using type = ncrs_ctxtrm_fn; };
template <> struct ncrstype<NCRS_OPEN> { using type = ncrs_open_fn; };
template <> struct ncrstype<NCRS_FREE> { using type = ncrs_free_fn; };
template <> struct ncrstype<NCRS_BEGIN> { using type = ncrs_begin_fn; };
template <> struct ncrstype<NCRS_RECVCALL> { using type = ncrs_recvcall_fn; };
template <> struct ncrstype<NCRS_END> { using type = ncrs_end_fn; };
template <> struct ncrstype<NCRS_PUTARGS> { using type = ncrs_marshal_fn; };
template <> struct ncrstype<NCRS_GETARGS> { using type = ncrs_marshal_fn; };
template <> struct ncrstype<NCRS_PUTREPLY> { using type = ncrs_marshal_fn; };
template <> struct ncrstype<NCRS_GETREPLY> { using type = ncrs_marshal_fn; };
template <> struct ncrstype<NCRS_STATUS> { using type = ncrs_status_fn; };
template <> struct ncrstype<NCRS_WAIT> { using type = ncrs_wait_fn; };
template <> struct ncrstype<NCRS_SEND> { using type = ncrs_send_fn; };
template <> struct ncrstype<NCRS_RELEASE> { using type = ncrs_marshal_fn; };
template <> struct ncrstype<NCRS_U8> { using type = ncrs_u8_fn; };
template <> struct ncrstype<NCRS_U16> { using type = ncrs_u16_fn; };
template <> struct ncrstype<NCRS_MSGHDR> { using type = ncrs_msghdr_fn; };
template <> struct ncrstype<NCRS_U32> { using type = ncrs_u32_fn; };
template <> struct ncrstype<NCRS_REF> { using type = ncrs_ref_fn; };
template <> struct ncrstype<NCRS_RECORD> { using type = ncrs_record_fn; };

/* Entry N with its own type. */
template <int N>
inline typename ncrstype<N>::type ncrsget() {
  return reinterpret_cast<typename ncrstype<N>::type>(sncrswntgad(N));
}

#endif
