// qorppr-bench-answer MIB FILE: writes the benchmarks' navigation answer of MIB MiB to FILE.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "NavigationAnswer.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s MIB FILE\n", argv[0]);
    return 2;
  }
  const long mebibytes = std::strtol(argv[1], nullptr, 10);
  // strtol gives 0 for text without leading digits, so this also rejects words, while "10x" passes
  // as 10.
  if (mebibytes <= 0) {
    std::fprintf(stderr, "%s: MIB must be a positive number\n", argv[0]);
    return 2;
  }
  // The shift turns MiB into bytes: 3 becomes 3145728.
  const std::string answer =
      qorppr::bench::GenerateNavigationAnswer(static_cast<std::size_t>(mebibytes) << 20);
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(answer.data(), static_cast<std::streamsize>(answer.size()));
  // A failed open also yields 1 here, as the write does not clear the stream's error state.
  return out ? 0 : 1;
}
