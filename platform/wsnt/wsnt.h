/*
** wsnt: the network session layer.
**
** A session is one stream connection (TCP over IPv4 or IPv6, or a Unix socket
** for the protocol "ipc") that carries packets of our own format (nspacket.h):
** the caller sends CONNECT with its connect data, the called side answers
** with ACCEPT or REFUSE (each with data of its own), and after that both sides
** exchange DATA packets grouped into messages by an end-of-message flag.
**
** Addresses are name-value texts such as
**     (ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=1748))
**     (ADDRESS=(PROTOCOL=ipc)(KEY=agent1))
** with keywords in any case; a DESCRIPTION holding one ADDRESS is accepted
** too. An ipc KEY is a plain name of a socket inside the session layer's
** runtime directory, never a path. Every other protocol (beq, spx, nmp, ...)
** is refused with NSE_NOPROTO: no address can make this layer start a program.
**
** Every operation returns 0 on success and -1 on failure; the failure's
** session error (NSE_*) is in the connection record's result record (nsres),
** and also in the caller's result record where one is passed. Every connect,
** handshake and blocking receive has a time-out, and every packet read is
** bounded by a size limit before anything is allocated for it.
*/
#ifndef ZULMAR_WSNT_H
#define ZULMAR_WSNT_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct NetworkGlobalContext;

/* Session errors (word 3 of a result record). */
enum : uint32_t {
  NSE_INVALIDARG = 12532,  /* an argument is missing or out of range */
  NSE_BADADDR = 12533,     /* the address lacks a component or has a bad value */
  NSE_TIMEOUT = 12535,     /* connect, handshake, send or receive timed out */
  NSE_WOULDBLOCK = 12536,  /* non-blocking operation found nothing to do */
  NSE_EOF = 12537,         /* the peer closed the connection */
  NSE_NOPROTO = 12538,     /* protocol not supported here */
  NSE_LIMIT = 12540,       /* a size limit was exceeded */
  NSE_NOLISTENER = 12541,  /* connection refused: nobody listens there */
  NSE_INUSE = 12542,       /* the listen address is in use */
  NSE_UNREACHABLE = 12543, /* host unknown or unreachable */
  NSE_PERMISSION = 12546,  /* permission denied (socket file or directory) */
  NSE_LOSTCONTACT = 12547, /* connection reset while in use */
  NSE_RESOURCE = 12549,    /* out of descriptors or memory */
  NSE_SYNTAX = 12550,      /* the address text does not parse */
  NSE_ADAPTER = 12560,     /* other socket failure, or a failed handshake */
  NSE_REFUSED = 12564,     /* the called side refused the connection */
  NSE_BADPACKET = 12566,   /* a packet broke the format */
  NSE_NOTCONNECTED = 12583 /* the record holds no connection for this operation */
};

/* The 32-byte result record: eight 32-bit words. The session layer fills
** words 3, 4 and 7; the routing client uses words 2, 5 and 6. */
struct NsResultRecord {
  uint32_t nsrw1;  /* word 1: reserved */
  uint32_t nrres;  /* word 2: routing result code */
  uint32_t nsresn; /* word 3: session error */
  uint32_t nsrsec; /* word 4: secondary session error (the cause under word 3) */
  uint32_t nrrw5;  /* word 5: third number of a remote result descriptor */
  uint32_t nrrw6;  /* word 6: fourth number of a remote result descriptor */
  uint32_t nsrsys; /* word 7: operating-system error number */
  uint32_t nsrw8;  /* word 8: reserved */
};
static_assert(sizeof(NsResultRecord) == 32, "result record is eight words");

/* A descriptor: text or buffer with its length and capacity. */
struct NsDesc {
  uint32_t len;  /* bytes of text */
  uint32_t size; /* capacity of buf */
  char* buf;
};

/* Call options (one record per call; zero-filled means the defaults). */
enum : uint32_t { NSCO_ASYNC = 0x1 };
struct NsCallOptions {
  uint32_t flags;   /* NSCO_ASYNC: asynchronous call requested (completes at once here) */
  uint32_t sdu;     /* out: data packet size agreed with the peer (session buffer size) */
  uint32_t conntmo; /* connect and handshake time-out in hundredths, 0 = default */
  uint32_t rcvtmo;  /* receive time-out of the new connection in hundredths, 0 = default */
  uint32_t sndtmo;  /* send time-out of the new connection in hundredths, 0 = default */
  uint32_t spare[27];
};
static_assert(sizeof(NsCallOptions) == 128, "call options are 128 bytes");

