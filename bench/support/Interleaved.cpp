#include "Interleaved.h"

#include <algorithm>
#include <cstddef>

namespace qorppr::bench {
namespace {

double Median(std::vector<double>& values) {
  if (values.empty()) return 0.0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  if (values.size() % 2 != 0) return *middle;
  const double upper = *middle;
  const double lower = *std::max_element(values.begin(), middle);
  return (lower + upper) / 2.0;
}

}  // namespace

void RunInterleaved(benchmark::State& state, const std::vector<Contender>& contenders) {
  std::vector<std::vector<double>> times(contenders.size());
  std::size_t first = 0;
  for (auto _ : state) {
    double iteration = 0.0;
    for (std::size_t k = 0; k < contenders.size(); ++k) {
      const std::size_t index = (first + k) % contenders.size();
      const double seconds = contenders[index].run();
      if (seconds < 0.0) {
        state.SkipWithError((contenders[index].name + " failed").c_str());
        return;
      }
      times[index].push_back(seconds);
      iteration += seconds;
    }
    first = (first + 1) % contenders.size();
    state.SetIterationTime(iteration);
  }
  for (std::size_t index = 0; index < contenders.size(); ++index) {
    state.counters[contenders[index].name + "_s"] = Median(times[index]);
  }
}

}  // namespace qorppr::bench
