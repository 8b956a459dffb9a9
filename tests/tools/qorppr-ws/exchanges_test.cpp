// What the tool tells of its requests: failures and what changes them, each exchange with
// --verbose, progress and colour on a terminal, and the HTTP stack loaded only by a run that sends.

#include <netinet/in.h>
#include <sys/socket.h>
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
#include "KOVHttpExchangeObserver.h"
#include "KOVOmxKeyString.h"
#include "KOVUnicodeString.h"
#include "LoopbackServer.h"
#include "ServicePaths.h"
#include "ToolRuns.h"

namespace qorppr::test {
namespace {

// Runs the qorppr-ws tool as a child process against local servers, and judges each run by its
// exit code, stdout and stderr. Most tests are tables: a row holds the arguments, the environment
// changes and the expected words, and one loop runs the rows. The environment steers a run through
// QORPPR_URL, which points it at the simulator, a loopback server with a scripted answer, a closed
// port or a listener that accepts nothing. The servers live inside the test process and must
// outlive the runs that use them. Their request and connection counts prove what was sent,
// independently of what the tool printed.
TEST_P(QorpprWsTest, FailuresSayWhatWentWrong) {
  // Nothing listens: exit 1 and the client's status with its meaning.
  const std::vector<std::string> refusedEnvironment =
      With(Environment(), {"QORPPR_URL=http://127.0.0.1:" + std::to_string(ClosedPort())});
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"get", kRolesLayoutPage},
        std::vector<std::string>{"ecosystem", "C10BDEE0FE3CA3E11A48C942BBD2623E"}}) {
    const Outcome refused = RunChild(kTool, arguments, refusedEnvironment);
    // The client's status 7 appears in the message, while the process exits with plain 1. The exit
    // code tells failure from success, and the reason is read from stderr.
    EXPECT_EQ(refused.exitCode, 1) << refused;
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("0x00000007 connection refused"), std::string::npos) << refused;
  }
  // Operations that report no transport status say that no request got an answer.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"roles"},
        std::vector<std::string>{"prefs", "DU250FinalAssembly", "AssemblyPreferences.json"}}) {
    const Outcome refused = RunChild(kTool, arguments, refusedEnvironment);
    EXPECT_EQ(refused.exitCode, 1) << refused;
    EXPECT_NE(refused.err.find("no request got an answer"), std::string::npos) << refused;
    EXPECT_NE(refused.err.find("connection refused"), std::string::npos) << refused;
    EXPECT_EQ(refused.err.find("success"), std::string::npos) << refused;
  }

  // An explicitly empty security context is sent, and the server answers 401.
  const Outcome noContext =
      RunChild(kTool, {"get", kRolesLayoutPage, "--ctx", ""}, Environment(false));
  EXPECT_EQ(noContext.exitCode, 1) << noContext;
  EXPECT_NE(noContext.out, "") << noContext;
  EXPECT_NE(noContext.err.find("the server's answer is on stdout"), std::string::npos) << noContext;
  // The status of an HTTP failure is the HTTP code itself in eight hexadecimal digits: 0x191 is
  // 256 + 145 = 401.
  EXPECT_NE(noContext.err.find("0x00000191 HTTP 401"), std::string::npos) << noContext;

  if (Https()) {
    // A server certificate that nothing trusts.
    std::vector<std::string> untrusted = CleanEnvironment();
    untrusted.push_back("QORPPR_URL=" + simulator_->Url());
    untrusted.push_back("QORPPR_CTX=c");
    // The CA file is readable and holds a certificate, but of the self-signed pair and not of the
    // simulator. The run therefore gets past loading the file and fails at verifying the server.
    untrusted.push_back("KOV_HTTP_CAINFO=" + certificates_->SelfSigned().certificateChainFile);
    const Outcome tls = RunChild(kTool, {"get", kRolesLayoutPage}, untrusted);
    EXPECT_EQ(tls.exitCode, 1) << tls;
    EXPECT_NE(tls.err.find("certificate not verified"), std::string::npos) << tls;
    EXPECT_NE(tls.err.find("--cacert"), std::string::npos) << tls;
  }
}