/* The per-process session global. */
struct NsGlobal {
  NetworkGlobalContext* nlgbl; /* the network support context, or none */
  uint32_t conntmo;            /* default connect and handshake time-out, hundredths */
  uint32_t rcvtmo;             /* default receive time-out, hundredths (0 = none) */
  uint32_t sndtmo;             /* default send time-out, hundredths */
  uint32_t anstmo;             /* answering side: wait for the CONNECT packet, hundredths */
  uint32_t sdu;                /* largest data packet payload offered */
  uint32_t maxcdata;           /* largest connect, accept or refuse data */
  std::string ipcdir;          /* directory of the ipc sockets */
};

/* Connection states. */
enum : uint8_t {
  NSS_NONE = 0,
  NSS_LISTENING = 1,
  NSS_ANSWERED = 2, /* CONNECT read, waiting for nsaccept or nsrefuse */
  NSS_CONNECTED = 3,
  NSS_BROKEN = 4,   /* a failure ended the stream; only nsdisc is left */
  NSS_ANSWERING = 5 /* accepted by nsanswerbegin, its CONNECT not read yet */
};

/* Bits of the state byte (nsstflg), kept for stream readers. */
enum : uint8_t { NSSTF_EOM = 0x01, NSSTF_WOULDBLOCK = 0x02 };

struct NsBuffer; /* a session buffer from nsballoc */

/* Checks the peer's answer to messages held by nshold: 0 when it admits the
** session, any other value breaks it. */
using NsAnswerCheck = std::function<int(const uint8_t* data, size_t len)>;

/* Makes a caller's connect data once its transport is connected: from the
** endpoint reached (nsendpoint's text) and the connect data the call would
** send, the data to send in *out. 0 sends *out; any other value ends the
** call (NSE_INVALIDARG). */
using NsConnectDataFor = std::function<int(const std::string& endpoint,
                                           const std::string& connect_data, std::string* out)>;

/* The connection record: one per listen context or session. Value-initialise
** it (NsConnection c{};) before its first use; nsdisc returns it to that
** state, so a record may be reused. */
struct NsConnection {
  int fd = -1;
  uint8_t state = NSS_NONE;
  uint8_t nonblock = 0;   /* receives and answers do not wait */
  uint8_t nssndflg = 0;   /* send flag byte: set by callers before a push */
  uint8_t nsstflg = 0;    /* state byte: NSSTF_* of the last receive */
  uint8_t family = 0;     /* 1 tcp, 2 ipc */
  uint32_t sdu = 0;       /* data packet payload limit of this session */
  uint32_t rcvtmo = 0;    /* receive time-out in hundredths, 0 = wait without limit */
  uint32_t sndtmo = 0;    /* send time-out in hundredths */
  uint32_t anstmo = 0;    /* listeners: CONNECT wait of answered sessions */
  uint32_t maxcdata = 0;  /* listeners and callers: connect/accept/refuse data limit */
  NsResultRecord nsres{}; /* the last failure */
  std::string nswhy;      /* listeners: why the last nslisten failed, in words, when its
                             code and system error do not say it all (see nslistenwhy);
                             callers: why nscall refused an ipc directory or socket */
  NsGlobal* gbl = nullptr;
  std::vector<uint8_t> rraw; /* received bytes not yet parsed into a packet */
  std::vector<uint8_t> rmsg; /* payload of the current data packet */
  size_t rmpos = 0;          /* read position in rmsg */
  bool rmeom = false;        /* rmsg ends a message */
  std::vector<uint8_t> sq;   /* bytes queued by nsdsend */
  std::vector<uint8_t> cdata; /* connect data received by nsanswer */
  std::string ipcpath;       /* ipc listener: the socket file it owns */
  std::vector<NsBuffer*> bufs;
  std::vector<uint8_t> held;  /* packets nshold keeps for the front of the next write */
  NsAnswerCheck answer_check; /* nshold: the answer still owed to what was held */
  NsConnectDataFor connect_data_for; /* callers: makes the connect data of each nscall on
                                        this record once it reached its peer; set by the
                                        caller, kept through nsdisc and failed calls */
  bool ipc_open_socket = false;      /* callers: the ipc socket called may admit every account (a
                                   listener that checks each caller's proof itself); its
                                   directory and owner must still vouch for it. Set by the
                                   caller, kept through nsdisc and failed calls */
};

