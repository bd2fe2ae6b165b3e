// Admission of callers on real loopback and ipc connections: a listening
// cache under the agent's rules and a calling cache with an identity, the
// console keys an administrator makes, and proofs that must not hold.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "caller_auth.h"
#include "conn_cache.h"
#include "test_env.h"

namespace {

// The endpoint a caller's connection reached, as the session layer writes it.
const std::string kHere = "tcp/127.0.0.1/5120";

const unsigned char kSecret[QTAU_KEYSIZE] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                             17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

struct Admission : ::testing::Test {
  zt::TempDir home;
  zt::ScopedEnv env{"ZULMAR_HOME", home.path()};
  zt::ScopedEnv admin{"XKP_ADMIN", std::nullopt};
  zt::ScopedEnv ipc{"ZULMAR_IPC_DIR", home.path() + "/ipc"};
  zt::ScopedEnv messages{"ZULMAR_MESSAGES", zt::source_dir() + "/messages"};
  std::string key_dir = home.path() + "/network/admin/consoles";
  CallerPolicy policy;
  ConnectionCache server{};
  ConnectionCache client{};

  void SetUp() override {
    mkdir((home.path() + "/network").c_str(), 0700);
    mkdir((home.path() + "/network/admin").c_str(), 0700);
    ASSERT_EQ(qtaupol_InitPolicy(&policy, nullptr, kSecret), CallerAuthResult::kOk);
    ASSERT_EQ(policy.key_dir, key_dir);
  }
  void TearDown() override {
    if (server.slots) {
      EXPECT_EQ(QTAC_OK, qtacdei_DeinitializeCache(&server));
    }
    if (client.slots) {
      EXPECT_EQ(QTAC_OK, qtacdei_DeinitializeCache(&client));
    }
  }
  // A listening server cache under the policy (its hand-shakes on a thread
  // of their own with thread) and a client cache; any earlier pair is closed.
  void listen_on(const char *address, bool thread = false) {
    for (ConnectionCache *c : {&server, &client})
      if (c->slots) {
        ASSERT_EQ(QTAC_OK, qtacdei_DeinitializeCache(c));
      }
    ASSERT_EQ(qtacini_InitializeCache(nullptr, 2, &server, address, 0, 1), QTAC_OK);
    qtacspo_SetPolicy(&server, &policy);
    if (thread) {
      server.whole_calls = 1;
      ASSERT_EQ(qtacsht_StartHandshakes(&server), QTAC_OK);
    }
    ASSERT_EQ(qtacini_InitializeCache(nullptr, 2, &client, "(CALLER=me)", 0, 0), QTAC_OK);
  }
  std::string target;   // the address call() dials; empty: the server's listen address
  std::string reached;  // the endpoint the last call's connection reached ("" for none)
  std::string address() {
    char buf[256];
    size_t n = 0;
    nsgetaddr(server.listen, buf, sizeof buf, &n);
    return std::string(buf, n);
  }
  // Connects with identity (NULL: none) while the server polls. Returns the
  // client's result; *caller is what the server learnt (kind RPCC_NONE and an
  // empty name when it handed nothing out).
  ConnCacheResult call(const CallerIdentity *identity, RpcCaller *caller,
                       uint32_t role = QTAU_ROLE_COMMAND) {
    qtacsid_SetIdentity(&client, identity);
    std::string to = target.empty() ? address() : target;
    NsConnection *out = nullptr;
    ConnCacheResult rc = QTAC_UNINIT;
    std::atomic<bool> done{false};
    std::thread t([&] {
      rc = qtacgrc_GetRoleConnection(&client, "GNS", role, to.c_str(), 0, &out);
      // A server serving whole calls hands a connection out once a call waits on it.
      if (rc == QTAC_OK && server.whole_calls) {
        char text[] = "call";
        size_t n = 4;
        EXPECT_EQ(nsdo(out, NSDO_SEND, text, &n, nullptr, 0, 0), 0);
      }
      done = true;
    });
    *caller = RpcCaller{};
    NsConnection *in = nullptr;
    int after_done = 0;
    // The server's poll takes the whole hand-shake, so once the client is
    // done a last poll finds what there is to find. A hand-shake thread
    // hands an admitted caller to the polls a moment after its verdict went
    // out: then the polls go on until the call is handed out (within 10 s).
    for (bool last = false; !in && !last;) {
      last = done && (!server.handshakes || rc != QTAC_OK);
      const char *peer;
      size_t len;
      // A refused caller is no failure of the poll; a dropped one shows in the client's result.
      static_cast<void>(qtacpcon_PollConnection(&server, &peer, &len, &in));
      if (!in && !last) qtacwai_WaitForCallers(&server, -1, 1);
      if (done && !in && ++after_done > 1000) break;
    }
    t.join();
    if (in) {
      *caller = *qtacpcr_PeerCaller(&server, in);
      EXPECT_EQ(QTAC_OK, qtacicon_InvalidateConnection(&server, in));
    }
    reached.clear();
    if (out) {
      EXPECT_EQ(0, nsendpoint(out, 1, &reached));
      EXPECT_EQ(QTAC_OK, qtacicon_InvalidateConnection(&client, out));
    }
    return rc;
  }
};

CallerIdentity console(const char *name, const unsigned char *key) {
  CallerIdentity id{};
  id.kind = RPCC_CONSOLE;
  std::snprintf(id.name, sizeof id.name, "%s", name);
  std::memcpy(id.key, key, QTAU_KEYSIZE);
  return id;
}

const CallerIdentity kNoKey{};  // a console without a key: proof NONE

CallerIdentity job(uint32_t job_id, uint32_t pid, const unsigned char *secret, uint32_t key_job) {
  CallerIdentity id{};
  id.kind = RPCC_JOB;
  id.job_id = job_id;
  id.pid = pid;
  qtaujrk_JobReportKey(secret, key_job, pid, id.key);
  return id;
}

TEST_F(Admission, OverTcpOnlyAProofThatHoldsIsAdmitted) {
  std::string ann_file = home.path() + "/ann.key";
  ASSERT_EQ(qtauadm_AdmitConsole(key_dir, "ann", ann_file), CallerAuthResult::kOk);
  unsigned char ann_key[QTAU_KEYSIZE], wrong[QTAU_KEYSIZE];
  ASSERT_EQ(qtaurky_ReadKey(ann_file, 1, ann_key), CallerAuthResult::kOk);
  std::memcpy(wrong, ann_key, sizeof wrong);
  wrong[5] ^= 1;
  unsigned char other_secret[QTAU_KEYSIZE] = {9};

  const CallerIdentity ann = console("ann", ann_key), ann_wrong = console("ann", wrong),
                       bob = console("bob", ann_key), job7 = job(7, 4711, kSecret, 7),
                       job7_with_8s_key = job(7, 4711, kSecret, 8),
                       job7_other_agent = job(7, 4711, other_secret, 7), keyless{};
  const struct {
    const char *what;
    const CallerIdentity *id;
    ConnCacheResult code;
    uint32_t kind;
    const char *name;
    const char *reason;
  } cases[] = {
      {"admitted console", &ann, QTAC_OK, RPCC_CONSOLE, "ann", ""},
      // The agent proves itself with the agent's key for ann, which this key does not check.
      {"console with a wrong key", &ann_wrong, QTAC_UNPROVED, RPCC_NONE, "",
       "did not prove itself with the key of console ann"},
      {"console nobody admitted", &bob, QTAC_DENIED, RPCC_NONE, "", "bob is not admitted"},
      {"no proof at all", nullptr, QTAC_DENIED, RPCC_NONE, "", "must prove itself"},
      // A console without a key sends nothing on tcp, where nothing names it.
      {"a console without a key", &keyless, QTAC_UNPROVED, RPCC_NONE, "", "must prove itself"},
      {"job process of its own run", &job7, QTAC_OK, RPCC_JOB, "job 7", ""},
      {"job process with another job's key", &job7_with_8s_key, QTAC_UNPROVED, RPCC_NONE, "",
       "did not prove itself with the key of job 7's run"},
      {"job process of another agent", &job7_other_agent, QTAC_UNPROVED, RPCC_NONE, "",
       "did not prove itself"},
  };
  // The same rules whether the polls move the hand-shakes on or a thread of their own does.
  for (bool thread : {false, true}) {
    SCOPED_TRACE(thread ? "hand-shakes on their own thread" : "hand-shakes moved by the polls");
    listen_on("(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=0))", thread);
    for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      client.refusal[0] = '\0';
      RpcCaller got{};
      EXPECT_EQ(call(c.id, &got), c.code);
      EXPECT_EQ(got.kind, c.kind);
      EXPECT_STREQ(got.name, c.name);
      if (c.kind == RPCC_JOB) {
        EXPECT_EQ(got.job_id, 7u);
      }
      EXPECT_NE(std::string(client.refusal).find(c.reason), std::string::npos) << client.refusal;
    }
  }
}