// libcurl, OpenSSL and their dependencies are mapped only by a run that sends a request, as the
// dynamic linker's account of the files it loads (LD_DEBUG=files) shows.
TEST_F(QorpprWsLoopbackTest, OnlyARunThatSendsLoadsTheHttpStack) {
  const std::string answer = folder_.Write("answer.json", R"([{"id":"A"}])").string();
  struct Case {
    std::vector<std::string> arguments;
    // Whether the run makes a request, and so whether libcurl.so has to appear in the linker's
    // account.
    bool sends;
  };
  const std::vector<Case> cases = {
      {{"--version"}, false},
      {{"flatten", answer, "--key", "id"}, false},
      {{"payload", "ecosystem", "A", "--relation", "R"}, false},
      {{"adp-id", "C10BDEE0FE3CA3E11A48C942BBD2623E"}, false},
      {{"get", "/first"}, true},
  };
  for (const Case& row : cases) {
    // The linker writes its account to stderr unless LD_DEBUG_OUTPUT names a file, and the checks
    // below read it from stderr.
    const Outcome outcome = Tool(row.arguments, "", {"LD_DEBUG=files", "LD_DEBUG_OUTPUT"});
    EXPECT_EQ(outcome.exitCode, 0) << outcome;
    // Guards the next check. Without this proof that an account exists, an empty stderr would pass
    // as "libcurl was not loaded" for the rows that send nothing.
    EXPECT_NE(outcome.err.find("file=libc.so"), std::string::npos) << "the account was written";
    // Compares two truth values, so a row fails both when the library is loaded needlessly and
    // when a sending run does not show it.
    EXPECT_EQ(outcome.err.find("file=libcurl.so") != std::string::npos, row.sends)
        << row.arguments[0] << "\n"
        << outcome;
  }
  // One of the five rows sends, so the count over the whole table is 1. A request from any of the
  // other rows would raise it.
  EXPECT_EQ(server_.RequestCount(), 1);
}

// A libKOVPlatform whose folder holds no usable HTTP module sends nothing and fails with a named
// status that says why; the module is looked for nowhere else (the build folder's stays unused).
TEST_F(QorpprWsLoopbackTest, WithoutItsHttpModuleNothingIsSent) {
  const std::filesystem::path platform = QORPPR_PLATFORM_FILE;
  struct Case {
    const char* folder;
    const char* moduleText;  // null: no module file
    const char* why;
  };
  const std::vector<Case> cases = {
      {"missing", nullptr, "libKOVPlatformHttp.so: cannot open shared object file"},
      {"not-a-module", "a text where the module should be, long enough to have an ELF header\n",
       "libKOVPlatformHttp.so: invalid ELF header"},
  };
  for (const Case& row : cases) {
    const std::filesystem::path folder = folder_.Path() / row.folder;
    std::filesystem::create_directory(folder);
    // The copy takes the soname because that is the name the dynamic linker searches for in
    // LD_LIBRARY_PATH. Under another file name the tool would not pick up this copy, and the test
    // would exercise a different library.
    std::filesystem::copy_file(platform, folder / QORPPR_PLATFORM_SONAME);
    // The text is 69 bytes, more than the 64 of a 64-bit ELF header, so the loader gets as far as
    // checking the magic bytes. A shorter file would be reported as too short, which is not the
    // message this row expects.
    if (row.moduleText != nullptr) {
      folder_.Write(std::string(row.folder) + "/libKOVPlatformHttp.so", row.moduleText);
    }
    const Outcome outcome = Tool({"get", "/never"}, "", {"LD_LIBRARY_PATH=" + folder.string()});
    EXPECT_EQ(outcome.exitCode, 1) << outcome;
    EXPECT_EQ(outcome.out, "") << outcome;
    EXPECT_TRUE(HasAll(outcome.err, {"0x00000063 transport failure",
                                     "the HTTP client cannot send requests", row.why}))
        << outcome;
  }
  // Counts connections and not requests, so even a connection opened and closed without a request
  // would fail the test.
  EXPECT_EQ(server_.ConnectionCount(), 0);
}

