// The benchmarks' one way of timing: one run unmeasured first, so that the allocator and the
// caches start warm, then the best of a few, in milliseconds of wall time.
#ifndef TESTS_BENCHMARK_BEST_OF_H_
#define TESTS_BENCHMARK_BEST_OF_H_

#include <algorithm>
#include <chrono>

template <typename WORK>
double BestMs(WORK Work, int Runs = 5) {
  Work();
  double Best = 1e300;
  for (int Run = 0; Run < Runs; Run++) {
    const auto Begin = std::chrono::steady_clock::now();
    Work();
    const std::chrono::duration<double, std::milli> Took = std::chrono::steady_clock::now() - Begin;
    Best = std::min(Best, Took.count());
  }
  return Best;
}

#endif  // TESTS_BENCHMARK_BEST_OF_H_
