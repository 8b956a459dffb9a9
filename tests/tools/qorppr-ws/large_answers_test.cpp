// Answers and texts larger than the memory the tool may take: it streams them through, every
// byte, under an address-space limit far below their size. The data is made as it is read.

#include <cstdint>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "LoopbackServer.h"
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

TEST(ToolLarge, GetOfAnAnswerOfOneAndAHalfGibibytesGoesToStdoutUnderTheLimit) {
  if (kUnderSanitizer) GTEST_SKIP() << "a sanitizer's address space defeats the memory limit";
  // 24576 blocks of 1024 lines of 64 bytes, sent as they are made; the lines and bytes are counted
  // as they come out of the tool.
  std::string block;
  for (int line = 0; line < 1024; ++line) block += std::string(63, 'a' + line % 26) + "\n";
  constexpr std::uint64_t kBlocks = 24576;
  LoopbackServer server([&block](const RecordedRequest&) {
    Reply reply;
    reply.bytes = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                  std::to_string(kBlocks * block.size()) + "\r\n\r\n";
    reply.repeated = block;
    reply.repeatCount = kBlocks;
    return reply;
  });
  const std::string script = R"(set -o pipefail
(ulimit -v "$1" && exec "$0" get /answer) | wc -lc)";
  const Outcome outcome =
      RunChild("/bin/bash", {"-c", script, kTool, kAddressSpaceKiB},
               With(CleanEnvironment(), {"QORPPR_URL=" + server.Url(), "QORPPR_CTX=ctx::Line3"}));
  EXPECT_EQ(outcome.exitCode, 0) << outcome;
  std::istringstream counts(outcome.out);
  std::uint64_t lines = 0;
  std::uint64_t bytes = 0;
  counts >> lines >> bytes;
  EXPECT_EQ(lines, kBlocks * 1024) << outcome;
  EXPECT_EQ(bytes, kBlocks * block.size()) << outcome;
}

}  // namespace
}  // namespace qorppr::test
