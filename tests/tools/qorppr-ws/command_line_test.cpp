// The command line: refusals before anything is sent, options, help, version and suggestions.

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

using Clock = std::chrono::steady_clock;

TEST(QorpprWsLocalTest, UsageErrorsExitWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"no-such-subcommand"},
      {"get"},
      {"ecosystem"},
      {"payload"},
      {"flatten", "--format", "xml", "--key", "id"},
      {"flatten", "-"},
      {"prefs", "OnlyTheSet"},
      {"--token-file", "/nonexistent/token", "roles"},
      {"get", "/path"},  // no server address anywhere
      {"get", "/path", "--no-such-option"},
  };
  for (const std::vector<std::string>& arguments : cases) {
    const Outcome outcome = RunChild(kTool, arguments, NoServer());
    EXPECT_EQ(outcome.exitCode, 2) << outcome;
    EXPECT_EQ(outcome.out, "") << outcome;
    EXPECT_NE(outcome.err, "") << outcome;
  }

  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{"get", "--help"},
        std::vector<std::string>{"payload", "resulting-product", "--help"},
        std::vector<std::string>{"flatten", "--help"}}) {
    const Outcome help = RunChild(kTool, arguments, NoServer());
    EXPECT_EQ(help.exitCode, 0) << help;
    EXPECT_NE(help.out.find("Usage:"), std::string::npos) << help;
  }
}

