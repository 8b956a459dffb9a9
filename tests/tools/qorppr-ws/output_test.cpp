// Where the answer goes: stdout, or the --output file.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "HttpClientCalls.h"
#include "KOVOmxKeyString.h"
#include "KOVUnicodeString.h"
#include "LoopbackServer.h"
#include "ServicePaths.h"
#include "ToolRuns.h"

namespace qorppr::test {
namespace {

TEST_F(QorpprWsLoopbackTest, OutputFileHoldsTheAnswerOnlyWhenThereIsOne) {
  const std::string output = (folder_.Path() / "answer.json").string();
  for (const char* option : {"-o", "--output"}) {
    std::filesystem::remove(output);
    const Outcome written = Tool({"get", "/p", option, output});
    ASSERT_EQ(written.exitCode, 0) << written;
    EXPECT_EQ(written.out, "");
    EXPECT_EQ(ReadWhole(output), "{}");
  }

  std::filesystem::remove(output);
  qorppr::test::LoopbackServer missing(
      [](const qorppr::test::RecordedRequest&) { return qorppr::test::HttpReply(404, "no"); });
  const Outcome failed = Tool({"get", "/p", "-o", output}, "", {"QORPPR_URL=" + missing.Url()});
  EXPECT_EQ(failed.exitCode, 1) << failed;
  EXPECT_FALSE(std::filesystem::exists(output));
}

}  // namespace
}  // namespace qorppr::test
