/*
** Callers' proofs and the agent's rules for admitting them (see caller_auth.h).
*/
#include "caller_auth.h"

#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "nlfn.h"
#include "os_crypto.h"
#include "wsnt.h"

namespace {

const char kTag[] = "ZULAUTH1";
const char kProofLabel[] = "zulmar caller proof 3\n";
const char kAgentLabel[] = "zulmar agent proof 2\n";
/* What separates a hello's claim from the listener and address it was meant for. */
const char kTo[] = " TO ";
const char kReportLabel[] = "zulmar job report\n";
const size_t kHexKey = 2 * QTAU_KEYSIZE;

std::string hex(const unsigned char *b, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += d[b[i] >> 4];
    s += d[b[i] & 15];
  }
  return s;
}

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* Exactly 2n hex digits into n bytes. */
bool unhex(const std::string &s, unsigned char *out, size_t n) {
  if (s.size() != 2 * n) return false;
  for (size_t i = 0; i < n; i++) {
    int hi = nibble(s[2 * i]), lo = nibble(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return true;
}

/* The words of a message, split at single spaces. */
std::vector<std::string> words(const std::string &s) {
  std::vector<std::string> w;
  size_t start = 0;
  for (;;) {
    size_t sp = s.find(' ', start);
    w.push_back(s.substr(start, sp == std::string::npos ? std::string::npos : sp - start));
    if (sp == std::string::npos) return w;
    start = sp + 1;
  }
}

/* A decimal u32 without sign or leading zeros' ambiguity. */
bool u32_of(const std::string &s, uint32_t *out) {
  if (s.empty() || s.size() > 10) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint64_t(c - '0');
  }
  if (v > 0xffffffffULL) return false;
  *out = uint32_t(v);
  return true;
}

/* Creates path anew (no links followed) with mode 0600 and writes text. */
CallerAuthResult write_new(const std::string &path, const std::string &text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST ? CallerAuthResult::kExists : CallerAuthResult::kWrite;
  bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size()) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (!ok) {
    unlink(path.c_str());
    return CallerAuthResult::kWrite;
  }
  return CallerAuthResult::kOk;
}

/* True when uid belongs to gid, as its primary group or one of its others. */
bool member_of(uint32_t uid, uint32_t peer_gid, uint32_t gid) {
  if (peer_gid == gid) return true;
  struct passwd pw, *found = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(uid_t(uid), &pw, buf.data(), buf.size(), &found) != 0 || !found) return false;
  if (uint32_t(pw.pw_gid) == gid) return true;
  int n = 64;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  if (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &n) < 0) {
    groups.resize(size_t(n));
    if (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &n) < 0) return false;
  }
  for (int i = 0; i < n; i++)
    if (uint32_t(groups[size_t(i)]) == gid) return true;
  return false;
}

/* True when path is an administrator's marker: a regular file of this process's account no one else may write. */
bool admin_marked(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 022) == 0;
}

void set_name(RpcCaller *c, const std::string &name) {
  std::snprintf(c->name, sizeof c->name, "%s", name.c_str());
}

/*
** Reads a key file into key, and its status (of the file read, through the
** open descriptor) into *st. Returns kOk, kNoKey or kUnsafe as
** qtaurky_ReadKey does.
*/
CallerAuthResult read_key_file(const std::string &path, int private_check,
                               unsigned char key[QTAU_KEYSIZE], struct stat *st) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP ? CallerAuthResult::kUnsafe : CallerAuthResult::kNoKey;
  CallerAuthResult rc = CallerAuthResult::kOk;
  if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    rc = CallerAuthResult::kUnsafe;
  } else if (private_check && (st->st_uid != geteuid() || (st->st_mode & 077) != 0)) {
    rc = CallerAuthResult::kUnsafe;
  }
  char buf[kHexKey + 3];
  ssize_t n = rc != CallerAuthResult::kOk ? 0 : read(fd, buf, sizeof buf);
  close(fd);
  if (rc != CallerAuthResult::kOk) return rc;
  if (n < ssize_t(kHexKey)) return CallerAuthResult::kNoKey;
  std::string text(buf, size_t(n));
  explicit_bzero(buf, sizeof buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  bool ok = unhex(text, key, QTAU_KEYSIZE);
  explicit_bzero(text.data(), text.size());
  return ok ? CallerAuthResult::kOk : CallerAuthResult::kNoKey;
}

}  // namespace