/* nsdo operations and completion words. */
enum : int { NSDO_SEND = 67, NSDO_RECV = 68, NSDO_UNRECV = 86 };
enum : uint8_t { NSWHAT_PART = 0, NSWHAT_EOM = 1 };
/* nscontrol operations and options. */
enum : int { NSCSET = 2, NSCCLR = 3 };
enum : int { NSCNBLOCK = 2, NSCRCVTMO = 4, NSCSNDTMO = 5 };
/* nsdisc modes: NSDISC_ABORT drops the stream, NSDISC_NORMAL flushes queued data first. */
enum : int { NSDISC_ABORT = 4, NSDISC_NORMAL = 64 };

/* REFUSE reasons carried in the packet. */
enum : uint8_t { NSREF_APPLICATION = 1, NSREF_BUSY = 2 };

int nsgblini(NetworkGlobalContext* nlgbl, NsGlobal** out);
int nsgbltrm(NsGlobal* gbl);

int nslisten(NsGlobal* gbl, NsConnection* lcxd, const char* addr, size_t len);
/*
** Why the last nslisten on lcxd failed, as words for an administrator: what
** was wrong with the ipc directory (which one, whose it is), the socket in
** the way or the host name, else the system's reason ("Address already in
** use"), else the session error's text.
*/
std::string nslistenwhy(const NsConnection* lcxd);
int nsanswer(NsConnection* lcxd, NsConnection* cxd, NsDesc* connect_data, NsCallOptions* opts);
/*
** Answering in steps, for a side that serves many connections from one
** thread and must never wait on one of them. nsanswerbegin takes a pending
** connection off a listener without reading from it: 0 with cxd in state
** NSS_ANSWERING, or -1 (NSE_WOULDBLOCK in lcxd->nsres when nobody is
** pending). nsanswerstep reads what the caller has sent so far without
** waiting: 0 once its CONNECT is complete (cxd answered, as by nsanswer),
** -1 with NSE_WOULDBLOCK in cxd->nsres while it is incomplete (cxd kept),
** or -1 with another error (cxd reset). The caller bounds the time it
** grants.
*/
int nsanswerbegin(NsConnection* lcxd, NsConnection* cxd);
int nsanswerstep(NsConnection* lcxd, NsConnection* cxd, NsDesc* connect_data, NsCallOptions* opts);
int nsaccept(NsConnection* cxd, const NsDesc* accept_data);
int nsrefuse(NsConnection* cxd, const NsDesc* refuse_data, uint8_t reason);
int nscall(NsGlobal* gbl, NsConnection* cxd, NsDesc* addr, NsDesc* connect_data,
           NsDesc* returned_data, NsCallOptions* opts, NsResultRecord* res);
int nsdisc(NsConnection* cxd, int mode);

int nsdo(NsConnection* cxd, int op, void* buf, size_t* len, uint8_t* what, int mode1, int mode2);
long nsdsend(NsConnection* cxd, const void* buf, size_t count);
/*
** Send count messages (msgs[i].len bytes of msgs[i].buf each) in one write,
** as count NSDO_SEND calls in a row would, the bytes queued by nsdsend
** going before the first. The peer sees the same messages; the session
** makes one system call instead of one per message. Returns 0, or -1 as
** NSDO_SEND does (the session broken).
*/
int nssendmsgs(NsConnection* cxd, const NsDesc* msgs, size_t count);
/*
** Holds count messages back so that they go out with what is sent next: in
** front of the next NSDO_SEND or nssendmsgs, in the same write (a caller's
** introduction and its first call reach the peer together). A receive
** first sends them alone when nothing else was sent. check, when given,
** takes the peer's answer to them: the first receive (or nssettle) reads
** the peer's next whole message (at most the connect data limit, waiting
** within the receive time-out even on a non-blocking session) and hands it
** to check before it delivers anything; when check does not return 0 the
** session is broken with NSE_REFUSED (check's value in word 4) and the
** receive fails. A disconnect drops what is still held. Returns 0, or -1
** (NSE_NOTCONNECTED; NSE_LIMIT when more than 1 MiB would be held).
*/
int nshold(NsConnection* cxd, const NsDesc* msgs, size_t count, NsAnswerCheck check);
/*
** Takes the answer nshold's check still waits for, now: for a caller whose
** call failed before it read anything (a send that broke because the peer
** had refused and closed), so that the peer's verdict is known all the
** same. Works on a broken session while its socket is open; messages still
** held were never sent, so they are dropped and no answer is owed. Returns 0
** when no answer is owed or check admitted it, else -1 with NSE_REFUSED or
** the receive's failure in cxd->nsres.
*/
int nssettle(NsConnection* cxd);
long nsdrecv(NsConnection* cxd, void* buf, size_t count);
int nscontrol(NsConnection* cxd, int op, int option, uint32_t value);
int nsevwait(NsConnection* cxd, uint32_t timeout_cs);
/*
** Without waiting, takes the bytes the peer has sent so far off the socket
** and tells whether a whole message is there for a receive: 1 when it is,
** 0 when not yet (nothing, or part of a message, kept for later), -1 when
** the session cannot deliver one any more (the peer closed or broke the
** format before a whole message; the cause in cxd->nsres). Reading stops
** once a whole message is there (what came with it, up to 16 KiB a read,
** waits for the next receives), and a message that grows past 8 MiB
** without its end is -1 with NSE_LIMIT, so a peer cannot make it buffer
** without bound.
*/
int nsmsgready(NsConnection* cxd);
/* The bytes received off the socket and not yet delivered by a receive. */
size_t nspending(const NsConnection* cxd);
/*
** Wait up to timeout_cs hundredths until any of the count connections has
** something to read (a pending caller on a listener, new bytes or the
** peer's close; bytes already taken off a socket count only when they
** complete a message, or a CONNECT while answering; entries that are none
** or hold no connection are skipped) or extra_fd, when it is not -1, is readable.
** Returns 1 when something is there, 0 when the time ran out, -1 on failure.
*/
int nsevwaitany(NsConnection* const* conns, size_t count, int extra_fd, uint32_t timeout_cs);

