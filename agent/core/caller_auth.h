/*
** Who is calling the agent: the proof a caller gives when its connection is
** made, and the agent's rules for admitting it.
**
** Three kinds of caller exist:
**   - a console. On an ipc address the kernel names the peer's account
**     (SO_PEERCRED): root, the agent's own account and the members of the
**     group named by tolvex.console_group are consoles without further
**     proof. On any address a console may prove itself with the secret the
**     administrator made for it (zulconsole admit NAME): a key file
**     <admin dir>/consoles/NAME.key on the agent's side (0600, the agent's
**     account) and the same key in the console's own file.
**   - a job process, which proves itself with the report key of its run:
**     HMAC-SHA256 of the job id and its process id under the agent's own
**     secret, a random value the work process makes at start-up and hands
**     to the communication process through an inherited pipe. The work
**     process gives each run its key together with the key of the run's
**     parameter file; nobody else can make it.
**   - nobody in particular (RPCC_NONE): admitted only where the listener
**     has no rules (a console's report listener).
**
** An agent on an ipc address also listens on a second socket beside it for
** the reports of its job processes, which run under accounts that may not
** reach its own socket (conn_cache.h, qtacjad_JobReportAddress). That socket
** is open to every account, so its policy is jobs_only: only a job's claim,
** proved with its run's report key, is admitted there.
**
** The proof is mutual: a caller with a key proves itself to the answering
** side, and the answering side proves to it, with the same key, that it is
** the agent that key belongs to, before the caller sends anything that
** matters. The caller puts a hello with its claim, the listener it means
** (its role: the agent's command listener, or its file-transfer listener)
** with the endpoint its connection reached, and a fresh random nonce of its
** own in its connect data (conn_cache.h says where). The endpoint is the
** session layer's text of the socket's other end once the connection is
** made (nsendpoint: "tcp/127.0.0.1/5120", "ipc/agent1"): a host name or a
** port 0 in the address dialled is already resolved there, and the
** listener compares it with its own end of the same socket. A listener
** refuses a hello meant for another role or another endpoint before it
** proves anything: a relay, at the agent's own address or any other, passes
** on a hello that names the relay, never the listener behind it. The
** answering side puts a fresh random challenge of its own in the session's
** accept data and, answering a hello, its MAC over both nonces, the claim
** and the target. The caller checks that MAC and only then sends its own
** address as the first message as always, then one proof message, and the
** answering side answers with one verdict message:
**     hello        <claim> " TO " <target> " " <64 hex digits of the caller's nonce>
**                  where the claim is "CONSOLE " <name> or "JOB " <job id> " " <pid>
**                  and the target <role> " " <endpoint>, the role "COMMAND" or "FILE"
**     accept data  "ZULAUTH1 " <64 hex digits of challenge>                  (no hello)
**                  "ZULAUTH1 " <challenge> " " <64 hex digits of agent MAC>  (a hello)
**                  "ZULAUTH1 " <challenge> " REFUSED " <reason>  (a claim it cannot check)
**     proof        "ZULAUTH1 NONE"
**                  "ZULAUTH1 " <claim> " " <64 hex digits of caller MAC>
**     verdict      "ZULAUTH1 OK" or "ZULAUTH1 REFUSED " <reason>
** where agent MAC = HMAC-SHA256(key, "zulmar agent proof 2\n" caller nonce
** "\n" challenge "\n" claim "\n" target) and caller MAC =
** HMAC-SHA256(key, "zulmar caller proof 3\n" challenge "\n" caller nonce
** "\n" claim "\n" target). A key never travels; each MAC covers both
** nonces, so a recorded or relayed one is worth nothing on another
** connection, and the target, so neither stands for another listener; the
** two labels keep the one from standing for the other. A hello that names
** no target (a caller of an older release) is refused with that reason. A caller that finds no agent MAC that holds
** (a squatter on the agent's address, a malformed challenge) sends nothing
** more and says why. A caller without a key (proof NONE) is admitted only
** on ipc, where the kernel names its account and the session layer has
** checked the socket's directory; on tcp it sends nothing after the
** challenge. A caller may send its first call right behind its proof,
** without waiting for the verdict (the connection cache's
** proof_with_call): the answering side reads nothing after the proof until
** its verdict has admitted the caller, and drops a refused caller with
** whatever it sent unread.
*/
#ifndef AGENT_CORE_CALLER_AUTH_H
#define AGENT_CORE_CALLER_AUTH_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include "result_table.h"

struct NsConnection;
struct ConsoleKeyCache;

/* Kinds of caller. */
enum { RPCC_NONE = 0, RPCC_CONSOLE = 1, RPCC_JOB = 2 };

enum {
  QTAU_KEYSIZE = 32,     /* console keys, report keys and the agent secret */
  QTAU_MAXNAME = 64,     /* longest console name */
  QTAU_MAXMSG = 512      /* longest proof or verdict message */
};

