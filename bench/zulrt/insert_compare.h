// The comparison the INSERT benchmarks share: a precompiled program and its
// peer, each run three times, alternating, each run after its own fresh
// start, and the best run of each set beside the other.
#ifndef BENCH_ZULRT_INSERT_COMPARE_H
#define BENCH_ZULRT_INSERT_COMPARE_H

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "../precomp/bench_spawn.h"

namespace insert_compare {

/* One side: how it is started, what makes its table empty again before
** each run (false: it could not), and how the report names it. */
struct Side {
  std::vector<std::string> argv;
  bool search_path = false;
  std::function<bool()> fresh;
  const char* label;
};

/* Runs both sides and prints what rows says was inserted, both best times
** with rows per second, and the ratio program / peer beside its goal.
** Returns 0, or 1 with the failing side named under bench's name. */
inline int Compare(const char* bench, const char* rows_text, long rows, const Side& program,
                   const Side& peer, const char* ratio_label, double goal) {
  bench_spawn::Measure best[2];
  const Side* sides[2] = {&program, &peer};
  for (int round = 0; round < 3; round++) {
    for (int i = 0; i < 2; i++) {
      if (!sides[i]->fresh()) return 1;
      bench_spawn::Measure m = bench_spawn::Run(sides[i]->argv, sides[i]->search_path);
      if (!m.ok) {
        std::fprintf(stderr, "%s: the %s failed\n", bench, i == 0 ? "program" : "peer");
        return 1;
      }
      best[i] = round == 0 ? m : bench_spawn::Better(best[i], m);
    }
  }
  std::printf("rows: %ld %s\n", rows, rows_text);
  for (int i = 0; i < 2; i++)
    std::printf("%-32s %.3f s, %.0f rows/s\n", sides[i]->label, best[i].seconds,
                rows / best[i].seconds);
  std::printf("ratio %s: %.2f (goal at most %.2f)\n", ratio_label,
              best[0].seconds / best[1].seconds, goal);
  return 0;
}

}  // namespace insert_compare

#endif
