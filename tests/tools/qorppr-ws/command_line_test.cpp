// The command line: refusals before anything is sent, options, help, version and suggestions.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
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

// Runs the tool in a child process for each row and looks at exit code, standard output and
// standard error apart. A usage error must leave standard output empty, so that a caller piping it
// on never takes the message for data.
TEST(QorpprWsLocalTest, UsageErrorsExitWithTwo) {
  // Some rows are complete but for one thing: "flatten -" lacks --key, and "get /path" is well
  // formed but has no address to go to under NoServer().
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

  // Asking for help wins over missing arguments: "get" alone is a usage error above, yet "get
  // --help" exits with 0 and writes to standard output.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{"get", "--help"},
        std::vector<std::string>{"payload", "resulting-product", "--help"},
        std::vector<std::string>{"flatten", "--help"}}) {
    const Outcome help = RunChild(kTool, arguments, NoServer());
    EXPECT_EQ(help.exitCode, 0) << help;
    EXPECT_NE(help.out.find("Usage:"), std::string::npos) << help;
  }
}

// Runs a table of inputs that must each be turned down with exit 2, then asks the fixture's server
// whether anything arrived. Each row changes the arguments or the environment so that one thing is
// wrong, and lists the words that its message must hold.
TEST_F(QorpprWsLoopbackTest, InputsAreRefusedBeforeAnythingIsSent) {
  const std::string fifo = (folder_.Path() / "fifo").string();
  // Nothing ever opens this FIFO for writing, so a plain blocking open for reading would wait
  // forever. The rows that name it pass only if the tool finds out what kind of file it is without
  // waiting on it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string directory = folder_.Path().string();
  const std::string secret = "s3cr3t-token";
  // Sets mode 0600 explicitly, so that the token files do not depend on the umask of the test run.
  const auto tokenFile = [this](const char* name, const std::string& text) {
    const std::string path = folder_.Write(name, text).string();
    std::filesystem::permissions(
        path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return path;
  };
  // The line break stands inside the text, with more after it. Put into a header as it is, it
  // would end that header and start another one, "Injected: 1". A line end after the token is a
  // different matter and is accepted, as StandardInputFeedsEachFileInput shows.
  const std::string crlfInside = tokenFile("crlf", secret + "\r\nInjected: 1\n");
  const std::string lfInside = tokenFile("lf", secret + "\nmore\n");
  // Holds blanks and line ends alone, so nothing is left to send as a token.
  const std::string blank = tokenFile("blank", " \t\r\n\n");
  // 65537 bytes, one more than 64 KiB: the smallest size that has to be refused.
  const std::string large = tokenFile("large", std::string(64 * 1024 + 1, 'a'));
  const std::string absent = (folder_.Path() / "absent").string();
  const std::string body = folder_.Write("body.json", "{}").string();

  // One refused run. An environment entry without "=", such as QORPPR_CTX, stands for a variable
  // that is not set; "QORPPR_CTX=" is one set to nothing. Both must lead to the same refusal.
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::vector<std::string> words;  // in the message
  };
  // Bytes in messages are counted from 1: in "a\nb" the line feed is byte 2. /dev/zero never comes
  // to an end, so it has to be refused for its kind and not after reading it. The limits are tried
  // just outside the range, such as 3601 where 3600 is the most, and port 0 where 1 is the least.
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
  // Every row goes through the same four checks, so a new row needs only its arguments, its
  // environment and its words.
  for (const Case& refused : cases) {
    const Outcome outcome = Tool(refused.arguments, "", refused.environment);
    EXPECT_EQ(outcome.exitCode, 2) << outcome;
    EXPECT_EQ(outcome.out, "") << outcome;
    EXPECT_TRUE(HasAll(outcome.err, refused.words)) << outcome;
    // The message may name the option, the variable or the file, but must not repeat the token
    // itself, whether it came from the environment, a file or the command line.
    EXPECT_EQ(outcome.err.find(secret), std::string::npos) << outcome;
  }
  // Both counts matter: a connection that was opened and dropped without a request would leave the
  // request count at 0.
  EXPECT_EQ(server_.RequestCount(), 0);
  EXPECT_EQ(server_.ConnectionCount(), 0);
}

