/*
** The connection cache: a fixed number of session connections keyed by the
** peer's address, handed out locked to one user at a time and reused for
** later calls to the same address, with least-recently-used eviction of
** unlocked slots. A cache may listen for incoming connections on its local
** address; the file-transfer process's cache also carries an auxiliary
** listen address (file_transfer.h).
**
** Every connection begins with the caller sending its own listen address as
** one message, so the answering side knows its peer by address. Outgoing
** connections are resolved with nnfan2a and opened with the routed call
** nricall.
**
** A cache that answers under rules of admission (qtacspo_SetPolicy) puts a
** challenge in its accept data and takes a proof message after the address
** (caller_auth.h); a caller that is not admitted gets a refusal message and
** loses its connection. A calling cache whose identity has a key
** (qtacsid_SetIdentity) puts its hello in the connect data, as the part
** (CONNECT_DATA=(ZULAUTH1=hello)) of each description of the address, made
** once the connection has reached its listener: the hello names the
** listener's role the caller means (qtacgrc_GetRoleConnection) and the
** endpoint the connection reached, and the answering side refuses a hello
** that is not for its role and its own end of the connection; else it
** answers it with its own proof in the accept data. The
** calling cache checks that proof before it sends anything more: an
** answering side that does not prove itself with the identity's key, or
** sends no well-formed challenge, gets nothing but the connection's end
** (QTAC_UNPROVED, the reason in the cache's refusal text). An identity
** without a key (RPCC_NONE) is a console that calls an agent: it sends its
** proof "no proof" only on ipc, where the session layer checked the
** socket's directory and the kernel names its account, and nothing on tcp.
** Without an identity (NULL) a caller answers a challenge with "no proof"
** and an answer without one (a listener without rules) with its address
** alone. A calling cache waits for the verdict: a refusal ends the get with
** QTAC_DENIED and the reason in the cache's refusal text. A calling cache
** with proof_with_call set does not wait: its address and proof go out with
** the connection's first call, in the same write, and the verdict is read
** before that call's answer (a peer that answers the hand-shake as always
** sees the same messages, only sooner); a refused proof then fails the
** call, and qtacvdt_Verdict says why. The answering side verifies the proof
** before it reads the call, and drops a caller it refuses with the call
** unread.
**
** Operations return a ConnCacheResult (QTAC_OK or one of the failures of
** the table below) and trace their outcome under their own names.
*/
#ifndef AGENT_CORE_CONN_CACHE_H
#define AGENT_CORE_CONN_CACHE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "agent_context.h"
#include "caller_auth.h"
#include "wsnt.h"
#include "result_table.h"

/*
** The results of the connection cache, one row each: X(name, number, text).
** The list makes the type and the texts (qtacrtx_ResultText); the numbers
** never change: traces and the console's messages show them.
*/
#define QTAC_RESULT_LIST(X)                                                                      \
  X(QTAC_OK, 0, "success")                                                                       \
  X(QTAC_NOMEM, 1, "out of memory")                                                              \
  X(QTAC_NOCONTEXT, 2, "the network context cannot be created")                                  \
  X(QTAC_NOSESSION, 3, "the session global cannot be had")                                       \
  X(QTAC_UNINIT, 4, "the cache is not initialised (or has no listener where one is needed)")     \
  X(QTAC_BADKIND, 5, "a connection kind other than \"GNS\"")                                     \
  X(QTAC_NOADDRESS, 6, "no address given")                                                       \
  X(QTAC_NOCONN, 7, "no session connection given")                                               \
  X(QTAC_NOTFOUND, 8, "the connection is not in the cache")                                      \
  X(QTAC_FULL, 9, "every slot is locked, or every file-transfer thread is busy")                 \
  X(QTAC_TOOLONG, 10, "the address is longer than 254 characters")                               \
  X(QTAC_RESOLVE, 11, "the address cannot be resolved")                                          \
  X(QTAC_CONNECT, 12, "the routed call failed")                                                  \
  X(QTAC_LISTEN, 13, "listening on the local address failed")                                    \
  X(QTAC_BLOCKING, 14, "switching blocking mode failed")                                         \
  X(QTAC_ANSWER, 15, "an incoming connection cannot be answered, accepted or given a thread")    \
  X(QTAC_BADPEER, 16, "the peer's address, proof or verdict is missing, overlong or late")       \
  X(QTAC_SENDADDR, 17, "the own address or proof cannot be sent")                                \
  X(QTAC_NOLOCAL, 18, "no local address")                                                        \
  X(QTAC_NOHOST, 20, "the host name cannot be read")                                             \
  X(QTAC_DENIED, 21, "the answering side did not admit this caller (or this side the peer)")     \
  X(QTAC_TIMEOUT, 22, "the answering side took the connection but did not answer it in time")    \
  X(QTAC_UNPROVED, 23,                                                                           \
    "the answering side did not prove itself to be the agent; nothing was sent")                 \
  X(QTAC_NOPROTO, 24, "the address names a protocol this host does not have (only tcp and ipc)") \
  X(QTAC_INUSE, 25, "another socket holds the local address")                                    \
  X(QTAC_NOACCESS, 26, "the system refuses this account a connection to the ipc socket")

