// Room enough for jobs whatever the machine's disk holds: fixtures that
// schedule or start jobs in this process hold one of these, so the agent's
// free-space reserve (which has tests of its own) never refuses them on a
// nearly full build machine.
#ifndef ZULMAR_JOB_SPACE_H
#define ZULMAR_JOB_SPACE_H

#include "job_queue.h"

namespace zt {

class PlentyOfSpace {
 public:
  PlentyOfSpace() { qtajqsfs_SetFreeSpaceSource(plenty); }
  ~PlentyOfSpace() { qtajqsfs_SetFreeSpaceSource(nullptr); }
  PlentyOfSpace(const PlentyOfSpace &) = delete;
  PlentyOfSpace &operator=(const PlentyOfSpace &) = delete;

 private:
  static int plenty(const char *, unsigned long long *free_kb) {
    *free_kb = 1ULL << 32;
    return 0;
  }
};

}  // namespace zt

#endif