// Gives "-" for each file input in turn. The runs follow one another, so the server's record keeps
// their order: requests[0] belongs to the token run and requests[1] to the body run.
TEST_F(QorpprWsLoopbackTest, StandardInputFeedsEachFileInput) {
  // The CR LF after the token is taken off, so "tok-in\r\n" arrives as "tok-in" in front of
  // "|preferred".
  const Outcome token = Tool({"--token-file", "-", "post", "/p", "--with-token"}, "tok-in\r\n");
  ASSERT_EQ(token.exitCode, 0) << token;
  const Outcome body = Tool({"post", "/p", "--body-file", "-"}, "{\"from\":\"stdin\"}");
  ASSERT_EQ(body.exitCode, 0) << body;
  const std::vector<qorppr::test::RecordedRequest> requests = server_.Requests();
  // An ASSERT and not an EXPECT, since the lines below index into the vector and would read past
  // its end if a request were absent.
  ASSERT_EQ(requests.size(), 2u);
  // Header() is compared with null before the next line dereferences what it returns.
  ASSERT_NE(requests[0].Header("SecurityToken"), nullptr);
  EXPECT_EQ(*requests[0].Header("SecurityToken"), "tok-in|preferred");
  EXPECT_EQ(requests[1].body, "{\"from\":\"stdin\"}");

  const std::string json = R"([{"k":"v"}])";
  // Without a file argument flatten reads standard input, just as it does for "-"; both forms must
  // give the same line.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"flatten", "--key", "k"},
        std::vector<std::string>{"flatten", "-", "--key", "k"}}) {
    const Outcome flattened = Tool(arguments, json);
    EXPECT_EQ(flattened.exitCode, 0) << flattened;
    EXPECT_EQ(flattened.out, "k\tv\n") << flattened;
  }
  // The length is passed because the constructor would otherwise stop at the NUL: 3 bytes, the
  // NUL, 5 bytes and the line feed make 10. The read subcommand must hand them all through
  // unchanged.
  const std::string bytes("any\0bytes\n", 10);
  const Outcome read = Tool({"read", "-"}, bytes);
  EXPECT_EQ(read.exitCode, 0) << read;
  EXPECT_EQ(read.out, bytes);
}

// The first --url leads to a closed port, so a tool that kept the first value could not exit with
// 0. One --url stands before the subcommand and one after it, which shows that the last one counts
// across both places.
TEST_F(QorpprWsLoopbackTest, RepeatedOptionsAndAnEmptyContext) {
  // A repeated global option: the last one counts.
  const Outcome last = Tool({"--url", "http://127.0.0.1:" + std::to_string(ClosedPort()), "get",
                             "/first", "--url", server_.Url(), "--ctx", "dropped", "--ctx", ""});
  ASSERT_EQ(last.exitCode, 0) << last;
  const std::vector<qorppr::test::RecordedRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/first");
  // One header and not two: the dropped value must not be sent beside the last one. The count also
  // makes sure that there is a header to dereference on the next line. An empty --ctx is sent as
  // an empty context, whereas an empty QORPPR_CTX is refused as no context.
  ASSERT_EQ(requests[0].HeaderCount("SecurityContext"), 1) << requests[0].raw;
  EXPECT_EQ(*requests[0].Header("SecurityContext"), "");
}