// clang-format off
enum [[nodiscard]] ConnCacheResult : int {
  QTAC_RESULT_LIST(ZUL_RESULT_ENUMERATOR)
};
// clang-format on

/* The text of a result; "unknown connection cache result" for another number. */
const char *qtacrtx_ResultText(int result);

enum { QTAC_MAXADDR = 254, QTAC_PEERMSG = 4096 };

/* One slot. */
typedef struct CacheSlot {
  uint32_t last_use;  /* clock in hundredths; 0 = empty */
  int locked;         /* 1 while handed out */
  char *peer;         /* peer address (owned), NUL-terminated */
  size_t peer_len;
  NsConnection *conn; /* owned */
  RpcCaller caller;   /* incoming connections: who the hand-shake proved the peer to be */
  uint32_t partial_since; /* clock when part of a message was first seen waiting; 0 none */
  ConnCacheResult verdict; /* outgoing, proof with the first call: QTAC_OK until the peer's
                              verdict refused it (QTAC_DENIED) or was none (QTAC_BADPEER) */
} CacheSlot;

/* A caller answered on the listener whose hand-shake is still under way. */
typedef struct PendingCaller {
  NsConnection *conn;    /* owned */
  uint32_t since;        /* clock when it was answered */
  int stage;             /* PENDING_CONNECT, PENDING_ADDRESS or PENDING_PROOF */
  std::string hello;     /* the hello of its connect data, when it sent one */
  std::string challenge; /* sent in the accept data under a policy */
  std::string peer;      /* its address, once received */
  bool ready;            /* its peer may have sent more since the last step */
  NsConnection *listener; /* the listener that answered it (the cache's own or its job
                             report listener), whose rules admit it */
  int64_t account;        /* on ipc the peer's account as the kernel names it, else -1: the
                             share of its listener's hand-shake places it counts in */
  uint32_t last_step;     /* clock when it last moved on (or was answered) */
  std::string admitted;   /* the admitted console a refused proof named, or empty */
} PendingCaller;

struct HandshakeThread;

enum { PENDING_CONNECT = 0, PENDING_ADDRESS = 1, PENDING_PROOF = 2 };

typedef struct ConnectionCache {
  NetworkGlobalContext *nl;
  int own_nl;               /* the cache created nl and stops it */
  NsGlobal *gbl;
  char host[131];
  char *local;              /* sent as the first message of every outgoing connection */
  size_t local_len;
  NsConnection *listen;     /* present when the cache listens */
  uint32_t nslots;
  CacheSlot *slots;
  uint32_t poll_pos;        /* 0..nslots; nslots is the listen position */
  uint32_t addr_wait_cs;    /* how long a new caller may take over its whole hand-shake (default 500) */
  uint32_t io_wait_cs;      /* how long part of a message may wait for its rest, and a send may
                            ** take, on an incoming connection (default 3000) */
  uint32_t call_wait_cs;    /* outgoing connections: connect, hand-shake and each wait for an
                            ** answer (0: the session layer's defaults) */
  int whole_calls;          /* 1: a connection is handed out by a poll only once a whole
                            ** message waits on it, so that serving it never waits on the peer */
  uint32_t max_pending;     /* hand-shakes under way at once per listener; more drop the least
                            ** advanced of the peer account with the most (ipc) (0: nslots) */
  int job_went_first;       /* 1: the last poll handed out a job process's call ahead of its turn */
  std::vector<PendingCaller> pending;
  HandshakeThread
      *handshakes; /* the thread moving hand-shakes on (qtacsht_StartHandshakes), or NULL */
  /* auxiliary part (file-transfer process) */
  char *aux;
  size_t aux_len;
  NsConnection *aux_listen;
  /* the job report listener beside an ipc listen address (qtacjls_ListenForJobs) */
  NsConnection *job_listen;
  CallerPolicy job_policy;  /* its rules: the cache's policy, job processes only */
  int spawn_configured;     /* work process: tolvex.spawnaddress is set */
  /* admission */
  const CallerIdentity *identity; /* what outgoing connections prove; NULL: no proof */
  const CallerPolicy *policy;     /* rules for incoming connections; NULL: everyone, unproved */
  char refusal[512];              /* the reason of the last QTAC_DENIED or QTAC_UNPROVED */
  std::string named_endpoint;     /* when set, the endpoint its hellos name in place of the one
                                  ** their connection reached: for a console that reaches the
                                  ** agent through a tunnel of its own choosing (nsendpointof) */
  int proof_with_call;            /* 1: an outgoing connection's address and proof go out with
                                  ** its first call and the verdict is read before that call's
                                  ** answer (one exchange fewer); 0: the get waits for it */
} ConnectionCache;

