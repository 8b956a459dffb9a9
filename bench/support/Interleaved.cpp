/*
 * Times several contenders in turn within the same benchmark iterations and reports the median of
 * each. Every round calls each contender once and the next round starts one further on; the
 * samples gather per contender and per named part, and become counters only after the last
 * iteration.
 */
#include "Interleaved.h"

#include <algorithm>
#include <cstddef>
#include <map>

#include "BenchEnvironment.h"

namespace qorppr::bench {
namespace {

// Reorders `values`. For an even count the lower middle value is the largest one left of `middle`:
// 4, 1, 3, 2 gives (2 + 3) / 2 = 2.5.
double Median(std::vector<double>& values) {
  if (values.empty()) return 0.0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  if (values.size() % 2 != 0) return *middle;
  const double upper = *middle;
  const double lower = *std::max_element(values.begin(), middle);
  return (lower + upper) / 2.0;
}

// Rounds of calls per iteration, so that `minimumCalls` calls fit in the iterations to come.
std::int64_t RoundsPerIteration(const benchmark::State& state, int minimumCalls) {
  if (SmokeRun() || state.max_iterations <= 0) return 1;
  const std::int64_t iterations = state.max_iterations;
  // Rounded up: 5 calls over 2 iterations make 3 rounds each, so 6 calls.
  return std::max<std::int64_t>(1, (minimumCalls + iterations - 1) / iterations);
}

}  // namespace

void RunInterleaved(benchmark::State& state, const std::vector<Contender>& contenders,
                    int minimumCalls) {
  std::vector<std::vector<double>> times(contenders.size());
  std::map<std::string, std::vector<double>> partTimes;
  const std::int64_t rounds = RoundsPerIteration(state, minimumCalls);
  std::size_t first = 0;
  for (auto _ : state) {
    double iteration = 0.0;
    for (std::int64_t round = 0; round < rounds; ++round) {
      for (std::size_t k = 0; k < contenders.size(); ++k) {
        // With three contenders the rounds run 0 1 2, then 1 2 0, then 2 0 1, so that none always
        // follows the same cold start.
        const std::size_t index = (first + k) % contenders.size();
        const Timing timing = contenders[index].run();
        if (timing.seconds < 0.0) {
          state.SkipWithError((contenders[index].name + " failed").c_str());
          return;
        }
        times[index].push_back(timing.seconds);
        for (const auto& [part, seconds] : timing.parts) {
          partTimes[contenders[index].name + "_" + part + "_s"].push_back(seconds);
        }
        iteration += timing.seconds;
      }
      first = (first + 1) % contenders.size();
    }
    state.SetIterationTime(iteration);
  }
  for (std::size_t index = 0; index < contenders.size(); ++index) {
    state.counters[contenders[index].name + "_s"] = Median(times[index]);
  }
  for (auto& [counterName, seconds] : partTimes) state.counters[counterName] = Median(seconds);
}

}  // namespace qorppr::bench