// Shows through their effects that the options reach the HTTP client: --timeout against a server
// that does not answer, --cacert against one that speaks TLS with a test certificate.
TEST_F(QorpprWsLoopbackTest, TimeoutAndCaFileOptionsSetTheClient) {
  // Each reply is marked to hang, so it is left to the client's own time limit to end the run.
  qorppr::test::LoopbackServer silent([](const qorppr::test::RecordedRequest&) {
    qorppr::test::Reply reply;
    reply.hang = true;
    return reply;
  });
  // Taken from the steady clock, which a change of the system time does not move.
  const Clock::time_point start = Clock::now();
  const Outcome timedOut =
      Tool({"get", "/p", "--timeout", "0.3"}, "", {"QORPPR_URL=" + silent.Url()});
  EXPECT_EQ(timedOut.exitCode, 1) << timedOut;
  EXPECT_NE(timedOut.err.find("timed out"), std::string::npos) << timedOut;
  // Far above the 0.3 seconds asked for, to leave room for starting a process on a busy machine,
  // and still short enough to notice a run that kept on waiting.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));

  const TestCertificates certificates;
  qorppr::test::LoopbackServer secure(qorppr::test::LoopbackServer::DefaultHandler,
                                      certificates.Server());
  // Here the variable names the right CA file, so the first run succeeds without an option.
  const std::vector<std::string> toSecure = {"QORPPR_URL=" + secure.Url(),
                                             "KOV_HTTP_CAINFO=" + certificates.CaFile()};
  const Outcome trusted = Tool({"get", "/p"}, "", toSecure);
  EXPECT_EQ(trusted.exitCode, 0) << trusted;
  // A certificate that did not sign the server's own, so trusting it alone must make the
  // connection fail.
  const std::string other = certificates.SelfSigned().certificateChainFile;
  // The option names the wrong file and the variable the right one; failure shows that the option
  // is the one used.
  const Outcome untrusted = Tool({"get", "/p", "--cacert", other}, "", toSecure);
  EXPECT_EQ(untrusted.exitCode, 1) << untrusted;
  // The opposite arrangement: the variable names the wrong file and the option the right one. With
  // the run before, this shows that --cacert wins over KOV_HTTP_CAINFO and is not merely added to
  // it.
  const Outcome given = Tool({"--cacert", certificates.CaFile(), "get", "/p"}, "",
                             {"QORPPR_URL=" + secure.Url(), "KOV_HTTP_CAINFO=" + other});
  EXPECT_EQ(given.exitCode, 0) << given;
}

