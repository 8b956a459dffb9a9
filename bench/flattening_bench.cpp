// Flattening: ParseJSONFile on navigation answers of 1 to 1000 MiB, the release of its lists
// included, against a warm bare simdjson DOM parse of the same text with a reused parser; and, as
// whole processes, `qorppr-ws flatten` against jq and Python with equivalent walks, and the
// tool's peak memory. The contenders of each case run interleaved.

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BenchEnvironment.h"
#include "Interleaved.h"
#include "KOVListValKOVUnicodeString.h"
#include "KOVUnicodeString.h"
#include "KOVUnicodeStringBytes.h"
#include "NavigationAnswer.h"
#include "QORPPRWebServicesCalls.h"

namespace {

using qorppr::bench::Contender;
using qorppr::bench::EnvironmentText;
using qorppr::bench::Measure;
using qorppr::bench::Timing;

KOVListValKOVUnicodeString FlattenKeys() {
  KOVListValKOVUnicodeString keys;
  for (const char* key : qorppr::bench::kFlattenKeys) keys.Append(KOVUnicodeString(key));
  return keys;
}

void SetSizeCounters(benchmark::State& state, std::size_t bytes) {
  state.counters["bytes"] = static_cast<double>(bytes);
}

// The resident memory of this process, in bytes.
double ResidentBytes() {
  long pages = 0;
  long resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

// The page faults this process has taken so far.
double PageFaults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_minflt + usage.ru_majflt);
}

// What stays resident after a call of ParseJSONFile, its lists released, for the next large
// parse and lists: the resident memory right after it less that once the parse buffers and list
// blocks it keeps have been released after their quiet period (2 s and 2 s more per GiB kept;
// waited for here as 3 s and 10 s per GiB of text). Measured once per text size.
double KeptAfterTheCall(const std::function<void()>& call, std::size_t bytes) {
  static std::map<std::size_t, double> kept;
  const auto found = kept.find(bytes);
  if (found != kept.end()) return found->second;
  if (qorppr::bench::SmokeRun()) return 0.0;
  call();
  const double afterTheCall = ResidentBytes();
  const double textGiB = static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0);
  std::this_thread::sleep_for(std::chrono::milliseconds(3000) +
                              std::chrono::milliseconds(static_cast<long>(10000 * textGiB)));
  return kept[bytes] = afterTheCall - ResidentBytes();
}

// The median of five fillings of two lists, once per text size, after the interleaved run: in it
// they would leave the caches of the small sizes cold for the calls that follow them.
double TwoListsAfterTheRun(const std::function<double()>& fill, std::size_t bytes) {
  static std::map<std::size_t, double> measured;
  const auto found = measured.find(bytes);
  if (found != measured.end()) return found->second;
  std::vector<double> seconds;
  for (int call = 0; call < 5; ++call) seconds.push_back(fill());
  std::sort(seconds.begin(), seconds.end());
  return measured[bytes] = seconds[seconds.size() / 2];
}

// ParseJSONFile: the operation's own cost and the release of the lists it filled, which every
// caller pays, timed apart and reported as parts of one call. The answer is handed over by move,
// as a caller that is done with it would, so the by-value parameter copies nothing; the copies
// that are moved in are made outside the timing.
// simdjson: a DOM parse of the same text with one parser reused for every parse, as simdjson
// recommends; the text is padded once, beforehand.
// Two lists: the filling and release of two lists with as many pairs, a floor of the call beside
// the parse, measured after the interleaved run (TwoListsAfterTheRun).
// All are called once, untimed, before the timing, so that the reference parses into memory it
// already has, as a reused parser does.
void BM_Flatten(benchmark::State& state, std::filesystem::path file) {
  const std::string bytes = qorppr::bench::ReadWholeFile(file);
  const KOVUnicodeString answer(bytes.c_str());
  const KOVListValKOVUnicodeString requestedKeys = FlattenKeys();
  const simdjson::padded_string padded(bytes);
  auto parser = std::make_unique<simdjson::dom::parser>();
  std::size_t pairs = 0;
  double callFaults = 0.0;

  auto library = [&]() -> Timing {
    KOVUnicodeString text = answer;
    std::optional<KOVListValKOVUnicodeString> keys(requestedKeys);
    std::optional<KOVListValKOVUnicodeString> values(std::in_place);
    const double faultsBefore = PageFaults();
    const double call = Measure([&] {
      QORPPRWebServicesCalls::ParseJSONFile(std::move(text), *keys, *values);
      return values->Size() > 0;
    });
    callFaults = PageFaults() - faultsBefore;
    pairs = static_cast<std::size_t>(values->Size());
    const double release = Measure([&] {
      keys.reset();
      values.reset();
      return true;
    });
    if (call < 0) return call;
    return {call + release, {{"call", call}, {"release", release}}};
  };
  auto reference = [&] {
    return Measure([&] {
      simdjson::dom::element root;
      const bool parsed = !parser->parse(padded).get(root);
      benchmark::DoNotOptimize(root);
      return parsed;
    });
  };
  // A floor of the call beside the parse: two lists filled with as many pairs as it yields, of a
  // short key and an identifier, and released.
  const KOVUnicodeString sampleKey("name");
  const KOVUnicodeString sampleValue("553274161BBF847509F1FD9D03F0A9B4");
  auto twoLists = [&] {
    return Measure([&] {
      KOVListValKOVUnicodeString filledKeys;
      KOVListValKOVUnicodeString filledValues;
      for (std::size_t pair = 0; pair < pairs; ++pair) {
        filledKeys.Append(sampleKey);
        filledValues.Append(sampleValue);
      }
      return filledValues.Size() > 0;
    });
  };
  if (library().seconds < 0 || reference() < 0 || twoLists() < 0) {
    state.SkipWithError("the warm-up calls failed");
    return;
  }
  qorppr::bench::RunInterleaved(state, {{"library", library}, {"simdjson", reference}});
  state.counters["two_lists_s"] =
      TwoListsAfterTheRun(twoLists, KOVUnicodeStringBytes::Count(answer));
  SetSizeCounters(state, KOVUnicodeStringBytes::Count(answer));
  state.counters["kept_resident_bytes"] =
      KeptAfterTheCall([&] { library(); }, KOVUnicodeStringBytes::Count(answer));
  state.counters["pairs"] = static_cast<double>(pairs);
  state.counters["call_page_faults"] = callFaults;  // of the last call
}

