// Files: ReadFileOnDisk of 1 MiB to 1 GiB from the page cache, against a read() into a new
// std::string of the file's size, interleaved; and the peak memory of each, measured in a child
// process.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchEnvironment.h"
#include "Interleaved.h"
#include "KOVUnicodeString.h"
#include "QORPPRWebServicesCalls.h"

namespace {

using qorppr::bench::Measure;

// ReadFileOnDisk against the floor: open, size, one std::string of the file's size, read()
// until it is full. Both strings are released inside the timing.
void BM_Read(benchmark::State& state, std::filesystem::path file) {
  qorppr::bench::WarmPageCache(file);
  const KOVUnicodeString path(file.c_str());
  auto library = [&] {
    return Measure([&] {
      KOVUnicodeString contents;
      const bool read = QORPPRWebServicesCalls::ReadFileOnDisk(path, contents) >= 0;
      benchmark::DoNotOptimize(contents.ConvertToChar());
      return read && !contents.IsEmpty();
    });
  };
  auto readCall = [&] {
    return Measure([&] {
      const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat status {};
      if (descriptor < 0 || ::fstat(descriptor, &status) != 0) return false;
      std::string contents;
      contents.resize(static_cast<std::size_t>(status.st_size));
      std::size_t done = 0;
      while (done < contents.size()) {
        const ssize_t got = ::read(descriptor, contents.data() + done, contents.size() - done);
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
      }
      ::close(descriptor);
      benchmark::DoNotOptimize(contents.data());
      return done == contents.size();
    });
  };
  qorppr::bench::RunInterleaved(state, {{"library", library}, {"read", readCall}});
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(file));
}

// Runs the peak-memory probe in a child process once and reports its peak resident set beyond
// what it held before the read, and that peak as a multiple of the file's size.
void BM_PeakMemory(benchmark::State& state, std::string mode, std::filesystem::path file) {
  qorppr::bench::WarmPageCache(file);
  const std::filesystem::path warmUp = qorppr::bench::TextFile(4096);
  const std::filesystem::path report =
      qorppr::bench::DataDirectory() / ("peak-" + mode + "-" + std::to_string(::getpid()) + ".txt");
  long baselineKiB = 0;
  long peakKiB = 0;
  for (auto _ : state) {
    if (qorppr::bench::RunProcess({QORPPR_BENCH_PEAK_PROBE, mode, file.string(), warmUp.string()},
                                  report) != 0) {
      state.SkipWithError("the peak-memory probe failed");
      break;
    }
    std::ifstream(report) >> baselineKiB >> peakKiB;
  }
  std::filesystem::remove(report);
  const double bytes = static_cast<double>(std::filesystem::file_size(file));
  state.counters["bytes"] = bytes;
  state.counters["peak_bytes"] = static_cast<double>(peakKiB - baselineKiB) * 1024.0;
  state.counters["peak_ratio"] = static_cast<double>(peakKiB - baselineKiB) * 1024.0 / bytes;
}

}  // namespace

int main(int argc, char** argv) {
  qorppr::bench::PinAllocatorThresholds();
  const std::vector<long> sizes =
      qorppr::bench::SizesInMiB("QORPPR_BENCH_FILE_SIZES_MB", {1, 10, 100, 1024}, {1});
  for (long mebibytes : sizes) {
    const std::filesystem::path file =
        qorppr::bench::TextFile(static_cast<std::size_t>(mebibytes) << 20);
    const std::string label = std::to_string(mebibytes) + "MiB";
    benchmark::RegisterBenchmark(("Read/" + label).c_str(), BM_Read, file)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    for (const char* mode : {"library", "read"}) {
      benchmark::RegisterBenchmark(("PeakMemory/" + std::string(mode) + "/" + label).c_str(),
                                   BM_PeakMemory, std::string(mode), file)
          ->Iterations(1)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