TEST_F(Admission, OnIpcTheAccountDecidesForACallerWithoutProof) {
  // This process's own account over a real ipc session, and over tcp, where
  // the kernel names no account, the same caller is refused.
  listen_on("(ADDRESS=(PROTOCOL=ipc)(KEY=admission))");
  RpcCaller got{};
  EXPECT_EQ(call(nullptr, &got), 0);
  EXPECT_EQ(got.kind, uint32_t(RPCC_CONSOLE));
  EXPECT_EQ(std::string(got.name), "uid " + std::to_string(geteuid()));

  // The rules for the accounts of other peers.
  struct passwd *nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const uint32_t uid = nobody->pw_uid, gid = nobody->pw_gid;
  const struct {
    const char *what;
    uint32_t peer_uid, peer_gid;
    int have_group;
    uint32_t console_gid;
    int admitted;
  } cases[] = {
      {"root", 0, 0, 0, 0, 1},
      {"the agent's own account", 4242, 4242, 0, 0, 1},
      {"a member of the console group by its primary group", uid, gid, 1, gid, 1},
      {"a member of the console group by its group at connect time", 4343, gid, 1, gid, 1},
      {"an account outside the console group", uid, gid, 1, gid + 1, 0},
      {"any other account without a console group", uid, gid, 0, 0, 0},
  };
  policy.own_uid = 4242;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    policy.have_group = c.have_group;
    policy.console_gid = c.console_gid;
    EXPECT_EQ(qtauipa_IpcPeerAdmitted(&policy, c.peer_uid, c.peer_gid), c.admitted);
  }
}

