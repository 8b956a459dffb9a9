// qorppr-ws roles and prefs: the customization reads, from the server and from replay files.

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

TEST_P(QorpprWsTest, RolesAndPreferencesFromTheServerAndFromReplayFiles) {
  const Outcome roles = Tool({"roles"});
  ASSERT_EQ(roles.exitCode, 0) << roles;
  EXPECT_EQ(roles.out, ReadWhole(kExamples / "plm-sim" / "roles-layout.json"));

  const Outcome prefs = Tool({"prefs", "DU250FinalAssembly", "AssemblyPreferences.json"});
  ASSERT_EQ(prefs.exitCode, 0) << prefs;
  EXPECT_EQ(prefs.out, ReadWhole(kExamples / "plm-sim" / "documents" / "DU250FinalAssembly" /
                                 "AssemblyPreferences.json"));

  // The operation reports success whatever happens; the tool sees that nothing came back.
  for (const auto& [set, document] :
       {std::pair{"NoSuchSet", "AssemblyPreferences.json"},
        std::pair{"PlantLine3Defaults", "AssemblyPreferences.json"}}) {
    const Outcome none = Tool({"prefs", set, document});
    EXPECT_EQ(none.exitCode, 1) << none;
    // What the server answered, if anything, is on stdout, and stderr says so.
    EXPECT_EQ(none.err.find("is on stdout") != std::string::npos, !none.out.empty()) << none;
    EXPECT_NE(none.err.find("no document came back"), std::string::npos) << none;
  }

  // Replay mode reads the files and sends nothing: a server address that refuses does no harm.
  const std::string replay = (kExamples / "replay").string();
  std::vector<std::string> offline = CleanEnvironment();
  offline.push_back("QORPPR_URL=http://127.0.0.1:" + std::to_string(ClosedPort()));
  const Outcome replayedRoles = RunChild(kTool, {"roles", "--replay-dir", replay}, offline);
  ASSERT_EQ(replayedRoles.exitCode, 0) << replayedRoles;
  EXPECT_EQ(replayedRoles.out, ReadWhole(kExamples / "replay" / "roles-layout.json"));

  offline.push_back("QORPPR_ODT_JSONRESPONSE_FILEPATH=" + replay);
  const Outcome replayedPrefs =
      RunChild(kTool, {"prefs", "AnySet", "AssemblyPreferences.json"}, offline);
  ASSERT_EQ(replayedPrefs.exitCode, 0) << replayedPrefs;
  EXPECT_EQ(replayedPrefs.out, ReadWhole(kExamples / "replay" / "AssemblyPreferences.json"));

  // --replay-dir wins over the environment; an empty file gives no document, not the marker.
  TemporaryDirectory emptyReplay;
  emptyReplay.Write("AssemblyPreferences.json", "");
  const Outcome empty = RunChild(
      kTool,
      {"prefs", "AnySet", "AssemblyPreferences.json", "--replay-dir", emptyReplay.Path().string()},
      offline);
  EXPECT_EQ(empty.exitCode, 1) << empty;
  EXPECT_EQ(empty.out, "") << empty;
  EXPECT_NE(empty.err.find("is empty"), std::string::npos) << empty;

  const Outcome noFile = RunChild(kTool, {"roles", "--replay-file", "absent.json"}, offline);
  EXPECT_EQ(noFile.exitCode, 1) << noFile;
  EXPECT_NE(noFile.err.find("0x80070002 no such file"), std::string::npos) << noFile;
}

TEST_P(QorpprWsTest, VerboseShowsTheSecondRequestOnTheKeptConnection) {
  const Outcome prefs = Tool({"prefs", "DU250FinalAssembly", "AssemblyPreferences.json", "-v"});
  ASSERT_EQ(prefs.exitCode, 0) << prefs;
  std::vector<std::string> exchanges;
  for (const std::string& line : Lines(prefs.err)) {
    if (line.starts_with("* GET ")) exchanges.push_back(line);
  }
  ASSERT_EQ(exchanges.size(), 2u) << prefs;
  EXPECT_NE(exchanges[0].find(" reused=no "), std::string::npos) << exchanges[0];
  EXPECT_NE(exchanges[1].find(" reused=yes "), std::string::npos) << exchanges[1];
  EXPECT_NE(exchanges[0].find(simulator_->Url() + "/resources/"), std::string::npos)
      << exchanges[0];
  // The query's names only: neither the parameter set's name nor the document's.
  EXPECT_EQ(prefs.err.find("DU250FinalAssembly"), std::string::npos) << prefs.err;
}

}  // namespace
}  // namespace qorppr::test
