/*
** Limits on guessing job accounts' passwords.
**
** Every password check that fails counts against the console that asked,
** and against that console's guesses at the account it named. Once either
** has failed `tries` times in a row it is held back: further checks of that
** account from that console, or anything from that console, are refused at
** once, without asking the system, until the hold ends. Another console's
** checks of the same account are never held back for it, so a stranger's
** guesses cannot lock the rightful console out. The first hold lasts `lock_seconds`; each failure after it (once
** the hold has ended) doubles it, up to `max_lock_seconds`. An accepted
** password clears the console's count and its count for the account. Holds
** are kept in memory only.
**
** Checks may run at once (several consoles' schedules). A check is counted
** as under way from qtapwbg_Begin to qtapwen_End, and no more checks of a
** console, or of a console's guesses at an account, run at once than
** failures are left before its hold (one at a time once a hold has ended):
** guesses sent side by side get no more tries than guesses sent in turn,
** and every outcome is counted once.
**
** Settings (snmp.zul): tolvex.password_tries (default 5),
** tolvex.password_lock (seconds, default 30), tolvex.password_lock_max
** (seconds, default 3600). A value of 0 tries turns the limit off.
*/
#ifndef AGENT_RPC_PASSWORD_LIMIT_H
#define AGENT_RPC_PASSWORD_LIMIT_H

#include <stdint.h>

#include <map>
#include <mutex>
#include <string>

#include "agent_context.h"

struct PasswordLimitSettings {
  uint32_t tries = 5;
  uint32_t lock_seconds = 30;
  uint32_t max_lock_seconds = 3600;
};

/* The counts of one account or one console. */
struct PasswordFailures {
  uint32_t failures = 0;   /* failures in a row */
  uint64_t held_until = 0; /* milliseconds of the limiter's clock; 0: not held */
  uint32_t under_way = 0;  /* checks begun and not ended */
};

/* The limiter: the counts of (console, account) pairs and of consoles, guarded by its own lock. */
struct PasswordLimiter {
  PasswordLimitSettings settings;
  std::mutex lock;
  std::map<std::string, PasswordFailures> accounts; /* keyed "<console>\n<account>" */
  std::map<std::string, PasswordFailures> callers;
};

/* Reads the settings from the agent's parameters; absent or negative values keep the defaults. */
void qtapwrd_ReadSettings(AgentContext *ctx, PasswordLimitSettings *settings);

/*
** Whether a password of account may be checked for caller at now_ms (any
** steady clock in milliseconds). Returns 0 when it may, else the seconds
** (at least 1) until the longer of the two holds ends.
*/
uint32_t qtapwmc_MayCheck(PasswordLimiter *lim, const char *account, const char *caller,
                          uint64_t now_ms);

/* Counts the outcome of a check made at now_ms: accepted clears the caller's and the pair's counts, refused adds to both. */
void qtapwct_Count(PasswordLimiter *lim, const char *account, const char *caller, int accepted,
                   uint64_t now_ms);

/* What qtapwbg_Begin answers. */
enum class PasswordCheckStart {
  kBegun, /* the check may run; it is under way until qtapwen_End */
  kHeld,  /* held back: *wait seconds (at least 1) until the hold ends; nothing begun */
  kBusy   /* checks under way could use up the failures left: begin again once one has ended */
};

/*
** Begins a check of account's password for caller at now_ms: kBegun, or
** kHeld with *wait, or kBusy (see above). With tries 0 every check begins.
*/
PasswordCheckStart qtapwbg_Begin(PasswordLimiter *lim, const char *account, const char *caller,
                                 uint64_t now_ms, uint32_t *wait);

/*
** Ends a check begun by qtapwbg_Begin, counting its outcome at now_ms as
** qtapwct_Count does: 1 accepted, 0 refused; -1 ends it without counting
** (it was never asked).
*/
void qtapwen_End(PasswordLimiter *lim, const char *account, const char *caller, int outcome,
                 uint64_t now_ms);

/* The process's limiter, its settings read from ctx's parameters when first used. */
PasswordLimiter *qtapwpl_ProcessLimiter(AgentContext *ctx);

/* Milliseconds of the steady clock the process's limiter uses. */
uint64_t qtapwnow_Now(void);

#endif /* AGENT_RPC_PASSWORD_LIMIT_H */