// An agent on ipc takes its jobs' reports on a socket beside its own that
// every account may reach: there only a job's proof of its run is admitted,
// never a console by key or by its account, and a job process calls it by
// itself when it is given the agent's own address.
TEST_F(Admission, TheJobReportSocketAdmitsJobProcessesOnly) {
  std::string ann_file = home.path() + "/ann.key";
  ASSERT_EQ(qtauadm_AdmitConsole(key_dir, "ann", ann_file), CallerAuthResult::kOk);
  unsigned char ann_key[QTAU_KEYSIZE];
  ASSERT_EQ(qtaurky_ReadKey(ann_file, 1, ann_key), CallerAuthResult::kOk);
  const CallerIdentity ann = console("ann", ann_key), job7 = job(7, 4711, kSecret, 7),
                       job7_other_agent = job(7, 4711, kSecret, 8);

  listen_on("(ADDRESS=(PROTOCOL=ipc)(KEY=agent1))");
  ASSERT_EQ(QTAC_OK, qtacjls_ListenForJobs(&server));
  ASSERT_NE(nullptr, server.job_listen);
  // Every account reaches the socket; nobody but the agent lists or changes the directory.
  struct stat st;
  ASSERT_EQ(0, stat((home.path() + "/ipc/agent1.jobs").c_str(), &st));
  EXPECT_EQ(0666u, st.st_mode & 0777);
  ASSERT_EQ(0, stat((home.path() + "/ipc").c_str(), &st));
  EXPECT_EQ(0711u, st.st_mode & 0777);

  // A job process given the agent's own address reaches the job report socket.
  RpcCaller got{};
  EXPECT_EQ(QTAC_OK, call(&job7, &got));
  EXPECT_EQ(uint32_t(RPCC_JOB), got.kind);
  EXPECT_EQ(7u, got.job_id);
  EXPECT_EQ("ipc/agent1.jobs", reached);
  EXPECT_EQ(QTAC_UNPROVED, call(&job7_other_agent, &got));
  EXPECT_EQ(uint32_t(RPCC_NONE), got.kind);

  // Consoles keep the agent's own socket.
  EXPECT_EQ(QTAC_OK, call(&ann, &got));
  EXPECT_EQ(uint32_t(RPCC_CONSOLE), got.kind);
  EXPECT_EQ("ipc/agent1", reached);

  // A caller that dials the job report socket itself, past its own check of the
  // socket's mode (any program may): neither this account, which the agent's
  // own socket admits as an administrator's console, nor a console's key is admitted.
  ASSERT_EQ(1, qtacjad_JobReportAddress("(ADDRESS=(PROTOCOL=ipc)(KEY=agent1))", 0, &target));
  ASSERT_EQ(0, chmod((home.path() + "/ipc/agent1.jobs").c_str(), 0600));
  for (const CallerIdentity *id : {static_cast<const CallerIdentity *>(nullptr), &kNoKey, &ann}) {
    SCOPED_TRACE(id ? (id->kind == RPCC_CONSOLE ? "console by key" : "console without a key")
                    : "no identity");
    client.refusal[0] = '\0';
    EXPECT_EQ(QTAC_DENIED, call(id, &got));
    EXPECT_EQ(uint32_t(RPCC_NONE), got.kind);
    EXPECT_NE(std::string(client.refusal).find("reports of job processes only"), std::string::npos)
        << client.refusal;
  }
  target.clear();

  // Only an ipc address has a job report socket beside it.
  std::string jobs;
  EXPECT_EQ(
      1, qtacjad_JobReportAddress("(DESCRIPTION=(ADDRESS=(PROTOCOL=IPC)(KEY=a-b.c)))", 0, &jobs));
  EXPECT_EQ("(ADDRESS=(PROTOCOL=ipc)(KEY=a-b.c.jobs))", jobs);
  EXPECT_EQ(
      0, qtacjad_JobReportAddress("(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=5120))", 0, &jobs));
  // A tcp agent listens on nothing more.
  listen_on("(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=0))");
  EXPECT_EQ(QTAC_OK, qtacjls_ListenForJobs(&server));
  EXPECT_EQ(nullptr, server.job_listen);
}

