// Flattening: ParseJSONFile on navigation answers of 1 to 100 MiB, against a bare simdjson DOM
// parse of the same text with a reused parser, and, as whole processes, `qorppr-ws flatten`
// against jq and Python with equivalent walks.

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "BenchEnvironment.h"
#include "KOVListValKOVUnicodeString.h"
#include "KOVUnicodeString.h"
#include "NavigationAnswer.h"
#include "QORPPRWebServicesCalls.h"

namespace {

using qorppr::bench::EnvironmentText;

KOVListValKOVUnicodeString FlattenKeys() {
  KOVListValKOVUnicodeString keys;
  for (const char* key : qorppr::bench::kFlattenKeys) keys.Append(KOVUnicodeString(key));
  return keys;
}

void SetSizeCounters(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes));
  state.counters["bytes"] = static_cast<double>(bytes);
}

// The operation's own cost: the answer is handed over by move, as a caller that is done with it
// would, so the by-value parameter copies nothing. The output lists are released outside the
// timing.
void BM_ParseJSONFile(benchmark::State& state, std::filesystem::path file) {
  const KOVUnicodeString answer(qorppr::bench::ReadWholeFile(file).c_str());
  const KOVListValKOVUnicodeString requestedKeys = FlattenKeys();
  std::size_t pairs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    KOVUnicodeString text = answer;
    KOVListValKOVUnicodeString keys = requestedKeys;
    KOVListValKOVUnicodeString values;
    state.ResumeTiming();

    const HRESULT status = QORPPRWebServicesCalls::ParseJSONFile(std::move(text), keys, values);
    benchmark::DoNotOptimize(status);

    state.PauseTiming();
    pairs = static_cast<std::size_t>(values.Size());
    if (pairs == 0) state.SkipWithError("ParseJSONFile found no pairs");
    {
      // Released here, while the timing is paused.
      const KOVListValKOVUnicodeString releasedKeys = std::move(keys);
      const KOVListValKOVUnicodeString releasedValues = std::move(values);
    }
    state.ResumeTiming();
  }
  SetSizeCounters(state, answer.GetLengthInByte());
  state.counters["pairs"] = static_cast<double>(pairs);
}

// The floor: a DOM parse of the same text with one parser reused for every parse, as simdjson
// recommends; the text is padded once, before the timing.
void BM_SimdjsonParse(benchmark::State& state, std::filesystem::path file) {
  const simdjson::padded_string text(qorppr::bench::ReadWholeFile(file));
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element root;
    const auto error = parser.parse(text).get(root);
    if (error) {
      state.SkipWithError(simdjson::error_message(error));
      break;
    }
    benchmark::DoNotOptimize(root);
  }
  SetSizeCounters(state, text.size());
}

// One whole process per iteration, its output thrown away.
void BM_Process(benchmark::State& state, std::vector<std::string> argv, std::size_t bytes) {
  for (auto _ : state) {
    if (qorppr::bench::RunProcess(argv) != 0) {
      state.SkipWithError("the process failed");
      break;
    }
  }
  SetSizeCounters(state, bytes);
}

void RegisterProcessComparisons(long mebibytes, const std::filesystem::path& file) {
  const std::string label = std::to_string(mebibytes) + "MiB";
  const std::size_t bytes = std::filesystem::file_size(file);
  const std::string tool = EnvironmentText("QORPPR_BENCH_WS");
  const std::string scripts = QORPPR_BENCH_SOURCE_DIR;

  std::vector<std::string> flatten = {tool, "flatten", file.string()};
  for (const char* key : qorppr::bench::kFlattenKeys) {
    flatten.push_back("--key");
    flatten.push_back(key);
  }
  if (!tool.empty()) {
    benchmark::RegisterBenchmark(("Process/qorppr-ws/" + label).c_str(), BM_Process, flatten,
                                 bytes)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
  if (!qorppr::bench::FindProgram("jq").empty()) {
    benchmark::RegisterBenchmark(
        ("Process/jq/" + label).c_str(), BM_Process,
        std::vector<std::string>{"jq", "-r", "-f", scripts + "/flatten.jq", file.string(),
                                 "--args", "id", "name", "count", "flag", "parts", "owner"},
        bytes)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
  if (!qorppr::bench::FindProgram("python3").empty()) {
    benchmark::RegisterBenchmark(
        ("Process/python/" + label).c_str(), BM_Process,
        std::vector<std::string>{"python3", scripts + "/flatten_walk.py", file.string(), "id",
                                 "name", "count", "flag", "parts", "owner"},
        bytes)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<long> sizes = qorppr::bench::SizesInMiB("QORPPR_BENCH_SIZES_MB", {1, 10, 100}, {1});
  // The whole-process comparisons run on the smaller answers: jq takes seconds per 10 MiB.
  const std::vector<long> processSizes =
      qorppr::bench::SizesInMiB("QORPPR_BENCH_PROCESS_SIZES_MB", {1, 10}, {});
  for (long mebibytes : sizes) {
    const std::filesystem::path file = qorppr::bench::NavigationAnswerFile(mebibytes);
    const std::string label = std::to_string(mebibytes) + "MiB";
    benchmark::RegisterBenchmark(("ParseJSONFile/" + label).c_str(), BM_ParseJSONFile, file)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("SimdjsonParse/" + label).c_str(), BM_SimdjsonParse, file)
        ->UseRealTime()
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
