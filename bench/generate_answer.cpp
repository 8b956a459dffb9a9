// qorppr-bench-answer MIB FILE: writes the benchmarks' navigation answer of MIB MiB to FILE, or
// to stdout as it is made for "-", so that a reader of a pipe gets an answer of any size at once.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "NavigationAnswer.h"

namespace {

bool WriteToStdout(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s MIB FILE|-\n", argv[0]);
    return 2;
  }
  const long mebibytes = std::strtol(argv[1], nullptr, 10);
  if (mebibytes <= 0) {
    std::fprintf(stderr, "%s: MIB must be a positive number\n", argv[0]);
    return 2;
  }
  const std::size_t bytes = static_cast<std::size_t>(mebibytes) << 20;
  if (std::string_view(argv[2]) == "-") {
    return qorppr::bench::StreamNavigationAnswer(bytes, WriteToStdout) ? 0 : 1;
  }
  const std::string answer = qorppr::bench::GenerateNavigationAnswer(bytes);
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(answer.data(), static_cast<std::streamsize>(answer.size()));
  return out ? 0 : 1;
}
