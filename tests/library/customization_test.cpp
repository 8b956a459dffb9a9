/*
 * Checks where the roles layout page and the preferences come from: a server while the replay
 * variable is unset or empty, otherwise a file in the directory it names. A typical test starts a
 * loopback server, points the runtime argument "Url" at it, calls the operation with a response
 * that already holds a text, and compares status, response and recorded requests. Preferences take
 * two requests: the lookup's answer gives an identifier that the document request carries. The
 * variable and "Url" outlive a call, so they must be set before it, and the Customization fixture
 * puts them back.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <cerrno>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "BadInputs.h"
#include "HttpClientCalls.h"
#include "KOVUnicodeStringBytes.h"
#include "LoopbackServer.h"
#include "PlatformTexts.h"
#include "QORPPRWebServicesCalls.h"
#include "ScopedEnvironment.h"
#include "ServicePaths.h"
#include "TemporaryDirectory.h"
#include "TextChecks.h"
#include "ZKWSysTSGetArg.h"

namespace {

using qorppr::test::JsonQuoted;
using qorppr::test::kParameterSetLookupPath;
using qorppr::test::kPreferenceDocumentPath;
using qorppr::test::kReplayVariable;
using qorppr::test::kRolesLayoutPage;
using qorppr::test::Text;
using qorppr::test::Unicode;

using qorppr::test::HttpReply;
using qorppr::test::LoopbackServer;
using qorppr::test::RecordedRequest;
using qorppr::test::Reply;
using qorppr::test::ScopedEnvironment;
using qorppr::test::TemporaryDirectory;

// What replay mode answers when the named file is absent, and when the path ends at a directory,
// which is what an empty replay name gives.
constexpr HRESULT kMissingFile = HRESULTFromSystemError(ENOENT);
constexpr HRESULT kIsADirectory = HRESULTFromSystemError(EISDIR);

// One query parameter as it arrived: its name and its value as they stand in the target.
struct QueryParameter {
  std::string name;
  // Left percent-encoded, so that a test can compare the exact bytes sent: "a%20b" stays "a%20b".
  std::string rawValue;
};

// The parameters of the query of `target`, in order.
std::vector<QueryParameter> Query(const std::string& target) {
  // For "/p?x=1&y=a=b" the result is x with "1" and y with "a=b". A target without "?" gives no
  // parameters.
  std::vector<QueryParameter> parameters;
  // The first "?" starts the query; a later one belongs to a value, as in "a=b?c/d".
  const std::size_t question = target.find('?');
  if (question == std::string::npos) return parameters;
  std::string_view rest = std::string_view(target).substr(question + 1);
  while (true) {
    const std::size_t ampersand = rest.find('&');
    // Without a further "&" the position is npos, and substr then takes all that remains, which is
    // the last parameter.
    const std::string_view pair = rest.substr(0, ampersand);
    const std::size_t equals = pair.find('=');
    QueryParameter parameter;
    parameter.name = std::string(pair.substr(0, equals));
    // The split is at the first "=", so a value may hold more of them. A parameter without "="
    // keeps an empty value.
    if (equals != std::string_view::npos) parameter.rawValue = std::string(pair.substr(equals + 1));
    parameters.push_back(std::move(parameter));
    // Tested after the parameter has been added, so the last one is not lost. An empty rest, as
    // after a final "&", still adds one parameter with an empty name.
    if (ampersand == std::string_view::npos) break;
    rest.remove_prefix(ampersand + 1);
  }
  return parameters;
}

bool StartsWith(const std::string& text, std::string_view prefix) {
  // A text shorter than the prefix compares unequal and does not throw, because position 0 is
  // valid even in an empty string.
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Answers the lookup and the document requests with the replies given.
LoopbackServer::Handler PreferenceServer(Reply lookup, Reply document) {
  // The replies are moved into the handler, which therefore depends on nothing of this call once
  // the server has stored it. Each request gets a copy, so one handler can answer repeatedly.
  return [lookup = std::move(lookup), document = std::move(document)](const RecordedRequest& r) {
    if (StartsWith(r.target, kParameterSetLookupPath)) return lookup;
    if (StartsWith(r.target, kPreferenceDocumentPath)) return document;
    return HttpReply(404, "");
  };
}

std::vector<std::string> Targets(const LoopbackServer& server) {
  std::vector<std::string> targets;
  for (const RecordedRequest& request : server.Requests()) targets.push_back(request.target);
  return targets;
}

// Every test starts in server mode with no server address, and leaves the replay variable and the
// runtime argument "Url" as it found them. Each request is tried once: the tests count what reached
// the server, and the client's retries are tested with the client.
class Customization : public ::testing::Test {
 protected:
  // Runs before a test can point "Url" at its own server. `savedUrl_` stays empty when the
  // argument was not found, which keeps "not set" apart from "set to an empty text".
  void SetUp() override {
    int found = 0;
    int byteCount = 0;
    KOVUnicodeString url;
    ZKWSysTSGetArg("Url", found, byteCount, url);
    if (found == 1) savedUrl_ = Text(url);
  }

  void TearDown() override { ZKWSysTSSetArg("Url", savedUrl_ ? savedUrl_->c_str() : nullptr); }

  // An empty optional removes the variable, while an empty string sets it to nothing; both mean
  // server mode, and the tests try both. A failed assertion here leaves this function but not the
  // test that called it.
  static void SetReplayDirectory(const std::optional<std::string>& directory) {
    if (directory) {
      ASSERT_EQ(::setenv(kReplayVariable, directory->c_str(), 1), 0);
    } else {
      ASSERT_EQ(::unsetenv(kReplayVariable), 0);
    }
  }

  // Each server has an address of its own, so a test that starts one per case has to call this
  // again for each.
  static void UseServer(const LoopbackServer& server) {
    ZKWSysTSSetArg("Url", server.Url().c_str());
  }

 private:
  // Both members take effect while the fixture is constructed, before SetUp, and end after
  // TearDown. This is why a test may change the replay variable through SetReplayDirectory and
  // leave it changed.
  ScopedEnvironment oneAttempt_{"KOV_HTTP_RETRIES", "0"};
  ScopedEnvironment serverMode_{kReplayVariable, nullptr};
  std::optional<std::string> savedUrl_;
};

TEST_F(Customization, RolesLayoutPageIsOneFixedRequestInServerMode) {
  const std::string page = "{\"layout\":[\"tree\",\"list\"]}";
  // The handler refers to `page`, which is declared first and so outlives the server.
  LoopbackServer server([&page](const RecordedRequest& request) {
    return request.target == kRolesLayoutPage ? HttpReply(200, page) : HttpReply(404, "");
  });
  UseServer(server);

  // A variable that is not set or empty is server mode; the replay name plays no part.
  for (const std::optional<std::string>& replay :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    SetReplayDirectory(replay);
    for (const char* replayName : {"roles.json", ""}) {
      SCOPED_TRACE(replay ? "empty variable" : "unset variable");
      // Filled beforehand, so that a call that succeeds without writing the response is caught.
      KOVUnicodeString response("held");
      EXPECT_EQ(QORPPRWebServicesCalls::GetCustoRoleAndNLSFromDMPage(replayName, response), S_OK);
      EXPECT_EQ(Text(response), page);
    }
  }
  const std::vector<RecordedRequest> requests = server.Requests();
  // Two settings of the variable times two replay names, one request for each call.
  ASSERT_EQ(requests.size(), 4u);
  for (const RecordedRequest& request : requests) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, kRolesLayoutPage);
  }
}

TEST_F(Customization, RolesLayoutPageRefusedGivesEFailAndLeavesTheResponse) {
  // `response` is what the caller's string holds afterwards. The refusals leave "held", whereas a
  // 200 without a body is an answer like others and empties it.
  struct Case {
    const char* name;
    Reply reply;
    HRESULT status;
    const char* response;
  } const cases[] = {
      {"not found", HttpReply(404, "{\"error\":1}"), E_FAIL, "held"},
      {"server error", HttpReply(500, "oops"), E_FAIL, "held"},
      {"closed without an answer", Reply{"", true}, E_FAIL, "held"},
      {"success without a body", HttpReply(200, ""), S_OK, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case, so its count starts at zero.
    LoopbackServer server([&c](const RecordedRequest&) { return c.reply; });
    UseServer(server);
    KOVUnicodeString response("held");
    EXPECT_EQ(QORPPRWebServicesCalls::GetCustoRoleAndNLSFromDMPage("roles.json", response),
              c.status);
    EXPECT_EQ(Text(response), c.response);
    // Holds for the server error and the closed connection too because the fixture sets the
    // retries to 0.
    EXPECT_EQ(server.RequestCount(), 1);
  }

  // Nobody listening at the address.
  const std::string address = "http://127.0.0.1:" + std::to_string(qorppr::test::ClosedPort());
  ZKWSysTSSetArg("Url", address.c_str());
  KOVUnicodeString response("held");
  EXPECT_EQ(QORPPRWebServicesCalls::GetCustoRoleAndNLSFromDMPage("roles.json", response), E_FAIL);
  EXPECT_EQ(response, "held");
}

TEST_F(Customization, PreferencesAreLookedUpThenFetched) {
  // The answer surrounds the right member with two wrong ones: another name before it, and the
  // same name in lower case after it. Taking the first member, or ignoring case, would send
  // "wrong" or "case" in place of PID-42.
  LoopbackServer server(PreferenceServer(
      HttpReply(200, "{\"Other\":\"wrong\",\"MyParam\":\"PID-42\",\"myparam\":\"case\"}"),
      HttpReply(200, "<preferences a=\"1\"/>")));
  UseServer(server);

  KOVUnicodeString response("held");
  EXPECT_EQ(QORPPRWebServicesCalls::GetJSONPreferencesFromDocumentInDatabase(
                "MyParam", "Prefs.xml", "replay.json", response),
            S_OK);
  EXPECT_EQ(response, "<preferences a=\"1\"/>");
  // Compares the whole list in order: the lookup first, then the document, with the value found in
  // the lookup as its last parameter, and nothing else.
  EXPECT_EQ(Targets(server),
            (std::vector<std::string>{
                std::string(kParameterSetLookupPath) + "MyParam",
                std::string(kPreferenceDocumentPath) + "Prefs.xml&custoParamSetPID=PID-42"}));
}

// The status is S_OK in every case, so a caller can tell a failure just by the response it passed
// in being unchanged. The number of requests shows how far the call went: 1 when the lookup gave
// no usable identifier, 2 when the document was asked for.
TEST_F(Customization, PreferencesFailuresGiveSOkAndLeaveTheResponse) {
  const Reply found = HttpReply(200, "{\"MyParam\":\"PID-42\"}");
  const Reply document = HttpReply(200, "<preferences/>");
  // Announces the end of the connection in a header and then closes it, so that the document
  // request cannot travel on a kept-alive connection. Otherwise the client would send it a second
  // time and the count would be 3.
  Reply foundThenClose = HttpReply(200, "{\"MyParam\":\"PID-42\"}", "Connection: close\r\n");
  foundThenClose.close = true;
  struct Case {
    const char* name;
    Reply lookup;
    Reply document;
    int requests;
    const char* response;
  } const cases[] = {
      {"lookup refused", HttpReply(500, "{\"MyParam\":\"PID-42\"}"), document, 1, "held"},
      {"lookup closed without an answer", Reply{"", true}, document, 1, "held"},
      {"lookup answer not JSON", HttpReply(200, "MyParam=PID-42"), document, 1, "held"},
      {"lookup answer an array", HttpReply(200, "[\"MyParam\",\"PID-42\"]"), document, 1, "held"},
      {"lookup answer empty", HttpReply(200, ""), document, 1, "held"},
      {"member missing", HttpReply(200, "{\"Other\":\"PID-42\"}"), document, 1, "held"},
      {"member name differs in case", HttpReply(200, "{\"myparam\":\"PID-42\"}"), document, 1,
       "held"},
      {"member nested deeper", HttpReply(200, "{\"x\":{\"MyParam\":\"PID-42\"}}"), document, 1,
       "held"},
      {"member empty", HttpReply(200, "{\"MyParam\":\"\"}"), document, 1, "held"},
      {"member not a string", HttpReply(200, "{\"MyParam\":42}"), document, 1, "held"},
      {"document not found", found, HttpReply(404, "<error/>"), 2, "held"},
      // On a fresh connection: the client sends a request again, once, when a kept-alive
      // connection closes before any answer.
      {"document closed without an answer", foundThenClose, Reply{"", true}, 2, "held"},
      {"document without a body", found, HttpReply(200, ""), 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server(PreferenceServer(c.lookup, c.document));
    UseServer(server);
    KOVUnicodeString response("held");
    EXPECT_EQ(QORPPRWebServicesCalls::GetJSONPreferencesFromDocumentInDatabase(
                  "MyParam", "Prefs.xml", "replay.json", response),
              S_OK);
    EXPECT_EQ(Text(response), c.response);
    const std::vector<std::string> targets = Targets(server);
    // Fatal, since the lines below index into the list.
    ASSERT_EQ(targets.size(), static_cast<std::size_t>(c.requests));
    EXPECT_EQ(targets[0], std::string(kParameterSetLookupPath) + "MyParam");
    if (c.requests == 2) {
      EXPECT_EQ(targets[1],
                std::string(kPreferenceDocumentPath) + "Prefs.xml&custoParamSetPID=PID-42");
    }
  }
}

// Only what would end the parameter or the query, or cannot stand in a request line, is encoded;
// a value free of those bytes goes out exactly as the caller wrote it, "%" included.
TEST_F(Customization, EachValueReachesTheServerAsOneQueryValue) {
  struct Case {
    // A std::string and not a pointer, because one value holds a NUL. That one is given with its
    // length of 9: "nul", the NUL, "tab", a tab and the byte 7F.
    std::string value;
    std::string sent;
  } const cases[] = {
      {"Line3.*", "Line3.*"},
      {"a|b", "a|b"},
      {"D%20E.xml", "D%20E.xml"},
      {"a b", "a%20b"},
      {"x&fileName=y", "x%26fileName=y"},
      {"#", "%23"},
      {"\xC3\xA9", "%C3%A9"},
      {"line\r\nHost: elsewhere", "line%0D%0AHost:%20elsewhere"},
      {std::string("nul\0tab\t\x7F", 9), "nul%00tab%09%7F"},
      {"a=b?c/d+e~-_.!$'()*,;:@[]", "a=b?c/d+e~-_.!$'()*,;:@[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // A library that cuts texts at a NUL could not pass that value on whole, so the case is left
    // out there.
    if (!qorppr::test::kLibraryKeepsNuls && qorppr::test::HoldsNul(c.value)) continue;
    // The value is both the name and the content of the member. One case thus sends it three
    // times: as the name looked up, as the file name, and as the identifier taken from the answer.
    const std::string lookupAnswer = "{" + JsonQuoted(c.value) + ":" + JsonQuoted(c.value) + "}";
    LoopbackServer server(PreferenceServer(HttpReply(200, lookupAnswer), HttpReply(200, "<ok/>")));
    UseServer(server);

    KOVUnicodeString response("held");
    EXPECT_EQ(QORPPRWebServicesCalls::GetJSONPreferencesFromDocumentInDatabase(
                  Unicode(c.value), Unicode(c.value), "replay.json", response),
              S_OK);
    EXPECT_EQ(response, "<ok/>") << "the member is looked up by the name as given";

    const std::vector<RecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    ASSERT_TRUE(StartsWith(requests[0].target, kParameterSetLookupPath)) << requests[0].target;
    ASSERT_TRUE(StartsWith(requests[1].target, kPreferenceDocumentPath)) << requests[1].target;

    const std::vector<QueryParameter> lookup = Query(requests[0].target);
    // A raw "&" would show here: "x&fileName=y" sent as it is would arrive as two parameters.
    ASSERT_EQ(lookup.size(), 1u) << requests[0].target;
    EXPECT_EQ(lookup[0].name, "custoParameterRegExp");
    // Compared without decoding, so "D%20E.xml" has to arrive as written and not as "D%2520E.xml".
    EXPECT_EQ(lookup[0].rawValue, c.sent);

    const std::vector<QueryParameter> document = Query(requests[1].target);
    ASSERT_EQ(document.size(), 3u) << requests[1].target;
    EXPECT_EQ(document[0].name, "frameworkName");
    EXPECT_EQ(document[0].rawValue, "QORPPWApplications");
    EXPECT_EQ(document[1].name, "fileName");
    EXPECT_EQ(document[1].rawValue, c.sent);
    EXPECT_EQ(document[2].name, "custoParamSetPID");
    EXPECT_EQ(document[2].rawValue, c.sent);
  }
}

// Gives the same path in the other spelling, to show that a replay directory written with
// backslashes leads to the same files.
std::string WithBackslashes(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

TEST_F(Customization, ReplayModeReadsTheNamedFileAndConnectsToNothing) {
  LoopbackServer server;
  // The address is valid although nothing should be sent: a call that went to the server by
  // mistake would reach it and be counted at the end.
  UseServer(server);
  TemporaryDirectory replay;
  replay.Write("roles.json", "{\"roles\":1}");
  replay.Write("prefs.json", "{\"prefs\":2}");
  // This file and the next bear the names passed as document and parameter set. Reading either
  // would put its text in the response and show that the wrong argument was used as the file name.
  replay.Write("Prefs.xml", "<never read/>");
  replay.Write("MyParam", "{\"never\":\"read\"}");
  replay.Write("empty.json", "");
  SetReplayDirectory(replay.Path().string());

  using Operation = HRESULT (*)(const KOVUnicodeString&, KOVUnicodeString&);
  const Operation roles = QORPPRWebServicesCalls::GetCustoRoleAndNLSFromDMPage;
  // Fixes the first two arguments so that both operations fit one table. It captures nothing,
  // which is what lets it convert to a plain function pointer.
  const Operation preferences = [](const KOVUnicodeString& replayName, KOVUnicodeString& response) {
    return QORPPRWebServicesCalls::GetJSONPreferencesFromDocumentInDatabase("MyParam", "Prefs.xml",
                                                                            replayName, response);
  };
  // An empty file succeeds and yet leaves "held", unlike an empty body from the server, which
  // empties the response.
  struct Case {
    const char* name;
    Operation operation;
    const char* replayName;
    HRESULT status;
    const char* response;
  } const cases[] = {
      {"roles page", roles, "roles.json", S_OK, "{\"roles\":1}"},
      {"preferences by the replay name", preferences, "prefs.json", S_OK, "{\"prefs\":2}"},
      {"roles page file missing", roles, "missing.json", kMissingFile, "held"},
      {"preferences file missing", preferences, "missing.json", kMissingFile, "held"},
      {"empty file", roles, "empty.json", S_OK, "held"},
      {"empty name names the directory", roles, "", kIsADirectory, "held"},
      {"empty name names the directory", preferences, "", kIsADirectory, "held"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KOVUnicodeString response("held");
    EXPECT_EQ(c.operation(c.replayName, response), c.status);
    EXPECT_EQ(Text(response), c.response);
  }
  // Connections are counted besides requests, to catch one that is opened and then left without a
  // request.
  EXPECT_EQ(server.ConnectionCount(), 0);
  EXPECT_EQ(server.RequestCount(), 0);
}

TEST_F(Customization, AReplayDirectoryOfBytesOutsideUtf8CountsAsSet) {
  LoopbackServer server;
  UseServer(server);
  // Neither text is valid UTF-8, as both consist of continuation bytes alone. If the variable were
  // converted or trimmed before the test for emptiness, it might count as empty and the call would
  // go to the server.
  for (const char* directory : {"\xA0", "\x80\x81"}) {
    SCOPED_TRACE(directory);
    SetReplayDirectory(directory);
    KOVUnicodeString response("held");
    // The file is looked for in that directory, which does not exist: nothing is sent.
    EXPECT_EQ(QORPPRWebServicesCalls::GetCustoRoleAndNLSFromDMPage("roles.json", response),
              kMissingFile);
    EXPECT_EQ(Text(response), "held");
  }
  EXPECT_EQ(server.ConnectionCount(), 0);
}

TEST_F(Customization, ReplayPathIsTheDirectoryOneBackslashAndTheName) {
  LoopbackServer server;
  UseServer(server);
  TemporaryDirectory replay;
  const std::string base = replay.Path().string();
  // The same names in the folder and in a subfolder whose name ends in a space, which a trimmed
  // directory would miss.
  for (const std::string folder : {"", "sub /"}) {
    // Creates the parent folders too, so it has to come before the files are written into "sub /".
    std::filesystem::create_directories(replay.Path() / folder / "nested");
    // Each file's content names the folder and the file, so the response tells which of the four
    // was read.
    replay.Write(folder + "page.json", "{\"in\":\"" + folder + "page\"}");
    replay.Write(folder + "nested/inner.json", "{\"in\":\"" + folder + "inner\"}");
  }
  // The directory is tried bare, with a slash or a backslash at its end, and with backslashes
  // throughout; the separator added between it and the name must do no harm where one is already
  // there.
  struct Case {
    std::string directory;
    std::string folder;  // where the files read come from
  } const cases[] = {
      {base, ""},
      {base + "\\", ""},
      {base + "/", ""},
      {WithBackslashes(base), ""},
      {WithBackslashes(base) + "\\", ""},
      {base + "/sub ", "sub /"},
      {WithBackslashes(base) + "\\sub \\", "sub /"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory);
    SetReplayDirectory(c.directory);
    // The second name holds a backslash itself, which has to work as a separator: it leads to
    // inner.json in the folder "nested".
    for (const auto& [replayName, file] :
         {std::pair{"page.json", "page"}, std::pair{"nested\\inner.json", "inner"}}) {
      // With the folder "sub /" and the file "page" this is {"in":"sub /page"}.
      const std::string expected = "{\"in\":\"" + c.folder + file + "\"}";
      KOVUnicodeString response("held");
      EXPECT_EQ(QORPPRWebServicesCalls::GetCustoRoleAndNLSFromDMPage(replayName, response), S_OK);
      EXPECT_EQ(Text(response), expected) << replayName;
      // Put back, or the text left by the first operation would satisfy the second check even if
      // nothing was read.
      response = "held";
      // "page.json" exists as well, so with the nested replay name a read by the wrong argument
      // would succeed but give "page" where "inner" is expected.
      EXPECT_EQ(QORPPRWebServicesCalls::GetJSONPreferencesFromDocumentInDatabase(
                    "page.json", "page.json", replayName, response),
                S_OK);
      EXPECT_EQ(Text(response), expected) << replayName;
    }
  }
  EXPECT_EQ(server.ConnectionCount(), 0);
}

TEST_F(Customization, ModeIsChosenAtEveryCall) {
  LoopbackServer server(
      [](const RecordedRequest&) { return HttpReply(200, "{\"from\":\"server\"}"); });
  UseServer(server);
  TemporaryDirectory replay;
  replay.Write("roles.json", "{\"from\":\"file\"}");

  // `requestsSoFar` runs over all the steps: it goes 0, 1, 1, 2, standing still while the
  // directory is set. A mode remembered from the first call would already fail the second step.
  struct Step {
    std::optional<std::string> directory;
    const char* response;
    int requestsSoFar;
  } const steps[] = {
      {replay.Path().string(), "{\"from\":\"file\"}", 0},
      {std::nullopt, "{\"from\":\"server\"}", 1},
      {replay.Path().string(), "{\"from\":\"file\"}", 1},
      {"", "{\"from\":\"server\"}", 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.requestsSoFar);
    SetReplayDirectory(step.directory);
    KOVUnicodeString response("held");
    EXPECT_EQ(QORPPRWebServicesCalls::GetCustoRoleAndNLSFromDMPage("roles.json", response), S_OK);
    EXPECT_EQ(Text(response), step.response);
    EXPECT_EQ(server.RequestCount(), step.requestsSoFar);
  }
}

// Bad input, from the table every operation is tried with.

using namespace qorppr::test::bad_input;

// Both operations must give the same status and contents for each name, since in replay mode the
// file name alone decides the outcome.
TEST_F(BadInput, ReplayFileNamesGiveTheFileStatusAndSendNothing) {
  const AwkwardFolder folder;
  // Without the FIFO the case that depends on it would test nothing, so the test stops here.
  ASSERT_TRUE(folder.HasFifo());
  const LoopbackServer server;
  ZKWSysTSSetArg("Url", server.Url().c_str());
  // Declared after the folder and therefore undone before it, so the variable does not name a
  // folder that is already gone.
  const ScopedEnvironment replay(kReplayVariable, folder.Path().c_str());
  for (const FileCase& c : FileCases()) {
    SCOPED_TRACE(c.name);
    KOVUnicodeString page(kHeld);
    // Opening a FIFO for reading normally waits for a writer, which would hang a direct call; the
    // read goes through this helper, which is given the folder as well.
    EXPECT_EQ(ReadWithoutBlocking(
                  [&] {
                    return QORPPRWebServicesCalls::GetCustoRoleAndNLSFromDMPage(Unicode(c.fileName),
                                                                                page);
                  },
                  folder),
              c.status);
    EXPECT_EQ(Text(page), c.contents);
    KOVUnicodeString preferences(kHeld);
    EXPECT_EQ(ReadWithoutBlocking(
                  [&] {
                    return QORPPRWebServicesCalls::GetJSONPreferencesFromDocumentInDatabase(
                        "Line3Assembly", "Preferences.json", Unicode(c.fileName), preferences);
                  },
                  folder),
              c.status);
    EXPECT_EQ(Text(preferences), c.contents);
  }
  EXPECT_EQ(server.ConnectionCount(), 0);
}

// Each text is tried in both roles, beside an ordinary name in the other. Three outcomes follow:
// no request when the lookup address is too long, one when the lookup gives no identifier or the
// document address is too long, and two otherwise.
TEST_F(BadInput, PreferenceNamesReachTheServerAsOneQueryValueEach) {
  constexpr char kLookup[] = "/resources/qvmfg/private/V0/invoke/getCustoParametersSetsInfo?";
  constexpr char kDocument[] = "/resources/qvmfg/private/V0/invoke/configurationXML?";
  constexpr char kSetId[] = "B0000000000000000000000000000001";
  // The lookup names the set it was asked for when that name can be written as JSON.
  const LoopbackServer server([&](const RecordedRequest& request) -> Reply {
    // Searching backwards from position 0 can match at the start alone, so this tests for a
    // prefix.
    if (request.target.rfind(kLookup, 0) == 0) {
      const std::optional<std::string> name = QueryValue(request.target, "custoParameterRegExp");
      // The empty object has no member to find, so the operation ends after the lookup. The check
      // on one request below counts on this for names that are not valid UTF-8.
      if (!name || !IsValidUtf8(*name)) return HttpReply(200, "{}");
      return HttpReply(200, "{" + JsonQuoted(*name) + ":\"" + kSetId + "\"}");
    }
    if (request.target.rfind(kDocument, 0) == 0) return HttpReply(200, "the document");
    return HttpReply(404, "");
  });
  ZKWSysTSSetArg("Url", server.Url().c_str());

  for (const BadText& bad : BadTexts()) {
    for (const bool asSetName : {true, false}) {
      SCOPED_TRACE(std::string(bad.name) + (asSetName ? " as the set name" : " as the document"));
      const std::string setName = asSetName ? bad.bytes : "Line3Assembly";
      const std::string documentName = asSetName ? "Preferences.json" : bad.bytes;
      // One server serves all the cases, so the requests of this call are those recorded after
      // this number: if 5 were there before, its own start at index 5.
      const int requestsBefore = server.RequestCount();
      KOVUnicodeString response(kHeld);
      EXPECT_EQ(QORPPRWebServicesCalls::GetJSONPreferencesFromDocumentInDatabase(
                    Unicode(setName), Unicode(documentName), "unused.json", response),
                S_OK);
      const std::vector<RecordedRequest> all = server.Requests();
      const std::vector<RecordedRequest> requests(all.begin() + requestsBefore, all.end());
      // Recognised by size alone, in either role; which request then fails depends on the role.
      const bool tooLong = bad.bytes.size() == kTenMegabytes;
      if (tooLong && asSetName) {
        // An address too long for the client: refused before sending, and nothing changed.
        EXPECT_TRUE(requests.empty());
        EXPECT_EQ(Text(response), kHeld);
        continue;
      }
      ASSERT_GE(requests.size(), 1u);
      EXPECT_TRUE(QueryValue(requests[0].target, "custoParameterRegExp") == setName)
          << Printable(requests[0].target);
      // A document name that is too long gets here after a successful lookup: the first request
      // was sent and the second was not. The response is unchanged in both situations.
      if (!IsValidUtf8(setName) || tooLong) {
        EXPECT_EQ(requests.size(), 1u) << "no document is fetched without a set identifier";
        EXPECT_EQ(Text(response), kHeld);
        continue;
      }
      ASSERT_EQ(requests.size(), 2u);
      EXPECT_TRUE(QueryValue(requests[1].target, "fileName") == documentName)
          << Printable(requests[1].target);
      // The identifier comes from the lookup's answer and not from the caller, so it is the same
      // whatever text was tried.
      EXPECT_TRUE(QueryValue(requests[1].target, "custoParamSetPID") == std::string(kSetId));
      EXPECT_EQ(Text(response), "the document");
    }
  }
}

}  // namespace
