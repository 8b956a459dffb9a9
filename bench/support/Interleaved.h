#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qorppr::bench {

// What one call of a contender took: its seconds in all (negative when the work failed) and,
// when asked for, the named parts of them, each reported apart as "<name>_<part>_s".
struct Timing {
  Timing(double total) : seconds(total) {}  // NOLINT(google-explicit-constructor): a plain time
  Timing(double total, std::vector<std::pair<std::string, double>> timedParts)
      : seconds(total), parts(std::move(timedParts)) {}

  double seconds;
  std::vector<std::pair<std::string, double>> parts;
};

// One side of a comparison: a name, which becomes the counter "<name>_s", and a call that does
// its untimed preparation itself and times only the work, with Measure. It returns the seconds of
// that work (or a Timing with its parts), or a negative number when the work failed.
struct Contender {
  std::string name;
  std::function<Timing()> run;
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
//
// Outside a smoke run every contender is called at least `minimumCalls` times per repetition,
// several rounds per iteration when the framework runs only one or two slow iterations: a median
// of one or two calls would report a cold call instead of the usual one.
void RunInterleaved(benchmark::State& state, const std::vector<Contender>& contenders,
                    int minimumCalls = 5);

}  // namespace qorppr::bench