/*
** Initialise: nl may be NULL (the cache then makes one of its own); len 0
** means the text's length; listen 1 listens on the local address. Returns
** QTAC_OK; QTAC_UNINIT without a cache; QTAC_NOCONTEXT, QTAC_NOSESSION,
** QTAC_NOLOCAL, QTAC_NOMEM, QTAC_NOHOST, QTAC_LISTEN, QTAC_INUSE (another
** socket holds the local address: it may be free later), QTAC_NOPROTO (the
** address names a protocol other than tcp and ipc) or QTAC_BLOCKING,
** leaving the cache empty. QTAC_LISTEN, QTAC_INUSE and QTAC_NOPROTO also record
** QTS-00315 on the error stack, with the address and why it cannot be
** listened on (the system's reason, or what is wrong with the ipc directory).
*/
ConnCacheResult qtacini_InitializeCache(NetworkGlobalContext *nl, uint32_t nslots,
                                        ConnectionCache *cache, const char *local, size_t len,
                                        int listen);

/*
** A locked connection to address (kind "GNS"; len 0: the text's length).
** Returns QTAC_OK with *conn; QTAC_UNINIT, QTAC_BADKIND or QTAC_NOADDRESS
** for a wrong call; QTAC_FULL when every slot is locked; or the failure of a
** new connection: QTAC_NOMEM, QTAC_TOOLONG, QTAC_RESOLVE, QTAC_NOPROTO (a
** protocol other than tcp and ipc), QTAC_CONNECT, QTAC_NOACCESS (the system
** refused this account the ipc socket: the reason, naming the socket, in the
** cache's refusal text), QTAC_TIMEOUT, QTAC_SENDADDR, QTAC_BADPEER (no verdict), QTAC_DENIED (the
** reason in the cache's refusal text), QTAC_UNPROVED (the answering side
** did not prove itself, or an ipc socket's directory does not vouch for
** it; nothing was sent; the reason in the refusal text) or QTAC_BLOCKING. A failed new
** connection leaves its slot empty.
*/
ConnCacheResult qtacgcon_GetConnection(ConnectionCache *cache, const char *kind,
                                       const char *address, size_t len, NsConnection **conn);

/*
** qtacgcon_GetConnection to the listener of role (QTAU_ROLE_: the agent's
** command listener, which qtacgcon_GetConnection means, or its file-transfer
** listener) at address: a hello of a new connection names that role, and a
** listener of another role refuses it (QTAC_DENIED). Results as
** qtacgcon_GetConnection's.
*/
ConnCacheResult qtacgrc_GetRoleConnection(ConnectionCache *cache, const char *kind, uint32_t role,
                                          const char *address, size_t len, NsConnection **conn);

