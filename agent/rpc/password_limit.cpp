/*
** Limits on guessing job accounts' passwords (see password_limit.h).
*/
#include "password_limit.h"

#include <algorithm>
#include <chrono>

#include "subagent_params.h"

namespace {

/* Counts kept at most per kind; ended holds are forgotten first. */
constexpr size_t kMaxKept = 4096;

/* How long the hold after f failures in a row lasts, in milliseconds (0: none). */
uint64_t hold_ms(const PasswordLimitSettings &s, uint32_t f) {
  if (s.tries == 0 || f < s.tries) return 0;
  uint64_t ms = uint64_t(s.lock_seconds) * 1000;
  const uint64_t max =
      uint64_t(s.max_lock_seconds < s.lock_seconds ? s.lock_seconds : s.max_lock_seconds) * 1000;
  for (uint32_t extra = f - s.tries; extra > 0 && ms < max; extra--) ms *= 2;
  return ms < max ? ms : max;
}

uint64_t left_ms(const std::map<std::string, PasswordFailures> &m, const std::string &key,
                 uint64_t now) {
  auto it = m.find(key);
  return it != m.end() && it->second.held_until > now ? it->second.held_until - now : 0;
}

/* Forgets counts whose hold has ended and that could not start a new one soon (none with a check under way). */
void prune(std::map<std::string, PasswordFailures> &m, uint64_t now) {
  if (m.size() < kMaxKept) return;
  for (auto it = m.begin(); it != m.end();) {
    if (it->second.held_until <= now && it->second.under_way == 0) it = m.erase(it);
    else ++it;
  }
}

void add_failure(const PasswordLimitSettings &s, std::map<std::string, PasswordFailures> &m,
                 const std::string &key, uint64_t now) {
  prune(m, now);
  if (m.size() >= kMaxKept && m.find(key) == m.end())
    return; /* every count held: nothing more to keep */
  PasswordFailures &f = m[key];
  f.failures++;
  uint64_t hold = hold_ms(s, f.failures);
  if (hold) f.held_until = now + hold;
}

void read_u32(AgentContext *ctx, const char *key, uint32_t *out) {
  long v = -1;
  if (ctx && ctx->subagent && sqtsxgpi_GetParamInt(ctx->subagent, key, 0, &v) == 1 && v >= 0 &&
      v <= long(UINT32_MAX / 1000))
    *out = uint32_t(v);
}

}  // namespace

void qtapwrd_ReadSettings(AgentContext *ctx, PasswordLimitSettings *settings) {
  read_u32(ctx, "tolvex.password_tries", &settings->tries);
  read_u32(ctx, "tolvex.password_lock", &settings->lock_seconds);
  read_u32(ctx, "tolvex.password_lock_max", &settings->max_lock_seconds);
}

namespace {

/* The key of one console's guesses at one account. */
std::string pair_key(const char *account, const char *caller) {
  return std::string(caller ? caller : "") + '\n' + (account ? account : "");
}

/* Clears a count after an accepted password; the entry stays while checks of it are under way. */
void clear(std::map<std::string, PasswordFailures> &m, const std::string &key) {
  auto it = m.find(key);
  if (it == m.end()) return;
  if (it->second.under_way == 0) {
    m.erase(it);
    return;
  }
  it->second.failures = 0;
  it->second.held_until = 0;
}

/* Counts one outcome (1 accepted, 0 refused) under the limiter's lock. */
void count_locked(PasswordLimiter *lim, const std::string &pair, const std::string &caller,
                  int accepted, uint64_t now_ms) {
  if (accepted) {
    clear(lim->accounts, pair);
    clear(lim->callers, caller);
    return;
  }
  add_failure(lim->settings, lim->accounts, pair, now_ms);
  add_failure(lim->settings, lim->callers, caller, now_ms);
}

/* How many checks of one count may be under way at once: the failures left before a hold, one once past it. */
uint32_t allowed_at_once(const PasswordLimitSettings &s, const PasswordFailures &f) {
  return f.failures < s.tries ? s.tries - f.failures : 1;
}

/* One check under way fewer. */
void end_one(std::map<std::string, PasswordFailures> &m, const std::string &key) {
  auto it = m.find(key);
  if (it == m.end()) return;
  if (it->second.under_way) it->second.under_way--;
  if (it->second.under_way == 0 && it->second.failures == 0 && it->second.held_until == 0)
    m.erase(it);
}

}  // namespace

uint32_t qtapwmc_MayCheck(PasswordLimiter *lim, const char *account, const char *caller,
                          uint64_t now_ms) {
  std::lock_guard<std::mutex> hold(lim->lock);
  uint64_t a = left_ms(lim->accounts, pair_key(account, caller), now_ms);
  uint64_t c = left_ms(lim->callers, caller ? caller : "", now_ms);
  uint64_t ms = a > c ? a : c;
  return ms ? uint32_t((ms + 999) / 1000) : 0;
}

void qtapwct_Count(PasswordLimiter *lim, const char *account, const char *caller, int accepted,
                   uint64_t now_ms) {
  std::lock_guard<std::mutex> hold(lim->lock);
  count_locked(lim, pair_key(account, caller), caller ? caller : "", accepted, now_ms);
}

PasswordCheckStart qtapwbg_Begin(PasswordLimiter *lim, const char *account, const char *caller,
                                 uint64_t now_ms, uint32_t *wait) {
  std::lock_guard<std::mutex> hold(lim->lock);
  std::string a = pair_key(account, caller), c = caller ? caller : "";
  *wait = 0;
  uint64_t left = std::max(left_ms(lim->accounts, a, now_ms), left_ms(lim->callers, c, now_ms));
  if (left) {
    *wait = uint32_t((left + 999) / 1000);
    return PasswordCheckStart::kHeld;
  }
  const PasswordLimitSettings &s = lim->settings;
  if (s.tries) {
    /* Entries are made even beyond kMaxKept: checks under way are few (one a connection). */
    PasswordFailures &pf = lim->accounts[a];
    PasswordFailures &cf = lim->callers[c];
    if (pf.under_way >= allowed_at_once(s, pf) || cf.under_way >= allowed_at_once(s, cf)) {
      if (pf.under_way == 0 && pf.failures == 0) lim->accounts.erase(a);
      if (cf.under_way == 0 && cf.failures == 0) lim->callers.erase(c);
      return PasswordCheckStart::kBusy;
    }
    pf.under_way++;
    cf.under_way++;
  }
  return PasswordCheckStart::kBegun;
}

void qtapwen_End(PasswordLimiter *lim, const char *account, const char *caller, int outcome,
                 uint64_t now_ms) {
  std::lock_guard<std::mutex> hold(lim->lock);
  std::string a = pair_key(account, caller), c = caller ? caller : "";
  if (outcome >= 0) count_locked(lim, a, c, outcome, now_ms);
  if (lim->settings.tries) {
    end_one(lim->accounts, a);
    end_one(lim->callers, c);
  }
}

PasswordLimiter *qtapwpl_ProcessLimiter(AgentContext *ctx) {
  static PasswordLimiter limiter;
  static std::once_flag read_once;
  std::call_once(read_once, [ctx] { qtapwrd_ReadSettings(ctx, &limiter.settings); });
  return &limiter;
}

uint64_t qtapwnow_Now(void) {
  using namespace std::chrono;
  return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
