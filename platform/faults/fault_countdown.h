/*
** fault_countdown.h - fault injection for tests of the failure paths: a
** countdown per kind of operation (an allocation, a file write) that makes
** the Nth counted operation fail as if memory or the disk had run out. Each
** module that offers failure points keeps its own countdowns; off unless a
** test arms one. Counting is process-wide and costs one atomic increment.
*/
#ifndef FAULTS_FAULT_COUNTDOWN_H
#define FAULTS_FAULT_COUNTDOWN_H

#include <atomic>

/* One kind of failure point: the number that fails (0: none) and how many were counted. */
struct FaultCountdown {
  std::atomic<unsigned> at{0};
  std::atomic<unsigned> seen{0};
};

/* Arms c: counted operation number at (from 1 after this call) fails; 0 disarms. Resets the count. */
void faultc_Arm(FaultCountdown *c, unsigned at);

/* Counts one operation; true when this one must fail. */
bool faultc_Fails(FaultCountdown *c);

/* The operations counted since c was last armed, so a test finds how many points a run has. */
unsigned faultc_Seen(const FaultCountdown *c);

#endif
