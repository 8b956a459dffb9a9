#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace qorppr::bench {

// One side of a comparison: a name, which becomes the counter "<name>_s", and a call that does
// its untimed preparation itself and times only the work, with Measure. It returns the seconds of
// that work, or a negative number when the work failed.
struct Contender {
  std::string name;
  std::function<double()> run;
};

// Times `work` alone: its seconds, or -1 when it returns false.
template <class Work>
double Measure(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  const bool succeeded = work();
  const auto end = std::chrono::steady_clock::now();
  return succeeded ? std::chrono::duration<double>(end - start).count() : -1.0;
}

// Calls the contenders one after another in every iteration, starting with the next one each
// time, so that all meet the same conditions of a shared host at the same moments, and reports
// the median seconds of each call as the counter "<name>_s". The iteration's time is the sum of
// the calls' times: register the benchmark with UseManualTime(). A failed call ends the case with
// an error.
void RunInterleaved(benchmark::State& state, const std::vector<Contender>& contenders);

}  // namespace qorppr::bench
