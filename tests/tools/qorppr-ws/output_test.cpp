// Where the answer goes: stdout, or the --output file.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

  // An answer that turns the request down is written there too; no answer, no file.
  std::filesystem::remove(output);
  qorppr::test::LoopbackServer missing(
      [](const qorppr::test::RecordedRequest&) { return qorppr::test::HttpReply(404, "no"); });
  const Outcome failed = Tool({"get", "/p", "-o", output}, "", {"QORPPR_URL=" + missing.Url()});
  EXPECT_EQ(failed.exitCode, 1) << failed;
  EXPECT_EQ(failed.out, "") << failed;
  EXPECT_NE(failed.err.find("the server's answer is on --output " + output), std::string::npos)
      << failed;
  EXPECT_EQ(ReadWhole(output), "no");

  std::filesystem::remove(output);
  const Outcome refused = Tool({"get", "/p", "-o", output}, "",
                               {"QORPPR_URL=http://127.0.0.1:" + std::to_string(ClosedPort())});
  EXPECT_EQ(refused.exitCode, 1) << refused;
  EXPECT_FALSE(std::filesystem::exists(output));
}

// The names in `folder`, sorted.
std::vector<std::string> Names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(QorpprWsLoopbackTest, OutputOverASymbolicLinkReplacesTheLinkNotItsTarget) {
  const std::filesystem::path target = folder_.Write("target.json", "kept");
  const std::filesystem::path link = folder_.Path() / "answer.json";
  std::filesystem::create_symlink(target, link);
  const Outcome written = Tool({"get", "/p", "-o", link.string()});
  ASSERT_EQ(written.exitCode, 0) << written;
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadWhole(link), "{}");
  EXPECT_EQ(ReadWhole(target), "kept");
  EXPECT_EQ(Names(folder_.Path()), (std::vector<std::string>{"answer.json", "target.json"}));

  // A file that is there keeps its permissions.
  using std::filesystem::perms;
  std::filesystem::permissions(link, perms::owner_read | perms::owner_write);
  ASSERT_EQ(Tool({"get", "/p", "-o", link.string()}).exitCode, 0);
  EXPECT_EQ(std::filesystem::status(link).permissions() & perms::all,
            perms::owner_read | perms::owner_write);

  // A device is written to as it is, never replaced.
  const Outcome devNull = Tool({"get", "/p", "-o", "/dev/null"});
  EXPECT_EQ(devNull.exitCode, 0) << devNull;
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}

// A write that fails halfway leaves the name as it was and no file of its own: past the largest
// file the process may write (RLIMIT_FSIZE, with SIGXFSZ ignored so that the write fails with
// EFBIG, as on a file system without room), onto a full device, into a folder that is not there
// or that is the name.
TEST_F(QorpprWsLoopbackTest, OutputThatCannotBeWrittenLeavesNothingBehind) {
  const std::string answer(1 << 20, 'a');
  qorppr::test::LoopbackServer large([&answer](const qorppr::test::RecordedRequest&) {
    return qorppr::test::HttpReply(200, answer);
  });
  const std::vector<std::string> environment = With(Environment(), {"QORPPR_URL=" + large.Url()});
  const std::filesystem::path output = folder_.Write("answer.json", "before");
  const std::filesystem::path folder = folder_.Path() / "folder";
  std::filesystem::create_directory(folder);
  struct Case {
    std::string output;
    std::string limit;  // ulimit -f, in blocks of 512 bytes
    std::string words;
  };
  const std::vector<Case> cases = {
      {output.string(), "64", "file too large"},
      {"/dev/full", "unlimited", "no space left on device"},
      {(folder_.Path() / "absent" / "answer.json").string(), "unlimited", "no such file"},
      {folder.string(), "unlimited", "is a directory"},
  };
  for (const Case& row : cases) {
    const Outcome outcome =
        RunChild("/bin/sh",
                 {"-c", "trap '' XFSZ; ulimit -f \"$1\" && exec \"$0\" get /p -o \"$2\"", kTool,
                  row.limit, row.output},
                 environment);
    EXPECT_EQ(outcome.exitCode, 1) << outcome;
    EXPECT_TRUE(HasAll(outcome.err, {"--output " + row.output, row.words})) << outcome;
    EXPECT_EQ(ReadWhole(output), "before");
    EXPECT_EQ(Names(folder_.Path()), (std::vector<std::string>{"answer.json", "folder"}));
    EXPECT_TRUE(std::filesystem::is_empty(folder));
  }
}

}  // namespace
}  // namespace qorppr::test