TEST_F(QorpprWsLoopbackTest, InputsAreRefusedBeforeAnythingIsSent) {
  const std::string fifo = (folder_.Path() / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string directory = folder_.Path().string();
  const std::string secret = "s3cr3t-token";
  const auto tokenFile = [this](const char* name, const std::string& text) {
    const std::string path = folder_.Write(name, text).string();
    std::filesystem::permissions(
        path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return path;
  };
  const std::string crlfInside = tokenFile("crlf", secret + "\r\nInjected: 1\n");
  const std::string lfInside = tokenFile("lf", secret + "\nmore\n");
  const std::string blank = tokenFile("blank", " \t\r\n\n");
  const std::string large = tokenFile("large", std::string(64 * 1024 + 1, 'a'));
  const std::string absent = (folder_.Path() / "absent").string();
  const std::string body = folder_.Write("body.json", "{}").string();

  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::vector<std::string> words;  // in the message
  };
  const std::vector<Case> cases = {
      {{"get", "/p"}, {"QORPPR_CTX"}, {"no security context", "--ctx", "QORPPR_CTX"}},
      {{"get", "/p"}, {"QORPPR_CTX="}, {"no security context"}},
      {{"post", "/p"}, {"QORPPR_CTX"}, {"no security context"}},
      {{"roles"}, {"QORPPR_CTX"}, {"no security context"}},
      {{"get", "/p"}, {"QORPPR_URL"}, {"no server address", "--url", "QORPPR_URL"}},
      {{"get", "/p", "--ctx", "a\nb"}, {}, {"security context", "0x0A", "byte 2"}},
      {{"get", "/p", "--ctx", "a\rb"}, {}, {"security context", "0x0D"}},
      {{"get", "/p", "--ctx", "a\tb"}, {}, {"security context", "0x09"}},
      {{"get", "/p"}, {"QORPPR_CTX=a\x7f"}, {"security context", "0x7F"}},
      {{"get", "/p"},
       {"QORPPR_SECURITY_TOKEN=" + secret + "\r\nX: 1"},
       {"QORPPR_SECURITY_TOKEN", "0x0D"}},
      {{"get", "/p", "--token-file", crlfInside}, {}, {"--token-file", crlfInside, "0x0D"}},
      {{"get", "/p", "--token-file", lfInside}, {}, {"--token-file", "0x0A"}},
      {{"get", "/p", "--token-file", blank}, {}, {"--token-file", "holds no token"}},
      {{"get", "/p", "--token-file", large}, {}, {"--token-file", "larger than 64 KiB"}},
      {{"get", "/p", "--token-file", absent}, {}, {"--token-file", "no such file"}},
      {{"get", "/p", "--token-file", fifo}, {}, {"--token-file", "a FIFO", "regular file"}},
      {{"get", "/p", "--token-file", "/dev/zero"}, {}, {"--token-file", "character device"}},
      {{"get", "/p", "--token-file", directory}, {}, {"--token-file", "a directory"}},
      {{"post", "/p", "--body-file", "/dev/zero"}, {}, {"--body-file", "character device"}},
      {{"post", "/p", "--body-file", fifo}, {}, {"--body-file", "a FIFO"}},
      {{"post", "/p", "--body-file", directory}, {}, {"--body-file", "a directory"}},
      {{"post", "/p", "--body-file", absent}, {}, {"--body-file", "no such file"}},
      {{"flatten", "--key", "k", "/dev/zero"}, {}, {"flatten", "character device"}},
      {{"flatten", "--key", "k", fifo}, {}, {"flatten", "a FIFO"}},
      {{"flatten", "--key", "k", directory}, {}, {"flatten", "a directory"}},
      {{"read", "/dev/zero"}, {}, {"read", "character device"}},
      {{"read", fifo}, {}, {"read", "a FIFO"}},
      {{"read", directory}, {}, {"read", "a directory"}},
      {{"--token-file", "-", "post", "/p", "--body-file", "-"}, {}, {"standard input"}},
      {{"--timeout", "soon", "get", "/p"}, {}, {"--timeout soon", "seconds"}},
      {{"--timeout", "0", "get", "/p"}, {}, {"--timeout 0"}},
      {{"--timeout", "-1", "get", "/p"}, {}, {"--timeout -1"}},
      {{"--connect-timeout", "1e9", "get", "/p"}, {}, {"--connect-timeout 1e9"}},
      {{"--connect-timeout", "3601", "get", "/p"}, {}, {"--connect-timeout 3601", "at most 3600"}},
      {{"get", "/p"}, {"QORPPR_URL=http://127.0.0.1:80x"}, {"the port \"80x\"", "1 to 65535"}},
      {{"get", "/p"}, {"QORPPR_URL=http://127.0.0.1:0"}, {"the port \"0\""}},
      {{"get", "/p"}, {"QORPPR_URL=ftp://127.0.0.1"}, {"scheme \"ftp\"", "http and https"}},
      {{"ecosystem", "ID"}, {"QORPPR_URL=127.0.0.1"}, {"no scheme", "http://"}},
      {{"roles"}, {"QORPPR_URL=http://"}, {"names no host"}},
      {{"get", "/a#b"}, {}, {"\"#\"", "%23"}},
      {{"post", "/a b"}, {}, {"byte", "%20"}},
      {{"post", "/p", "--body-file", body, "--token", secret},
       {},
       {"not taken on the command line"}},
  };
  for (const Case& refused : cases) {
    const Outcome outcome = Tool(refused.arguments, "", refused.environment);
    EXPECT_EQ(outcome.exitCode, 2) << outcome;
    EXPECT_EQ(outcome.out, "") << outcome;
    EXPECT_TRUE(HasAll(outcome.err, refused.words)) << outcome;
    EXPECT_EQ(outcome.err.find(secret), std::string::npos) << outcome;
  }
  EXPECT_EQ(server_.RequestCount(), 0);
  EXPECT_EQ(server_.ConnectionCount(), 0);
}

TEST_F(QorpprWsLoopbackTest, StandardInputFeedsEachFileInput) {
  const Outcome token = Tool({"--token-file", "-", "post", "/p", "--with-token"}, "tok-in\r\n");
  ASSERT_EQ(token.exitCode, 0) << token;
  const Outcome body = Tool({"post", "/p", "--body-file", "-"}, "{\"from\":\"stdin\"}");
  ASSERT_EQ(body.exitCode, 0) << body;
  const std::vector<qorppr::test::RecordedRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  ASSERT_NE(requests[0].Header("SecurityToken"), nullptr);
  EXPECT_EQ(*requests[0].Header("SecurityToken"), "tok-in|preferred");
  EXPECT_EQ(requests[1].body, "{\"from\":\"stdin\"}");

  const std::string json = R"([{"k":"v"}])";
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"flatten", "--key", "k"},
        std::vector<std::string>{"flatten", "-", "--key", "k"}}) {
    const Outcome flattened = Tool(arguments, json);
    EXPECT_EQ(flattened.exitCode, 0) << flattened;
    EXPECT_EQ(flattened.out, "k\tv\n") << flattened;
  }
  const std::string bytes("any\0bytes\n", 10);
  const Outcome read = Tool({"read", "-"}, bytes);
  EXPECT_EQ(read.exitCode, 0) << read;
  EXPECT_EQ(read.out, bytes);
}