// A listener on 127.0.0.1 that accepts nothing, its queue filled: a new connection to it is
// neither accepted nor refused, so connecting to it runs into the connect timeout.
class UnacceptingListener {
 public:
  // The order matters: bind with port 0 lets the kernel choose a free port, listen opens the
  // queue, and getsockname writes the chosen port back into address. The fillers then connect to
  // that same address, so they reach this listener.
  UnacceptingListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::listen(listener_, 0);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // On Linux a backlog of 0 still leaves room for one completed connection, so several fillers
    // are used to go past it. They are non-blocking because a blocking connect to the full queue
    // would stall the constructor itself.
    for (int& filler : fillers_) {
      filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      ::connect(filler, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    // The non-blocking connects return before their handshakes are done. The pause gives them time
    // to occupy the queue before the test's own connection arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~UnacceptingListener() {
    for (const int filler : fillers_) ::close(filler);
    ::close(listener_);
  }
  // The object owns its descriptors, so a copy would close the same numbers a second time, perhaps
  // after they had been given to other files.
  UnacceptingListener(const UnacceptingListener&) = delete;
  UnacceptingListener& operator=(const UnacceptingListener&) = delete;

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int listener_ = -1;
  int fillers_[3] = {-1, -1, -1};
  int port_ = 0;
};

// Control bytes that would drive a terminal, then more than the client keeps of a refusal.
const std::string kBrokenAnswer =
    "fault \x1b[31mred\r\x07 " + std::string(kKOVHttpAnswerHeadBytes + 1000, '.') + "TAIL";

// Answers by path alone, whatever the method, so GET and POST of /broken get the same refusal. Any
// path not named here succeeds with an empty JSON object.
qorppr::test::Reply AnswerByPath(const qorppr::test::RecordedRequest& request) {
  if (request.target == "/unauthorized") {
    return qorppr::test::HttpReply(401, R"({"error":"no such context"})");
  }
  if (request.target == "/broken") return qorppr::test::HttpReply(500, kBrokenAnswer);
  return qorppr::test::HttpReply(200, "{}");
}

TEST_F(QorpprWsLoopbackTest, FailuresSayWhatToChange) {
  qorppr::test::LoopbackServer answers(AnswerByPath);
  qorppr::test::LoopbackServer silent([](const qorppr::test::RecordedRequest&) {
    qorppr::test::Reply reply;
    // No bytes are set for the reply. The row that uses this server expects the whole-request
    // limit of 0.3 s to end the run, as opposed to the connect limit tested with the unaccepting
    // listener.
    reply.hang = true;
    return reply;
  });
  const UnacceptingListener unaccepting;
  const TestCertificates certificates;
  qorppr::test::LoopbackServer selfSigned(qorppr::test::LoopbackServer::DefaultHandler,
                                          certificates.SelfSigned());
  qorppr::test::LoopbackServer otherHost(qorppr::test::LoopbackServer::DefaultHandler,
                                         certificates.OtherHost());
  qorppr::test::LoopbackServer secure(qorppr::test::LoopbackServer::DefaultHandler,
                                      certificates.Server());
  // Given to the self-signed and other-host rows, so that a usable CA is in place and the failure
  // comes from the server's certificate. The rows about the CA file itself name a file with
  // --cacert instead.
  const std::string ca = "KOV_HTTP_CAINFO=" + certificates.CaFile();
  const std::string notPem = folder_.Write("not-pem.txt", "no certificate here\n").string();
  const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort());

  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    // Each of these must occur somewhere in stderr: the cause, and the options or variables that
    // would change the outcome.
    std::vector<std::string> words;
    // Rows that leave this out expect an empty stdout, which fits the failures where no HTTP
    // answer arrived.
    std::string out = {};  // the server's answer, as far as the client keeps it
  };
  // The server's answers are on stdout, as far as the client kept them; stderr says so.
  const std::string kept = kBrokenAnswer.substr(0, kKOVHttpAnswerHeadBytes);
  const std::string keptText =
      "the first " + std::to_string(kKOVHttpAnswerHeadBytes / 1024) + " KiB of the server's answer";
  const std::vector<Case> cases = {
      {{"get", "/unauthorized"},
       {"QORPPR_URL=" + answers.Url()},
       {"HTTP 401", "--ctx", "--token-file", "the server's answer is on stdout"},
       R"({"error":"no such context"})"},
      {{"get", "/broken"}, {"QORPPR_URL=" + answers.Url()}, {"HTTP 500", keptText}, kept},
      {{"post", "/broken"}, {"QORPPR_URL=" + answers.Url()}, {"HTTP 500", keptText}, kept},
      {{"get", "/p"}, {"QORPPR_URL=" + closed}, {"connection refused", "--url", "server runs"}},
      {{"ecosystem", "C10BDEE0FE3CA3E11A48C942BBD2623E"},
       {"QORPPR_URL=" + closed},
       {"connection refused", "--url"}},
      {{"get", "/p", "--timeout", "0.3"},
       {"QORPPR_URL=" + silent.Url()},
       {"timed out", "--timeout", "KOV_HTTP_TIMEOUT_MS"}},
      {{"get", "/p", "--connect-timeout", "0.3"},
       {"QORPPR_URL=" + unaccepting.Url()},
       {"timed out", "--connect-timeout", "KOV_HTTP_CONNECT_TIMEOUT_MS"}},
      {{"get", "/p"},
       {"QORPPR_URL=" + selfSigned.Url(), ca},
       {"certificate not verified", "no trusted CA", "--cacert", "KOV_HTTP_CAINFO"}},
      {{"get", "/p"},
       {"QORPPR_URL=" + otherHost.Url(), ca},
       {"certificate not verified", "not made out to the host name 127.0.0.1", "--url"}},
      {{"get", "/p", "--cacert", (folder_.Path() / "absent.pem").string()},
       {"QORPPR_URL=" + secure.Url()},
       {"CA file", "absent.pem", "No such file", "--cacert"}},
      {{"get", "/p", "--cacert", notPem},
       {"QORPPR_URL=" + secure.Url()},
       {"CA file", "no certificate", "--cacert"}},
      {{"get", "/p", "--cacert", "/dev/zero"},
       {"QORPPR_URL=" + secure.Url()},
       {"CA file", "not a regular file"}},
  };
  for (const Case& failing : cases) {
    const Outcome outcome = Tool(failing.arguments, "", failing.environment);
    EXPECT_EQ(outcome.exitCode, 1) << outcome;
    // Compared inside EXPECT_TRUE so that a mismatch reports a size. EXPECT_EQ would print both
    // long texts in full.
    EXPECT_TRUE(outcome.out == failing.out) << outcome.out.size() << " bytes on stdout";
    EXPECT_TRUE(HasAll(outcome.err, failing.words)) << outcome;
    // However many hints a failure carries, they share one line, which keeps stderr easy to read
    // by scripts that work line by line.
    EXPECT_EQ(Lines(outcome.err).size(), 1u) << outcome;
    // Matters most for /broken, whose body contains an escape sequence: the raw bytes go to
    // stdout, and none of them may slip into the message.
    EXPECT_EQ(outcome.err.find('\x1b'), std::string::npos) << outcome;
  }
}

