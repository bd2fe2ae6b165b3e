/*
** Operating-system helpers of the software-management library.
*/
#include "swasd_os.h"

#include <errno.h>
#include <signal.h>
#include <string.h>

#include <string>

#include "kesta35_settings.h"
#include "pam_account.h"
#include "run_as.h"
#include "thread_identity.h"

// Wraps time, thread, signal and account calls behind plain results and builds the path of an
// instance's initialisation file. The functions share no state here. Impersonation acts on the
// calling thread, so swasdRevertAccount has to run on that same thread.
long swasdTimeZoneOffsetAt(time_t t) {
  struct tm local;
  if (!localtime_r(&t, &local)) return 0;
  // tm_gmtoff counts seconds east of UTC, so the sign is turned: 19800 becomes -19800.
  return -local.tm_gmtoff;
}

long swasdTimeZoneOffset(void) { return swasdTimeZoneOffsetAt(time(nullptr)); }

const char *swasdPlatformName(void) { return "Linux"; }

SwasdThread swasdStartThread(SwasdThreadRoutine routine, void *unused, void *parameter) {
  (void)unused;
  // Zeroed first, so started stays 0 for a null routine or a failed create.
  SwasdThread thread{};
  if (routine && pthread_create(&thread.id, nullptr, routine, parameter) == 0) thread.started = 1;
  return thread;
}

void swasdExitThread(void) { pthread_exit(nullptr); }

int swasdKillProcess(pid_t pid, int exit_code) {
  (void)exit_code;
  if (pid <= 0) return SWASD_EKILL;
  // Success means the signal was sent, not that the process has already ended.
  return kill(pid, SIGKILL) == 0 ? SWASD_OK : SWASD_EKILL;
}

int swasdImpersonateAccount(const char *account, const char *password) {
  if (!account || !password || !os_AccountNameValid(account)) return 0;
  if (os_PamCheckPassword(nullptr, account, password, nullptr, 0) != OS_PAM_OK) return 0;
  OsAccount who;
  if (os_AccountLookup(account, &who) != 0) return 0;
  return os_ThreadTakeIdentity(who.name, who.uid, who.gid) == 0 ? 1 : 0;
}

int swasdRevertAccount(void) { return os_ThreadDropIdentity() == 0 ? 1 : 0; }

namespace {

/* A plain instance name: letters, digits, '_', '$' and '#'. */
bool plain_sid(const char *sid) {
  if (!sid || !*sid) return false;
  for (const char *p = sid; *p; p++) {
    char c = *p;
    // Without '/' or '.', the name cannot lead out of the database directory.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '$' || c == '#';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

int swasdInitFilePath(const char *sid, void *unused, char *dest) {
  (void)unused;
  if (!dest) return SWASD_ETOOLONG;
  // Emptied before the remaining checks, so a later failure leaves an empty text.
  dest[0] = '\0';
  if (!plain_sid(sid)) return SWASD_EBADSID;
  char home[SWASD_PATH_MAX];
  switch (ksgetsetting("ZULMAR_HOME", home, sizeof home)) {
    case KSS_OK: break;
    case KSS_TOOLONG: return SWASD_ETOOLONG;
    default: return SWASD_ENOHOME;
  }
  std::string path = std::string(home) + "/database/init" + sid + ".zul";
  // The terminator needs a byte: 1023 characters fit, 1024 do not.
  if (path.size() >= SWASD_PATH_MAX) return SWASD_ETOOLONG;
  memcpy(dest, path.c_str(), path.size() + 1);
  return SWASD_OK;
}