/*
** A locked connection that has data waiting, or a new incoming one: *conn
** and the peer's address, or *conn NULL and QTAC_OK when there is none. A
** slot whose peer has gone, or whose part of a message waited io_wait_cs
** for its rest, is emptied on the way. New callers are answered without
** waiting on any of them: each poll takes the pending ones off the listener
** and moves every hand-shake under way as far as its peer's bytes allow; a
** hand-shake not done within addr_wait_cs is dropped (QTAC_BADPEER, as is a
** broken one). With whole_calls a connection (new or idle) is handed out
** only once a whole message waits on it, and the next poll begins after it
** (in turn); without, a new one is handed out as soon as its hand-shake is
** done, and the next poll begins with the slot this one stopped at. Under
** whole_calls a job process's call (a run's report) goes ahead of the
** others' turn on every other poll: a run's report never waits behind every
** console's call, and a job that calls without pause still lets the others
** be served. Failures: QTAC_UNINIT; QTAC_NOMEM, QTAC_ANSWER, QTAC_BADPEER or
** QTAC_FULL (no slot for a new caller) on the listener; QTAC_BLOCKING. A
** refused caller costs only its own connection and is no failure. After a
** failure on the listener the next poll begins with the slots, so callers
** that break off their hand-shakes never hold the calls that wait.
*/
ConnCacheResult qtacpcon_PollConnection(ConnectionCache *cache, const char **peer, size_t *peer_len,
                                        NsConnection **conn);

/*
** Moves the hand-shakes of new callers on as qtacpcon_PollConnection does
** (taking new ones off the listener, and a finished one into its slot),
** without handing any connection out: for a loop that is busy serving one
** call to keep new callers from waiting out their hand-shake time. Only for
** a listening cache serving whole calls (else QTAC_UNINIT). Returns QTAC_OK
** or the listener's failures as qtacpcon_PollConnection gives them.
*/
ConnCacheResult qtacahs_AdvanceHandshakes(ConnectionCache *cache);

/*
** Moves the hand-shakes of new callers off the cache's own thread: from now
** on a thread of the cache takes new callers off the listener and moves each
** hand-shake on as soon as its peer's bytes arrive (dropping it at its
** deadline, under the same limits and rules), while the cache's polls put
** the callers it has done into slots. The cache's own thread then spends
** nothing on callers that are still proving themselves, and a second
** processor answers them. Call it once the cache's limits and policy are
** set; they are not changed afterwards. Only for a listening cache serving
** whole calls (else QTAC_UNINIT); QTAC_OK when it runs already; QTAC_ANSWER
** when no thread can be started (the polls go on moving the hand-shakes).
*/
ConnCacheResult qtacsht_StartHandshakes(ConnectionCache *cache);

/*
** Wait up to timeout_cs hundredths until a caller is pending on the
** listener, a hand-shake under way or an idle connection has new bytes (or
** was closed), the hand-shake thread has callers done, or extra_fd (-1 for
** none) is readable. Returns 1, 0 when the time ran out, or -1 (an
** uninitialised cache or a failed wait).
*/
int qtacwai_WaitForCallers(ConnectionCache *cache, int extra_fd, uint32_t timeout_cs);

/*
** 1 while the cache keeps a time limit that only a later poll can enforce:
** a caller's hand-shake under way, or part of a message waiting for its rest
** on an idle connection. A loop that sleeps longer than a second between
** polls checks this first. 0 otherwise (also without a cache).
*/
int qtactmd_TimedWaits(const ConnectionCache *cache);

/*
** Takes a polled (locked) connection out of the cache: from now on the
** caller owns conn (nsdisc and delete it) and its slot is free. *caller
** gets who the peer proved to be, *peer its address (either may be NULL).
** Returns QTAC_OK, or QTAC_NOTFOUND when conn is not a slot's.
*/
ConnCacheResult qtactk_TakeConnection(ConnectionCache *cache, NsConnection *conn, RpcCaller *caller,
                                      std::string *peer);

/*
** Gives a locked connection back for later calls to its peer. Returns
** QTAC_OK; QTAC_UNINIT, QTAC_NOCONN or QTAC_NOTFOUND for a wrong call; or
** QTAC_BLOCKING (the connection stays locked).
*/
ConnCacheResult qtacrcon_ReleaseConnection(ConnectionCache *cache, NsConnection *conn);

/*
** Disconnects a connection and empties its slot. Returns QTAC_OK, or
** QTAC_UNINIT, QTAC_NOCONN or QTAC_NOTFOUND for a wrong call.
*/
ConnCacheResult qtacicon_InvalidateConnection(ConnectionCache *cache, NsConnection *conn);

/* Disconnects everything and frees the cache. Returns QTAC_OK, or QTAC_UNINIT. */
ConnCacheResult qtacdei_DeinitializeCache(ConnectionCache *cache);

/*
** The auxiliary listen address: listen on it in blocking mode. Returns
** QTAC_OK, QTAC_UNINIT, QTAC_NOLOCAL (no address), QTAC_NOMEM or
** QTAC_LISTEN. Stopping it returns QTAC_OK or QTAC_UNINIT.
*/
ConnCacheResult qtacain_InitializeAuxiliaryAddress(ConnectionCache *cache, const char *address,
                                                   size_t len);