// The name=value fields of one --verbose line after its method and address.
std::map<std::string, std::string> VerboseFields(const std::string& line) {
  std::map<std::string, std::string> fields;
  std::istringstream words(line);
  std::string word;
  for (int k = 0; words >> word; ++k) {
    if (k == 1) fields["method"] = word;
    if (k == 2) fields["address"] = word;
    const std::size_t equals = word.find('=');
    // The address is left out of the splitting because a query in it could contain an equals sign.
    // The split is at the first one, so a value may contain more of them.
    if (k > 2 && equals != std::string::npos)
      fields[word.substr(0, equals)] = word.substr(equals + 1);
  }
  return fields;
}

TEST_F(QorpprWsLoopbackTest, VerboseShowsEachExchangeWithoutValues) {
  // A distinctive text that goes in through the query, the token and the posted body. One search
  // of stderr per run then shows whether any of these routes leaks it.
  const std::string secret = "s3cr3t-value";
  const std::string path = "/resources/p?domainID=" + secret + "&familyID=" + secret;
  const Outcome outcome = Tool({"-v", "get", path}, "", {"QORPPR_SECURITY_TOKEN=" + secret});
  ASSERT_EQ(outcome.exitCode, 0) << outcome;
  const Outcome posted = Tool({"post", "/p", "--verbose", "--with-token", "--body-file", "-"},
                              "{\"k\":\"" + secret + "\"}", {"QORPPR_SECURITY_TOKEN=" + secret});
  ASSERT_EQ(posted.exitCode, 0) << posted;
  const Outcome refused = Tool({"get", "/p", "-v"}, "",
                               {"QORPPR_URL=http://127.0.0.1:" + std::to_string(ClosedPort())});
  ASSERT_EQ(refused.exitCode, 1) << refused;

  struct Expected {
    // Points at the outcomes above, which outlive the loop, so their texts are not copied into the
    // table.
    const Outcome* outcome;
    std::string method;
    std::string address;
    std::string status;
  };
  const std::string base = server_.Url();
  for (const Expected& expected :
       {Expected{&outcome, "GET", base + "/resources/p?domainID&familyID", "200"},
        Expected{&posted, "POST", base + "/p", "200"}}) {
    const std::vector<std::string> lines = Lines(expected.outcome->err);
    ASSERT_EQ(lines.size(), 1u) << *expected.outcome;
    // Not const, because operator[] inserts an empty string for a name that is absent. A missing
    // field therefore shows up as a mismatch in the comparisons below.
    std::map<std::string, std::string> fields = VerboseFields(lines[0]);
    EXPECT_EQ(fields["method"], expected.method) << lines[0];
    EXPECT_EQ(fields["address"], expected.address) << lines[0];
    EXPECT_EQ(fields["status"], expected.status) << lines[0];
    EXPECT_EQ(fields["bytes"], "2") << lines[0];
    // Each run is a new process with a single request, so there is no earlier connection it could
    // reuse.
    EXPECT_EQ(fields["reused"], "no") << lines[0];
    EXPECT_EQ(fields["attempt"], "1") << lines[0];
    EXPECT_GT(std::stoull(fields["sent"]), 0u) << lines[0];
    for (const char* phase : {"lookup_ms", "connect_ms", "tls_ms", "first_byte_ms", "total_ms"}) {
      // Has to come before the conversion: std::stod throws on the empty string that a missing
      // field would give, which would hide the name of the phase. The phases are present even for
      // plain HTTP, where tls_ms has nothing to measure.
      ASSERT_TRUE(fields.contains(phase)) << phase << "\n" << lines[0];
      EXPECT_GE(std::stod(fields[phase]), 0.0) << lines[0];
    }
    // The times are compared as marks on one clock, so the whole exchange cannot end before its
    // first byte came.
    EXPECT_GE(std::stod(fields["total_ms"]), std::stod(fields["first_byte_ms"])) << lines[0];
    EXPECT_EQ(expected.outcome->err.find(secret), std::string::npos) << *expected.outcome;
  }

  // A refused GET is tried again: one line per attempt, each with the client's status.
  std::vector<std::string> attempts;
  for (const std::string& line : Lines(refused.err)) {
    // stderr also holds the tool's closing error message; the "* " prefix picks out the lines that
    // describe exchanges.
    if (line.starts_with("* ")) attempts.push_back(line);
  }
  ASSERT_GE(attempts.size(), 1u) << refused;
  // The number of tries is left open, but they must be numbered from 1 without gaps. Status 0
  // stands for no HTTP answer, and failure 7 is the same client status that is printed as
  // 0x00000007 connection refused.
  for (std::size_t k = 0; k < attempts.size(); ++k) {
    std::map<std::string, std::string> fields = VerboseFields(attempts[k]);
    EXPECT_EQ(fields["status"], "0") << attempts[k];
    EXPECT_EQ(fields["failure"], "7") << attempts[k];
    EXPECT_EQ(fields["attempt"], std::to_string(k + 1)) << attempts[k];
  }
}

