/*
** Operating-system accounts checked through PAM.
**
** A job names the account it runs under and that account's password. The
** password is checked once, when the job is accepted: authentication and
** account management of the PAM service "zulmaragent" (dist/pam.d-zulmaragent,
** installed as /etc/pam.d/zulmaragent). Each later run checks only that the
** account is still valid (account management, no password), because the
** password is never kept.
**
** Only a process running as root can check another account's password; an
** unprivileged process can check its own account only.
*/
#ifndef OS_PAM_ACCOUNT_H
#define OS_PAM_ACCOUNT_H

#include <stddef.h>

/* The PAM service of the agent. */
#define OS_PAM_SERVICE "zulmaragent"

/* Results of the checks. */
enum {
  OS_PAM_OK = 0,       /* accepted */
  OS_PAM_REFUSED = 1,  /* wrong password, unknown, expired or locked account */
  OS_PAM_ERROR = 2,    /* PAM could not be started or the request is malformed */
};

/*
** Authenticates user with password through the PAM service (NULL: the agent's
** service), then checks the account (pam_authenticate, pam_acct_mgmt). An
** empty or missing name, or a name with characters other than letters,
** digits, '.', '_' and '-' (a '$' allowed at the end), is refused without
** asking PAM. Returns OS_PAM_OK, OS_PAM_REFUSED or OS_PAM_ERROR; why (cap
** bytes, may be NULL) gets PAM's reason. The password is never written
** anywhere. A refusal comes back at once: the delay PAM's modules ask for
** after a failure is not slept here (PAM_FAIL_DELAY), so limiting repeated
** failures is the caller's.
*/
int os_PamCheckPassword(const char *service, const char *user, const char *password, char *why,
                        size_t cap);

/*
** Checks that user is still a valid account (pam_acct_mgmt without
** authentication: not expired, allowed by the service's account rules).
** Returns as os_PamCheckPassword.
*/
int os_PamCheckAccount(const char *service, const char *user, char *why, size_t cap);

/*
** Opens user's account for a run: checks it as os_PamCheckAccount does, then
** establishes its credentials (pam_setcred), which is where the service's
** environment modules (pam_env) set their variables, and hands back PAM's
** environment for the account: *env gets a NULL-terminated list of
** "NAME=value" entries (possibly empty) to free with os_PamFreeEnv, or NULL
** when the account is refused. Returns as os_PamCheckAccount; a failed
** pam_setcred refuses the account (OS_PAM_REFUSED, why says so).
*/
int os_PamOpenAccount(const char *service, const char *user, char ***env, char *why, size_t cap);

/* Frees a list os_PamOpenAccount handed back (NULL: nothing). */
void os_PamFreeEnv(char **env);

/* PAM modules held loaded (os_PamHoldModules). */
typedef struct OsPamHold OsPamHold;

/*
** Keeps the PAM modules of service (NULL: the agent's) loaded while many
** accounts are checked or opened in a row: a PAM transaction of its own is
** started and left open, without a user, and nothing is ever asked of its
** modules. Each later transaction of the service then finds its modules and
** their libraries loaded, instead of loading and relocating them again and
** unloading them at its end. Returns the hold for os_PamReleaseModules, or
** NULL when PAM cannot be started (the checks then work as without).
*/
OsPamHold *os_PamHoldModules(const char *service);

/* Ends a hold of os_PamHoldModules (NULL: nothing). */
void os_PamReleaseModules(OsPamHold *hold);

/* 1 when name is acceptable as an account name (see os_PamCheckPassword). */
int os_AccountNameValid(const char *name);

#endif /* OS_PAM_ACCOUNT_H */