// Whole processes, one of each per iteration, their output thrown away.
// jq takes half a minute per 100 MiB: one call of each per repetition is enough here.
void BM_FlattenProcesses(benchmark::State& state, std::vector<Contender> contenders,
                         std::size_t bytes) {
  qorppr::bench::RunInterleaved(state, contenders, 1);
  SetSizeCounters(state, bytes);
}

// The peak resident set of one whole `qorppr-ws flatten` process, over the answer's size.
void BM_FlattenPeak(benchmark::State& state, std::vector<std::string> flatten, std::size_t bytes) {
  const std::filesystem::path report =
      qorppr::bench::DataDirectory() / ("peak-flatten-" + std::to_string(::getpid()) + ".txt");
  std::vector<std::string> probe = {QORPPR_BENCH_PEAK_PROBE, "exec"};
  probe.insert(probe.end(), flatten.begin(), flatten.end());
  long baselineKiB = 0;
  long peakKiB = 0;
  for (auto _ : state) {
    if (qorppr::bench::RunProcess(probe, report) != 0) {
      state.SkipWithError("qorppr-ws flatten failed under the peak-memory probe");
      break;
    }
    std::ifstream(report) >> baselineKiB >> peakKiB;
  }
  std::filesystem::remove(report);
  SetSizeCounters(state, bytes);
  state.counters["peak_bytes"] = static_cast<double>(peakKiB) * 1024.0;
  state.counters["peak_ratio"] = static_cast<double>(peakKiB) * 1024.0 / static_cast<double>(bytes);
}

Contender ProcessContender(std::string name, std::vector<std::string> argv) {
  return {std::move(name), [argv = std::move(argv)] {
            return Measure([&] { return qorppr::bench::RunProcess(argv) == 0; });
          }};
}

void RegisterProcessComparisons(long mebibytes, const std::filesystem::path& file) {
  const std::string tool = EnvironmentText("QORPPR_BENCH_WS");
  const std::string scripts = QORPPR_BENCH_SOURCE_DIR;
  std::vector<std::string> keys(std::begin(qorppr::bench::kFlattenKeys),
                                std::end(qorppr::bench::kFlattenKeys));

  std::vector<Contender> contenders;
  if (!tool.empty()) {
    std::vector<std::string> flatten = {tool, "flatten", file.string()};
    for (const std::string& key : keys) {
      flatten.push_back("--key");
      flatten.push_back(key);
    }
    contenders.push_back(ProcessContender("qorppr_ws", flatten));
    benchmark::RegisterBenchmark(("FlattenPeak/" + std::to_string(mebibytes) + "MiB").c_str(),
                                 BM_FlattenPeak, flatten, std::filesystem::file_size(file))
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
  if (!qorppr::bench::FindProgram("jq").empty()) {
    std::vector<std::string> jq = {
        "jq", "-r", "-L", scripts, "-f", scripts + "/flatten.jq", file.string(), "--args"};
    jq.insert(jq.end(), keys.begin(), keys.end());
    contenders.push_back(ProcessContender("jq", jq));
  }
  if (!qorppr::bench::FindProgram("python3").empty()) {
    std::vector<std::string> python = {"python3", scripts + "/flatten_walk.py", file.string()};
    python.insert(python.end(), keys.begin(), keys.end());
    contenders.push_back(ProcessContender("python", python));
  }
  if (contenders.empty()) return;
  benchmark::RegisterBenchmark(("FlattenProcesses/" + std::to_string(mebibytes) + "MiB").c_str(),
                               BM_FlattenProcesses, contenders, std::filesystem::file_size(file))
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  qorppr::bench::PinAllocatorThresholds();
  const std::vector<long> sizes =
      qorppr::bench::SizesInMiB("QORPPR_BENCH_SIZES_MB", {1, 10, 100, 1000}, {1});
  const std::vector<long> processSizes =
      qorppr::bench::SizesInMiB("QORPPR_BENCH_PROCESS_SIZES_MB", {10, 100}, {});
  for (long mebibytes : sizes) {
    const std::filesystem::path file = qorppr::bench::NavigationAnswerFile(mebibytes);
    benchmark::RegisterBenchmark(("Flatten/" + std::to_string(mebibytes) + "MiB").c_str(),
                                 BM_Flatten, file)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  if (qorppr::bench::ProcessComparisons()) {
    for (long mebibytes : processSizes) {
      RegisterProcessComparisons(mebibytes, qorppr::bench::NavigationAnswerFile(mebibytes));
    }
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
