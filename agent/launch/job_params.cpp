/*
** The job parameter file: flattening, the one-run key and its hand-over,
** writing, reading and deleting.
*/
#include "job_params.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "agent_context.h"
#include "agent_trace.h"
#include "flat_record.h"
#include "script_paths.h"
#include "queue_cipher.h"
#include "wlnt.h"

namespace {

// Frees the cipher context on every way out of a function, including the early return when
// qtadcre_CreateCipher fails.
struct CipherFree {
  CipherContext *c = nullptr;
  ~CipherFree() { qtadfre_FreeCipher(c); }
};

/* Enciphers len bytes (a multiple of 8) in place under key. Returns 0 or -1. */
int encipher(const unsigned char key[8], unsigned char *buf, size_t len) {
  CipherFree cf;
  if (qtadcre_CreateCipher(&cf.c, key) != 0) return -1;
  qtadenc_Encrypt(cf.c, buf, len);
  return 0;
}

// Undoes encipher in place. Unlike encipher it passes on the result of qtaddec_Decrypt, so a
// caller must check for a nonzero return before using buf.
int decipher(const unsigned char key[8], unsigned char *buf, size_t len) {
  CipherFree cf;
  if (qtadcre_CreateCipher(&cf.c, key) != 0) return -1;
  return qtaddec_Decrypt(cf.c, buf, len);
}

/* The CBC-MAC of len bytes (a multiple of 8) under mac_key: the last block. */
int compute_mac(const unsigned char mac_key[8], const unsigned char *buf, size_t len,
                unsigned char mac[8]) {
  // The MAC is taken from a scratch copy because encipher overwrites its input, and the caller
  // still needs buf afterwards to write or decipher it. An empty input has no last block and is
  // refused.
  std::vector<unsigned char> copy(buf, buf + len);
  if (copy.empty() || encipher(mac_key, copy.data(), copy.size()) != 0) return -1;
  std::memcpy(mac, copy.data() + copy.size() - 8, 8);
  return 0;
}

// Gathers the differences of all eight bytes before deciding, so the time taken does not show how
// many leading bytes matched.
bool same_mac(const unsigned char a[8], const unsigned char b[8]) {
  unsigned char diff = 0;
  for (int i = 0; i < 8; i++) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Fixed layout, mirrored by get_key_record: key at 0, mac_key at 8, length at 16, mac at 20,
// report_key from 28. The length goes low byte first whatever the machine's byte order: 520
// becomes 8, 2, 0, 0.
void put_key_record(const JobParamKey *k, unsigned char out[JOBP_KEY_RECORD_SIZE]) {
  std::memcpy(out, k->key, 8);
  std::memcpy(out + 8, k->mac_key, 8);
  for (int i = 0; i < 4; i++) out[16 + i] = static_cast<unsigned char>(k->length >> (8 * i));
  std::memcpy(out + 20, k->mac, 8);
  std::memcpy(out + 28, k->report_key, sizeof k->report_key);
}

// The offsets must stay those of put_key_record. The top length byte is widened to unsigned before
// its shift, since shifting a value of 128 or more by 24 would not fit a signed int.
void get_key_record(const unsigned char in[JOBP_KEY_RECORD_SIZE], JobParamKey *k) {
  std::memcpy(k->key, in, 8);
  std::memcpy(k->mac_key, in + 8, 8);
  k->length = in[16] | in[17] << 8 | in[18] << 16 | static_cast<uint32_t>(in[19]) << 24;
  std::memcpy(k->mac, in + 20, 8);
  std::memcpy(k->report_key, in + 28, sizeof k->report_key);
}

// Writes through a volatile pointer so that the compiler keeps the stores even when the memory is
// not read again. A length of 0 touches nothing, so the data pointer of an empty vector may be
// passed.
void wipe(void *p, size_t n) {
  volatile unsigned char *q = static_cast<volatile unsigned char *>(p);
  while (n--) *q++ = 0;
}

/* The jparam directory, made when missing; mode 0711 when it is ours.
** Returns 0, or -1 with *why set. */
int ensure_param_dir(AgentContext *ctx, const std::string &dir, std::string *why) {
  const char *fn = "qtawwjp_WriteJobParamFile";
  // EEXIST is accepted here because the directory normally outlives a run; what actually stands at
  // that name is settled by the lstat below.
  if (mkdir(dir.c_str(), 0711) != 0 && errno != EEXIST) {
    *why = "cannot make " + dir + ": " + std::strerror(errno);
    qtaxtrc_Trace(ctx, fn, 2, "%s\n", why->c_str());
    return -1;
  }
  struct stat st;
  // lstat does not follow a symbolic link, so a link named jparam is refused even when it points
  // to a directory.
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *why = dir + " is not a directory";
    qtaxtrc_Trace(ctx, fn, 2, "%s\n", why->c_str());
    return -1;
  }
  /* Job accounts reach their own file by name; nobody else may create files here. */
  if (st.st_uid == geteuid() && (st.st_mode & 07777) != 0711) chmod(dir.c_str(), 0711);
  return 0;
}

// Carries on after a short write or an interrupting signal until all n bytes are out. On false,
// errno still holds the cause, which the caller puts in its message.
bool write_all(int fd, const unsigned char *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Reads the fields in the order and widths in which qtawfja_FlattenJobArgs writes them; change
// both together. A record that ends early is noticed by the caller's final r.ok() check.
void read_occurrence(FlatReader &r, JobParamOccurrence *o) {
  o->event_name = r.counted();
  o->registration_id = r.u32();
  o->object = r.counted();
  o->year = r.u16();
  o->month = r.u8();
  o->day = r.u8();
  o->hour = r.u8();
  o->minute = r.u8();
  o->second = r.u8();
  o->severity = r.u8();
  o->owner = r.counted();
  o->owner_word = r.u32();
  o->message = r.counted();
  o->argc = r.u16();
  o->args = r.counted();
  o->result_count = r.u16();
  o->results = r.counted();
}

}  // namespace

// Builds the plain record that qtawufa_UnflattenRecord takes apart. The fields carry no tags, so
// order and width are the whole format. Returns 1, leaving *out alone, when there are more inputs
// than the reader would accept.
int qtawfja_FlattenJobArgs(const JobRunParams &p, std::vector<unsigned char> *out) {
  if (p.inputs.size() > JOBP_MAX_INPUTS) return 1;
  FlatWriter w;
  w.u32(0); /* the total length, patched below */
  w.u32(p.job_id);
  w.u32(p.scheduled_time);
  w.u8(p.script_kind);
  w.counted(p.script);
  w.u16(static_cast<uint16_t>(p.inputs.size()));
  for (const JobParamInput &in : p.inputs) {
    w.u8(in.kind);
    w.counted(in.path);
  }
  w.counted(p.object);
  w.counted(p.account);
  // The empty field has to stay: the reader consumes a counted value here, and without it every
  // later field would be read from the wrong place.
  w.counted(""); /* the password: never stored */
  w.counted(p.schedule);
  w.u32(p.argc);
  w.counted(p.args);
  w.counted(p.owner);
  w.u32(p.owner_word);
  w.u16(p.disabled);
  w.u16(p.held);
  w.u32(p.flags);
  w.u32(p.output_limit);
  w.counted(p.output_path);
  w.counted(p.language);
  w.u8(p.has_occurrence ? 1 : 0);
  if (p.has_occurrence) {
    const JobParamOccurrence &o = p.occurrence;
    w.counted(o.event_name);
    w.u32(o.registration_id);
    w.counted(o.object);
    w.u16(o.year);
    w.u8(o.month);
    w.u8(o.day);
    w.u8(o.hour);
    w.u8(o.minute);
    w.u8(o.second);
    w.u8(o.severity);
    w.counted(o.owner);
    w.u32(o.owner_word);
    w.counted(o.message);
    w.u16(o.argc);
    w.counted(o.args);
    w.u16(o.result_count);
    w.counted(o.results);
  }
  // The total includes its own four bytes but not the padding added when the file is written,
  // which is how the reader finds where the record ends.
  w.patch32(0, static_cast<uint32_t>(w.size()));
  *out = std::move(w.bytes());
  return 0;
}

// Accepts a record with its padding still attached. The result is built in a local and moved to
// *out only when everything parsed, so a refused record leaves *out unchanged.
int qtawufa_UnflattenRecord(const unsigned char *buf, size_t len, JobRunParams *out) {
  FlatReader r(buf, len);
  JobRunParams p;
  uint32_t total = r.u32();
  // Padding to a multiple of 8 adds at most 7 bytes. A 61-byte record arrives as 64, a difference
  // of 3, and passes; a total of 56 in 64 bytes differs by 8 and is refused.
  if (!r.ok() || total > len || len - total >= 8) return JOBP_EFORMAT;
  // Starts again with a reader that ends at the true length, so no field can run into the padding
  // and the r.left() check at the end means that nothing is left over.
  r = FlatReader(buf, total);
  r.u32();
  p.job_id = r.u32();
  p.scheduled_time = r.u32();
  p.script_kind = r.u8();
  p.script = r.counted();
  uint16_t n = r.u16();
  if (n > JOBP_MAX_INPUTS) return JOBP_EFORMAT;
  for (uint16_t i = 0; i < n && r.ok(); i++) {
    JobParamInput in;
    in.kind = r.u8();
    in.path = r.counted();
    p.inputs.push_back(std::move(in));
  }
  p.object = r.counted();
  p.account = r.counted();
  std::string password = r.counted(); /* written empty; nothing uses it */
  wipe(password.data(), password.size());
  p.schedule = r.counted();
  p.argc = r.u32();
  p.args = r.counted();
  p.owner = r.counted();
  p.owner_word = r.u32();
  p.disabled = r.u16();
  p.held = r.u16();
  p.flags = r.u32();
  p.output_limit = r.u32();
  p.output_path = r.counted();
  p.language = r.counted();
  uint8_t trigger = r.u8();
  if (trigger > 1) return JOBP_EFORMAT;
  p.has_occurrence = trigger == 1;
  if (p.has_occurrence) read_occurrence(r, &p.occurrence);
  if (!r.ok() || r.left() != 0) return JOBP_EFORMAT;
  *out = std::move(p);
  return JOBP_OK;
}

// Only composes the name, for example jparam/4711 under the agent directory for process 4711;
// nothing is created or checked. Returns 2 when the agent directory is not known.
int qtawjpp_JobParamPath(const AgentContext *ctx, pid_t pid, std::string *out) {
  std::string dir;
  if (qtaxadp_AgentDirectory(ctx, &dir) != 0) return 2;
  *out = dir + "/jparam/" + std::to_string(static_cast<long>(pid));
  return 0;
}

// Clears the whole structure, then draws 16 random bytes and splits them into two independent
// 8-byte keys. The length and mac stay zero until qtawwjp_WriteJobParamFile fills them, and
// report_key stays zero too, so a caller must set it after this call, not before.
int qtawnjk_NewJobKey(JobParamKey *key) {
  std::memset(key, 0, sizeof *key);
  unsigned char rnd[16];
  size_t got = 0;
  while (got < sizeof rnd) {
    ssize_t n = getrandom(rnd + got, sizeof rnd - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    got += static_cast<size_t>(n);
  }
  std::memcpy(key->key, rnd, 8);
  std::memcpy(key->mac_key, rnd + 8, 8);
  wipe(rnd, sizeof rnd);
  return 0;
}

// Returns 1 on success and 0 on failure, the reverse of most functions here. It also completes
// *key with the length and mac of this file, so the key record may be encoded only after this
// call.
int qtawwjp_WriteJobParamFile(AgentContext *ctx, const std::vector<unsigned char> &record,
                              pid_t pid, uid_t uid, gid_t gid, JobParamKey *key, std::string *why) {
  const char *fn = "qtawwjp_WriteJobParamFile";
  std::string reason;
  if (!why) why = &reason;
  if (record.empty() || pid <= 0) {
    *why = "there is no parameter record or no process";
    return 0;
  }
  std::string path;
  if (qtawjpp_JobParamPath(ctx, pid, &path) != 0) {
    *why = "the agent directory is not known";
    return 0;
  }
  std::string dir = path.substr(0, path.rfind('/'));
  if (ensure_param_dir(ctx, dir, why) != 0) return 0;

  // Rounds up to whole cipher blocks: 61 bytes become 64, while 64 stay 64 with no extra block.
  // The added bytes are zero.
  size_t padded = (record.size() + 7) / 8 * 8;
  std::vector<unsigned char> buf(padded, 0);
  std::memcpy(buf.data(), record.data(), record.size());
  // The MAC covers the enciphered bytes, not the plain ones, so the reader can check the file
  // before deciphering any of it.
  if (encipher(key->key, buf.data(), buf.size()) != 0 ||
      compute_mac(key->mac_key, buf.data(), buf.size(), key->mac) != 0) {
    *why = "the parameters could not be enciphered";
    qtaxtrc_Trace(ctx, fn, 2, "%s\n", why->c_str());
    return 0;
  }
  key->length = static_cast<uint32_t>(buf.size());

  // O_EXCL with O_NOFOLLOW ensures that the descriptor belongs to a file made by this very call,
  // never to one already there or reached through a link.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = open(path.c_str(), flags, 0600);
  if (fd < 0 && errno == EEXIST) {
    /* Left by an earlier process of the same id: the id is this child's now. */
    unlink(path.c_str());
    fd = open(path.c_str(), flags, 0600);
  }
  if (fd < 0) {
    *why = "cannot create " + path + ": " + std::strerror(errno);
    qtaxtrc_Trace(ctx, fn, 2, "%s\n", why->c_str());
    return 0;
  }
  const char *step = nullptr;
  int err = 0;
  // Only root can give a file away; otherwise it stays with the agent's own user. Each failing
  // step saves errno at once, because the close below may change it.
  if (geteuid() == 0 && fchown(fd, uid, gid) != 0) step = "cannot hand over ", err = errno;
  if (!step && !write_all(fd, buf.data(), buf.size())) step = "cannot write ", err = errno;
  // Some file systems report a failed write only at close, so its result counts as well. An
  // earlier failure keeps its own message.
  if (close(fd) != 0 && !step) step = "cannot write ", err = errno;
  if (step) {
    *why = step + path + ": " + std::strerror(err);
    qtaxtrc_Trace(ctx, fn, 2, "%s\n", why->c_str());
    unlink(path.c_str());
    return 0;
  }
  return 1;
}

// Returns 0 also when there was nothing to delete, so it may be called repeatedly for one process.
// Other delete errors are passed through.
int qtawjd_DeleteJobParamFile(const AgentContext *ctx, pid_t pid) {
  std::string path;
  if (pid <= 0 || qtawjpp_JobParamPath(ctx, pid, &path) != 0) return 0;
  nlerr er;
  int rc = snlfdel(&er, path.c_str());
  return rc == NLE_NOFILE ? 0 : rc;
}

// Deletes each entry whose name is all digits, without asking whether such a process runs. Call it
// only while no started job still has its file to read.
int qtawjpo_DeleteOrphanParamFiles(const AgentContext *ctx) {
  std::string dir;
  if (qtaxadp_AgentDirectory(ctx, &dir) != 0) return 0;
  dir += "/jparam";
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  DIR *d = fdopendir(fd);
  if (!d) {
    close(fd);
    return 0;
  }
  int deleted = 0;
  while (struct dirent *e = readdir(d)) {
    const char *n = e->d_name;
    if (!*n || std::strspn(n, "0123456789") != std::strlen(n)) continue;
    // Deletes relative to the directory already opened, so the path is not looked up a second
    // time.
    if (unlinkat(dirfd(d), n, 0) == 0) deleted++;
  }
  closedir(d);
  return deleted;
}

// Call after qtawwjp_WriteJobParamFile, since the record carries the length and mac set there.
void qtawekr_EncodeKeyRecord(const JobParamKey *key, unsigned char out[JOBP_KEY_RECORD_SIZE]) {
  put_key_record(key, out);
}

// Returns 1 with *key filled, 0 when no key was announced, and -1 when the announcement or the
// record is malformed. It works once per process: the variable is removed and the descriptor
// closed.
int qtawijk_InheritedJobKey(JobParamKey *key) {
  const char *v = std::getenv(JOBP_KEY_FD_ENV);
  if (!v || !*v) return 0;
  char *end = nullptr;
  long fd = std::strtol(v, &end, 10);
  // Removed before the value is judged, so that programs started later do not inherit it even when
  // it is refused.
  unsetenv(JOBP_KEY_FD_ENV);
  // Descriptors 0 to 2 are the standard streams and cannot be the key's pipe; trailing characters
  // after the number are refused too.
  if (!end || *end || fd < 3 || fd > 65535) return -1;
  unsigned char rec[JOBP_KEY_RECORD_SIZE];
  size_t got = 0;
  // A pipe may deliver the record in pieces, so reading goes on until it is whole; an early end
  // leaves got short and is refused below.
  while (got < sizeof rec) {
    ssize_t n = read(static_cast<int>(fd), rec + got, sizeof rec - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(static_cast<int>(fd));
  if (got != sizeof rec) return -1;
  get_key_record(rec, key);
  wipe(rec, sizeof rec);
  return 1;
}

// Checks run from cheap to costly: a regular file, the announced length, the MAC, and only then
// deciphering. *out is set only on success and still holds the zero padding, which
// qtawufa_UnflattenRecord allows for.
int ReadJobParameters(const AgentContext *ctx, const JobParamKey *key, pid_t pid,
                      std::vector<unsigned char> *out) {
  std::string path;
  if (qtawjpp_JobParamPath(ctx, pid, &path) != 0) return JOBP_ENOFILE;
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return JOBP_ENOFILE;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return JOBP_ENOFILE;
  }
  /* The announced length bounds what is read: a longer file is refused. */
  if (static_cast<uint64_t>(st.st_size) != key->length || key->length % 8 != 0 ||
      key->length == 0) {
    close(fd);
    return JOBP_ESHORT;
  }
  std::vector<unsigned char> buf(key->length);
  size_t got = 0;
  while (got < buf.size()) {
    ssize_t n = read(fd, buf.data() + got, buf.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  if (got != buf.size()) return JOBP_ESHORT;
  unsigned char mac[8];
  if (compute_mac(key->mac_key, buf.data(), buf.size(), mac) != 0) return JOBP_ENOMEM;
  if (!same_mac(mac, key->mac)) return JOBP_ETAMPERED;
  if (decipher(key->key, buf.data(), buf.size()) != 0) return JOBP_ESHORT;
  *out = std::move(buf);
  return JOBP_OK;
}

// Run by the job process itself: the file bears its own process id, which stays the same across
// exec.
int UnflattenJobArgs(AgentContext *ctx, const JobParamKey *key, JobRunParams *out, int *why) {
  const char *fn = "UnflattenJobArgs";
  pid_t self = getpid();
  std::vector<unsigned char> buf;
  int rc = ReadJobParameters(ctx, key, self, &buf);
  if (rc == JOBP_OK) rc = qtawufa_UnflattenRecord(buf.data(), buf.size(), out);
  // Wiping and deleting happen whether or not the read succeeded, so the parameters are read at
  // most once. A failed delete does not fail the call; the parent deletes the file again when it
  // reaps the process.
  wipe(buf.data(), buf.size());
  qtawjd_DeleteJobParamFile(ctx, self);
  if (why) *why = rc;
  if (rc != JOBP_OK) {
    qtaxtrc_Trace(ctx, fn, 2, "cannot read the job parameter file of process %ld (%d)\n",
                  static_cast<long>(self), rc);
    return -1;
  }
  return 0;
}
