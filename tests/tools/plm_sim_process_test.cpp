// The PLM simulator as a process: its log, how it stops, the fixtures it refuses or loads, a port
// in use and an installed copy.
// The simulator is the built executable, started as a child process on a free loopback port and
// spoken to over real HTTP and HTTPS.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include <httplib.h>
#include <simdjson.h>

#include "PlmSimTestSupport.h"

namespace {

using namespace qorppr::test::plm_sim;
using namespace std::chrono_literals;

// Starts the built simulator as a child process and checks what shows from outside it: its log,
// exit code, standard output and answers over a real socket. A test names a fixtures folder, or
// leaves the default one in place, then takes the port the child reports; 0 or less means that no
// server came up. Requests follow where the test needs them, then a signal or a wait for the child
// to end by itself. Log contents are judged after the exit. Folders and processes are local to a
// test or a loop round, so tests share no running state.
TEST(PlmSimulator, LogNamesHeadersButNeverTheirValues) {
  const PlantFixtures fixtures;
  Session session(fixtures.Path());
  ASSERT_GT(session.simulator.Port(), 0);
  httplib::Client client = session.Client();

  // Both values are distinctive texts that occur nowhere else in the exchange, so a plain
  // substring search of the log is enough to show that one of them leaked.
  const std::string token = "token-4f1c9a7e-never-logged";
  const std::string context = "context-82b6d0-never-logged";
  const httplib::Headers headers = {{"SecurityContext", context}, {"SecurityToken", token}};
  const httplib::Headers tokenOnly = {{"SecurityToken", token}};
  int sent = 0;
  // The count goes up before the assertion because a failed ASSERT leaves only this lambda: the
  // test goes on, and the total must still match the requests sent.
  const auto expect = [&](const httplib::Result& result, int status) {
    ++sent;
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, status);
  };
  expect(client.Post(kEcosystemPath, headers, EcosystemBody({kProduct}, {}, {}, true),
                     "application/json"),
         200);
  // A lone brace is JSON cut short. It takes the request down the error path with both secrets in
  // its headers, where a careless message could quote them.
  expect(client.Post(kEcosystemPath, headers, "{", "application/json"), 400);
  // A body sent as a form is still the body: none of it reaches the log.
  expect(client.Post(kEcosystemPath, headers, "{\"ids\":[\"" + token + "\"]}",
                     "application/x-www-form-urlencoded"),
         200);
  // Without SecurityContext the request is refused with 401, so the token must stay out of the log
  // for refused requests too.
  expect(client.Post(kEcosystemPath, tokenOnly, "{}", "application/json"), 401);
  expect(client.Get(kRolesLayoutPage, headers), 200);
  expect(client.Get(std::string(kParameterSetLookupPath) + QueryComponent("Line3.*"), headers),
         200);
  expect(client.Get(
             std::string(kPreferenceDocumentPath) + "Missing.xml&custoParamSetPID=" + kAssemblySet,
             headers),
         404);
  // A decoded line feed in a path must not start a log line of its own.
  expect(client.Get("/forged%0Aplm-sim: GET /fake", headers), 404);

  // The process ends before its log is read, so no request line can still be on its way when the
  // lines are counted.
  ASSERT_EQ(session.simulator.Stop(SIGTERM), 0);
  const std::string log = session.simulator.Log();
  EXPECT_EQ(log.find(token), std::string::npos) << log;
  EXPECT_EQ(log.find(context), std::string::npos) << log;
  EXPECT_NE(log.find("SecurityToken"), std::string::npos) << "header names are logged";
  EXPECT_NE(log.find("GET /resources/qvmfg/private/V0/invoke/getCustoParametersSetsInfo"),
            std::string::npos)
      << log;
  int requestLines = 0;
  // Matching the line feed together with the prefix counts only prefixes that begin a line; one at
  // the very start of the log has no line feed before it and is left out. Eight requests are sent
  // above, so eight matches are expected. Had the %0A in the last path reached the log as a real
  // line feed, its "plm-sim: GET /fake" would match as well and make nine.
  for (std::size_t at = log.find("\nplm-sim: "); at != std::string::npos;
       at = log.find("\nplm-sim: ", at + 1)) {
    ++requestLines;
  }
  EXPECT_EQ(requestLines, sent) << "one log line per request\n" << log;
  EXPECT_EQ(session.simulator.RestOfStdout(), "") << "stdout holds the port line only";
}

