// qorppr-ws flatten: the pairs of the requested keys, from a file or standard input.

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

TEST(QorpprWsLocalTest, FlattenKeepsEachValueInsideItsLine) {
  // Tabs, line feeds and backslashes stay inside their line in tsv; json escapes what it must.
  const std::string tricky = R"([{"k":"a\tb\nc\\d"},{"k":"quote \" and \u0001"}])";
  const Outcome tsv = RunChild(kTool, {"flatten", "--key", "k"}, NoServer(), tricky);
  ASSERT_EQ(tsv.exitCode, 0) << tsv;
  EXPECT_EQ(tsv.out, "k\ta\\tb\\nc\\\\d\nk\tquote \" and \x01\n");
  const Outcome json =
      RunChild(kTool, {"flatten", "--key", "k", "--format", "json"}, NoServer(), tricky);
  ASSERT_EQ(json.exitCode, 0) << json;
  EXPECT_EQ(json.out,
            "[\n  [\"k\", \"a\\tb\\nc\\\\d\"],\n  [\"k\", \"quote \\\" and \\u0001\"]\n]\n");
}

TEST(QorpprWsLocalTest, FlattenTellsATextItCannotWalkFromOneWithoutPairs) {
  struct Case {
    std::string text;
    int exitCode;
    std::string out;
    std::string words;
  };
  const std::vector<Case> cases = {
      {R"({"k":"v"})", 1, "", "not an array with elements"},
      {"[]", 1, "", "not an array with elements"},
      {R"([{"k":)", 1, "", "not valid JSON"},
      {"", 1, "", "not valid JSON"},
      // The last element lacks the last key: the operation's status is negative, yet all is well.
      {R"([{"k":"v"},{"other":"w"}])", 0, "k\tv\n", ""},
      {R"([{"other":"w"}])", 0, "", ""},
      {R"([{"k":""}])", 0, "", ""},
  };
  TemporaryDirectory folder;
  for (const Case& flattened : cases) {
    const std::string file = folder.Write("input.json", flattened.text).string();
    for (const bool fromStdin : {true, false}) {
      const Outcome outcome =
          fromStdin ? RunChild(kTool, {"flatten", "--key", "k"}, NoServer(), flattened.text)
                    : RunChild(kTool, {"flatten", file, "--key", "k"}, NoServer());
      EXPECT_EQ(outcome.exitCode, flattened.exitCode) << flattened.text << "\n" << outcome;
      EXPECT_EQ(outcome.out, flattened.out) << flattened.text << "\n" << outcome;
      EXPECT_NE(outcome.err.find(flattened.words), std::string::npos) << outcome;
      if (flattened.exitCode == 0) {
        EXPECT_EQ(outcome.err, "") << outcome;
      }
    }
  }
}

TEST(QorpprWsLocalTest, FlattenStreamsLongOutputWhole) {
  // Far more than one block of output, with escapes across the blocks' edges.
  constexpr int kElements = 20000;
  std::string text = "[";
  std::string tsv;
  for (int k = 0; k < kElements; ++k) {
    const std::string value = "value\\t" + std::to_string(k);  // a JSON escape of a tab
    text += (k == 0 ? "" : ",") + std::string(R"({"k":")") + value + "\"}";
    tsv += "k\tvalue\\t" + std::to_string(k) + "\n";
  }
  text += "]";
  TemporaryDirectory folder;
  const std::string file = folder.Write("long.json", text).string();
  const std::string output = (folder.Path() / "pairs.tsv").string();
  const Outcome toStdout = RunChild(kTool, {"flatten", file, "--key", "k"}, NoServer());
  ASSERT_EQ(toStdout.exitCode, 0) << toStdout.err;
  EXPECT_TRUE(toStdout.out == tsv) << toStdout.out.size() << " bytes, not " << tsv.size();
  const Outcome toFile =
      RunChild(kTool, {"flatten", "-", "--key", "k", "-o", output}, NoServer(), text);
  ASSERT_EQ(toFile.exitCode, 0) << toFile.err;
  EXPECT_TRUE(ReadWhole(output) == tsv);
  const Outcome json =
      RunChild(kTool, {"flatten", file, "--key", "k", "--format", "json"}, NoServer());
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_EQ(ParseJson(json.out).Size(), kElements);
  EXPECT_TRUE(json.out.ends_with("\"value\\t" + std::to_string(kElements - 1) + "\"]\n]\n"))
      << json.out.substr(json.out.size() - 100);
}

TEST(QorpprWsLocalTest, OutOfMemoryEndsWithAMessage) {
  if (kUnderSanitizer) GTEST_SKIP() << "a sanitizer's address space defeats the memory limit";
  TemporaryDirectory folder;
  // A sparse file of 4 GiB: holding it needs more than the limit below.
  const std::string huge = (folder.Path() / "huge.json").string();
  std::ofstream(huge).close();
  std::filesystem::resize_file(huge, 4ull << 30);
  const Outcome outcome = RunChild(
      "/bin/sh", {"-c", "ulimit -v 1048576 && exec \"$0\" flatten --key k \"$1\"", kTool, huge},
      NoServer());
  EXPECT_EQ(outcome.exitCode, 1) << outcome;
  EXPECT_NE(outcome.err.find("out of memory"), std::string::npos) << outcome;
}

// Element by element in the order of the text; in each object, the keys in the order they are
// asked for, and an object under a key walked at that key's turn.
TEST(QorpprWsLocalTest, FlattenGivesPairsInTheOrderOfTheKeys) {
  const Outcome outcome =
      RunChild(kTool, {"flatten", "--key", "b", "--key", "c", "--key", "a"}, NoServer(),
               R"([{"a":"1","b":"2","c":{"a":"3"}},{"b":"4","a":"5"}])");
  ASSERT_EQ(outcome.exitCode, 0) << outcome;
  EXPECT_EQ(outcome.out, "b\t2\na\t3\na\t1\nb\t4\na\t5\n");
  const Outcome help = RunChild(kTool, {"flatten", "--help"}, NoServer());
  EXPECT_NE(help.out.find("the order of the --key options"), std::string::npos) << help;
}

}  // namespace
}  // namespace qorppr::test
