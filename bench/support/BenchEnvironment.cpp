/*
 * Gives the benchmarks their settings, their input files and a way to run other programs. Settings
 * come from environment variables and are read again at each call, and a smoke run overrides the
 * default sizes and the whole-process comparisons. Input files are made on first use in the data
 * folder: they are written under a partial name and renamed when complete, so that a later run
 * finds either a whole file or none.
 */
#include "BenchEnvironment.h"

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "NavigationAnswer.h"

// POSIX leaves this declaration to the program. The spawned commands receive this environment.
extern char** environ;

namespace qorppr::bench {
namespace {

// Raised whenever the generated inputs change, so that files of an older generator are remade.
constexpr int kGeneratorVersion = 1;

// The process number in the partial name keeps two benchmarks that generate the same file at once
// from writing into each other's output.
void WriteFileAtomically(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  const std::filesystem::path partial = path.string() + ".partial." + std::to_string(::getpid());
  {
    // The inner block closes the stream, and so flushes its buffer, before the rename gives the
    // file its final name.
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + partial.string());
  }
  std::filesystem::rename(partial, path);
}

}  // namespace

// An unset variable and an empty one both give the empty text, so callers test only for emptiness.
// The null test is needed because a string cannot be built from a null pointer.
std::string EnvironmentText(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

bool SmokeRun() {
  return EnvironmentText("QORPPR_BENCH_SMOKE") == "1";
}

// A smoke run wins even when the process comparisons are asked for.
bool ProcessComparisons() {
  return !SmokeRun() && EnvironmentText("QORPPR_BENCH_PROCESSES") == "1";
}

std::vector<long> SizesInMiB(const char* variable, const std::vector<long>& fullDefault,
                             const std::vector<long>& smokeDefault) {
  const std::string text = EnvironmentText(variable);
  if (text.empty()) return SmokeRun() ? smokeDefault : fullDefault;
  std::vector<long> sizes;
  std::stringstream stream(text);
  std::string item;
  while (std::getline(stream, item, ',')) {
    // Empty items are skipped, so "1,,10" gives 1 and 10. An item that does not start with a
    // number makes std::stol throw.
    if (!item.empty()) sizes.push_back(std::stol(item));
  }
  return sizes;
}

std::filesystem::path DataDirectory() {
  const std::string configured = EnvironmentText("QORPPR_BENCH_DATA_DIR");
  return configured.empty() ? std::filesystem::path(QORPPR_BENCH_DEFAULT_DATA_DIR)
                            : std::filesystem::path(configured);
}

std::filesystem::path NavigationAnswerFile(long mebibytes) {
  const std::filesystem::path path =
      DataDirectory() / ("navigation-answer-v" + std::to_string(kGeneratorVersion) + "-" +
                         std::to_string(mebibytes) + "MiB.json");
  // Existence alone decides here, since the generated size only approximates the target and cannot
  // be compared exactly. A changed generator therefore needs a new kGeneratorVersion, or the old
  // file is used again.
  if (!std::filesystem::exists(path)) {
    WriteFileAtomically(path, GenerateNavigationAnswer(static_cast<std::size_t>(mebibytes) << 20));
  }
  return path;
}

std::filesystem::path TextFile(std::size_t bytes) {
  const std::filesystem::path path =
      DataDirectory() /
      ("text-v" + std::to_string(kGeneratorVersion) + "-" + std::to_string(bytes) + "B.txt");
  // The length is exact here, so a file of another length is made again.
  if (std::filesystem::exists(path) && std::filesystem::file_size(path) == bytes) return path;

  std::filesystem::create_directories(path.parent_path());
  const std::filesystem::path partial = path.string() + ".partial." + std::to_string(::getpid());
  {
    // Written a block at a time: the largest file is 1 GiB and need not be held in memory.
    static constexpr char kLine[] = "{\"id\":\"0123456789ABCDEF0123456789ABCDEF\",\"ok\":true}\n";
    std::string block;
    while (block.size() < (std::size_t{1} << 20)) block += kLine;
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    for (std::size_t left = bytes; left > 0;) {
      // The last chunk is cut to the bytes left, possibly in the middle of a line: 100 bytes are
      // one line of 52 and the first 48 of the next.
      const std::size_t chunk = std::min(left, block.size());
      out.write(block.data(), static_cast<std::streamsize>(chunk));
      left -= chunk;
    }
    if (!out) throw std::runtime_error("cannot write " + partial.string());
  }
  std::filesystem::rename(partial, path);
  return path;
}

std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  // Sized from the file beforehand, so that one read fills it without growing the string.
  std::string bytes(std::filesystem::file_size(path), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

void WarmPageCache(const std::filesystem::path& path) {
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return;
  // Only the reading matters; the bytes are overwritten by the next block and never used.
  static char sink[1 << 16];
  while (::read(file, sink, sizeof sink) > 0) {
  }
  ::close(file);
}

std::string FindProgram(const std::string& program) {
  // A name with a slash is taken as a path and not searched for, as a shell does. Empty PATH
  // entries are passed over below.
  if (program.find('/') != std::string::npos) {
    return ::access(program.c_str(), X_OK) == 0 ? program : "";
  }
  std::stringstream path(EnvironmentText("PATH"));
  std::string folder;
  while (std::getline(path, folder, ':')) {
    const std::string candidate = folder + "/" + program;
    if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

int RunProcess(const std::vector<std::string>& argv,
               const std::optional<std::filesystem::path>& stdoutFile) {
  std::vector<char*> arguments;
  arguments.reserve(argv.size() + 1);
  // The pointers borrow the text of `argv`, which outlives the call. The list must hold at least
  // the program's name, and the null pointer added after the loop ends it for posix_spawnp.
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const std::string out = stdoutFile ? stdoutFile->string() : std::string("/dev/null");
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  pid_t child = 0;
  const int spawned =
      ::posix_spawnp(&child, arguments[0], &actions, nullptr, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, so anything but zero means that there is no
  // child to wait for.
  if (spawned != 0) return -1;

  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Setting a threshold also turns off glibc's own adjustment of it. The high trim threshold keeps
// up to 256 MiB of free memory at the heap's top, so that freed blocks are not handed back and
// faulted in again between calls.
void PinAllocatorThresholds() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

}  // namespace qorppr::bench