TEST(PlmSimulator, StopsCleanlyOnSigintAndSigterm) {
  // Declared outside the loop, so the folder outlives both sessions that read from it.
  const PlantFixtures fixtures;
  for (const int signalNumber : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signalNumber);
    Session session(fixtures.Path());
    ASSERT_GT(session.simulator.Port(), 0);
    httplib::Client client = session.Client();
    // An answered request proves that the server is already serving when the signal comes;
    // otherwise the test might only cover a signal during startup.
    const auto result = client.Get(kRolesLayoutPage, kContext);
    ASSERT_TRUE(result);
    EXPECT_EQ(session.simulator.Stop(signalNumber), 0) << session.simulator.Log();
  }
}

TEST(PlmSimulator, StopsAtOnceWhileAnswersAreHeldBack) {
  const PlantFixtures fixtures;
  struct Case {
    std::vector<std::string> options;
    bool firstBytesCome;  // the answer has started when the signal comes
  };
  // The two options hold an answer back at different stages. The bandwidth limit lets it start and
  // then trickle, while a latency of 600000 ms, ten minutes, keeps even the first byte away.
  // Stopping has to interrupt both kinds of wait.
  const Case cases[] = {
      {{"--bandwidth-kbps", "1"}, true},
      {{"--latency-ms", "600000"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.front());
    std::vector<std::string> arguments = {"--port", "0", "--fixtures", fixtures.Path().string()};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    Simulator simulator(arguments);
    ASSERT_GT(simulator.Port(), 0) << simulator.Log();
    // An answer of about 40 KB: minutes at 1 kbit/s.
    const std::string body = EcosystemBody(std::vector<std::string>(100, kProduct), {}, {}, true);
    // A raw connection lets the test look at a half-received answer, where a client call would
    // block until the answer was complete. At 1 kbit/s, 40 KB is about 320 kbit, so more than five
    // minutes.
    RawConnection raw(simulator.Port());
    ASSERT_TRUE(raw.Send(std::string("POST ") + kEcosystemPath +
                         " HTTP/1.1\r\nHost: 127.0.0.1\r\nSecurityContext: ctx\r\n"
                         "Content-Type: application/json\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n" + body));
    if (c.firstBytesCome) {
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      // ClosedWithin is both the pause between looks and a check: a connection that closes before
      // any byte has come fails the test at once instead of using up the ten seconds.
      while (raw.Received().empty() && std::chrono::steady_clock::now() < deadline) {
        ASSERT_FALSE(raw.ClosedWithin(50ms));
      }
      ASSERT_NE(raw.Received(), "");
    } else {
      // Nothing can be observed from outside while the latency runs, so a fixed pause gives the
      // request time to arrive before the signal.
      std::this_thread::sleep_for(200ms);
    }
    // Within the launcher's bounded wait, far below the minutes the answer would take.
    EXPECT_EQ(simulator.Stop(SIGTERM), 0) << simulator.Log();
    EXPECT_TRUE(raw.ClosedWithin(5s));
  }
}

TEST(PlmSimulator, RefusesFixturesThatDoNotHoldTogether) {
  struct Case {
    std::string file;
    std::string text;
    std::string named;  // what the message must name
  };
  // Each row replaces one file of a working set. The named text is usually that file, but for a
  // listed document that does not exist it is the document, Absent.xml. A document path that
  // climbs out of its folder with "../" is reported under the file that lists it, even though its
  // target is a fixture file too.
  const Case cases[] = {
      {"objects.json",
       R"([{"id": "a0000000000000000000000000000001", "name": "x", "type": "Part"}])",
       "objects.json"},
      {"objects.json",
       R"([{"id": "A0000000000000000000000000000001", "name": "x", "type": "Part", "attributes": {"id": "y"}}])",
       "objects.json"},
      {"relations.json",
       R"([{"name": "ProductHasPart", "from": "A0000000000000000000000000000001", "to": "C0000000000000000000000000000000"}])",
       "relations.json"},
      {"parameter-sets.json",
       R"([{"name": "S", "id": "B0000000000000000000000000000001", "documents": ["Absent.xml"]}])",
       "Absent.xml"},
      {"parameter-sets.json",
       R"([{"name": "S", "id": "B0000000000000000000000000000001", "documents": ["../objects.json"]}])",
       "parameter-sets.json"},
      {"roles-layout.json", "{", "roles-layout.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + ": " + c.text);
    // A new folder for each row keeps the damage of one row out of the next, so the refusal can be
    // traced to the single file written here.
    const PlantFixtures fixtures;
    fixtures.Write(c.file, c.text);
    Simulator simulator({"--port", "0", "--fixtures", fixtures.Path().string()});
    ASSERT_TRUE(simulator.Running());
    EXPECT_EQ(simulator.Reap(), 1);
    EXPECT_NE(simulator.Log().find(c.named), std::string::npos) << simulator.Log();
    EXPECT_EQ(simulator.RestOfStdout(), "") << "no port is printed";
  }
  Simulator missing({"--port", "0", "--fixtures", "/nonexistent/fixtures"});
  EXPECT_EQ(missing.Reap(), 1);
  // An unknown option gives 2 and unusable fixtures give 1, so a caller can tell a wrong command
  // line from wrong data.
  Simulator usage({"--no-such-option"});
  EXPECT_EQ(usage.Reap(), 2);
}

TEST(PlmSimulator, ShippedFixturesLoadAndTheReplayFilesMatchThem) {
  const std::filesystem::path examples = QORPPR_EXAMPLES_DIR;
  Simulator simulator({"--port", "0"});  // the fixtures folder it was built with
  ASSERT_GT(simulator.Port(), 0) << simulator.Log();
  httplib::Client client("127.0.0.1", simulator.Port());
  client.set_connection_timeout(5);
  client.set_read_timeout(30);

  const auto roles = client.Get(kRolesLayoutPage, kContext);
  ASSERT_TRUE(roles);
  EXPECT_EQ(roles->status, 200);
  // The comparison is byte for byte, so the page must be served as stored; reformatting the JSON
  // of either copy alone fails here or on the next check.
  EXPECT_EQ(roles->body, ReadWholeFile(examples / "plm-sim" / "roles-layout.json"));
  EXPECT_EQ(ReadWholeFile(examples / "replay" / "roles-layout.json"), roles->body);

  const auto lookup =
      client.Get(std::string(kParameterSetLookupPath) + "DU250FinalAssembly", kContext);
  ASSERT_TRUE(lookup);
  const auto sets = ReadStringObject(lookup->body);
  // The count is asserted first because at() below would throw on a missing name and hide the
  // answer that explains it.
  ASSERT_EQ(sets.count("DU250FinalAssembly"), 1u) << lookup->body;
  const auto document =
      client.Get(std::string(kPreferenceDocumentPath) + "AssemblyPreferences.json" +
                     "&custoParamSetPID=" + sets.at("DU250FinalAssembly"),
                 kContext);
  ASSERT_TRUE(document);
  EXPECT_EQ(document->status, 200);
  EXPECT_EQ(ReadWholeFile(examples / "replay" / "AssemblyPreferences.json"), document->body);

  // Every object of the plant answers with its relations.
  simdjson::dom::parser parser;
  const std::string objects = ReadWholeFile(examples / "plm-sim" / "objects.json");
  std::vector<std::string> ids;
  const simdjson::dom::array plant = parser.parse(objects).get_array().value();
  for (const simdjson::dom::element object : plant) {
    ids.emplace_back(object["id"].get_string().value());
  }
  // A lower bound keeps the checks below from passing on an empty or nearly empty plant.
  ASSERT_GE(ids.size(), 10u);
  const auto ecosystem =
      client.Post(kEcosystemPath, kContext, EcosystemBody(ids, {}, {}, true), "application/json");
  ASSERT_TRUE(ecosystem);
  const std::vector<Entry> entries = ReadEcosystem(ecosystem->body);
  // One entry is expected for each identifier asked for; without this, objects missing from the
  // answer would go unnoticed by the loop.
  ASSERT_EQ(entries.size(), ids.size());
  for (const Entry& entry : entries) {
    EXPECT_EQ(entry["found"], "true") << entry["id"];
    EXPECT_FALSE(entry.related.empty()) << entry["id"] << " stands alone";
  }
  EXPECT_EQ(simulator.Stop(SIGTERM), 0);
}

TEST(PlmSimulator, ASecondInstanceOnAPortInUseExitsWithAMessage) {
  const PlantFixtures fixtures;
  Session first(fixtures.Path());
  const int port = first.simulator.Port();
  ASSERT_GT(port, 0);

  // The port is the one the first instance holds and still listens on. Socket options such as
  // SO_REUSEPORT can let two listeners share a port, in which case the second would start and take
  // some of the connections; an exit code of 1 rules that out.
  Simulator second({"--port", std::to_string(port), "--fixtures", fixtures.Path().string()});
  ASSERT_TRUE(second.Running());
  EXPECT_EQ(second.Reap(), 1);
  EXPECT_NE(second.Log().find("cannot listen on 127.0.0.1 port " + std::to_string(port)),
            std::string::npos)
      << second.Log();
  EXPECT_EQ(second.RestOfStdout(), "") << "no port is printed";

  // Every connection still reaches the first instance.
  httplib::Client client = first.Client();
  for (int i = 0; i < 8; ++i) {
    const auto result = client.Get(kRolesLayoutPage, kContext);
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, 200);
  }
}

TEST(PlmSimulator, AnInstalledSimulatorAnswersFromTheFixturesOfItsPrefix) {
  const PlantFixtures fixtures;
  struct Case {
    const char* what;
    bool fixturesInstalled;
  };
  const Case cases[] = {{"fixtures installed", true}, {"no fixtures installed", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round gets an empty prefix, so the round without fixtures cannot find those copied by
    // the round before.
    const TemporaryDirectory prefix;
    const std::filesystem::path binary = prefix.Path() / "bin" / "qorppr-plm-sim";
    std::filesystem::create_directories(binary.parent_path());
    std::filesystem::copy_file(QORPPR_PLM_SIM, binary);
    const std::filesystem::path share = prefix.Path() / "share/QORPPRWebServicesTools/plm-sim";
    if (c.fixturesInstalled) {
      // The whole chain of parent folders is made first, since a recursive copy creates only the
      // last one. Copying into the existing folder then places the contents there, not the source
      // folder itself.
      std::filesystem::create_directories(share);
      std::filesystem::copy(fixtures.Path(), share, std::filesystem::copy_options::recursive);
    }

    // No fixtures option is given: the copy has to find its folder from its own place, from bin to
    // the share folder beside it.
    qorppr::test::PlmSimulatorProcess simulator(binary.string(), {"--port", "0"});
    if (!c.fixturesInstalled) {
      EXPECT_EQ(simulator.Reap(), 1);
      EXPECT_NE(simulator.Log().find(share.string()), std::string::npos)
          << "the message names the installed folder, never the source tree\n"
          << simulator.Log();
      continue;
    }
    ASSERT_GT(simulator.Port(), 0) << simulator.Log();
    httplib::Client client("127.0.0.1", simulator.Port());
    client.set_connection_timeout(5);
    client.set_read_timeout(30);
    const auto roles = client.Get(kRolesLayoutPage, kContext);
    ASSERT_TRUE(roles) << httplib::to_string(roles.error());
    // The installed files come from the test's own plant, so its roles text tells them apart from
    // the default folder.
    EXPECT_EQ(roles->body, kRolesText) << "the installed fixtures, not those of the source tree";
    EXPECT_EQ(simulator.Stop(SIGTERM), 0) << simulator.Log();
  }
}

}  // namespace
