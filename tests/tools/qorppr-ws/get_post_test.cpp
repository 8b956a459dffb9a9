// qorppr-ws get and post: a service path of the user's, the answer as it came.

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

TEST_P(QorpprWsTest, GetAndPostPrintTheAnswerUnchanged) {
  const std::string rolesLayout = ReadWhole(kExamples / "plm-sim" / "roles-layout.json");

  const Outcome get = Tool({"get", kRolesLayoutPage});
  ASSERT_EQ(get.exitCode, 0) << get;
  EXPECT_EQ(get.out, rolesLayout);
  EXPECT_EQ(get.err, "");

  // The global options are taken after the subcommand as well.
  const Outcome late =
      RunChild(kTool, {"get", kRolesLayoutPage, "--url", simulator_->Url(), "--ctx", "c"},
               Environment(false) /* its QORPPR_URL is overridden */);
  ASSERT_EQ(late.exitCode, 0) << late;
  EXPECT_EQ(late.out, rolesLayout);

  // The body the ecosystem subcommand sends, built by payload and posted by hand, gets the same
  // answer; the body comes from stdin.
  const std::vector<std::string> ids = SampleObjectIds(2);
  const Outcome body = Tool(Concat({"payload", "ecosystem", "--relation", "ProductHasPart"}, ids));
  ASSERT_EQ(body.exitCode, 0) << body;
  const Outcome posted = Tool({"post", kEcosystemPath, "--body-file", "-"}, body.out);
  ASSERT_EQ(posted.exitCode, 0) << posted;
  const Outcome ecosystem = Tool(Concat({"ecosystem", "--relation", "ProductHasPart"}, ids));
  ASSERT_EQ(ecosystem.exitCode, 0) << ecosystem;
  EXPECT_EQ(posted.out, ecosystem.out);

  // A body the service cannot read: the HTTP status, and nothing on stdout.
  TemporaryDirectory folder;
  const std::string badBody = folder.Write("bad.json", "not json").string();
  const Outcome refused = Tool({"post", kEcosystemPath, "--body-file", badBody});
  EXPECT_EQ(refused.exitCode, 1) << refused;
  EXPECT_NE(refused.out, "") << refused;
  EXPECT_NE(refused.err.find("0x00000190 HTTP 400"), std::string::npos) << refused;
  EXPECT_NE(refused.err.find("the server's answer is on stdout"), std::string::npos) << refused;

  const Outcome missing = Tool({"get", "/resources/no/such/service"});
  EXPECT_EQ(missing.exitCode, 1) << missing;
  EXPECT_NE(missing.err.find("0x00000194 HTTP 404"), std::string::npos) << missing;
}

}  // namespace
}  // namespace qorppr::test
