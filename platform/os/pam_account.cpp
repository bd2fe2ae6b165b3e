/*
** Account checks through PAM: a conversation that answers the password
** prompt from memory and nothing else.
*/
#include "pam_account.h"

#include <security/pam_appl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

/* What the conversation may answer: the password, or nothing at all. */
struct ConvData {
  const char *password;  /* NULL: every prompt is refused */
};

/*
** The PAM conversation. A hidden-input prompt gets the password; messages are
** ignored; any other prompt (or a hidden one without a password) fails the
** conversation, so no module can obtain anything else from the agent.
*/
int converse(int n, const struct pam_message **msg, struct pam_response **resp, void *appdata) {
  const ConvData *cd = static_cast<const ConvData *>(appdata);
  if (n <= 0 || n > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
  struct pam_response *r =
      static_cast<struct pam_response *>(std::calloc(static_cast<size_t>(n), sizeof *r));
  if (!r) return PAM_BUF_ERR;
  for (int i = 0; i < n; i++) {
    switch (msg[i]->msg_style) {
      case PAM_PROMPT_ECHO_OFF:
        if (cd && cd->password) {
          r[i].resp = strdup(cd->password);
          if (r[i].resp) break;
        }
        goto fail;
      case PAM_ERROR_MSG:
      case PAM_TEXT_INFO:
        break;
      default:
        goto fail;
    }
  }
  *resp = r;
  return PAM_SUCCESS;
fail:
  for (int i = 0; i < n; i++) {
    if (r[i].resp) {
      /* The copy of the password is wiped before it is freed. */
      volatile char *p = r[i].resp;
      while (*p) *p++ = 0;
      std::free(r[i].resp);
    }
  }
  std::free(r);
  return PAM_CONV_ERR;
}

/*
** PAM's delay after a failed authentication, taken over: the modules ask for
** seconds of sleep (pam_unix about two), which would hold the asking process
** still. This one does not wait; the caller limits repeated failures itself.
*/
void no_fail_delay(int, unsigned, void *) {}

void set_why(char *why, size_t cap, pam_handle_t *h, int rc, const char *step) {
  if (!why || cap == 0) return;
  std::snprintf(why, cap, "%s: %s", step, h ? pam_strerror(h, rc) : "cannot start PAM");
}

/*
** Authenticates (when password is not NULL) and checks the account; with env
** not NULL, also establishes the account's credentials and copies PAM's
** environment into *env (NULL on any failure).
*/
int check(const char *service, const char *user, const char *password, char *why, size_t cap,
          char ***env = nullptr) {
  if (env) *env = nullptr;
  if (why && cap) why[0] = '\0';
  if (!os_AccountNameValid(user)) {
    if (why && cap) std::snprintf(why, cap, "not an account name");
    return OS_PAM_REFUSED;
  }
  ConvData cd = {password};
  struct pam_conv conv = {converse, &cd};
  pam_handle_t *h = nullptr;
  int rc = pam_start(service ? service : OS_PAM_SERVICE, user, &conv, &h);
  if (rc != PAM_SUCCESS) {
    set_why(why, cap, h, rc, "pam_start");
    if (h) pam_end(h, rc);
    return OS_PAM_ERROR;
  }
  int result = OS_PAM_OK;
  pam_set_item(h, PAM_FAIL_DELAY, reinterpret_cast<const void *>(&no_fail_delay));
  if (password) {
    rc = pam_authenticate(h, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    if (rc != PAM_SUCCESS) {
      set_why(why, cap, h, rc, "pam_authenticate");
      result = OS_PAM_REFUSED;
    }
  }
  if (result == OS_PAM_OK) {
    rc = pam_acct_mgmt(h, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    /* A password that must be changed first is refused too: a job cannot change it. */
    if (rc != PAM_SUCCESS) {
      set_why(why, cap, h, rc, "pam_acct_mgmt");
      result = OS_PAM_REFUSED;
    }
  }
  if (result == OS_PAM_OK && env) {
    rc = pam_setcred(h, PAM_ESTABLISH_CRED | PAM_SILENT);
    if (rc != PAM_SUCCESS) {
      set_why(why, cap, h, rc, "pam_setcred");
      result = OS_PAM_REFUSED;
    } else {
      *env = pam_getenvlist(h);
      if (!*env) *env = static_cast<char **>(std::calloc(1, sizeof(char *)));
      /* Credentials are the run's to have; the agent's own process keeps none. */
      pam_setcred(h, PAM_DELETE_CRED | PAM_SILENT);
      if (!*env) {
        set_why(why, cap, h, PAM_BUF_ERR, "pam_getenvlist");
        result = OS_PAM_ERROR;
      }
    }
  }
  pam_end(h, rc);
  return result;
}

}  // namespace

int os_AccountNameValid(const char *name) {
  if (!name || !*name) return 0;
  size_t n = std::strlen(name);
  if (n > 256 || name[0] == '-') return 0;
  for (size_t i = 0; i < n; i++) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-' || (c == '$' && i == n - 1);
    if (!ok) return 0;
  }
  return 1;
}

int os_PamCheckPassword(const char *service, const char *user, const char *password, char *why,
                        size_t cap) {
  if (!password) {
    if (why && cap) std::snprintf(why, cap, "no password");
    return OS_PAM_REFUSED;
  }
  return check(service, user, password, why, cap);
}

int os_PamCheckAccount(const char *service, const char *user, char *why, size_t cap) {
  return check(service, user, nullptr, why, cap);
}

int os_PamOpenAccount(const char *service, const char *user, char ***env, char *why, size_t cap) {
  if (!env) return OS_PAM_ERROR;
  return check(service, user, nullptr, why, cap, env);
}

void os_PamFreeEnv(char **env) {
  if (!env) return;
  for (char **e = env; *e; e++) std::free(*e);
  std::free(env);
}

struct OsPamHold {
  pam_handle_t *handle;
  ConvData conv_data;
  struct pam_conv conv;
};

OsPamHold *os_PamHoldModules(const char *service) {
  OsPamHold *hold = static_cast<OsPamHold *>(std::calloc(1, sizeof(OsPamHold)));
  if (!hold) return nullptr;
  /* Every prompt is refused: the hold never authenticates anything. */
  hold->conv_data.password = nullptr;
  hold->conv = {converse, &hold->conv_data};
  int rc = pam_start(service ? service : OS_PAM_SERVICE, nullptr, &hold->conv, &hold->handle);
  if (rc != PAM_SUCCESS) {
    if (hold->handle) pam_end(hold->handle, rc);
    std::free(hold);
    return nullptr;
  }
  return hold;
}

void os_PamReleaseModules(OsPamHold *hold) {
  if (!hold) return;
  pam_end(hold->handle, PAM_SUCCESS);
  std::free(hold);
}