TEST_F(QorpprWsLoopbackTest, RepeatedOptionsAndAnEmptyContext) {
  // A repeated global option: the last one counts.
  const Outcome last = Tool({"--url", "http://127.0.0.1:" + std::to_string(ClosedPort()), "get",
                             "/first", "--url", server_.Url(), "--ctx", "dropped", "--ctx", ""});
  ASSERT_EQ(last.exitCode, 0) << last;
  const std::vector<qorppr::test::RecordedRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/first");
  ASSERT_EQ(requests[0].HeaderCount("SecurityContext"), 1) << requests[0].raw;
  EXPECT_EQ(*requests[0].Header("SecurityContext"), "");
}

TEST_F(QorpprWsLoopbackTest, TimeoutAndCaFileOptionsSetTheClient) {
  qorppr::test::LoopbackServer silent([](const qorppr::test::RecordedRequest&) {
    qorppr::test::Reply reply;
    reply.hang = true;
    return reply;
  });
  const Clock::time_point start = Clock::now();
  const Outcome timedOut =
      Tool({"get", "/p", "--timeout", "0.3"}, "", {"QORPPR_URL=" + silent.Url()});
  EXPECT_EQ(timedOut.exitCode, 1) << timedOut;
  EXPECT_NE(timedOut.err.find("timed out"), std::string::npos) << timedOut;
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));

  const TestCertificates certificates;
  qorppr::test::LoopbackServer secure(qorppr::test::LoopbackServer::DefaultHandler,
                                      certificates.Server());
  const std::vector<std::string> toSecure = {"QORPPR_URL=" + secure.Url(),
                                             "KOV_HTTP_CAINFO=" + certificates.CaFile()};
  const Outcome trusted = Tool({"get", "/p"}, "", toSecure);
  EXPECT_EQ(trusted.exitCode, 0) << trusted;
  const std::string other = certificates.SelfSigned().certificateChainFile;
  const Outcome untrusted = Tool({"get", "/p", "--cacert", other}, "", toSecure);
  EXPECT_EQ(untrusted.exitCode, 1) << untrusted;
  const Outcome given = Tool({"--cacert", certificates.CaFile(), "get", "/p"}, "",
                             {"QORPPR_URL=" + secure.Url(), "KOV_HTTP_CAINFO=" + other});
  EXPECT_EQ(given.exitCode, 0) << given;
}

TEST(QorpprWsLocalTest, OptionsTakeOneValueEachAndNeverAPositional) {
  const std::string expected =
      "{\n\"relations\":[\"A\",\"B\"],\"excludedRelations\":[\"X\"],\"ids\":[\"ID1\",\"ID2\"],"
      "\"ecoSystemWithDetail\":false,\"trueREST\":true,\"displayTime\":true\n}";
  for (const std::vector<std::string>& arguments : {
           std::vector<std::string>{"payload", "ecosystem", "--relation", "A", "--relation", "B",
                                    "ID1", "--exclude", "X", "ID2"},
           std::vector<std::string>{"payload", "ecosystem", "--relation", "A", "ID1", "ID2",
                                    "--relation=B", "--exclude", "X"},
           std::vector<std::string>{"payload", "ecosystem", "ID1", "--relation", "A", "ID2",
                                    "--exclude=X", "--relation", "B"},
       }) {
    const Outcome outcome = RunChild(kTool, arguments, NoServer());
    EXPECT_EQ(outcome.exitCode, 0) << outcome;
    EXPECT_EQ(outcome.out, expected) << outcome;
  }

  TemporaryDirectory folder;
  const std::string file = folder.Write("a.json", R"([{"id":"1","name":"n"}])").string();
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"flatten", "--key", "id", file, "--key", "name"},
        std::vector<std::string>{"flatten", "--key", "id", "--key", "name", file},
        std::vector<std::string>{"flatten", "--format", "json", "--format", "tsv", "--key", "id",
                                 "--key", "name", file}}) {
    const Outcome outcome = RunChild(kTool, arguments, NoServer());
    EXPECT_EQ(outcome.exitCode, 0) << outcome;
    EXPECT_EQ(outcome.out, "id\t1\nname\tn\n") << outcome;
  }
}

