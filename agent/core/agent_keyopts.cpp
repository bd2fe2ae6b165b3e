/*
** The queue-key options of every agent program: password= and password_file=.
** The key enciphers the queue files, so it never leaves this process except to
** a child through an inherited descriptor; it is never traced or logged.
*/
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agent_context.h"
#include "agent_pipe.h"
#include "os_crypto.h"
#include "queue_cipher.h"
#include "wlnt.h"

#define PASSWORD_OPT "password="
#define PASSWORD_FILE_OPT "password_file="
#define DEFAULT_KEY_PARAM "qta.queue_key_default"
#define MIN_KEY_LENGTH 6

/* The parameter file holding the default-key setting. */
static const nlfndesc kParamFile = {"XKP_ADMIN", {"network", "admin"}, nullptr, "snmp", "zul"};

int sqtaipwo_IsPasswordOption(const char *arg) {
  return std::strncmp(arg, PASSWORD_OPT, sizeof PASSWORD_OPT - 1) == 0 ||
         std::strncmp(arg, PASSWORD_FILE_OPT, sizeof PASSWORD_FILE_OPT - 1) == 0;
}

/* Copies the first 8 characters of text (at least 6) over the blank-filled key.
** Returns 0 or 355. */
static int key_from_text(const char *text, size_t len, unsigned char key[8]) {
  if (len < MIN_KEY_LENGTH) return 355;
  std::memset(key, ' ', 8);
  std::memcpy(key, text, len < 8 ? len : 8);
  return 0;
}

/* The password file of the last option read, for the messages. */
static char g_key_path[512];

/* 1 when others than the owner may read or write the file at path. */
static int others_may_read(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0;
}

/* Reads the first line (at most 32 bytes) of a password file into key.
** Returns 0, 352 when it cannot be read, 355 when it is too short. */
static int key_from_file(const char *path, unsigned char key[8]) {
  nlerr er;
  nlfhdl *h = nullptr;
  std::snprintf(g_key_path, sizeof g_key_path, "%s", path);
  if (!*path || snlfohd(&er, path, NLF_READ, &h) != 0) return 352;
  char line[33];
  size_t got = 0;
  int rc = snlfglh(&er, h, line, sizeof line, &got);
  snlfchd(&er, h);
  if (rc != 0 && rc != NLE_FEOF) return 352;
  while (got > 0 && (line[got - 1] == '\n' || line[got - 1] == '\r')) got--;
  rc = key_from_text(line, got, key);
  explicit_bzero(line, sizeof line);
  return rc;
}

/*
** The default key: the setting qta.queue_key_default from the parameter file,
** or the built-in value when the setting is absent, then the host's name
** XORed into its first eight bytes. Returns 0, or 355 when the setting is set
** but shorter than 6 characters.
*/
static int key_default(unsigned char key[8]) {
  std::memcpy(key, qtad_DefaultQueueKey, 8);
  nlerr er;
  nlpatbl *tbl = nullptr;
  nlpains(&er, &kParamFile, 0, nullptr, &tbl);
  const char *val = nullptr;
  size_t len = 0;
  int rc = 0;
  if (tbl && nlpagsp(&er, tbl, DEFAULT_KEY_PARAM, 0, 0, &val, &len) == 0)
    rc = key_from_text(val, len, key);
  nlpatrm(tbl);
  if (rc != 0) return rc;
  char host[133];
  if (gethostname(host, sizeof host - 1) == 0) {
    host[sizeof host - 1] = '\0';
    for (size_t i = 0; i < 8 && host[i]; i++) key[i] ^= static_cast<unsigned char>(host[i]);
  }
  return 0;
}

int sqtaipwo_ReadPasswordOptions(int argc, char **argv, unsigned char key[8]) {
  std::memset(key, ' ', 8);
  bool given = false;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    int rc = 0;
    if (std::strncmp(a, PASSWORD_OPT, sizeof PASSWORD_OPT - 1) == 0) {
      const char *v = a + sizeof PASSWORD_OPT - 1;
      rc = key_from_text(v, std::strlen(v), key);
      given = true;
    } else if (std::strncmp(a, PASSWORD_FILE_OPT, sizeof PASSWORD_FILE_OPT - 1) == 0) {
      rc = key_from_file(a + sizeof PASSWORD_FILE_OPT - 1, key);
      given = true;
    }
    if (rc != 0) return rc;
  }
  if (given) return 0;
  /* A child of the work process gets the key through an inherited pipe. */
  int inherited = sqtaikey_InheritedKey(key);
  if (inherited < 0) return 352;
  return inherited > 0 ? 0 : key_default(key);
}

int sqtaipwo_ParsePasswordOptions(int argc, char **argv, AgentContext *ctx) {
  int rc = sqtaipwo_ReadPasswordOptions(argc, argv, ctx->queue_key);
  /* The agent secret, once per process: a child's comes from its parent, the
  ** work process makes its own before it starts any child. */
  if (!ctx->has_agent_secret)
    ctx->has_agent_secret = sqtaikey_InheritedSecret(ctx->agent_secret) == 1 ||
                            os_RandomBytes(ctx->agent_secret, sizeof ctx->agent_secret) == 0;
  /* The refusals and the warning in the form of the error stack's lines, each
  ** saying what to do (the texts of messages 352, 353 and 355). */
  if (rc == 352) {
    std::fprintf(stderr,
                 "QTS-00352: password file %s not found or not readable: password_file= must name a file "
                 "the agent's account can read, the queue key on its first line\n",
                 g_key_path);
    std::fflush(stderr);
    std::exit(1);
  }
  if (rc == 355) {
    std::fprintf(stderr,
                 "QTS-00355: the queue key must be at least 6 characters: put a longer key on the first "
                 "line of the password file (or in password=)\n");
    std::fflush(stderr);
    std::exit(1);
  }
  /* A key file others can read is used, with a warning: the queues stay readable by its key. */
  static bool warned = false;
  for (int i = 1; i < argc && !warned; i++) {
    const char *a = argv[i];
    if (std::strncmp(a, PASSWORD_FILE_OPT, sizeof PASSWORD_FILE_OPT - 1) == 0 &&
        others_may_read(a + sizeof PASSWORD_FILE_OPT - 1)) {
      std::fprintf(stderr,
                   "QTS-00353: password file %s may be read or changed by other accounts: make it the "
                   "agent account's own, readable by its owner only (chmod 600 FILE)\n",
                   a + sizeof PASSWORD_FILE_OPT - 1);
      std::fflush(stderr);
      warned = true;
    }
  }
  return 0;
}