TEST_F(QorpprWsLoopbackTest, ProgressAndColourOnlyOnATerminal) {
  // An answer that takes longer than a second.
  qorppr::test::LoopbackServer slow([](const qorppr::test::RecordedRequest& request) {
    // Answers at once, so the colour rows finish before any progress is due. The other paths wait
    // 1.5 seconds, past the first second.
    if (request.target == "/missing") return qorppr::test::HttpReply(404, "{}");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return qorppr::test::HttpReply(200, "{}");
  });
  const std::vector<std::string> environment = With(Environment(), {"QORPPR_URL=" + slow.Url()});
  struct Case {
    std::vector<std::string> arguments;
    bool terminal;
    std::vector<std::string> changes;
    bool progress;
    bool colour;
  };
  const std::vector<Case> cases = {
      {{"get", "/p"}, true, {}, true, false},
      {{"get", "/p", "--silent"}, true, {}, false, false},
      {{"get", "/p"}, false, {}, false, false},
      {{"get", "/missing"}, true, {}, false, true},
      {{"get", "/missing"}, true, {"NO_COLOR=1"}, false, false},
      {{"get", "/missing"}, false, {}, false, false},
  };
  // All at once, so that the slow answers overlap.
  std::vector<std::future<Outcome>> outcomes;
  for (const Case& run : cases) {
    // The launch policy forces a thread per run; a deferred task would start only at get(), and
    // the three slow rows would take 4.5 seconds one after another. Capturing by reference is
    // sound because cases and environment are declared before the futures and so are destroyed
    // after them.
    outcomes.push_back(std::async(std::launch::async, [&run, &environment] {
      return RunChild(kTool, run.arguments, With(environment, run.changes), "", run.terminal);
    }));
  }
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Case& run = cases[k];
    const Outcome outcome = outcomes[k].get();
    // Holds for the 404 rows too, since a refusal's body goes to stdout just like a successful
    // answer.
    EXPECT_EQ(outcome.out, "{}") << outcome;
    EXPECT_EQ(outcome.err.find("qorppr-ws: received 0.0 MiB") != std::string::npos, run.progress)
        << outcome;
    EXPECT_EQ(outcome.err.find("\x1b[1;31m") != std::string::npos, run.colour) << outcome;
    // Stricter than the colour check: no escape byte of any kind. The first row is covered as
    // well, so the progress display must manage without escape sequences.
    if (!run.colour) {
      EXPECT_EQ(outcome.err.find('\x1b'), std::string::npos) << outcome;
    }
  }
}

