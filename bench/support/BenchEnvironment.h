#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qorppr::bench {

// What the benchmark driver (bench/run-benchmarks.sh) hands to the benchmark executables, through
// the environment:
//   QORPPR_BENCH_SMOKE=1          smallest inputs only (the CI check that the benchmarks work)
//   QORPPR_BENCH_SIZES_MB=1,10    answer sizes in MiB, overriding the default (also
//                                 QORPPR_BENCH_PROCESS_SIZES_MB, QORPPR_BENCH_FILE_SIZES_MB)
//   QORPPR_BENCH_WS=FILE          the qorppr-ws tool, for the whole-process comparisons
//   QORPPR_BENCH_DATA_DIR=DIR     where generated inputs are kept (default: the build's bench-data)
//   QORPPR_BENCH_PROCESSES=1      also time the whole-process comparisons
//   QORPPR_BENCH_HTTP_URL, QORPPR_BENCH_HTTPS_URL   the loopback server's base addresses
//   QORPPR_BENCH_ONE_CA=FILE      a CA file holding only the test certificate's issuer
bool SmokeRun();
bool ProcessComparisons();

// Sizes in MiB from the environment variable `variable` ("1,10,100"), else `fullDefault`, or
// `smokeDefault` in a smoke run.
std::vector<long> SizesInMiB(const char* variable, const std::vector<long>& fullDefault,
                             const std::vector<long>& smokeDefault);

std::string EnvironmentText(const char* name);

std::filesystem::path DataDirectory();

// The navigation answer of about `mebibytes` MiB, generated into the data folder on first use and
// read from there afterwards. The file name carries the generator's version, so an answer made by
// an older generator is never reused.
std::filesystem::path NavigationAnswerFile(long mebibytes);

// A plain text file of exactly `bytes` bytes (no NUL), made on first use.
std::filesystem::path TextFile(std::size_t bytes);

std::string ReadWholeFile(const std::filesystem::path& path);

// Reads the file once so that later reads come from the page cache.
void WarmPageCache(const std::filesystem::path& path);

// Runs `argv` (argv[0] searched in PATH) with stdin and stderr on /dev/null and stdout into
// `stdoutFile` (/dev/null when not given), and waits for it. Returns its exit status, or
// -1 when it could not be started or ended by a signal.
int RunProcess(const std::vector<std::string>& argv,
               const std::optional<std::filesystem::path>& stdoutFile = std::nullopt);

// Fixes glibc's allocation thresholds instead of its sliding ones, whose state depends on what
// the cases run before happened to free: blocks up to 32 MiB come from the heap and stay warm,
// larger ones are fresh pages at every allocation, for the library and its reference alike.
// Every benchmark executable calls it first.
void PinAllocatorThresholds();

// Full path of `program` in PATH, or the empty text.
std::string FindProgram(const std::string& program);

}  // namespace qorppr::bench
