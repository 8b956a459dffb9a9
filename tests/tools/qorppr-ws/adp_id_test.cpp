// qorppr-ws adp-id: a loaded object's adapter identificator.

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

// Runs adp-id in a child process and checks both ends: an identifier in lower case comes back in
// upper case on one line with exit 0, and text that is no identifier ends with exit 1 and an error
// code.
TEST(QorpprWsLocalTest, AdpIdLoadsTheObjectAndConverts) {
  const Outcome known = RunChild(kTool, {"adp-id", "c10bdee0fe3ca3e11a48c942bbd2623e"}, NoServer());
  ASSERT_EQ(known.exitCode, 0) << known;
  EXPECT_EQ(known.out, "C10BDEE0FE3CA3E11A48C942BBD2623E\n");

  // Exit 1, where a usage error gives 2: the command line is complete, and it is the conversion
  // that fails.
  const Outcome malformed = RunChild(kTool, {"adp-id", "not-an-identifier"}, NoServer());
  EXPECT_EQ(malformed.exitCode, 1) << malformed;
  EXPECT_NE(malformed.err.find("0x80070057 invalid argument"), std::string::npos) << malformed;
}

}  // namespace
}  // namespace qorppr::test