// Each side's MAC binds both nonces and the claim: a proof recorded on one
// connection, or relayed to another with other nonces, holds on none of
// them; the agent's answer to one hello answers no other; the agent's MAC
// is no caller's proof; and an answer that is no well-formed challenge gets
// no proof at all.
TEST_F(Admission, EachProofAnswersOnlyItsOwnPairOfNonces) {
  std::string file = home.path() + "/ann.key";
  ASSERT_EQ(qtauadm_AdmitConsole(key_dir, "ann", file), CallerAuthResult::kOk);
  unsigned char key[QTAU_KEYSIZE];
  ASSERT_EQ(qtaurky_ReadKey(file, 1, key), CallerAuthResult::kOk);
  CallerIdentity ann = console("ann", key);
  std::string hello, other_hello, accept, other_accept, proof, why;
  ASSERT_EQ(qtauhlo_Hello(&ann, QTAU_ROLE_COMMAND, kHere, &hello), CallerAuthResult::kOk);
  ASSERT_EQ(qtauhlo_Hello(&ann, QTAU_ROLE_COMMAND, kHere, &other_hello), CallerAuthResult::kOk);
  ASSERT_NE(hello, other_hello);
  EXPECT_EQ(hello.rfind("CONSOLE ann ", 0), 0u) << hello;
  ASSERT_EQ(qtauahl_AnswerHello(&policy, hello, kHere, &accept, &why), CallerAuthResult::kOk)
      << why;
  ASSERT_EQ(qtauahl_AnswerHello(&policy, hello, kHere, &other_accept, &why), CallerAuthResult::kOk);
  ASSERT_EQ(qtaupro_Proof(&ann, hello, accept, 0, &proof, &why), CallerAuthResult::kOk) << why;
  EXPECT_EQ(proof.find(std::string(reinterpret_cast<const char *>(key), sizeof key)), std::string::npos);
  RpcCaller c{};
  EXPECT_EQ(qtauvfy_Verify(&policy, nullptr, hello, accept, proof, &c, &why),
            CallerAuthResult::kOk);
  // Recorded and sent again on a new connection: another challenge, or another hello.
  EXPECT_EQ(qtauvfy_Verify(&policy, nullptr, hello, other_accept, proof, &c, &why),
            CallerAuthResult::kRefused);
  EXPECT_EQ(qtauvfy_Verify(&policy, nullptr, other_hello, accept, proof, &c, &why),
            CallerAuthResult::kRefused);
  EXPECT_EQ(qtauvfy_Verify(&policy, nullptr, "", accept, proof, &c, &why),
            CallerAuthResult::kRefused);
  // The claim is covered by the proof: the same proof under another name does not hold.
  std::string renamed = proof;
  renamed.replace(renamed.find("ann"), 3, "bob");
  ASSERT_EQ(qtauadm_AdmitConsole(key_dir, "bob", home.path() + "/bob.key"), CallerAuthResult::kOk);
  std::string admitted = "left over";
  EXPECT_EQ(qtauvfy_Verify(&policy, nullptr, hello, accept, renamed, &c, &why, &admitted),
            CallerAuthResult::kRefused);
  EXPECT_EQ("", admitted) << "a claim the hello does not make names no admitted console";
  // The agent's MAC stands for no caller's proof; the refusal names the admitted console.
  std::string agent_mac = accept.substr(accept.rfind(' ') + 1);
  EXPECT_EQ(qtauvfy_Verify(&policy, nullptr, hello, accept, "ZULAUTH1 CONSOLE ann " + agent_mac, &c,
                           &why, &admitted),
            CallerAuthResult::kRefused);
  EXPECT_EQ("ann", admitted);

  // The agent's answer to one hello does not answer another (a relay that
  // put its own nonce in the hello), nor with another challenge put in.
  std::string none;
  EXPECT_EQ(qtaupro_Proof(&ann, other_hello, accept, 0, &none, &why), CallerAuthResult::kUnproved);
  EXPECT_EQ(none, "");
  EXPECT_NE(why.find("did not prove itself with the key of console ann"), std::string::npos) << why;
  std::string swapped = other_accept.substr(0, other_accept.rfind(' ')) + " " + agent_mac;
  EXPECT_EQ(qtaupro_Proof(&ann, hello, swapped, 0, &none, &why), CallerAuthResult::kUnproved);

  // Answers that are no well-formed challenge get no proof, and say so.
  const std::string hex64 = accept.substr(9, 64);
  const struct {
    const char *what;
    const CallerIdentity *id;
    std::string accept;
    int peer_named;
    CallerAuthResult rc;
    const char *proof_or_why;
  } cases[] = {
      {"a challenge of 32 hex digits", &ann, "ZULAUTH1 " + hex64.substr(0, 32), 0,
       CallerAuthResult::kUnproved, "no well-formed challenge"},
      {"a challenge without the agent's proof", &ann, "ZULAUTH1 " + hex64, 0,
       CallerAuthResult::kUnproved, "no well-formed challenge"},
      {"a proof of random digits", &ann, "ZULAUTH1 " + hex64 + " " + hex64, 0,
       CallerAuthResult::kUnproved, "did not prove itself"},
      {"no accept data", &ann, "", 0, CallerAuthResult::kUnproved, "no well-formed challenge"},
      {"an address for accept data", &ann, "(ADDRESS=(PROTOCOL=tcp)(HOST=x)(PORT=1))", 0,
       CallerAuthResult::kUnproved, "no well-formed challenge"},
      {"no key, on tcp", &kNoKey, "ZULAUTH1 " + hex64, 0, CallerAuthResult::kUnproved,
       "must prove itself"},
      {"no key, on ipc", &kNoKey, "ZULAUTH1 " + hex64, 1, CallerAuthResult::kOk, "ZULAUTH1 NONE"},
      {"no key, no challenge", &kNoKey, "", 1, CallerAuthResult::kUnproved,
       "no well-formed challenge"},
      {"no key, 32 hex digits", &kNoKey, "ZULAUTH1 " + hex64.substr(0, 32), 1,
       CallerAuthResult::kUnproved, "no well-formed challenge"},
      {"no identity, a listener without rules", nullptr, "", 0, CallerAuthResult::kOk, ""},
      {"no identity, a challenge", nullptr, "ZULAUTH1 " + hex64, 0, CallerAuthResult::kOk,
       "ZULAUTH1 NONE"},
      {"no identity, 32 hex digits", nullptr, "ZULAUTH1 " + hex64.substr(0, 32), 0,
       CallerAuthResult::kUnproved, "no well-formed challenge"},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    std::string h, p, w;
    ASSERT_EQ(qtauhlo_Hello(k.id, QTAU_ROLE_COMMAND, kHere, &h), CallerAuthResult::kOk);
    EXPECT_EQ(qtaupro_Proof(k.id, h, k.accept, k.peer_named, &p, &w), k.rc);
    if (k.rc == CallerAuthResult::kOk) {
      EXPECT_EQ(p, k.proof_or_why);
    } else {
      EXPECT_EQ(p, "");
      EXPECT_NE(w.find(k.proof_or_why), std::string::npos) << w;
    }
  }

  // A claim the agent cannot check is refused in the accept data, with its reason.
  CallerIdentity cid = console("cid", key);
  std::string cid_hello, refusal;
  ASSERT_EQ(qtauhlo_Hello(&cid, QTAU_ROLE_COMMAND, kHere, &cid_hello), CallerAuthResult::kOk);
  EXPECT_EQ(qtauahl_AnswerHello(&policy, cid_hello, kHere, &refusal, &why),
            CallerAuthResult::kRefused);
  EXPECT_EQ(qtaupro_Proof(&cid, cid_hello, refusal, 0, &none, &why), CallerAuthResult::kRefused);
  EXPECT_EQ(why, "console cid is not admitted");
  EXPECT_EQ(none, "");
}

