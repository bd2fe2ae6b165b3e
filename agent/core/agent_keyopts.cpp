/*
** The queue-key options of every agent program: password= and password_file=.
** The key enciphers the queue files, so it never leaves this process except to
** a child through an inherited descriptor; it is never traced or logged.
*/
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent_context.h"
#include "agent_pipe.h"
#include "os_crypto.h"
#include "secret_file.h"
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

/* The password file of the last option read, and why it cannot be used, for the messages. */
static char g_key_path[512];
static std::string g_key_problem;

/* 1 when the password file may be read by other accounts than its owner. */
static int g_key_readable = 0;

/* Reads the first line (at most 32 bytes) of a password file into key.
** Returns 0, 352 when it cannot be read, 356 when it is not a file only
** root or the agent's account can have written, 355 when it is too short. */
static int key_from_file(const char *path, unsigned char key[8]) {
  std::snprintf(g_key_path, sizeof g_key_path, "%s", path);
  OsSecretFile file;
  OsSecretResult rc = os_ReadSecretFile(path, 32, &file);
  g_key_problem = os_SecretFileProblem(rc, file);
  if (rc == OsSecretResult::kOpen || rc == OsSecretResult::kRead) return 352;
  if (rc != OsSecretResult::kOk) return 356;
  g_key_readable = (file.mode & 044) != 0;
  int result = key_from_text(file.line.data(), file.line.size(), key);
  explicit_bzero(file.line.data(), file.line.size());
  return result;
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
  ** saying what to do (the texts of messages 352, 353, 355 and 356). */
  if (rc == 352) {
    std::fprintf(
        stderr,
        "QTS-00352: password file %s cannot be read: %s: password_file= must name a file the "
        "agent's account can read, the queue key on its first line\n",
        g_key_path, g_key_problem.c_str());
    std::fflush(stderr);
    std::exit(1);
  }
  if (rc == 356) {
    std::fprintf(
        stderr,
        "QTS-00356: password file %s is not used: %s: make it a regular file of root or of the "
        "agent's account that no other account may write (chmod 600), named without a symbolic "
        "link, in directories of root or of the agent's account that no other account may write\n",
        g_key_path, g_key_problem.c_str());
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
  if (g_key_readable && !warned) {
    std::fprintf(
        stderr,
        "QTS-00353: password file %s may be read by other accounts: make it readable by its "
        "owner only (chmod 600 FILE)\n",
        g_key_path);
    std::fflush(stderr);
    warned = true;
  }
  return 0;
}