int nsballoc(NsConnection* cxd, uint32_t size, NsBuffer** out);
int nsbfree(NsConnection* cxd, NsBuffer* buf);
uint8_t* nsbdata(NsBuffer* buf, uint32_t* size);

int nsgetaddr(NsConnection* cxd, char* buf, size_t size, size_t* len);
/*
** The endpoint of a session in one short text that both its ends write
** alike: "tcp/HOST/PORT" (the numeric host, an IPv4 address mapped into
** IPv6 written as IPv4) or "ipc/KEY". peer 1 names the other end (for a
** caller: the listener it reached), 0 this end (for an answered session:
** the listener's address the caller reached). Returns 0 with *text, or -1
** (NSE_NOTCONNECTED, NSE_ADAPTER).
*/
int nsendpoint(NsConnection* cxd, int peer, std::string* text);
/*
** The endpoint text (as nsendpoint writes it) a call to the address text
** addr would reach: its tcp host resolved, the first of its addresses. For
** a caller that reaches a listener through a relay of its own choosing and
** names the listener behind it. Returns 0, or -1 with the session error in
** res when given (NSE_SYNTAX, NSE_BADADDR, NSE_UNREACHABLE...).
*/
int nsendpointof(const char* addr, size_t len, std::string* text, NsResultRecord* res);
/*
** The account of the process at the other end of an ipc session, as the
** kernel recorded it when the connection was made. Returns 0 with *uid and
** *gid, or -1: NSE_NOPROTO for a tcp session (whose peer the kernel cannot
** name), NSE_NOTCONNECTED without a connection.
*/
int nspeercred(NsConnection* cxd, uint32_t* uid, uint32_t* gid);
/*
** Opens the socket file of the ipc listener lcxd to the members of group
** gid: the file gets that group and mode 0660, and its directory, which
** stays writable by its owner only, mode 0711 so they can reach the file
** without listing the others. Until then an ipc listener's socket admits its
** own account only (0600). Returns 0, or -1 with NSE_NOPROTO for a listener
** that is not ipc, or NSE_PERMISSION when the file or directory cannot be
** changed (lcxd->nsres).
*/
int nsipcgroup(NsConnection* lcxd, uint32_t gid);
/*
** Opens the socket file of the ipc listener lcxd to every account: mode
** 0666, and its directory, which stays writable by its owner only, mode
** 0711 so they can reach the file without listing the others. For a
** listener that admits a caller only by the proof it sends. Returns 0, or
** -1 with NSE_NOPROTO for a listener that is not ipc, or NSE_PERMISSION
** when the file or directory cannot be changed (lcxd->nsres).
*/
int nsipcopen(NsConnection* lcxd);
int nsfind(int index, char* name, size_t size);
int nsprotocount();
const char* nserrtxt(uint32_t code);

#endif