// A hello names the listener it is meant for, its role and the endpoint the
// caller's connection reached: a listener of another role, or at another
// endpoint (a relay passing the hello on), or a hello of an older release
// naming neither, is refused before the listener proves anything; a target
// rewritten on the way gets an answer the caller does not take, and the
// caller's proof holds only for the target its hello named.
TEST_F(Admission, EachHelloIsAnsweredOnlyByTheListenerItNames) {
  std::string file = home.path() + "/ann.key";
  ASSERT_EQ(qtauadm_AdmitConsole(key_dir, "ann", file), CallerAuthResult::kOk);
  unsigned char key[QTAU_KEYSIZE];
  ASSERT_EQ(qtaurky_ReadKey(file, 1, key), CallerAuthResult::kOk);
  CallerIdentity ann = console("ann", key);
  CallerPolicy files = policy;
  files.role = QTAU_ROLE_FILE;
  std::string hello, why;
  ASSERT_EQ(qtauhlo_Hello(&ann, QTAU_ROLE_COMMAND, kHere, &hello), CallerAuthResult::kOk);
  EXPECT_EQ(hello.rfind("CONSOLE ann TO COMMAND " + kHere + " ", 0), 0u) << hello;
  const std::string nonce = hello.substr(hello.rfind(' ') + 1);
  const struct {
    const char *what;
    const CallerPolicy *listener;
    std::string hello;
    std::string endpoint;
    const char *why;
  } refused[] = {
      {"the file listener", &files, hello, kHere, "this is the agent's FILE listener"},
      {"another endpoint", &policy, hello, "tcp/127.0.0.1/5121", "answers at tcp/127.0.0.1/5121"},
      {"an ipc endpoint", &policy, hello, "ipc/agent1", "answers at ipc/agent1"},
      {"an older hello", &policy, "CONSOLE ann " + nonce, kHere, "of an older release"},
  };
  for (const auto &k : refused) {
    SCOPED_TRACE(k.what);
    std::string accept, w, proof;
    EXPECT_EQ(qtauahl_AnswerHello(k.listener, k.hello, k.endpoint, &accept, &w),
              CallerAuthResult::kRefused);
    EXPECT_NE(w.find(k.why), std::string::npos) << w;
    // No MAC: the refusal and its reason only.
    EXPECT_EQ(accept.find(" REFUSED "), 73u) << accept;
    EXPECT_EQ(qtaupro_Proof(&ann, hello, accept, 0, &proof, &w), CallerAuthResult::kRefused);
    EXPECT_EQ(proof, "");
  }
  // A relay that rewrites the target to the listener behind it gets an
  // answer, which proves nothing to the caller that called the relay.
  std::string relayed, to_relay;
  ASSERT_EQ(qtauhlo_Hello(&ann, QTAU_ROLE_COMMAND, "tcp/127.0.0.1/6000", &to_relay),
            CallerAuthResult::kOk);
  std::string rewritten = to_relay;
  rewritten.replace(rewritten.find("tcp/127.0.0.1/6000"), 18, kHere);
  ASSERT_EQ(qtauahl_AnswerHello(&policy, rewritten, kHere, &relayed, &why), CallerAuthResult::kOk)
      << why;
  std::string proof;
  EXPECT_EQ(qtaupro_Proof(&ann, to_relay, relayed, 0, &proof, &why), CallerAuthResult::kUnproved);
  EXPECT_EQ(proof, "");
  // The caller's proof covers its target: it holds with the hello it answered only.
  std::string accept;
  ASSERT_EQ(qtauahl_AnswerHello(&policy, hello, kHere, &accept, &why), CallerAuthResult::kOk);
  ASSERT_EQ(qtaupro_Proof(&ann, hello, accept, 0, &proof, &why), CallerAuthResult::kOk) << why;
  RpcCaller c{};
  EXPECT_EQ(qtauvfy_Verify(&policy, nullptr, hello, accept, proof, &c, &why),
            CallerAuthResult::kOk);
  std::string elsewhere = hello;
  elsewhere.replace(elsewhere.find(kHere), kHere.size(), "tcp/127.0.0.1/6000");
  EXPECT_EQ(qtauvfy_Verify(&policy, nullptr, elsewhere, accept, proof, &c, &why),
            CallerAuthResult::kRefused);
}