// An option that took several values would swallow the positional after it. The test writes one
// request in several orders, with "--name value" and "--name=value", and expects the same result
// from each.
TEST(QorpprWsLocalTest, OptionsTakeOneValueEachAndNeverAPositional) {
  // Compared byte for byte, line breaks included. Relations and identifiers keep the order in
  // which they were given.
  const std::string expected =
      "{\n\"relations\":[\"A\",\"B\"],\"excludedRelations\":[\"X\"],\"ids\":[\"ID1\",\"ID2\"],"
      "\"ecoSystemWithDetail\":false,\"trueREST\":true,\"displayTime\":true\n}\n";
  for (const std::vector<std::string>& arguments : {
           // ID1 directly follows "--relation B" here. If --relation took more than one value, ID1
           // would end up among the relations and be missing from the ids.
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

  // The same rule for flatten, with the file between two --key options or after them. The last row
  // also repeats --format: tsv comes later and so decides, or the output would be JSON.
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

// Covers what the tool says about itself: the version line, the words each help text must and must
// not hold, and the hint given for a mistyped subcommand.
TEST(QorpprWsLocalTest, VersionHelpAndSuggestions) {
  const Outcome version = RunChild(kTool, {"--version"}, NoServer());
  EXPECT_EQ(version.exitCode, 0) << version;
  // The expected number is taken from the build's macro, so a new version needs no change here.
  EXPECT_EQ(version.out, std::string("qorppr-ws ") + QORPPR_PROJECT_VERSION + "\n") << version;

  // Words expected in the help of every subcommand listed below. A new global option belongs in
  // this list.
  const std::vector<std::string> global = {"--url",
                                           "--ctx",
                                           "--token-file",
                                           "--output",
                                           "--timeout",
                                           "--connect-timeout",
                                           "--retry",
                                           "--cacert",
                                           "--verbose",
                                           "--silent",
                                           "--version",
                                           "Exit status",
                                           "trailing / is taken off",
                                           "Standard input is read up to 1 GiB"};
  // Environment variables expected just in the help of subcommands that talk to a server.
  const std::vector<std::string> network = {"QORPPR_URL",
                                            "QORPPR_CTX",
                                            "QORPPR_SECURITY_TOKEN",
                                            "KOV_HTTP_TIMEOUT_MS",
                                            "KOV_HTTP_CONNECT_TIMEOUT_MS",
                                            "KOV_HTTP_CAINFO",
                                            "KOV_HTTP_LOW_SPEED_TIME"};
  // Words that must be present and words that must be absent in one help text. The absent ones
  // keep a subcommand from describing settings that have no effect on it.
  struct Help {
    std::vector<std::string> arguments;
    std::vector<std::string> words;
    std::vector<std::string> absent;
  };
  // The replay variable belongs to roles and prefs, so get must not mention it; flatten and
  // payload send nothing, so they must not name the HTTP time limit.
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

  // A slip below payload is answered with the full "payload ecosystem", ready to be typed.
  // "resulting" is the beginning of a name and not a misspelling, and is recognised too. "xyzzy"
  // is close to nothing, so the message lists the subcommands instead.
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

// How often `word` stands in `text`.
std::size_t Occurrences(const std::string& text, const std::string& word) {
  std::size_t count = 0;
  // Moves on by one character and not by the length of the word, so overlapping matches count:
  // "aa" stands twice in "aaa". An empty word is found at each position and at the end, which
  // gives text.size() + 1.
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    ++count;
  }
  return count;
}

// What cannot be sent is refused with exit 2, before anything reaches the server: the reason
// once, naming the rule, on lines of the tool's own.
TEST_F(QorpprWsLoopbackTest, RefusalsNameTheirRuleOnceAndSendNothing) {
  // This path is never created, while notAFolder is an ordinary file; the two must give different
  // reasons.
  const std::string absent = (folder_.Path() / "absent").string();
  const std::string notAFolder = folder_.Write("file", "x").string();
  const std::string id = "C10BDEE0FE3CA3E11A48C942BBD2623E";
  // Holds one whole reason and not loose words, because the test counts how often it appears.
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::string reason;
  };
  const std::string servicePath = "a service path starts with \"/\"";
  const std::string replayOnly = "--replay-file is read in replay mode only";
  const std::string noToken = "--with-token: there is no token to send";
  const std::vector<Case> cases = {
      {{"get", "@127.0.0.1:81/x"}, {}, "get \"@127.0.0.1:81/x\": " + servicePath},
      {{"get", ""}, {}, "get \"\": " + servicePath},
      {{"get", "relative/path"}, {}, "get \"relative/path\": " + servicePath},
      {{"post", ":81/x", "--body-file", notAFolder}, {}, "post \":81/x\": " + servicePath},
      {{"roles", "--replay-file", "roles.json"}, {}, replayOnly},
      {{"prefs", "Set", "Doc.json", "--replay-file", "doc.json"}, {}, replayOnly},
      {{"--replay-dir", absent, "roles"}, {}, "--replay-dir " + absent + ": no such folder"},
      {{"prefs", "Set", "Doc.json", "--replay-dir", notAFolder},
       {},
       "--replay-dir " + notAFolder + ": not a folder"},
      {{"roles"},
       {"QORPPR_ODT_JSONRESPONSE_FILEPATH=" + absent},
       "QORPPR_ODT_JSONRESPONSE_FILEPATH (" + absent + "): no such folder"},
      {{"post", "/p", "--with-token"}, {"QORPPR_SECURITY_TOKEN"}, noToken},
      {{"post", "/p", "--with-token"}, {"QORPPR_SECURITY_TOKEN="}, noToken},
      {{"ecosystem", "not-an-id"}, {}, "\"not-an-id\" is not a physical identifier"},
      {{"ecosystem", id, "--relation", "A", "B"}, {}, "\"B\" is not a physical identifier"},
      {{"--retry", "11", "get", "/p"}, {}, "--retry 11: give a whole number from 0 to"},
      {{"--retry", "-1", "get", "/p"}, {}, "--retry -1: give a whole number"},
  };
  for (const Case& refused : cases) {
    const Outcome outcome = Tool(refused.arguments, "", refused.environment);
    EXPECT_EQ(outcome.exitCode, 2) << outcome;
    EXPECT_EQ(outcome.out, "") << outcome;
    // Exactly one: 0 means that the reason is missing, 2 that it was reported at two levels of the
    // tool.
    EXPECT_EQ(Occurrences(outcome.err, refused.reason), 1u) << refused.reason << "\n" << outcome;
    EXPECT_EQ(Occurrences(outcome.err, "refused before sending"), 0u) << outcome;
    // Each line must carry the tool's prefix or be the pointer to the help, so text printed by a
    // library on its own would fail here.
    for (const std::string& line : Lines(outcome.err)) {
      EXPECT_TRUE(line.starts_with("qorppr-ws: ") ||
                  line == "Run with --help for more information.")
          << line;
    }
  }
  // The fixture's server was reachable throughout, so these zeros show that the tool did not try.
  EXPECT_EQ(server_.RequestCount(), 0);
  EXPECT_EQ(server_.ConnectionCount(), 0);
}

// A mistyped option, of the tool or of a subcommand, is named with the option it is close to;
// one that belongs to another subcommand says which.
TEST(QorpprWsLocalTest, UnknownOptionsAreNamedWithWhatWasMeant) {
  // The message is compared as a whole line, so the wording, the option typed and the one
  // suggested are all fixed by it.
  struct Case {
    std::vector<std::string> arguments;
    std::string message;  // the first line on stderr
  };
  // Builds the usual message: meant("--urll", "--url") ends in "unknown option --urll; did you
  // mean --url?".
  const auto meant = [](const std::string& typed, const std::string& option) {
    return "qorppr-ws: unknown option " + typed + "; did you mean " + option + "?";
  };
  // Options are mistyped before and after the subcommand, with and without a value. The last two
  // rows have no near match to offer: --relation is spelled correctly but belongs to other
  // subcommands, and --zzzzzz resembles nothing, so the message points to the help.
  const std::vector<Case> cases = {
      {{"--urll", "http://x", "get", "/x"}, meant("--urll", "--url")},
      {{"get", "/x", "--ctxx", "c"}, meant("--ctxx", "--ctx")},
      {{"--token-fil", "t", "roles"}, meant("--token-fil", "--token-file")},
      {{"roles", "--replay-dri", "d"}, meant("--replay-dri", "--replay-dir")},
      {{"--outptu", "f", "get", "/x"}, meant("--outptu", "--output")},
      {{"--timeot", "1", "get", "/x"}, meant("--timeot", "--timeout")},
      {{"--conect-timeout", "1", "get", "/x"}, meant("--conect-timeout", "--connect-timeout")},
      {{"--retyr", "1", "get", "/x"}, meant("--retyr", "--retry")},
      {{"--cacret", "ca.pem", "get", "/x"}, meant("--cacret", "--cacert")},
      {{"get", "/x", "--verbos"}, meant("--verbos", "--verbose")},
      {{"--silnet", "get", "/x"}, meant("--silnet", "--silent")},
      {{"--versoin"}, meant("--versoin", "--version")},
      {{"get", "--hepl"}, meant("--hepl", "--help")},
      {{"post", "/x", "--body-fiel", "b"}, meant("--body-fiel", "--body-file")},
      {{"post", "/x", "--with-tokne"}, meant("--with-tokne", "--with-token")},
      {{"ecosystem", "ID", "--relaton", "R"}, meant("--relaton", "--relation")},
      {{"ecosystem", "ID", "--exlcude", "R"}, meant("--exlcude", "--exclude")},
      {{"payload", "ecosystem", "ID", "--detial"}, meant("--detial", "--detail")},
      {{"ecosystem", "ID", "--formta", "dot"}, meant("--formta", "--format")},
      {{"flatten", "--kye", "k"}, meant("--kye", "--key")},
      {{"flatten", "--key", "k", "--fromat", "json"}, meant("--fromat", "--format")},
      {{"roles", "--replay-fiel", "r"}, meant("--replay-fiel", "--replay-file")},
      {{"prefs", "S", "D", "--replay-flie", "r"}, meant("--replay-flie", "--replay-file")},
      {{"get", "/x", "--relation", "R"},
       "qorppr-ws: unknown option --relation here; it is an option of ecosystem and payload "
       "ecosystem, given after the subcommand's name"},
      {{"get", "/x", "--zzzzzz"},
       "qorppr-ws: unknown option --zzzzzz; qorppr-ws get --help lists the options"},
  };
  for (const Case& unknown : cases) {
    const Outcome outcome = RunChild(kTool, unknown.arguments, NoServer());
    EXPECT_EQ(outcome.exitCode, 2) << outcome;
    EXPECT_EQ(outcome.out, "") << outcome;
    const std::vector<std::string> lines = Lines(outcome.err);
    // Guards lines[0] below, which must not be read when standard error is empty.
    ASSERT_FALSE(lines.empty()) << outcome;
    // Only the first line is fixed; further lines may follow it.
    EXPECT_EQ(lines[0], unknown.message) << outcome;
  }
}

// One trailing "/" of the base address goes, so that the service path is asked for as written.
TEST_F(QorpprWsLoopbackTest, BaseAddressWithATrailingSlash) {
  // Without taking the slash off, the first two runs would ask for "//x". In the third, "/api" is
  // part of the address and has to stay, so "/api/" and "/x" make "/api/x". The address is tried
  // from the option and from the variable.
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> runs = {
      {{"--url", server_.Url() + "/", "get", "/x"}, {}},
      {{"get", "/x"}, {"QORPPR_URL=" + server_.Url() + "/"}},
      {{"--url", server_.Url() + "/api/", "post", "/x"}, {}},
  };
  for (const auto& [arguments, environment] : runs) {
    const Outcome outcome = Tool(arguments, "", environment);
    EXPECT_EQ(outcome.exitCode, 0) << outcome;
  }
  const std::vector<RecordedRequest> requests = server_.Requests();
  // The targets below are matched to the runs by position, which holds because each run ends
  // before the next begins.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "/x");
  EXPECT_EQ(requests[1].target, "/x");
  EXPECT_EQ(requests[2].target, "/api/x");
}

// --retry N sets the HTTP client's further tries of a GET that may be repeated.
TEST_F(QorpprWsLoopbackTest, RetrySetsTheFurtherTries) {
  // Answers every request with 503. "Retry-After: 0" tells the client that it need not wait before
  // trying again.
  LoopbackServer unavailable(
      [](const RecordedRequest&) { return HttpReply(503, "busy", "Retry-After: 0\r\n"); });
  // 0 and 2 further tries mean 1 and 3 requests, as the first try is not counted by the option.
  for (const int retries : {0, 2}) {
    // Both rounds share one server and its count keeps growing, from 0 to 1 and then to 4, so each
    // round looks at the difference.
    const int before = unavailable.RequestCount();
    const Outcome outcome =
        Tool({"--retry", std::to_string(retries), "get", "/p"}, "",
             {"QORPPR_URL=" + unavailable.Url(), "KOV_HTTP_RETRY_MAX_WAIT_MS=0"});
    EXPECT_EQ(outcome.exitCode, 1) << outcome;
    // The body of the error answer is still written although the exit code is 1, and just once:
    // three tries must not print "busybusybusy".
    EXPECT_EQ(outcome.out, "busy") << outcome;
    EXPECT_EQ(unavailable.RequestCount() - before, retries + 1) << outcome;
  }
}

// Standard input is read up to a bound, like the token file: past it, a refusal that says so.
// A regular file on standard input is measured before it is read; a pipe is read to the bound.
TEST(QorpprWsLocalTest, StandardInputPastItsBoundIsRefused) {
  // Tests both ways of reaching a bound: a file redirected to standard input, and a pipe, whose
  // length cannot be known beforehand.
  TemporaryDirectory folder;
  const std::string huge = (folder.Path() / "huge").string();
  std::ofstream(huge).close();
  // Grows the empty file to 1 GiB and one byte without writing the data; where the file system
  // supports sparse files, it takes up almost no space.
  std::filesystem::resize_file(huge, (std::uintmax_t{1} << 30) + 1);
  // These are pieces of shell text and not single arguments: the shell splits them into words.
  for (const char* command : {"read -", "flatten - --key k", "post /p --body-file -"}) {
    // The arguments after the script become $0 and $1, the tool and the file, so the quotes keep
    // paths with blanks whole. "exec" puts the tool in the shell's place, so the exit code is its
    // own. An address and a context are supplied so that the refusal cannot be about their
    // absence.
    const Outcome outcome = RunChild(
        "/bin/sh", {"-c", std::string("exec \"$0\" ") + command + " < \"$1\"", kTool, huge},
        With(NoServer(), {"QORPPR_URL=http://127.0.0.1:1", "QORPPR_CTX=c"}));
    EXPECT_EQ(outcome.exitCode, 2) << command << "\n" << outcome;
    EXPECT_TRUE(HasAll(
        outcome.err, {"(standard input): larger than 1 GiB", "the most read from standard input"}))
        << outcome;
  }
  // 65537 bytes through a pipe: a token keeps its own limit of 64 KiB on standard input as well,
  // far below the 1 GiB for the other inputs.
  const Outcome piped =
      RunChild(kTool, {"--token-file", "-", "get", "/p"},
               With(NoServer(), {"QORPPR_URL=http://127.0.0.1:1", "QORPPR_CTX=c"}),
               std::string(64 * 1024 + 1, 't'));
  EXPECT_EQ(piped.exitCode, 2) << piped;
  EXPECT_NE(piped.err.find("--token-file - (standard input): larger than 64 KiB"),
            std::string::npos)
      << piped;
}

// Each option is listed once in the help of the tool and of a subcommand.
TEST(QorpprWsLocalTest, HelpListsEachOptionOnce) {
  // The options that have to appear in the general help and in that of a subcommand, even one that
  // sends nothing, such as flatten.
  const std::vector<std::string> options = {
      "--url",    "--ctx",     "--token-file",      "--replay-dir",
      "--output", "--timeout", "--connect-timeout", "--retry",
      "--cacert", "--verbose", "--silent"};
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{"get", "--help"},
        std::vector<std::string>{"flatten", "--help"}}) {
    const Outcome help = RunChild(kTool, arguments, NoServer());
    ASSERT_EQ(help.exitCode, 0) << help;
    for (const std::string& option : options) {
      std::size_t listings = 0;
      for (const std::string& line : Lines(help.out)) {
        // For an empty or blank line find_first_not_of gives npos, and substr would throw. Taking
        // the smaller of that and the line's size yields an empty text, which matches no option.
        const std::string listed = line.substr(std::min(line.find_first_not_of(' '), line.size()));
        // Counts a line only if it is indented and begins with the option, so a mention inside a
        // description does not count. The blank after the name keeps a longer name with the same
        // beginning from matching. The other forms allow for a short name in front: "
        // -o,--output" is stripped to "-o,--output".
        if (line.starts_with("  ") &&
            (listed.starts_with(option + " ") || listed.starts_with("-o," + option) ||
             listed.starts_with("-o, " + option) || listed.starts_with("-v," + option) ||
             listed.starts_with("-v, " + option))) {
          ++listings;
        }
      }
      // 0 would mean an option left out of the help, 2 one that is listed both as global and as
      // the subcommand's own.
      EXPECT_EQ(listings, 1u) << option << " in " << arguments[0] << "\n" << help.out;
    }
  }
}

}  // namespace
}  // namespace qorppr::test