// What a server sends reaches stderr only through the one escaper: escape sequences, C1 and
// bidirectional controls in a Content-Encoding are shown as \xHH; an HTML error page with them
// and with a line that looks like the tool's own goes whole to stdout, and stderr holds the
// tool's one line.
TEST_F(QorpprWsLoopbackTest, ServerTextsOnStderrAreShownNeverObeyed) {
  // Holds a clear-screen sequence, a window title, a forged success line of the tool and U+202E,
  // which reverses the text direction.
  const std::string page =
      "<html>\r\n<body>\x1b[2J\x1b]0;title\x07\r\nqorppr-ws: get /page: success\r\n"
      "\xe2\x80\xae</body>\r\n</html>\r\n";
  LoopbackServer hostile([&page](const RecordedRequest& request) {
    // The header is written byte by byte, and its literal is split after \x9b because a
    // hexadecimal escape takes every hex digit that follows: "\x9b31m" would be read as one
    // oversized escape.
    if (request.target == "/encoding") {
      return Reply{
          "HTTP/1.1 200 OK\r\nContent-Encoding: \x1b]0;pwned\x07gzip\xc2\x9b"
          "31m\xe2\x80\xae\r\nContent-Length: 2\r\n\r\n{}"};
    }
    return HttpReply(500, page, "Content-Type: text/html\r\n");
  });
  const std::vector<std::string> environment = {"QORPPR_URL=" + hostile.Url()};

  const Outcome error = Tool({"get", "/page"}, "", environment);
  EXPECT_EQ(error.exitCode, 1) << error;
  // stdout is not escaped: the page must arrive byte for byte, control sequences and carriage
  // returns included.
  EXPECT_EQ(error.out, page);
  // Compares the whole of stderr, so the forged success line would be noticed even if it came in
  // addition to the genuine message.
  EXPECT_EQ(error.err,
            "qorppr-ws: get /page: 0x000001F4 HTTP 500: the server failed; the server's answer "
            "is on stdout\n");

  const Outcome encoding = Tool({"-v", "get", "/encoding"}, "", environment);
  EXPECT_EQ(encoding.exitCode, 1) << encoding;
  const std::vector<std::string> lines = Lines(encoding.err);
  // One line for the exchange and one for the failure. A carriage return or line feed let through
  // from the header could add to them.
  ASSERT_EQ(lines.size(), 2u) << encoding;
  // Escaping works on bytes, not characters: U+009B appears as its two UTF-8 bytes \xC2\x9B, and
  // U+202E as three. Finding " reused=" right after the value shows that the value was written to
  // its end.
  EXPECT_NE(lines[0].find(" encoding=\\x1B]0;pwned\\x07gzip\\xC2\\x9B31m\\xE2\\x80\\xAE reused="),
            std::string::npos)
      << lines[0];
  EXPECT_TRUE(lines[1].starts_with("qorppr-ws: get /encoding: 0x0000003D ")) << lines[1];
  // Repeats the check for the raw bytes over both lines, so the failure message is covered as well
  // as the encoding field.
  for (const std::string forbidden : {"\x1b", "\r", "\x07", "\xc2\x9b", "\xe2\x80\xae"}) {
    EXPECT_EQ(encoding.err.find(forbidden), std::string::npos) << encoding;
  }
}

}  // namespace
}  // namespace qorppr::test
