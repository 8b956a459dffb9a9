// Network: navigation answers of 10 and 100 MiB fetched with CallGETWebService over a loopback
// link limited to 100 Mbit/s (nginx limit_rate, nginx compressing), with compression asked for
// and with KOV_HTTP_COMPRESSION=0, interleaved; the same answers over the unlimited loopback,
// compressed by nginx as it sends and compressed beforehand, against uncompressed; and a reused
// GET of 2 KiB with KOV_HTTP_TRACE naming a file against the same GET without it.
//
// The answers come from the driver's nginx (QORPPR_BENCH_NETWORK=1 with QORPPR_BENCH_HTTP_URL:
// /limited/, /live/ and /static/ serve the answers of the data folder); without it only the trace
// case runs, against the benchmark's own HTTP server.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BenchEnvironment.h"
#include "Interleaved.h"
#include "KOVHttpExchangeObserver.h"
#include "KOVUnicodeString.h"
#include "KOVUnicodeStringBytes.h"
#include "QORPPRWebServicesCalls.h"
#include "TinyHttpServer.h"
#include "ZKWSysTSGetArg.h"

namespace {

using qorppr::bench::EnvironmentText;
using qorppr::bench::Measure;

constexpr char kContext[] = "ctx::Line3 Planner.Plant 3";

// The bytes on the wire of the last answer, as the client records them.
std::uint64_t lastWireBytes = 0;

void RecordWireBytes(const KOVHttpExchangeRecord& record, void*) {
  lastWireBytes = record.bytesReceivedOnWire;
}

// One GET of `path`, compressed or not, timed; its answer must be `expectedBytes` long.
double FetchAnswer(const std::string& path, bool compressed, std::size_t expectedBytes,
                   double* wireBytes) {
  ::setenv("KOV_HTTP_COMPRESSION", compressed ? "1" : "0", 1);
  KOVUnicodeString response;
  lastWireBytes = 0;
  const double seconds = Measure([&] {
    return QORPPRWebServicesCalls::CallGETWebService(path.c_str(), response) == 0 &&
           KOVUnicodeStringBytes::Count(response) == expectedBytes;
  });
  *wireBytes = static_cast<double>(lastWireBytes);
  return seconds;
}

// The same answer compressed and not, one of each per iteration; one call of each per repetition
// is enough for the slow link (100 MiB take 8 s uncompressed there).
void BM_Answer(benchmark::State& state, std::string compressedPath, std::string plainPath,
               std::size_t bytes) {
  KOVHttpSetExchangeObserver(RecordWireBytes, nullptr);
  double compressedWire = 0;
  double plainWire = 0;
  qorppr::bench::RunInterleaved(
      state,
      {{"compressed", [&] { return FetchAnswer(compressedPath, true, bytes, &compressedWire); }},
       {"uncompressed", [&] { return FetchAnswer(plainPath, false, bytes, &plainWire); }}},
      1);
  KOVHttpSetExchangeObserver(nullptr, nullptr);
  ::unsetenv("KOV_HTTP_COMPRESSION");
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["compressed_wire_bytes"] = compressedWire;
  state.counters["uncompressed_wire_bytes"] = plainWire;
}

// A reused GET of 2 KiB with the exchange trace written to a file, against the same GET without
// the trace, interleaved.
void BM_Trace(benchmark::State& state, std::string path) {
  const std::filesystem::path trace =
      qorppr::bench::DataDirectory() / ("trace-" + std::to_string(::getpid()) + ".jsonl");
  auto get = [path](bool traced, const std::string& file) {
    if (traced) {
      ::setenv("KOV_HTTP_TRACE", file.c_str(), 1);
    } else {
      ::unsetenv("KOV_HTTP_TRACE");
    }
    KOVUnicodeString response;
    return Measure(
        [&] { return QORPPRWebServicesCalls::CallGETWebService(path.c_str(), response) == 0; });
  };
  const std::string file = trace.string();
  if (get(true, file) < 0 || get(false, file) < 0) {
    state.SkipWithError("the first requests failed");
    return;
  }
  qorppr::bench::RunInterleaved(state, {{"traced", [&] { return get(true, file); }},
                                        {"untraced", [&] { return get(false, file); }}});
  ::unsetenv("KOV_HTTP_TRACE");
  std::filesystem::remove(trace);
}

}  // namespace

int main(int argc, char** argv) {
  qorppr::bench::PinAllocatorThresholds();
  std::unique_ptr<qorppr::bench::TinyHttpServer> ownServer;
  std::string url = EnvironmentText("QORPPR_BENCH_HTTP_URL");
  const bool network = !url.empty() && EnvironmentText("QORPPR_BENCH_NETWORK") == "1";
  if (url.empty()) {
    ownServer =
        std::make_unique<qorppr::bench::TinyHttpServer>(std::string(2048, 'x'), "{\"ok\":true}");
    url = ownServer->Url();
  }
  ZKWSysTSSetArg("Url", url.c_str());
  ZKWSysTSSetArg("Ctx", kContext);

  if (network) {
    for (const long mebibytes :
         qorppr::bench::SizesInMiB("QORPPR_BENCH_NETWORK_SIZES_MB", {10, 100}, {})) {
      const std::filesystem::path file = qorppr::bench::NavigationAnswerFile(mebibytes);
      const std::string name = file.filename().string();
      const std::size_t bytes = std::filesystem::file_size(file);
      const std::string size = std::to_string(mebibytes) + "MiB";
      struct Route {
        std::string label, compressedPath, plainPath;
      };
      for (const auto& [label, compressedPath, plainPath] :
           std::vector<Route>{{"Limited", "/limited/", "/limited/"},
                              {"Loopback", "/live/", "/live/"},
                              {"LoopbackPrecompressed", "/static/", "/live/"}}) {
        benchmark::RegisterBenchmark((label + "/" + size).c_str(), BM_Answer, compressedPath + name,
                                     plainPath + name, bytes)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
  benchmark::RegisterBenchmark("Trace/http", BM_Trace, std::string("/answer-2k"))
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