ConnCacheResult qtacade_DeinitializeAuxiliaryAddress(ConnectionCache *cache);

/*
** The address of the socket on which an agent listening on the ipc address
** text address (len bytes) takes its job processes' reports: the same key
** with ".jobs" after it, in the same directory. Returns 1 with *out, or 0
** when address is no ipc address (a job process then calls the agent's
** own address) or its key would grow too long.
*/
int qtacjad_JobReportAddress(const char *address, size_t len, std::string *out);

/*
** A listening cache on an ipc address listens on its job report address
** too (qtacjad_JobReportAddress), non-blocking, with its socket open to
** every account, since job processes run under accounts that may not reach
** the agent's own socket: callers answered there are admitted by a copy of
** the cache's policy that admits job processes proving their run only
** (jobs_only). Call after qtacspo_SetPolicy and before
** qtacsht_StartHandshakes. Returns QTAC_OK (also, doing nothing, for a
** local address that is not ipc), QTAC_UNINIT (no listening cache, no
** policy, or a hand-shake thread already running), QTAC_NOMEM, QTAC_LISTEN
** or QTAC_INUSE (its socket is served by another process), traced.
*/
ConnCacheResult qtacjls_ListenForJobs(ConnectionCache *cache);

/* The identity outgoing connections prove (kept by reference; NULL for none). */
void qtacsid_SetIdentity(ConnectionCache *cache, const CallerIdentity *identity);

/* The rules incoming connections are admitted by (kept by reference; NULL: everyone). */
void qtacspo_SetPolicy(ConnectionCache *cache, const CallerPolicy *policy);

/*
** The verdict on the proof an outgoing connection sent with its first call
** (proof_with_call), for a call that failed: when the verdict has not been
** read yet (the call broke off before its answer, say because the peer had
** refused and closed), it is read now, within the connection's receive
** time-out. Returns QTAC_DENIED when the peer refused the proof (the reason
** in the cache's refusal text), QTAC_BADPEER when its answer was no verdict,
** QTAC_NOTFOUND when conn is not in the cache, else QTAC_OK (admitted, or
** no verdict owed: the call failed for another reason).
*/
ConnCacheResult qtacvdt_Verdict(ConnectionCache *cache, NsConnection *conn);

/* Who the peer of a polled connection proved to be, or NULL when conn is not in the cache. */
const RpcCaller *qtacpcr_PeerCaller(ConnectionCache *cache, const NsConnection *conn);

/*
** The answering side of one new session on any listener: accept it (with a
** challenge when policy is given), take the caller's address (within
** wait_cs hundredths) into *peer and, under a policy, its proof, and send
** the verdict. Returns QTAC_OK with *caller, QTAC_ANSWER (the accept
** failed), QTAC_BADPEER (no address, or no proof in time, or the verdict
** not sent) or QTAC_DENIED (refused; the reason in *why when given). The
** connection is left for the caller to disconnect on failure.
*/
ConnCacheResult qtacans_AnswerCaller(NsConnection *conn, const CallerPolicy *policy,
                                     uint32_t wait_cs, std::string *peer, RpcCaller *caller,
                                     std::string *why);

/*
** Open and close the cache hung from the agent context. Opening returns
** QTAC_OK (also when it is open already), QTAC_UNINIT without a context,
** QTAC_NOMEM, or the failure of qtacini_InitializeCache. Closing returns
** QTAC_OK, or QTAC_UNINIT when there is no cache.
*/
ConnCacheResult qtacopn_OpenAgentCache(AgentContext *ctx, uint32_t nslots, const char *local,
                                       int listen);
ConnCacheResult qtaccls_CloseAgentCache(AgentContext *ctx);

/*
** Puts the agent context's cache (already open) under the agent's rules:
** consoles by key file, ipc peers of group (NULL or "" for none) and, with
** jobs, job processes by the agent secret; role (QTAU_ROLE_) is the listener
** it is, which a caller's hello must name. The policy is owned by the
** context and freed with the cache. Returns QTAC_OK, QTAC_UNINIT or
** QTAC_NOMEM; an unknown group is traced and left out.
*/
ConnCacheResult qtacapo_AdmitByPolicy(AgentContext *ctx, const char *group, int jobs,
                                      uint32_t role);

#endif /* AGENT_CORE_CONN_CACHE_H */
