/*
** Countdowns of failure points.
*/
#include "fault_countdown.h"

void faultc_Arm(FaultCountdown *c, unsigned at) {
  c->seen.store(0);
  c->at.store(at);
}

bool faultc_Fails(FaultCountdown *c) {
  // The atomic increment gives concurrent callers distinct numbers, so when armed at 3, the third
  // call fails and the fourth passes.
  unsigned n = c->seen.fetch_add(1, std::memory_order_relaxed) + 1;
  unsigned at = c->at.load(std::memory_order_relaxed);
  return at != 0 && n == at;
}

unsigned faultc_Seen(const FaultCountdown *c) { return c->seen.load(); }