/* A console's key as read from its file, with the file's status then. */
struct CachedConsoleKey {
  dev_t dev;
  ino_t ino;
  off_t size;
  struct timespec mtime, ctime;
  bool settled; /* both times lay kSettleSeconds before the read */
  unsigned char key[QTAU_KEYSIZE];
};

/* The keys of the consoles that proved themselves, by console name. */
struct ConsoleKeyCache {
  std::mutex lock;
  std::unordered_map<std::string, CachedConsoleKey> keys;
  ~ConsoleKeyCache() {
    for (auto &k : keys) explicit_bzero(k.second.key, sizeof k.second.key);
  }
};

namespace {

/* Seconds a key file's times must lie before its read for its status to
** stand for its content: more than the coarsest time stamps of a file
** system, so that a rewrite of the same size right after the read still
** shows in a time. */
constexpr time_t kSettleSeconds = 3;

bool same_time(const struct timespec &a, const struct timespec &b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

/* True when the status st (of the path now) is the one the key was read with. */
bool unchanged(const CachedConsoleKey &k, const struct stat &st) {
  return k.settled && k.dev == st.st_dev && k.ino == st.st_ino && k.size == st.st_size &&
         same_time(k.mtime, st.st_mtim) && same_time(k.ctime, st.st_ctim);
}

void forget(ConsoleKeyCache *cache, const std::string &name) {
  std::lock_guard<std::mutex> hold(cache->lock);
  auto it = cache->keys.find(name);
  if (it == cache->keys.end()) return;
  explicit_bzero(it->second.key, sizeof it->second.key);
  cache->keys.erase(it);
}

/*
** The key of the console name from its file under the policy, as
** qtaurky_ReadKey with the private check reads it: from the cache while the
** file's status is unchanged, else read again (and kept). Returns kOk,
** kNoKey or kUnsafe; a file that is gone or unsafe is dropped from the cache.
*/
CallerAuthResult console_key(const CallerPolicy *policy, const std::string &name,
                             unsigned char key[QTAU_KEYSIZE]) {
  const std::string path = policy->key_dir + "/" + name + ".key";
  ConsoleKeyCache *cache = policy->key_cache.get();
  struct stat st;
  if (!cache) return read_key_file(path, 1, key, &st);
  if (lstat(path.c_str(), &st) != 0) {
    forget(cache, name);
    return CallerAuthResult::kNoKey;
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    forget(cache, name);
    return CallerAuthResult::kUnsafe;
  }
  {
    std::lock_guard<std::mutex> hold(cache->lock);
    auto it = cache->keys.find(name);
    if (it != cache->keys.end() && unchanged(it->second, st)) {
      std::memcpy(key, it->second.key, QTAU_KEYSIZE);
      return CallerAuthResult::kOk;
    }
  }
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  CallerAuthResult rc = read_key_file(path, 1, key, &st);
  if (rc != CallerAuthResult::kOk) {
    forget(cache, name);
    return rc;
  }
  CachedConsoleKey k{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, false, {}};
  k.settled = st.st_mtim.tv_sec + kSettleSeconds < now.tv_sec &&
              st.st_ctim.tv_sec + kSettleSeconds < now.tv_sec;
  std::memcpy(k.key, key, QTAU_KEYSIZE);
  std::lock_guard<std::mutex> hold(cache->lock);
  CachedConsoleKey &slot = cache->keys[name];
  slot = k;
  explicit_bzero(k.key, sizeof k.key);
  return CallerAuthResult::kOk;
}

}  // namespace

CallerAuthResult qtaukdr_KeyDirectory(std::string *dir) {
  const char *admin = std::getenv("XKP_ADMIN");
  if (admin && *admin) {
    *dir = std::string(admin) + "/consoles";
    return CallerAuthResult::kOk;
  }
  char home[4096];
  size_t len = 0;
  if (snlfnhdir(nullptr, home, sizeof home, &len) != 0) return CallerAuthResult::kNoKey;
  *dir = std::string(home, len) + "/network/admin/consoles";
  return CallerAuthResult::kOk;
}

int qtauvnm_ValidName(const char *name) {
  if (!name || !*name || name[0] == '.') return 0;
  size_t n = std::strlen(name);
  if (n > QTAU_MAXNAME) return 0;
  for (size_t i = 0; i < n; i++) {
    char c = name[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '_' || c == '-';
    if (!ok) return 0;
  }
  return 1;
}

CallerAuthResult qtauadm_AdmitConsole(const std::string &key_dir, const char *name,
                                      const std::string &client_file) {
  if (!qtauvnm_ValidName(name)) return CallerAuthResult::kBadName;
  if (mkdir(key_dir.c_str(), 0700) != 0 && errno != EEXIST) return CallerAuthResult::kWrite;
  struct stat st;
  if (lstat(key_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return CallerAuthResult::kWrite;
  std::string server_file = key_dir + "/" + name + ".key";
  if (access(server_file.c_str(), F_OK) == 0 || access(client_file.c_str(), F_OK) == 0)
    return CallerAuthResult::kExists;
  unsigned char key[QTAU_KEYSIZE];
  if (os_RandomBytes(key, sizeof key) != 0) return CallerAuthResult::kRandom;
  std::string text = hex(key, sizeof key) + "\n";
  explicit_bzero(key, sizeof key);
  CallerAuthResult rc = write_new(server_file, text);
  if (rc == CallerAuthResult::kOk) {
    rc = write_new(client_file, text);
    if (rc != CallerAuthResult::kOk) unlink(server_file.c_str());
  }
  explicit_bzero(text.data(), text.size());
  return rc;
}

CallerAuthResult qtauadg_GrantAdmin(const std::string &key_dir, const char *name) {
  if (!qtauvnm_ValidName(name)) return CallerAuthResult::kBadName;
  std::string key_file = key_dir + "/" + name + ".key";
  if (access(key_file.c_str(), F_OK) != 0) return CallerAuthResult::kNoKey;
  std::string marker = key_dir + "/" + name + ".admin";
  struct stat st;
  if (lstat(marker.c_str(), &st) == 0)
    return S_ISREG(st.st_mode) ? CallerAuthResult::kOk : CallerAuthResult::kWrite;
  return write_new(marker, "administrator\n");
}

CallerAuthResult qtaurvk_RevokeConsole(const std::string &key_dir, const char *name) {
  if (!qtauvnm_ValidName(name)) return CallerAuthResult::kBadName;
  unlink((key_dir + "/" + name + ".admin").c_str());
  std::string path = key_dir + "/" + name + ".key";
  return unlink(path.c_str()) == 0 ? CallerAuthResult::kOk : CallerAuthResult::kNoKey;
}

CallerAuthResult qtaurky_ReadKey(const std::string &path, int private_check,
                                 unsigned char key[QTAU_KEYSIZE]) {
  struct stat st;
  return read_key_file(path, private_check, key, &st);
}

void qtaujrk_JobReportKey(const unsigned char secret[QTAU_KEYSIZE], uint32_t job_id, uint32_t pid,
                          unsigned char key[QTAU_KEYSIZE]) {
  std::string msg = std::string(kReportLabel) + std::to_string(job_id) + " " + std::to_string(pid);
  os_HmacSha256(secret, QTAU_KEYSIZE, msg.data(), msg.size(), key);
}

CallerAuthResult qtaupol_InitPolicy(CallerPolicy *policy, const char *group_name,
                                    const unsigned char *secret) {
  policy->key_dir.clear();
  /* Without a home the directory stays empty, and no console proves itself by a key. */
  (void)qtaukdr_KeyDirectory(&policy->key_dir);
  policy->have_group = 0;
  policy->console_gid = 0;
  policy->own_uid = uint32_t(geteuid());
  policy->have_secret = secret ? 1 : 0;
  if (secret) std::memcpy(policy->secret, secret, QTAU_KEYSIZE);
  policy->key_cache = std::make_shared<ConsoleKeyCache>();
  if (!group_name || !*group_name) return CallerAuthResult::kOk;
  struct group gr, *found = nullptr;
  std::vector<char> buf(16384);
  if (getgrnam_r(group_name, &gr, buf.data(), buf.size(), &found) != 0 || !found)
    return CallerAuthResult::kGroup;
  policy->have_group = 1;
  policy->console_gid = uint32_t(found->gr_gid);
  return CallerAuthResult::kOk;
}

int qtauipa_IpcPeerAdmitted(const CallerPolicy *policy, uint32_t uid, uint32_t gid) {
  return uid == 0 || uid == policy->own_uid || (policy->have_group && member_of(uid, gid, policy->console_gid));
}

namespace {

/*
** The random bytes of the challenges, drawn from the system's source for 32
** challenges at a time: every new caller costs a challenge. A child made by
** fork starts with an empty pool, so no two processes send the same one.
*/
struct ChallengePool {
  std::mutex lock;
  unsigned char bytes[32 * QTAU_KEYSIZE];
  size_t used = sizeof bytes;
};

ChallengePool g_challenges;

void challenges_before_fork() { g_challenges.lock.lock(); }
void challenges_after_fork() { g_challenges.lock.unlock(); }
void challenges_in_child() {
  explicit_bzero(g_challenges.bytes, sizeof g_challenges.bytes);
  g_challenges.used = sizeof g_challenges.bytes;
  g_challenges.lock.unlock();
}

/* The next n (at most QTAU_KEYSIZE) fresh random bytes. Returns 0, or -1 when the source fails. */
int challenge_bytes(unsigned char *out, size_t n) {
  static std::once_flag once;
  std::call_once(once, [] {
    pthread_atfork(challenges_before_fork, challenges_after_fork, challenges_in_child);
  });
  std::lock_guard<std::mutex> hold(g_challenges.lock);
  ChallengePool &p = g_challenges;
  if (p.used + n > sizeof p.bytes) {
    if (os_RandomBytes(p.bytes, sizeof p.bytes) != 0) return -1;
    p.used = 0;
  }
  std::memcpy(out, p.bytes + p.used, n);
  explicit_bzero(p.bytes + p.used, n); /* handed out once */
  p.used += n;
  return 0;
}

}  // namespace

CallerAuthResult qtauchl_NewChallenge(std::string *accept_data) {
  unsigned char nonce[QTAU_KEYSIZE];
  if (challenge_bytes(nonce, sizeof nonce) != 0) return CallerAuthResult::kRandom;
  *accept_data = std::string(kTag) + " " + hex(nonce, sizeof nonce);
  return CallerAuthResult::kOk;
}

namespace {

/* The text a console without a key is told: on tcp nothing names it. */
const char kNeedsKey[] =
    "a console must prove itself with its key: admit it (zulconsole admit NAME), "
    "then name it (--console NAME or ZULMAR_CONSOLE)";
/* Why a listener for job processes' reports refuses every other caller. */
const char kJobsOnly[] =
    "this address takes the reports of job processes only: consoles call the agent's own address";

/* The claim of an identity with a key ("CONSOLE ann", "JOB 7 4711"), or "" for none. */
std::string claim_of(const CallerIdentity *id) {
  if (id && id->kind == RPCC_CONSOLE) return std::string("CONSOLE ") + id->name;
  if (id && id->kind == RPCC_JOB)
    return "JOB " + std::to_string(id->job_id) + " " + std::to_string(id->pid);
  return "";
}

/*
** A hello split into its claim, the listener and address it was meant for
** ("ROLE endpoint", "" in a hello of an older release that names none) and
** the caller's nonce (its last word, 64 hex digits).
*/
bool split_hello(const std::string &hello, std::string *claim, std::string *target,
                 std::string *nonce) {
  size_t sp = hello.rfind(' ');
  if (sp == std::string::npos) return false;
  *claim = hello.substr(0, sp);
  *nonce = hello.substr(sp + 1);
  target->clear();
  size_t to = claim->rfind(kTo);
  if (to != std::string::npos) {
    *target = claim->substr(to + sizeof kTo - 1);
    claim->resize(to);
  }
  unsigned char b[QTAU_KEYSIZE];
  return !claim->empty() && unhex(*nonce, b, sizeof b);
}

/* The target a hello names: the listener's role and the endpoint called. */
std::string target_of(uint32_t role, const std::string &endpoint) {
  return std::string(qtaurnm_RoleName(role)) + " " + endpoint;
}

/*
** Whether a hello's target is this listener: its role, and the endpoint the
** caller's connection reached is the one this listener answers at. Returns
** true, or false with the reason for the refusal in *why.
*/
bool target_is_here(const CallerPolicy *policy, const std::string &target,
                    const std::string &endpoint, std::string *why) {
  if (target.empty()) {
    *why =
        "the caller's hello names neither the listener nor the address it called: the caller "
        "is of an older release and must be updated";
    return false;
  }
  size_t sp = target.find(' ');
  std::string role = target.substr(0, sp),
              called = sp == std::string::npos ? "" : target.substr(sp + 1);
  std::string mine = qtaurnm_RoleName(policy->role);
  if (role != mine) {
    *why = "this is the agent's " + mine + " listener, and the caller called its " + role +
           " listener: something between them passed the connection on";
    return false;
  }
  if (endpoint.empty() || called != endpoint) {
    *why = "the caller called " + called + ", and this listener answers at " +
           (endpoint.empty() ? std::string("an address it cannot tell") : endpoint) +
           ": something between them passed the connection on";
    return false;
  }
  return true;
}

/* True when s is the words "ZULAUTH1" and a nonce of 64 hex digits, then what follows in *rest. */
bool challenge_words(const std::string &s, std::string *nonce, std::vector<std::string> *rest) {
  std::vector<std::string> w = words(s);
  unsigned char b[QTAU_KEYSIZE];
  if (w.size() < 2 || w[0] != kTag || !unhex(w[1], b, sizeof b)) return false;
  *nonce = w[1];
  rest->assign(w.begin() + 2, w.end());
  return true;
}

/*
** The key a claim is proved with under the policy, and who it names:
** "CONSOLE name" (the console's key file) or "JOB id pid" (the run's report
** key). Returns kOk, or kRefused with the reason in *why.
*/
CallerAuthResult claim_key(const CallerPolicy *policy, const std::string &claim,
                           unsigned char key[QTAU_KEYSIZE], RpcCaller *c, std::string *why) {
  std::vector<std::string> w = words(claim);
  *c = RpcCaller{};
  if (policy->jobs_only && !(w.size() == 3 && w[0] == "JOB")) {
    *why = kJobsOnly;
    return CallerAuthResult::kRefused;
  }
  if (w.size() == 2 && w[0] == "CONSOLE") {
    if (!qtauvnm_ValidName(w[1].c_str())) {
      *why = "not a console name";
      return CallerAuthResult::kRefused;
    }
    if (console_key(policy, w[1], key) != CallerAuthResult::kOk) {
      *why = "console " + w[1] + " is not admitted";
      return CallerAuthResult::kRefused;
    }
    c->kind = RPCC_CONSOLE;
    c->admin = admin_marked(policy->key_dir + "/" + w[1] + ".admin");
    set_name(c, w[1]);
    return CallerAuthResult::kOk;
  }
  if (w.size() == 3 && w[0] == "JOB") {
    uint32_t job = 0, pid = 0;
    if (!u32_of(w[1], &job) || !u32_of(w[2], &pid) || !policy->have_secret) {
      *why = "no job run can be checked here";
      return CallerAuthResult::kRefused;
    }
    qtaujrk_JobReportKey(policy->secret, job, pid, key);
    c->kind = RPCC_JOB;
    c->job_id = job;
    set_name(c, "job " + w[1]);
    return CallerAuthResult::kOk;
  }
  *why = "no proof of the caller";
  return CallerAuthResult::kRefused;
}

/* The answering side's MAC: it holds the caller's key, saw both nonces and is the listener the caller called. */
void agent_mac(const unsigned char key[QTAU_KEYSIZE], const std::string &caller_nonce,
               const std::string &agent_nonce, const std::string &claim, const std::string &target,
               unsigned char out[OS_HMAC_SIZE]) {
  std::string msg =
      std::string(kAgentLabel) + caller_nonce + "\n" + agent_nonce + "\n" + claim + "\n" + target;
  os_HmacSha256(key, QTAU_KEYSIZE, msg.data(), msg.size(), out);
}

/* The caller's MAC: it holds the key, saw both nonces and called that listener. */
void caller_mac(const unsigned char key[QTAU_KEYSIZE], const std::string &agent_nonce,
                const std::string &caller_nonce, const std::string &claim,
                const std::string &target, unsigned char out[OS_HMAC_SIZE]) {
  std::string msg =
      std::string(kProofLabel) + agent_nonce + "\n" + caller_nonce + "\n" + claim + "\n" + target;
  os_HmacSha256(key, QTAU_KEYSIZE, msg.data(), msg.size(), out);
}

}  // namespace

const char *qtaurnm_RoleName(uint32_t role) { return role == QTAU_ROLE_FILE ? "FILE" : "COMMAND"; }

CallerAuthResult qtauhlo_Hello(const CallerIdentity *id, uint32_t role, const std::string &endpoint,
                               std::string *hello) {
  hello->clear();
  std::string claim = claim_of(id);
  if (claim.empty()) return CallerAuthResult::kOk;
  unsigned char nonce[QTAU_KEYSIZE];
  if (challenge_bytes(nonce, sizeof nonce) != 0) return CallerAuthResult::kRandom;
  *hello = claim + kTo + target_of(role, endpoint) + " " + hex(nonce, sizeof nonce);
  return CallerAuthResult::kOk;
}

CallerAuthResult qtauahl_AnswerHello(const CallerPolicy *policy, const std::string &hello,
                                     const std::string &endpoint, std::string *accept_data,
                                     std::string *why) {
  CallerAuthResult rc = qtauchl_NewChallenge(accept_data);
  if (rc != CallerAuthResult::kOk || hello.empty()) return rc;
  std::string claim, target, caller_nonce;
  unsigned char key[QTAU_KEYSIZE];
  RpcCaller c{};
  if (!split_hello(hello, &claim, &target, &caller_nonce)) {
    *why = "no proof of the caller";
    rc = CallerAuthResult::kRefused;
  } else if (!target_is_here(policy, target, endpoint, why)) {
    rc = CallerAuthResult::kRefused;
  } else {
    rc = claim_key(policy, claim, key, &c, why);
  }
  if (rc != CallerAuthResult::kOk) {
    *accept_data += " REFUSED " + *why;
    return rc;
  }
  unsigned char mac[OS_HMAC_SIZE];
  agent_mac(key, caller_nonce, accept_data->substr(sizeof kTag), claim, target, mac);
  explicit_bzero(key, sizeof key);
  *accept_data += " " + hex(mac, sizeof mac);
  return CallerAuthResult::kOk;
}

CallerAuthResult qtaupro_Proof(const CallerIdentity *id, const std::string &hello,
                               const std::string &accept_data, int peer_named, std::string *proof,
                               std::string *why) {
  proof->clear();
  std::string agent_nonce;
  std::vector<std::string> rest;
  bool challenge = challenge_words(accept_data, &agent_nonce, &rest);
  const std::string claim = claim_of(id);
  if (claim.empty()) {
    /* A caller without a key: an answering side without rules sends no challenge. */
    if (!id && accept_data.empty()) return CallerAuthResult::kOk;
    if (!challenge || !rest.empty()) {
      *why =
          "the answering side sent no well-formed challenge (\"ZULAUTH1\" and 64 hex digits): it "
          "is no agent";
      return CallerAuthResult::kUnproved;
    }
    /* On tcp nothing names a console without a key, nor the agent to it. */
    if (id && !peer_named) {
      *why = kNeedsKey;
      return CallerAuthResult::kUnproved;
    }
    *proof = std::string(kTag) + " NONE";
    return CallerAuthResult::kOk;
  }
  std::string hello_claim, target, caller_nonce;
  if (!split_hello(hello, &hello_claim, &target, &caller_nonce) || hello_claim != claim) {
    *why = "no hello was sent";
    return CallerAuthResult::kUnproved;
  }
  if (challenge && rest.size() >= 2 && rest[0] == "REFUSED") {
    *why = accept_data.substr(accept_data.find(" REFUSED ") + 9);
    return CallerAuthResult::kRefused;
  }
  const std::string whose = id->kind == RPCC_CONSOLE
                                ? "console " + std::string(id->name)
                                : "job " + std::to_string(id->job_id) + "'s run";
  unsigned char given[OS_HMAC_SIZE], want[OS_HMAC_SIZE];
  if (!challenge || rest.size() != 1 || !unhex(rest[0], given, sizeof given)) {
    *why =
        "the answering side sent no well-formed challenge with its proof (\"ZULAUTH1\", 64 hex "
        "digits and a MAC made with the key of " +
        whose + "): it is no agent";
    return CallerAuthResult::kUnproved;
  }
  agent_mac(id->key, caller_nonce, agent_nonce, claim, target, want);
  if (!os_SameBytes(want, given, sizeof want)) {
    *why = "the answering side did not prove itself with the key of " + whose +
           ": it is no agent, or one that holds another key for it";
    return CallerAuthResult::kUnproved;
  }
  unsigned char mac[OS_HMAC_SIZE];
  caller_mac(id->key, agent_nonce, caller_nonce, claim, target, mac);
  *proof = std::string(kTag) + " " + claim + " " + hex(mac, sizeof mac);
  return CallerAuthResult::kOk;
}

CallerAuthResult qtauvfy_Verify(const CallerPolicy *policy, NsConnection *conn,
                                const std::string &hello, const std::string &challenge,
                                const std::string &proof, RpcCaller *caller, std::string *why,
                                std::string *admitted) {
  *caller = RpcCaller{};
  if (admitted) admitted->clear();
  std::string agent_nonce;
  std::vector<std::string> rest;
  std::vector<std::string> w = words(proof);
  if (!challenge_words(challenge, &agent_nonce, &rest) || w.empty() || w[0] != kTag) {
    *why = "no proof of the caller";
    return CallerAuthResult::kRefused;
  }
  if (w.size() == 2 && w[1] == "NONE") {
    uint32_t uid = 0, gid = 0;
    if (policy->jobs_only) {
      *why = kJobsOnly;
      return CallerAuthResult::kRefused;
    }
    if (!conn || nspeercred(conn, &uid, &gid) != 0) {
      *why = kNeedsKey;
      return CallerAuthResult::kRefused;
    }
    if (qtauipa_IpcPeerAdmitted(policy, uid, gid)) {
      caller->kind = RPCC_CONSOLE;
      caller->admin = uid == 0 || uid == policy->own_uid;
      set_name(caller, "uid " + std::to_string(uid));
      return CallerAuthResult::kOk;
    }
    *why = "account " + std::to_string(uid) +
           " is not admitted as a console: name an admitted console (--console NAME or "
           "ZULMAR_CONSOLE)";
    return CallerAuthResult::kRefused;
  }
  /* A proof by key answers both nonces: the caller's, sent in its hello, and this side's. */
  std::string claim = w.size() > 2 ? proof.substr(sizeof kTag, proof.rfind(' ') - sizeof kTag) : "";
  std::string hello_claim, target, caller_nonce;
  if (!split_hello(hello, &hello_claim, &target, &caller_nonce) || hello_claim != claim) {
    *why = "no proof of the caller";
    return CallerAuthResult::kRefused;
  }
  unsigned char key[QTAU_KEYSIZE];
  RpcCaller c{};
  if (claim_key(policy, claim, key, &c, why) != CallerAuthResult::kOk)
    return CallerAuthResult::kRefused;
  unsigned char want[OS_HMAC_SIZE], given[OS_HMAC_SIZE];
  caller_mac(key, agent_nonce, caller_nonce, claim, target, want);
  explicit_bzero(key, sizeof key);
  bool ok = unhex(w.back(), given, sizeof given) && os_SameBytes(want, given, sizeof want);
  if (!ok) {
    *why = "the proof of " + std::string(c.name) + " does not hold";
    if (admitted && c.kind == RPCC_CONSOLE) *admitted = c.name;
    return CallerAuthResult::kRefused;
  }
  *caller = c;
  return CallerAuthResult::kOk;
}

std::string qtauvok_VerdictOk(void) { return std::string(kTag) + " OK"; }

std::string qtauvrf_VerdictRefused(const std::string &why) { return std::string(kTag) + " REFUSED " + why; }

int qtaurvd_ReadVerdict(const std::string &verdict, std::string *why) {
  if (verdict == qtauvok_VerdictOk()) return 1;
  std::string refused = std::string(kTag) + " REFUSED ";
  if (verdict.compare(0, refused.size(), refused) == 0) {
    if (why) *why = verdict.substr(refused.size());
    return 0;
  }
  return -1;
}

const char *qtautxt_ResultText(CallerAuthResult r) {
  switch (static_cast<int>(r)) { QTAU_RESULT_LIST(ZUL_RESULT_TEXT_CASE) }
  return "unknown result";
}