/* The listeners a caller may mean: the agent's command listener (consoles'
** calls, jobs' reports) and its file-transfer listener. */
enum { QTAU_ROLE_COMMAND = 0, QTAU_ROLE_FILE = 1 };

/* What a connection's hand-shake proved about its caller. */
typedef struct RpcCaller {
  uint32_t kind;     /* RPCC_ */
  uint32_t job_id;   /* RPCC_JOB: the job whose run proved itself */
  char name[80];     /* for traces: the console name, "uid N" or "job N" */
  uint32_t admin;    /* RPCC_CONSOLE: an administrator's console (root's or the agent's
                        account on ipc, or a console admitted with --admin) */
} RpcCaller;

/* What a calling side proves itself with. */
typedef struct CallerIdentity {
  uint32_t kind;                     /* RPCC_NONE: nothing */
  char name[QTAU_MAXNAME + 1];       /* RPCC_CONSOLE */
  uint32_t job_id;                   /* RPCC_JOB */
  uint32_t pid;                      /* RPCC_JOB */
  unsigned char key[QTAU_KEYSIZE];
} CallerIdentity;

/* The answering side's rules. */
typedef struct CallerPolicy {
  std::string key_dir;               /* the consoles' key files */
  int have_group;                    /* console_gid is set */
  uint32_t console_gid;
  uint32_t own_uid;                  /* the agent's own account */
  int have_secret;                   /* job processes can be checked */
  unsigned char secret[QTAU_KEYSIZE];
  /* The consoles' keys read so far, each kept while its file's status is
  ** unchanged (qtaupol_InitPolicy makes it; without it every check reads the file). */
  std::shared_ptr<ConsoleKeyCache> key_cache;
  uint32_t role = QTAU_ROLE_COMMAND; /* the listener it admits callers to: a hello must name it */
  int jobs_only = 0; /* 1: job processes proving their run only; a console, by key or by its
                        account, and a caller without proof are refused */
} CallerPolicy;

/*
** The results of the caller checks, one row each: X(name, value, text). The
** list makes the type and the texts (qtautxt_ResultText).
*/
#define QTAU_RESULT_LIST(X)                                                   \
  X(kOk, 0, "done")                                                           \
  X(kBadName, 1, "not a plain console name")                                  \
  X(kNoKey, 2, "no key file, or one that cannot be read")                     \
  X(kUnsafe, 3, "a key file that others may read or that is not the agent's") \
  X(kExists, 4, "the key file is there already")                              \
  X(kWrite, 5, "a key file or its directory cannot be written")               \
  X(kRandom, 6, "the random source failed")                                   \
  X(kGroup, 7, "the console group does not exist")                            \
  X(kRefused, 8, "the proof does not hold")                                   \
  X(kUnproved, 9, "the answering side did not prove itself to be the agent")

// clang-format off
enum class [[nodiscard]] CallerAuthResult : int {
  QTAU_RESULT_LIST(ZUL_RESULT_ENUMERATOR)
};
// clang-format on

/* The text of a result; "unknown result" for a value the list does not have. */
const char *qtautxt_ResultText(CallerAuthResult r);

/* The directory of the consoles' key files: $XKP_ADMIN/consoles, else
** $ZULMAR_HOME/network/admin/consoles. Returns kOk, or kNoKey without a home. */
CallerAuthResult qtaukdr_KeyDirectory(std::string *dir);

/* True when name is a plain console name: 1 to 64 letters, digits, '.', '_'
** or '-', not beginning with '.'. */
int qtauvnm_ValidName(const char *name);

/*
** Admits a console: makes a new random key, writes it to key_dir/NAME.key
** (the directory made 0700 when missing; the file created anew, 0600,
** without following links) and to client_file (created anew, 0600), both
** as one line of hex digits. Returns kOk, kBadName, kExists (either file
** exists; nothing is changed), kWrite or kRandom.
*/
CallerAuthResult qtauadm_AdmitConsole(const std::string &key_dir, const char *name,
                                      const std::string &client_file);

/*
** Makes an admitted console an administrator's: the marker file
** key_dir/NAME.admin (created anew, 0600, without following links). An
** administrator's console may put event scripts, which the agent evaluates
** under its own account. Returns kOk, kBadName, kNoKey (the console is not
** admitted) or kWrite.
*/
CallerAuthResult qtauadg_GrantAdmin(const std::string &key_dir, const char *name);

/* Removes a console's key file (and its administrator's marker). Returns kOk, kBadName or kNoKey. */
CallerAuthResult qtaurvk_RevokeConsole(const std::string &key_dir, const char *name);

/*
** Reads a key file (one line of 64 hex digits). With private_check the
** file must be a regular file of this process's account that no one else
** may read or write (kUnsafe otherwise). Returns kOk, kNoKey or kUnsafe.
*/
CallerAuthResult qtaurky_ReadKey(const std::string &path, int private_check,
                                 unsigned char key[QTAU_KEYSIZE]);