// The file listener refuses a console that calls it as the command
// listener, and the command listener one that calls it as the file
// listener; each admits a console that calls it as what it is.
TEST_F(Admission, ACallerReachesOnlyTheListenerItMeans) {
  std::string file = home.path() + "/ann.key";
  ASSERT_EQ(qtauadm_AdmitConsole(key_dir, "ann", file), CallerAuthResult::kOk);
  unsigned char key[QTAU_KEYSIZE];
  ASSERT_EQ(qtaurky_ReadKey(file, 1, key), CallerAuthResult::kOk);
  CallerIdentity ann = console("ann", key);
  for (uint32_t listener : {QTAU_ROLE_COMMAND, QTAU_ROLE_FILE})
    for (uint32_t meant : {QTAU_ROLE_COMMAND, QTAU_ROLE_FILE}) {
      SCOPED_TRACE(std::string(qtaurnm_RoleName(meant)) + " to " + qtaurnm_RoleName(listener));
      policy.role = listener;
      listen_on("(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=0))");
      RpcCaller c{};
      EXPECT_EQ(call(&ann, &c, meant), listener == meant ? QTAC_OK : QTAC_DENIED);
      EXPECT_EQ(c.kind, listener == meant ? uint32_t(RPCC_CONSOLE) : uint32_t(RPCC_NONE));
      if (listener != meant) {
        EXPECT_NE(std::string(client.refusal).find("something between them"), std::string::npos)
            << client.refusal;
      }
    }
}

