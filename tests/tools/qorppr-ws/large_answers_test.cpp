// Answers and texts larger than the memory the tool may take: it streams them through, every
// byte, under an address-space limit far below their size. The data is made as it is read.

#include <string>

#include <gtest/gtest.h>

#include "ToolRuns.h"

namespace qorppr::test {
namespace {

// 768 MiB of address space, in the KiB that ulimit -v counts.
constexpr char kAddressSpaceKiB[] = "786432";

TEST(ToolLarge, FlattenOfAGigabyteArrayPipedInTakesEveryElementUnderTheLimit) {
  if (kUnderSanitizer) GTEST_SKIP() << "a sanitizer's address space defeats the memory limit";
  // A million elements of a kilobyte each, and a last one told apart; one pair a line comes out,
  // counted as they pass: how many of each line, its key and the length of its value.
  const std::string script = R"(set -o pipefail
value=$(printf '%01000d' 0)
{ printf '['; yes "{\"k\":\"$value\"}," 2>/dev/null | head -n 1000000; printf '{"k":"last"}]'; } |
  (ulimit -v "$1" && exec "$0" flatten - --key k) | uniq -c | awk '{ print $1, $2, length($3) }')";
  const Outcome outcome =
      RunChild("/bin/bash", {"-c", script, kTool, kAddressSpaceKiB}, NoServer());
  EXPECT_EQ(outcome.exitCode, 0) << outcome;
  EXPECT_EQ(outcome.out, "1000000 k 1000\n1 k 4\n") << outcome;
}

}  // namespace
}  // namespace qorppr::test