TEST(QorpprWsLocalTest, VersionHelpAndSuggestions) {
  const Outcome version = RunChild(kTool, {"--version"}, NoServer());
  EXPECT_EQ(version.exitCode, 0) << version;
  EXPECT_TRUE(version.out.starts_with("qorppr-ws ") && version.out.ends_with("\n")) << version;
  EXPECT_NE(version.out.find_first_of("0123456789"), std::string::npos) << version;

  const std::vector<std::string> global = {
      "--url",    "--ctx",     "--token-file", "--output",  "--timeout",  "--connect-timeout",
      "--cacert", "--verbose", "--silent",     "--version", "Exit status"};
  const std::vector<std::string> network = {"QORPPR_URL",
                                            "QORPPR_CTX",
                                            "QORPPR_SECURITY_TOKEN",
                                            "KOV_HTTP_TIMEOUT_MS",
                                            "KOV_HTTP_CONNECT_TIMEOUT_MS",
                                            "KOV_HTTP_CAINFO",
                                            "KOV_HTTP_LOW_SPEED_TIME"};
  struct Help {
    std::vector<std::string> arguments;
    std::vector<std::string> words;
    std::vector<std::string> absent;
  };
  const std::vector<Help> helps = {
      {{"get", "--help"}, Concat(global, network), {"QORPPR_ODT_JSONRESPONSE_FILEPATH"}},
      {{"post", "--help"}, Concat(global, network), {}},
      {{"ecosystem", "--help"}, Concat(global, network), {}},
      {{"roles", "--help"},
       Concat(Concat(global, network), {"QORPPR_ODT_JSONRESPONSE_FILEPATH"}),
       {}},
      {{"prefs", "--help"},
       Concat(Concat(global, network), {"QORPPR_ODT_JSONRESPONSE_FILEPATH"}),
       {}},
      {{"flatten", "--help"},
       Concat(global, {"top-level array", "integers", "booleans", "Example", "id\tA"}),
       {"KOV_HTTP_TIMEOUT_MS"}},
      {{"payload", "resulting-product", "--help"}, global, {"KOV_HTTP_TIMEOUT_MS"}},
      {{"read", "--help"}, global, {}},
      {{"adp-id", "--help"}, global, {}},
  };
  for (const Help& help : helps) {
    const Outcome outcome = RunChild(kTool, help.arguments, NoServer());
    EXPECT_EQ(outcome.exitCode, 0) << outcome;
    EXPECT_TRUE(HasAll(outcome.out, help.words)) << outcome;
    for (const std::string& word : help.absent) {
      EXPECT_EQ(outcome.out.find(word), std::string::npos) << word << "\n" << outcome;
    }
  }

  const std::vector<std::pair<std::vector<std::string>, std::string>> slips = {
      {{"gte", "/p"}, "did you mean \"get\""},
      {{"flaten", "--key", "k"}, "did you mean \"flatten\""},
      {{"--url", "http://x", "ecosytem", "ID"}, "did you mean \"ecosystem\""},
      {{"payload", "ecosytem", "ID"}, "did you mean \"payload ecosystem\""},
      {{"payload", "resulting", "ID"}, "did you mean \"payload resulting-product\""},
      {{"xyzzy"}, "the subcommands are get, post"},
  };
  for (const auto& [arguments, words] : slips) {
    const Outcome outcome = RunChild(kTool, arguments, NoServer());
    EXPECT_EQ(outcome.exitCode, 2) << outcome;
    EXPECT_NE(outcome.err.find(words), std::string::npos) << outcome;
  }
}

}  // namespace
}  // namespace qorppr::test