// Challenges never repeat: not across the refills of their random bytes, and
// not between a process and a child it forks (which would otherwise go on
// from the same bytes).
TEST_F(Admission, ChallengesAreFreshAlsoInAForkedChild) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; i++) {
    std::string c;
    ASSERT_EQ(qtauchl_NewChallenge(&c), CallerAuthResult::kOk);
    EXPECT_TRUE(seen.insert(c).second) << c;
  }
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string c;
    bool ok = qtauchl_NewChallenge(&c) == CallerAuthResult::kOk &&
              write(fds[1], c.data(), c.size()) == ssize_t(c.size());
    _exit(ok ? 0 : 1);
  }
  close(fds[1]);
  std::string mine, childs;
  ASSERT_EQ(qtauchl_NewChallenge(&mine), CallerAuthResult::kOk);
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) childs.append(buf, size_t(n));
  close(fds[0]);
  int st = 0;
  ASSERT_EQ(waitpid(child, &st, 0), child);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  EXPECT_EQ(childs.size(), mine.size());
  EXPECT_NE(childs, mine);
  EXPECT_EQ(seen.count(childs), 0u);
}

TEST_F(Admission, KeysAreMadeOnceAndOnlyPrivateKeyFilesCount) {
  std::string file = home.path() + "/ann.key";
  ASSERT_EQ(qtauadm_AdmitConsole(key_dir, "ann", file), CallerAuthResult::kOk);
  struct stat st;
  ASSERT_EQ(stat(key_dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const std::string &f : {key_dir + "/ann.key", file}) {
    ASSERT_EQ(stat(f.c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }
  EXPECT_EQ(zt::read_file(file), zt::read_file(key_dir + "/ann.key"));
  // A second admission changes nothing; names that are paths are refused.
  std::string before = zt::read_file(file);
  EXPECT_EQ(qtauadm_AdmitConsole(key_dir, "ann", home.path() + "/again.key"),
            CallerAuthResult::kExists);
  EXPECT_EQ(zt::read_file(key_dir + "/ann.key"), before);
  for (const char *bad : {"", "../ann", "a/b", ".hidden", "ann key"})
    EXPECT_EQ(qtauadm_AdmitConsole(key_dir, bad, home.path() + "/x.key"),
              CallerAuthResult::kBadName)
        << bad;

  unsigned char key[QTAU_KEYSIZE];
  ASSERT_EQ(chmod((key_dir + "/ann.key").c_str(), 0644), 0);
  EXPECT_EQ(qtaurky_ReadKey(key_dir + "/ann.key", 1, key), CallerAuthResult::kUnsafe);
  ASSERT_EQ(chmod((key_dir + "/ann.key").c_str(), 0600), 0);
  ASSERT_EQ(symlink((key_dir + "/ann.key").c_str(), (key_dir + "/link.key").c_str()), 0);
  EXPECT_EQ(qtaurky_ReadKey(key_dir + "/link.key", 1, key), CallerAuthResult::kUnsafe);

  EXPECT_EQ(qtaurvk_RevokeConsole(key_dir, "ann"), CallerAuthResult::kOk);
  EXPECT_EQ(qtaurvk_RevokeConsole(key_dir, "ann"), CallerAuthResult::kNoKey);
  EXPECT_EQ(qtaurky_ReadKey(key_dir + "/ann.key", 1, key), CallerAuthResult::kNoKey);
}

// Keys read once are used again only while their files stand as they were
// read: every way an administrator changes a console's key file shows at
// the console's next check, also once the key was read long after its file
// last changed (the state in which a key is used again without a read).
TEST_F(Admission, AChangedKeyFileIsSeenAtTheNextCheck) {
  const char *names[] = {"ann", "bob", "cid", "dan", "eve", "fay", "gus"};
  std::map<std::string, CallerIdentity> id;
  for (const char *n : names) {
    std::string file = home.path() + "/" + n + ".key";
    ASSERT_EQ(qtauadm_AdmitConsole(key_dir, n, file), CallerAuthResult::kOk);
    unsigned char key[QTAU_KEYSIZE];
    ASSERT_EQ(qtaurky_ReadKey(file, 1, key), CallerAuthResult::kOk);
    id[n] = console(n, key);
  }
  // The agent answers the hello with the key it has, and the caller's proof holds.
  auto holds = [&](const CallerIdentity &who) {
    std::string hello, challenge, proof, why;
    EXPECT_EQ(qtauhlo_Hello(&who, QTAU_ROLE_COMMAND, kHere, &hello), CallerAuthResult::kOk);
    if (qtauahl_AnswerHello(&policy, hello, kHere, &challenge, &why) != CallerAuthResult::kOk)
      return false;
    // A key the agent does not hold (any more, or yet) fails here already: the agent's MAC.
    if (qtaupro_Proof(&who, hello, challenge, 0, &proof, &why) != CallerAuthResult::kOk)
      return false;
    RpcCaller c{};
    return qtauvfy_Verify(&policy, nullptr, hello, challenge, proof, &c, &why) ==
           CallerAuthResult::kOk;
  };
  // Until the files' times lie well before a read, each check reads them.
  for (const char *n : names) EXPECT_TRUE(holds(id[n])) << n;
  std::this_thread::sleep_for(std::chrono::milliseconds(4100));
  for (const char *n : names) ASSERT_TRUE(holds(id[n])) << n;

  auto path = [&](const std::string &n) { return key_dir + "/" + n + ".key"; };
  // A new key of the same length, written over the old in the same file,
  // its modification time put back as it was.
  auto rekeyed = [&](const std::string &n) {
    std::string client = home.path() + "/" + n + ".new";
    std::string tmp_dir = home.path() + "/mint";
    EXPECT_EQ(qtauadm_AdmitConsole(tmp_dir, n.c_str(), client), CallerAuthResult::kOk);
    unsigned char key[QTAU_KEYSIZE];
    EXPECT_EQ(qtaurky_ReadKey(client, 1, key), CallerAuthResult::kOk);
    unlink((tmp_dir + "/" + n + ".key").c_str());
    return console(n.c_str(), key);
  };
  std::map<std::string, CallerIdentity> now = id;
  {
    struct stat st;
    ASSERT_EQ(stat(path("ann").c_str(), &st), 0);
    now["ann"] = rekeyed("ann");
    int fd = open(path("ann").c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    std::string text = zt::read_file(home.path() + "/ann.new");
    ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(futimens(fd, times), 0);
    close(fd);
    ASSERT_EQ(stat(path("ann").c_str(), &st), 0);
    ASSERT_EQ(st.st_size, off_t(text.size()));
  }
  ASSERT_EQ(qtaurvk_RevokeConsole(key_dir, "bob"), CallerAuthResult::kOk);
  ASSERT_EQ(qtaurvk_RevokeConsole(key_dir, "cid"), CallerAuthResult::kOk);
  unlink((home.path() + "/cid.key").c_str());
  ASSERT_EQ(qtauadm_AdmitConsole(key_dir, "cid", home.path() + "/cid.key"), CallerAuthResult::kOk);
  {
    unsigned char key[QTAU_KEYSIZE];
    ASSERT_EQ(qtaurky_ReadKey(home.path() + "/cid.key", 1, key), CallerAuthResult::kOk);
    now["cid"] = console("cid", key);
  }
  ASSERT_EQ(chmod(path("dan").c_str(), 0640), 0);
  ASSERT_EQ(rename(path("fay").c_str(), path("eve").c_str()), 0);
  ASSERT_EQ(symlink(path("eve").c_str(), path("fay").c_str()), 0);
  ASSERT_EQ(rename(path("eve").c_str(), (key_dir + "/spare").c_str()), 0);
  ASSERT_EQ(rename((key_dir + "/spare").c_str(), path("eve").c_str()), 0);
  // eve's file is now fay's old one (another key, another inode); fay's is a link to it.
  now["eve"] = console("eve", id["fay"].key);

  const struct {
    const char *name;
    bool old_holds, new_holds;
  } cases[] = {
      {"ann", false, true},   // re-keyed in place, same size, same modification time
      {"bob", false, false},  // revoked
      {"cid", false, true},   // revoked and admitted again
      {"dan", false, false},  // readable by its group
      {"eve", false, true},   // replaced by another file: its key is eve's now
      {"fay", false, false},  // a link in place of the file
      {"gus", true, true},    // untouched
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(holds(id[c.name]), c.old_holds);
    EXPECT_EQ(holds(now[c.name]), c.new_holds);
  }
  // Made private again, dan's file counts again.
  ASSERT_EQ(chmod(path("dan").c_str(), 0600), 0);
  EXPECT_TRUE(holds(id["dan"]));
}

}  // namespace
