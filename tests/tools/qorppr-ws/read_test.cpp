// qorppr-ws read: a file as the library reads replay files.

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

// Runs the tool as a child process on a file in a fresh temporary folder and compares stdout
// whole, so a dropped or doubled final newline fails the test.
TEST(QorpprWsLocalTest, ReadPrintsAFileAsItIs) {
  TemporaryDirectory folder;
  const std::string file = folder.Write("answer.txt", "line one\nline two\n").string();
  const Outcome read = RunChild(kTool, {"read", file}, NoServer());
  ASSERT_EQ(read.exitCode, 0) << read;
  EXPECT_EQ(read.out, "line one\nline two\n");

  // Nothing was written under this name in the new folder, so the path is sure to be missing.
  const Outcome absent = RunChild(kTool, {"read", (folder.Path() / "absent").string()}, NoServer());
  EXPECT_EQ(absent.exitCode, 1) << absent;
  // Only this part of stderr is matched, so the words around the code and its text may change
  // freely.
  EXPECT_NE(absent.err.find("0x80070002 no such file"), std::string::npos) << absent;
}

}  // namespace
}  // namespace qorppr::test