/* The report key of one job run: HMAC-SHA256(secret, "zulmar job report\n" job id pid). */
void qtaujrk_JobReportKey(const unsigned char secret[QTAU_KEYSIZE], uint32_t job_id, uint32_t pid,
                          unsigned char key[QTAU_KEYSIZE]);

/*
** The rules of an agent listener: consoles' key files from their directory,
** ipc peers of the group group_name (NULL or "" for none), job processes
** when secret is given, and an empty cache of the consoles' keys. Returns
** kOk, or kGroup when the group is unknown (the policy is still usable,
** without a group).
*/
CallerAuthResult qtaupol_InitPolicy(CallerPolicy *policy, const char *group_name,
                                    const unsigned char *secret);

/* 1 when an ipc peer of account uid (group gid at connect time) is a console by the policy, else 0. */
int qtauipa_IpcPeerAdmitted(const CallerPolicy *policy, uint32_t uid, uint32_t gid);

/* A fresh challenge: the accept data text without a hello. Returns kOk or kRandom. */
CallerAuthResult qtauchl_NewChallenge(std::string *accept_data);

/* The word of a role in a hello ("COMMAND", "FILE"). */
const char *qtaurnm_RoleName(uint32_t role);

/*
** The hello a caller puts in its connect data: its claim, the listener it
** calls (role, QTAU_ROLE_) at the endpoint its connection reached
** (nsendpoint's text of the peer) and a fresh nonce, for an identity with a
** key; "" for none (no identity, or RPCC_NONE). Returns kOk or kRandom.
*/
CallerAuthResult qtauhlo_Hello(const CallerIdentity *id, uint32_t role, const std::string &endpoint,
                               std::string *hello);

/*
** The answering side's accept data for a caller's hello ("" when it sent
** none): a fresh challenge and, for a hello, the MAC that proves this side
** holds the claim's key (a console's key file, a run's report key).
** endpoint is this listener's end of the caller's connection (nsendpoint's
** text of the local end). Returns kOk, kRandom, or kRefused when the hello
** is not for this listener (another role, another endpoint, none named) or
** its claim cannot be checked here (no such console, no job secret, a
** malformed hello): the accept data then carries the refusal and *why its
** reason, and no MAC.
*/
CallerAuthResult qtauahl_AnswerHello(const CallerPolicy *policy, const std::string &hello,
                                     const std::string &endpoint, std::string *accept_data,
                                     std::string *why);

/*
** The calling side: checks the answering side's accept data against the
** hello sent (from qtauhlo_Hello for id) and makes the proof message to
** send. peer_named is 1 when the kernel vouches for the peer (an ipc socket
** in a directory the session layer checked). Returns kOk with *proof (""
** for no identity and no challenge: an answering side without rules);
** kRefused when the answering side refused the hello's claim (its reason in
** *why); kUnproved when the answering side did not prove itself with id's
** key, sent no well-formed challenge, or, for a caller without a key, is
** not named by the kernel (the reason in *why). On kRefused and kUnproved
** nothing may be sent.
*/
CallerAuthResult qtaupro_Proof(const CallerIdentity *id, const std::string &hello,
                               const std::string &accept_data, int peer_named, std::string *proof,
                               std::string *why);

/*
** Checks a proof message against the hello the caller sent ("" for none)
** and the challenge (accept data) that was sent on conn. A
** caller without proof is a console when it is an ipc peer the policy
** admits; it is an administrator's when its account is root or the
** agent's. A proof by key must name the claim of the hello and answer both
** nonces. A console proved by key is an administrator's when its marker
** file (qtauadg_GrantAdmin) is a regular file of the agent's account that
** no one else may write. A console's key file is looked at on every check
** (its status, without following links): a key read before is used again
** only while the file's device, inode, size, modification and change times
** are those it was read with, and those times lie a few seconds before the
** read (a file changed within the file system's clock granularity of the
** read is read again until it has settled). So a console admitted, removed,
** re-keyed or made readable to others is seen at its next call. Safe to
** call from several threads at once. Returns kOk with *caller filled, or
** kRefused with a reason for the verdict in *why; then, with admitted not
** NULL, a proof that does not hold for an admitted console leaves the
** console's name in *admitted (else it is cleared).
*/
CallerAuthResult qtauvfy_Verify(const CallerPolicy *policy, NsConnection *conn,
                                const std::string &hello, const std::string &challenge,
                                const std::string &proof, RpcCaller *caller, std::string *why,
                                std::string *admitted = nullptr);

/* The verdict messages. */
std::string qtauvok_VerdictOk(void);
std::string qtauvrf_VerdictRefused(const std::string &why);

/* 1 when a verdict admits, 0 when it refuses (*why gets the reason), -1 when it is no verdict. */
int qtaurvd_ReadVerdict(const std::string &verdict, std::string *why);

#endif /* AGENT_CORE_CALLER_AUTH_H */
