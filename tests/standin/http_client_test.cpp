// The stand-in HTTP client against real loopback servers, plain and TLS.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HttpClientCalls.h"
#include "KOVHttpClient.h"
#include "LoopbackServer.h"
#include "TemporaryDirectory.h"
#include "TestCertificates.h"

namespace {

using qorppr::test::Answer;
using qorppr::test::ClosedPort;
using qorppr::test::Get;
using qorppr::test::HttpClient;
using qorppr::test::HttpReply;
using qorppr::test::LoopbackServer;
using qorppr::test::PlainAndSecureServers;
using qorppr::test::Post;
using qorppr::test::RecordedRequest;
using qorppr::test::Reply;
using qorppr::test::TestCertificates;

// With this flag a line whose name is already present is joined to the earlier line, its value
// added after a comma, instead of being sent as a line of its own.
constexpr unsigned long kCoalesce = KOVHttpAddHeaderCoalesce;

// Gives the names as the server received them, without repeats, so a comparison with a full set
// shows any header the client added by itself. Repeated lines need HeaderCount.
std::set<std::string> HeaderNames(const RecordedRequest& request) {
  std::set<std::string> names;
  for (const auto& header : request.headers) names.insert(header.first);
  return names;
}

std::string Lowercase(std::string text) {
  // The cast to unsigned char matters for bytes such as 0xC3: std::tolower is undefined for a
  // negative char.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

using HeaderLinesTest = HttpClient;
using AddressTest = HttpClient;
using StatusTest = HttpClient;
using TlsTest = HttpClient;
using ReuseTest = HttpClient;

// All accepted lines go on one client and out in one request, so that they are also shown not to
// disturb each other.
TEST_F(HeaderLinesTest, ValidLinesGoVerbatimAndRefusedOnesNever) {
  struct Case {
    const char* line;
    const char* onTheWire;  // null: refused
  };
  // Apart from the empty one, each refused line contains the word "refused", and the injected
  // header "injected". The accepted lines contain neither, so a search of the raw request proves
  // that nothing leaked.
  const Case cases[] = {
      {"X-Plain: value\r\n", "X-Plain: value"},
      {"X-Tight:value", "X-Tight:value"},
      {"X-Tab: a\tb", "X-Tab: a\tb"},
      {"X-Eight-Bit: caf\xc3\xa9", "X-Eight-Bit: caf\xc3\xa9"},
      {"x!#$%&'*+-.^_`|~09: symbols", "x!#$%&'*+-.^_`|~09: symbols"},
      {"X-Refused-NoColon refused", nullptr},
      {": refused-empty-name", nullptr},
      {"X Refused: space in the name", nullptr},
      {"X-Refused : space before the colon", nullptr},
      {"X-Refused\t: tab before the colon", nullptr},
      {"X-Refused(1): separator in the name", nullptr},
      {"X-Caf\xc3\xa9-Refused: eight-bit name", nullptr},
      {"X-Refused: a\r\nX-Injected: 1", nullptr},
      {"X-Refused: a\r\nX-Injected: 1\r\n", nullptr},
      {"X-Refused: carriage\rreturn", nullptr},
      {"X-Refused: line\nfeed", nullptr},
      {"X-Refused: lone line feed\n", nullptr},
      {"X-Refused: doubled terminator\r\n\r\n", nullptr},
      {"\r\nX-Refused: leading terminator", nullptr},
      {"X-Refused: start of heading\x01", nullptr},
      {"X-Refused: bell\x07", nullptr},
      {"X-Refused: unit\x1fseparator", nullptr},
      {"X-Refused: delete\x7f", nullptr},
      {"", nullptr},
  };
  LoopbackServer server;
  KOVHttpClient client(nullptr, 1, 1);
  for (const Case& c : cases) {
    if (c.onTheWire == nullptr) continue;
    // Lines with and without the closing CR LF are both accepted; the expected text has none, as
    // the client ends the lines itself.
    EXPECT_EQ(client.AddRequestHeaders(c.line, kCoalesce), 0) << testing::PrintToString(c.line);
  }
  ASSERT_EQ(Get(client, server.Url() + "/headers").status, 0);
  // Each refused line on a client of its own: refused, and that client sends nothing.
  for (const Case& c : cases) {
    if (c.onTheWire != nullptr) continue;
    KOVHttpClient refusing(nullptr, 1, 1);
    EXPECT_EQ(refusing.AddRequestHeaders(c.line, kCoalesce), KOVHttpHeaderRefused)
        << testing::PrintToString(c.line);
    // The refusal is remembered: the request itself fails with the same status, though its address
    // is valid.
    EXPECT_EQ(Get(refusing, server.Url() + "/refused").status, KOVHttpHeaderRefused);
  }
  KOVHttpClient refusingNull(nullptr, 1, 1);
  EXPECT_EQ(refusingNull.AddRequestHeaders(nullptr, kCoalesce), KOVHttpHeaderRefused);
  EXPECT_EQ(Get(refusingNull, server.Url() + "/refused").status, KOVHttpHeaderRefused);
  // The request with the accepted lines is the only one that arrived; the refusing clients reached
  // the server with none.
  ASSERT_EQ(server.RequestCount(), 1);

  const RecordedRequest request = server.Requests().at(0);
  // Lowercased so that a changed spelling of a name cannot hide a leaked line.
  const std::string raw = Lowercase(request.raw);
  EXPECT_EQ(raw.find("refused"), std::string::npos) << request.raw;
  EXPECT_EQ(raw.find("injected"), std::string::npos) << request.raw;
  const std::vector<std::string>& lines = request.headerLines;
  for (const Case& c : cases) {
    if (c.onTheWire == nullptr) continue;
    // Exactly one match in the received lines means the line was neither changed, merged nor sent
    // twice.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), c.onTheWire), 1) << c.onTheWire;
  }
}

// The security lines as the transport forms them, with a byte that cannot be sent in the context
// or in the token: the line is refused, and neither a GET nor a POST of that client goes out, nor a
// second one; the caller's buffer stays null.
TEST_F(HeaderLinesTest, ASecurityLineThatCannotBeSentStopsTheRequest) {
  struct Case {
    const char* what;
    std::string line;
  };
  const Case cases[] = {
      {"CR in the context", "SecurityContext: ctx\rX-Injected: 1\r\n"},
      {"LF in the context", "SecurityContext: ctx\nX-Injected: 1\r\n"},
      {"CRLF in the context", "SecurityContext: ctx\r\nX-Injected: 1\r\n"},
      {"0x01 in the context", "SecurityContext: ctx\x01\r\n"},
      {"DEL in the context", "SecurityContext: \x7f\r\n"},
      {"CR in the token", "SecurityToken:tok\ren|preferred\r\n"},
      {"LF in the token", "SecurityToken:tok\nen|preferred\r\n"},
      {"0x01 in the token", "SecurityToken:\x01token|preferred\r\n"},
      {"0x1F in the token", "SecurityToken:token\x1f|preferred\r\n"},
  };
  LoopbackServer server;
  for (const Case& c : cases) {
    for (const bool post : {false, true}) {
      KOVHttpClient client(nullptr, 1, 1);
      EXPECT_EQ(client.AddRequestHeaders("Accept: application/json\r\n", kCoalesce), 0);
      EXPECT_EQ(client.AddRequestHeaders(c.line.c_str(), kCoalesce), KOVHttpHeaderRefused)
          << c.what;
      // A good line after the refused one is still accepted, but it does not lift the refusal, as
      // the requests below show.
      EXPECT_EQ(client.AddRequestHeaders("Content-Type: application/json\r\n", kCoalesce), 0);
      // The second round shows that the first failed request does not use up the refusal.
      for (int attempt = 0; attempt < 2; ++attempt) {
        char* buffer = nullptr;
        // Starts at -1 so that the 0 expected below must have been written by the call.
        int httpStatus = -1;
        int length = -1;
        const std::string url = server.Url() + "/secured";
        const int status = post ? client.Post(url.c_str(), 1, "{}", 2, KOVHttpFormatText,
                                              &httpStatus, &buffer, &length)
                                : client.Get(url.c_str(), 1, &buffer, &httpStatus, &length);
        EXPECT_EQ(status, KOVHttpHeaderRefused) << c.what << (post ? ", POST" : ", GET");
        EXPECT_EQ(buffer, nullptr) << c.what;
        EXPECT_EQ(httpStatus, 0) << c.what;
        // Does nothing for the expected null; it frees the buffer if the call handed one over
        // after all.
        std::free(buffer);
      }
    }
  }
  // Counts connections and not requests: the refusal comes before the client even connects.
  EXPECT_EQ(server.ConnectionCount(), 0) << "nothing was sent";
}

// Each pair of lines tests one rule. Names are compared without regard to case, and the lines go
// out in the order in which their names were first added.
TEST_F(HeaderLinesTest, SameNamesMergeReplaceOrRepeatAsFlagged) {
  LoopbackServer server;
  KOVHttpClient client(nullptr, 1, 1);
  EXPECT_EQ(client.AddRequestHeaders("X-List: a\r\n", kCoalesce), 0);
  EXPECT_EQ(client.AddRequestHeaders("X-Other: 1\r\n", kCoalesce), 0);
  EXPECT_EQ(client.AddRequestHeaders("x-list: b\r\n", kCoalesce), 0);
  // The blanks around the value are dropped before it is joined, and the first spelling of the
  // name stays: the three lines become "X-List: a, b, c".
  EXPECT_EQ(client.AddRequestHeaders("X-LIST:  c  \r\n", kCoalesce), 0);
  // An empty value adds no comma, whether it comes first or later: this pair gives "X-Empty-First:
  // z" and the next one "X-Empty-Later: y".
  EXPECT_EQ(client.AddRequestHeaders("X-Empty-First: \r\n", kCoalesce), 0);
  EXPECT_EQ(client.AddRequestHeaders("X-Empty-First: z\r\n", kCoalesce), 0);
  EXPECT_EQ(client.AddRequestHeaders("X-Empty-Later: y\r\n", kCoalesce), 0);
  EXPECT_EQ(client.AddRequestHeaders("X-Empty-Later:\r\n", kCoalesce), 0);
  // Without a flag the second line is sent beside the first, even though the names are equal.
  EXPECT_EQ(client.AddRequestHeaders("X-Repeated: 1\r\n", 0), 0);
  EXPECT_EQ(client.AddRequestHeaders("X-Repeated: 2\r\n", 0), 0);
  EXPECT_EQ(client.AddRequestHeaders("X-Replaced: old\r\n", 0), 0);
  // Replacing takes over the new line whole, its spelling included, so "x-replaced" goes out and
  // not "X-Replaced".
  EXPECT_EQ(client.AddRequestHeaders("x-replaced: new\r\n", KOVHttpAddHeaderReplace), 0);
  ASSERT_EQ(Get(client, server.Url() + "/").status, 0);

  const RecordedRequest request = server.Requests().at(0);
  std::vector<std::string> ours;
  for (const std::string& line : request.headerLines) {
    // Leaves out the lines the client adds itself, such as Host. Both cases are needed because the
    // replaced line starts with a small x.
    if (line.starts_with("X-") || line.starts_with("x-")) ours.push_back(line);
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"X-List: a, b, c", "X-Other: 1", "X-Empty-First: z",
                                            "X-Empty-Later: y", "X-Repeated: 1", "X-Repeated: 2",
                                            "x-replaced: new"}));
}

// libcurl takes a header line with nothing after the colon as an order to leave that header out,
// so an empty value needs special handling to reach the server.
TEST_F(HeaderLinesTest, EmptyValuesAreStillSent) {
  LoopbackServer server;
  KOVHttpClient client(nullptr, 1, 1);
  // Three forms of empty: a blank before the line end, nothing at all, and only blanks and a tab.
  // The server must see the same empty value for each.
  for (const char* line : {"SecurityContext: \r\n", "X-Bare:", "X-Blank:   \t"}) {
    EXPECT_EQ(client.AddRequestHeaders(line, kCoalesce), 0) << line;
  }
  ASSERT_EQ(Get(client, server.Url() + "/").status, 0);
  const RecordedRequest request = server.Requests().at(0);
  for (const char* name : {"SecurityContext", "X-Bare", "X-Blank"}) {
    EXPECT_EQ(request.HeaderCount(name), 1) << name << " in\n" << request.raw;
    const std::string* value = request.Header(name);
    ASSERT_NE(value, nullptr) << name;
    EXPECT_EQ(*value, "") << name;
  }
}

// Four requests on four clients, read back by index below in the order they were made.
TEST_F(HeaderLinesTest, TheClientAddsNoneOfItsOwnBeyondHostLengthAgentAndEncodings) {
  LoopbackServer server;
  {
    KOVHttpClient client(nullptr, 1, 1);
    ASSERT_EQ(Get(client, server.Url() + "/bare").status, 0);
  }
  // 2 << 20 is 2,097,152 bytes. For large bodies libcurl by default sends "Expect: 100-continue"
  // and waits for the server's go-ahead.
  const std::string largeBody(2 << 20, 'p');  // large enough to tempt a client into Expect
  {
    KOVHttpClient client(nullptr, 1, 1);
    ASSERT_EQ(Post(client, server.Url() + "/large", largeBody).status, 0);
  }
  {
    KOVHttpClient client(nullptr, 1, 1);
    client.AddRequestHeaders("Accept: application/json\r\n", kCoalesce);
    client.AddRequestHeaders("Content-Type: application/json\r\n", kCoalesce);
    ASSERT_EQ(Post(client, server.Url() + "/typed", "{}").status, 0);
  }
  {
    // The last two arguments are the HTTP version, so 1, 0 makes an HTTP/1.0 request; the first is
    // the User-Agent, for which null means the client's default.
    KOVHttpClient client("Probe/2.0", 1, 0);
    ASSERT_EQ(Get(client, server.Url() + "/old").status, 0);
  }

  const std::vector<RecordedRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(HeaderNames(requests[0]),
            (std::set<std::string>{"Host", "User-Agent", "Accept-Encoding"}))
      << requests[0].raw;
  EXPECT_TRUE(requests[0].Header("User-Agent")->starts_with("QORPPRWebServicesTools/"));
  EXPECT_TRUE(requests[0].raw.starts_with("GET /bare HTTP/1.1\r\n"));

  // Nor may a POST gain an Expect line or libcurl's default form Content-Type; the caller alone
  // names the type.
  EXPECT_EQ(HeaderNames(requests[1]),
            (std::set<std::string>{"Host", "User-Agent", "Content-Length", "Accept-Encoding"}));
  EXPECT_EQ(*requests[1].Header("Content-Length"), std::to_string(largeBody.size()));
  EXPECT_EQ(requests[1].body, largeBody);

  // The caller's line appears once, with no second one from the client beside it.
  EXPECT_EQ(requests[2].HeaderCount("Accept"), 1);
  EXPECT_EQ(*requests[2].Header("Accept"), "application/json");
  EXPECT_EQ(requests[2].HeaderCount("Content-Type"), 1);
  EXPECT_EQ(*requests[2].Header("Content-Type"), "application/json");

  EXPECT_TRUE(requests[3].raw.starts_with("GET /old HTTP/1.0\r\n")) << requests[3].raw;
  EXPECT_EQ(*requests[3].Header("User-Agent"), "Probe/2.0");
}

// By default libcurl resolves dot segments and would send "/a/../b" as "/b". The server must
// instead see the path exactly as the caller joined it.
TEST_F(AddressTest, ThePathGoesOutAsJoinedAndAFragmentIsRefused) {
  struct Case {
    const char* path;
    const char* target;  // null: refused, nothing sent
  };
  // The rows cover dots in the middle, at the end and in the query, a doubled slash and
  // percent-encoded dots. A fragment is refused wherever it stands, even an empty one.
  const Case cases[] = {
      {"/a/../b", "/a/../b"},
      {"/./", "/./"},
      {"/a/../b/./c", "/a/../b/./c"},
      {"/..", "/.."},
      {"//twice/./x", "//twice/./x"},
      {"/a/%2e%2e/b", "/a/%2e%2e/b"},
      {"/x?path=/../y", "/x?path=/../y"},
      {"/x#fragment", nullptr},
      {"/#", nullptr},
      {"/x?q=1#f", nullptr},
      {"#", nullptr},
  };
  LoopbackServer server;
  for (const Case& c : cases) {
    // One server serves all rows, so each row is judged by how far the count moves, not by its
    // total.
    const int before = server.RequestCount();
    const Answer answer = Get(server.Url() + c.path);
    if (c.target == nullptr) {
      EXPECT_EQ(answer.status, KOVHttpMalformedAddress) << c.path;
      EXPECT_FALSE(answer.body) << c.path;
      EXPECT_EQ(server.RequestCount(), before) << c.path;
      continue;
    }
    EXPECT_EQ(answer.status, 0) << c.path;
    // Stops the test when nothing arrived, as back() on an empty list would be undefined.
    ASSERT_EQ(server.RequestCount(), before + 1) << c.path;
    EXPECT_EQ(server.Requests().back().target, c.target) << c.path;
  }
  KOVHttpClient client(nullptr, 1, 1);
  EXPECT_EQ(Post(client, server.Url() + "/post#fragment", "{}").status, KOVHttpMalformedAddress);
  // The same client works again after the malformed address: unlike a refused header line, a bad
  // address spoils only its own call.
  EXPECT_EQ(Post(client, server.Url() + "/a/../post", "{}").status, 0);
  EXPECT_EQ(server.Requests().back().target, "/a/../post");
}

TEST_F(StatusTest, ZeroForSuccessHttpCodeOtherwiseAndTheBodyAsSent) {
  struct Case {
    const char* path;
    std::string reply;
    int status;
    int httpStatus;
    // No value means that no buffer was handed over, which is also what an answer with an empty
    // body gives.
    std::optional<std::string> body;
  };
  // The length is given so that the text keeps its NUL; the reported length of 5 then shows that
  // the body is not cut at it.
  const std::string withNul("ab\0cd", 5);
  const Case cases[] = {
      {"/ok", HttpReply(200, "hello").bytes, 0, 200, "hello"},
      {"/created", HttpReply(201, "{}").bytes, 0, 201, "{}"},
      {"/empty", HttpReply(200, "").bytes, 0, 200, std::nullopt},
      {"/nocontent", "HTTP/1.1 204 No Content\r\n\r\n", 0, 204, std::nullopt},
      {"/nul", HttpReply(200, withNul).bytes, 0, 200, withNul},
      {"/chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n "
       "world\r\n0\r\n\r\n",
       0, 200, "hello world"},
      {"/moved", HttpReply(301, "", "Location: /ok\r\n").bytes, 301, 301, std::nullopt},
      {"/missing", HttpReply(404, "").bytes, 404, 404, std::nullopt},
      {"/error", HttpReply(500, "boom").bytes, 500, 500, "boom"},
  };
  // The handler answers from the same table by the request's path, so each row needs a path of its
  // own. The 400 would show a path that did not arrive as written.
  LoopbackServer server([&](const RecordedRequest& request) {
    for (const Case& c : cases) {
      if (request.target == c.path) return Reply{c.reply};
    }
    return HttpReply(400, "");
  });
  for (const Case& c : cases) {
    const Answer answer = Get(server.Url() + c.path);
    EXPECT_EQ(answer.status, c.status) << c.path;
    EXPECT_EQ(answer.httpStatus, c.httpStatus) << c.path;
    EXPECT_EQ(answer.body, c.body) << c.path;
    // For the chunked row the length counts the joined data, 5 + 6 = 11, without the chunk sizes.
    EXPECT_EQ(answer.length, c.body ? static_cast<int>(c.body->size()) : 0) << c.path;
  }
  // Nine rows, nine requests: following the 301 to "/ok" would have made a tenth.
  EXPECT_EQ(server.RequestCount(), static_cast<int>(std::size(cases))) << "no redirect followed";
}

TEST_F(StatusTest, FailuresBelowHttpGiveNamedStatusesAndNoBuffer) {
  // Nothing listens on the port, so the connection is refused before any HTTP is spoken.
  const Answer refused = Get("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/");
  EXPECT_EQ(refused.status, KOVHttpCannotConnect);
  EXPECT_EQ(refused.httpStatus, 0);
  EXPECT_FALSE(refused.body);

  LoopbackServer cutShort([](const RecordedRequest&) {
    // Promises 100 bytes, sends 9 and closes.
    return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly part", true};
  });
  const Answer partial = Get(cutShort.Url() + "/");
  EXPECT_EQ(partial.status, KOVHttpAnswerCutOff);
  // The status line had already arrived, so the HTTP code is reported even though the call failed.
  EXPECT_EQ(partial.httpStatus, 200);
  EXPECT_FALSE(partial.body) << "an incomplete body is not handed over";

  // The request is taken but never answered, so only the client's own timeout can end the call.
  LoopbackServer silent([](const RecordedRequest&) { return Reply{"", false, true}; });
  ::setenv("KOV_HTTP_TIMEOUT_MS", "300", 1);
  const auto start = std::chrono::steady_clock::now();
  const Answer silence = Get(silent.Url() + "/");
  EXPECT_EQ(silence.status, KOVHttpTimedOut);
  EXPECT_EQ(silence.httpStatus, 0);
  // 30 s leaves a slow machine ample room over the 300 ms set above and is still far below the
  // default.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30))
      << "the short timeout applies, not the 300 s default";
  ::unsetenv("KOV_HTTP_TIMEOUT_MS");

  // Sends 11 of 100 promised bytes and then stalls. The 300 ms timeout is unset by now, so the
  // low-speed settings have to end this call: less than 1000 bytes per second for 1 second.
  LoopbackServer stalling([](const RecordedRequest&) {
    return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst bytes", false, true};
  });
  ::setenv("KOV_HTTP_LOW_SPEED_TIME", "1", 1);
  ::setenv("KOV_HTTP_LOW_SPEED_LIMIT", "1000", 1);
  const Answer stalled = Get(stalling.Url() + "/");
  EXPECT_EQ(stalled.status, KOVHttpTimedOut) << "the low-speed limit ends a stalled answer";
  EXPECT_FALSE(stalled.body);
}

// An answer whose head ends early, at any byte of its status line or header lines, or whose
// Content-Length values disagree, is a failure below HTTP, and no buffer is handed over.
TEST_F(StatusTest, AnAnswerCutInItsHeadOrWithTwoLengthsIsAFailure) {
  // A head with a length, one whose body runs until the connection closes, and one after an
  // interim 100 answer. In the last, one cut falls right after the complete interim answer, which
  // must not pass for the final one.
  const std::string heads[] = {
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n",
      "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Type: appl\r\n\r\n",
  };
  std::vector<std::string> answers;
  for (const std::string& head : heads) {
    // Starts at 1 because 0 bytes would be no answer at all, and stops one short of the whole
    // head. A head of n bytes thus gives n - 1 answers.
    for (std::size_t cut = 1; cut < head.size(); ++cut) answers.push_back(head.substr(0, cut));
  }
  for (const char* lengths :
       {"Content-Length: 2\r\nContent-Length: 3\r\n", "Content-Length: 3\r\nContent-Length: 2\r\n",
        "Content-Length: 2, 3\r\n", "Content-Length: 2\r\ncontent-length: 02\r\n"}) {
    // "{}" fits a length of 2 and "{}x" one of 3, so whichever length a client chose to believe,
    // one of the bodies would look complete.
    for (const char* body : {"{}", "{}x"}) {
      answers.push_back(std::string("HTTP/1.1 200 OK\r\n") + lengths + "\r\n" + body);
    }
  }
  // One attempt each: an answer cut inside its first line is, like no answer, tried again.
  ::setenv("KOV_HTTP_RETRIES", "0", 1);
  // The handler picks the answer by this index, so each call must make exactly one request; a
  // second attempt would get the same cut answer and upset the count below.
  std::size_t next = 0;
  LoopbackServer server([&](const RecordedRequest&) { return Reply{answers.at(next), true}; });
  for (next = 0; next < answers.size(); ++next) {
    const Answer answer = Get(server.Url() + "/cut");
    // 1 to 99 is the range of the client's own failures: 0 means success and HTTP codes start at
    // 100.
    EXPECT_GT(answer.status, 0) << testing::PrintToString(answers[next]);
    EXPECT_LT(answer.status, 100) << testing::PrintToString(answers[next]);
    EXPECT_FALSE(answer.body) << testing::PrintToString(answers[next]);
  }
  // One request for each answer, which also shows that no attempt was repeated.
  EXPECT_EQ(server.RequestCount(), static_cast<int>(answers.size()));

  // The whole answers: the head with its empty line, and lengths that agree.
  const std::string whole[] = {
      heads[0] + "{}",
      heads[1] + "{}",
      "HTTP/1.1 100 Continue\r\n\r\n" + heads[0] + "{}",
      "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\n{}",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\nX-Trailer: 1\r\n\r\n",
  };
  // These go through the same server and handler: the list is cut down to one reply and the index
  // set back to 0. Equal repeated lengths and a trailer after the last chunk are accepted.
  for (const std::string& reply : whole) {
    answers.assign(1, reply);
    next = 0;
    const Answer answer = Get(server.Url() + "/whole");
    EXPECT_EQ(answer.status, 0) << testing::PrintToString(reply);
    EXPECT_EQ(answer.body, "{}") << testing::PrintToString(reply);
  }
}

// A head that leaves the body's end unknown, or that libcurl cannot store, is a bad answer, and
// the connection it came on is not used again: what follows on it may belong to this answer.
TEST_F(StatusTest, AnAnswerWhoseEndIsUnknownIsABadAnswerAndItsConnectionIsClosed) {
  struct Case {
    const char* what;
    std::string head;  // after the status line, up to the empty line
    const char* body;
    bool close;  // the server closes after it, as it must when the length cannot be read
  } const cases[] = {
      {"two lengths in a list", "Content-Length: 2, 3\r\n", "{}x", false},
      {"one length written two ways", "Content-Length: 2\r\nContent-Length: 02\r\n", "{}", false},
      {"a length past any size", "Content-Length: 99999999999999999999\r\n", "{}", true},
      {"a length with letters after it", "Content-Length: 2abc\r\n", "{}", false},
      {"a length folded onto the next line", "Content-Length: 2\r\n 3\r\n", "{}x", false},
      {"a folded line without a header before it", " X-Folded: 1\r\nContent-Length: 2\r\n", "{}",
       false},
  };
  ::setenv("KOV_HTTP_RETRIES", "0", 1);
  for (const Case& c : cases) {
    // Counts per row, as each row has its own server; atomic because the handler does not run on
    // the test's thread.
    std::atomic<int> requests{0};
    LoopbackServer server([&](const RecordedRequest&) {
      // Any request after the first gets a sound answer, so the second call can fail only through
      // what the first left behind.
      if (++requests > 1) return HttpReply(200, "next");
      return Reply{"HTTP/1.1 200 OK\r\n" + c.head + "\r\n" + c.body, c.close};
    });
    // One client for both calls, since it would otherwise be free to use its connection again.
    KOVHttpClient client(nullptr, 1, 1);
    const Answer answer = Get(client, server.Url() + "/unknown-end");
    EXPECT_EQ(answer.status, KOVHttpBadAnswer) << c.what;
    EXPECT_FALSE(answer.body) << c.what;
    const Answer next = Get(client, server.Url() + "/next");
    // Had the first connection been used again, the "x" left over from a "{}x" body would stand
    // before this answer's status line.
    EXPECT_EQ(next.status, 0) << c.what;
    EXPECT_EQ(next.body, "next") << c.what;
    // Two connections for two requests, also in the rows where the server left the first one open.
    EXPECT_EQ(server.ConnectionCount(), 2) << c.what;
  }
}

// A first line that is not an HTTP status line, or bytes that are not HTTP at all, are a bad
// answer; a Content-Length value may have blanks or tabs around it.
TEST_F(StatusTest, WhatIsNotHttpIsABadAnswerAndALengthMayHaveBlanksAroundIt) {
  struct Case {
    const char* what;
    // A std::string and not a C string, because one of the answers contains NUL bytes and is built
    // with its length.
    std::string answer;
    int status;
  } const cases[] = {
      {"not HTTP's name", "HTTX/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", KOVHttpBadAnswer},
      {"letters for digits", "HTTP/1.1 2OO OK\r\nContent-Length: 2\r\n\r\n{}", KOVHttpBadAnswer},
      {"a two-digit code", "HTTP/1.1 20 OK\r\nContent-Length: 2\r\n\r\n{}", KOVHttpBadAnswer},
      {"no code", "HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", KOVHttpBadAnswer},
      {"no code after the space", "HTTP/1.1 \r\nContent-Length: 2\r\n\r\n{}", KOVHttpBadAnswer},
      {"a cleartext HTTP/2 server's first frame",
       std::string("\x00\x00\x06\x04\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x64", 15),
       KOVHttpBadAnswer},
      {"a JSON text", "{\"error\":\"not http\"}\n", KOVHttpBadAnswer},
      {"a plain length", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", KOVHttpOk},
      {"a blank after the length", "HTTP/1.1 200 OK\r\nContent-Length: 2 \r\n\r\n{}", KOVHttpOk},
      {"tabs around the length", "HTTP/1.1 200 OK\r\nContent-Length:\t2\t\r\n\r\n{}", KOVHttpOk},
      {"blanks around the length", "HTTP/1.1 200 OK\r\nContent-Length:   2   \r\n\r\n{}",
       KOVHttpOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The server closes after each answer, so input without any HTTP framing still comes to an
    // end.
    LoopbackServer server([&c](const RecordedRequest&) { return Reply{c.answer, true}; });
    const Answer answer = Get(server.Url() + "/status-line");
    EXPECT_EQ(answer.status, c.status);
    // A body is handed over exactly when the status is a success, so a bad answer gives no partial
    // text.
    EXPECT_EQ(answer.body.has_value(), c.status == KOVHttpOk);
    if (c.status == KOVHttpOk) {
      EXPECT_EQ(answer.body, "{}");
    }
    // A bad answer is final: the client does not ask again.
    EXPECT_EQ(server.RequestCount(), 1);
  }
}

// Bytes that a 204 should not have had are not read as the next request's answer.
TEST_F(StatusTest, AStrayBodyAfterANoContentAnswerIsNotTheNextAnswer) {
  std::atomic<int> requests{0};
  LoopbackServer server([&](const RecordedRequest&) {
    // The server leaves the connection open after the 204, so the stray bytes are still waiting
    // there when the client makes its next request.
    return ++requests == 1 ? Reply{"HTTP/1.1 204 No Content\r\n\r\nstray bytes"}
                           : HttpReply(200, "{\"next\":1}");
  });
  KOVHttpClient client(nullptr, 1, 1);
  EXPECT_EQ(Get(client, server.Url() + "/none").status, KOVHttpOk);
  // The same client asks again; if it read on from the old position, "stray bytes" would be taken
  // for the start of this answer.
  const Answer next = Get(client, server.Url() + "/next");
  EXPECT_EQ(next.status, KOVHttpOk) << next.status;
  EXPECT_EQ(next.body, "{\"next\":1}");
}

TEST_F(StatusTest, MalformedSettingsAreIgnored) {
  // A slow answer that any of these values, misread as a short timeout, would cut off.
  LoopbackServer slow([](const RecordedRequest&) {
    // Longer than the misread values would allow: "1x" or "1e3" cut at the first letter gives 1
    // ms, and " 50" or "+50" read leniently gives 50 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return HttpReply(200, "late");
  });
  // Each value fails a strict reading as a positive whole number: letters, a sign, a blank,
  // nothing, zero, or more digits than fit an integer.
  for (const char* value : {"1x", "-5", "0", " 50", "", "+50", "1e3", "99999999999999999999999"}) {
    ::setenv("KOV_HTTP_TIMEOUT_MS", value, 1);
    const Answer answer = Get(slow.Url() + "/");
    EXPECT_EQ(answer.status, 0) << "KOV_HTTP_TIMEOUT_MS=" << testing::PrintToString(value);
    EXPECT_EQ(answer.body, "late");
  }
}

TEST_F(StatusTest, ProxiesComeFromTheEnvironment) {
  // An ordinary loopback server can play the proxy, because plain HTTP through a proxy is just a
  // request with a full address.
  LoopbackServer proxy([](const RecordedRequest&) { return HttpReply(200, "via proxy"); });
  LoopbackServer direct;
  ::setenv("http_proxy", proxy.Url().c_str(), 1);
  ::setenv("no_proxy", "", 1);
  ::setenv("NO_PROXY", "", 1);
  // Names under .invalid never resolve, so an answer can come only through the proxy.
  const Answer proxied = Get("http://service.invalid/through");
  EXPECT_EQ(proxied.status, 0);
  EXPECT_EQ(proxied.body, "via proxy");
  ASSERT_EQ(proxy.RequestCount(), 1);
  // A proxy is sent the whole address as the target, not the path alone.
  EXPECT_EQ(proxy.Requests()[0].target, "http://service.invalid/through");

  ::setenv("no_proxy", "127.0.0.1", 1);
  // http_proxy is still set here, so the request goes straight to the server only because of
  // no_proxy.
  EXPECT_EQ(Get(direct.Url() + "/around").status, 0);
  EXPECT_EQ(direct.RequestCount(), 1);
  EXPECT_EQ(proxy.RequestCount(), 1) << "no_proxy names the address";
}

TEST_F(StatusTest, LargeAnswersArriveWhole) {
  // 64 MiB of a pattern that repeats every 23 bytes. As 23 does not divide a power of two, a lost
  // or doubled block of a usual buffer size shifts the letters and shows.
  std::string large(64 << 20, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 23);
  LoopbackServer server([&](const RecordedRequest& request) {
    if (request.target == "/sized") return HttpReply(200, large);
    // No length and no chunks: the end of the body is the close of the connection.
    return Reply{"HTTP/1.1 200 OK\r\n\r\n" + large, true};
  });
  for (const char* path : {"/sized", "/until-close"}) {
    const Answer answer = Get(server.Url() + path);
    EXPECT_EQ(answer.status, 0) << path;
    EXPECT_EQ(answer.length, static_cast<int>(large.size())) << path;
    ASSERT_TRUE(answer.body) << path;
    // Compared as a plain truth value, so that a failure does not print both texts.
    EXPECT_TRUE(*answer.body == large) << path;
  }
}

// Trust comes from the named bundle when there is one and from the system's otherwise. Each row
// pairs a server identity with a setting.
TEST_F(TlsTest, PeerAndHostAreVerifiedAgainstTheSystemOrTheNamedBundle) {
  const TestCertificates certificates;
  // These strings are kept in variables because the table holds bare pointers into them.
  const std::string caFile = certificates.CaFile();
  const std::string selfSignedFile = certificates.SelfSigned().certificateChainFile;
  const std::string missingFile = (certificates.Folder().Path() / "missing.pem").string();
  struct Case {
    const char* what;
    qorppr::test::TlsIdentity identity;
    const char* caFile;  // null: the system's bundle
    int status;
  };
  // A self-signed certificate is accepted once it is itself the named bundle. A trusted CA does
  // not help when the certificate names another host, and a missing bundle is reported as unusable
  // instead of falling back to the system's.
  const Case cases[] = {
      {"our CA, system bundle", certificates.Server(), nullptr, KOVHttpPeerNotTrusted},
      {"our CA, named", certificates.Server(), caFile.c_str(), 0},
      {"self-signed, our CA named", certificates.SelfSigned(), caFile.c_str(),
       KOVHttpPeerNotTrusted},
      {"self-signed, system bundle", certificates.SelfSigned(), nullptr, KOVHttpPeerNotTrusted},
      {"self-signed, itself named", certificates.SelfSigned(), selfSignedFile.c_str(), 0},
      {"another host's name", certificates.OtherHost(), caFile.c_str(), KOVHttpPeerNotTrusted},
      {"named bundle missing", certificates.Server(), missingFile.c_str(), KOVHttpCaFileUnusable},
  };
  for (const Case& c : cases) {
    // A new server for each row, so no connection verified under an earlier setting can be used
    // again.
    LoopbackServer server(LoopbackServer::DefaultHandler, c.identity);
    if (c.caFile != nullptr) {
      ::setenv("KOV_HTTP_CAINFO", c.caFile, 1);
    } else {
      ::unsetenv("KOV_HTTP_CAINFO");
    }
    const Answer answer = Get(server.Url() + "/secure");
    EXPECT_EQ(answer.status, c.status) << c.what;
    // Verification happens in the handshake, before the request is sent, so a refused server must
    // not have seen it.
    EXPECT_EQ(server.RequestCount(), c.status == 0 ? 1 : 0) << c.what;
    if (c.status == 0) {
      EXPECT_EQ(answer.body, "{}") << c.what;
    }
  }
}

// A CA setting that names no regular file (a FIFO, a folder) is refused with the CA status before
// anything is read from it: a FIFO without a writer is never waited on.
TEST_F(TlsTest, ACaSettingThatIsNotARegularFileIsRefusedWithoutOpeningIt) {
  const TestCertificates certificates;
  LoopbackServer server(LoopbackServer::DefaultHandler, certificates.Server());
  const std::filesystem::path fifo = certificates.Folder().Path() / "ca.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The FIFO would block a plain open for reading until a writer came; the folder could be opened
  // but not read as a file.
  for (const std::filesystem::path& setting : {fifo, certificates.Folder().Path()}) {
    SCOPED_TRACE(setting.string());
    ::setenv("KOV_HTTP_CAINFO", setting.c_str(), 1);
    // Runs on another thread so that a blocked call is reported after 30 s instead of hanging the
    // test.
    auto call = std::async(std::launch::async, [&] { return Get(server.Url() + "/ca").status; });
    if (call.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // lets a reader go
      ADD_FAILURE() << "the request waited on the CA setting";
    }
    // Safe to wait on even after a timeout, since the writer opened above lets a blocked reader
    // go.
    EXPECT_EQ(call.get(), KOVHttpCaFileUnusable);
  }
  ::setenv("KOV_HTTP_CAINFO", certificates.CaFile().c_str(), 1);
  // The same server answers once a proper file is named, so the refusals above came from the
  // setting and not from the server.
  EXPECT_EQ(Get(server.Url() + "/ca").status, KOVHttpOk);
}

TEST_F(TlsTest, AFileIsReadOncePerIdentityAndEachPathIsItsOwn) {
  const TestCertificates certificates;
  // Works on a copy, as the test overwrites the file and certificates.CaFile() must stay good.
  const std::filesystem::path caCopy = certificates.Folder().Write("copy.pem", "");
  std::filesystem::copy_file(certificates.CaFile(), caCopy,
                             std::filesystem::copy_options::overwrite_existing);
  ::setenv("KOV_HTTP_CAINFO", caCopy.c_str(), 1);
  {
    // Each server in this test is a new one, so each request needs a new connection and a new
    // verification.
    LoopbackServer first(LoopbackServer::DefaultHandler, certificates.Server());
    EXPECT_EQ(Get(first.Url() + "/").status, 0);
  }
  // Spoiled with its identity kept (same file, same size, its time put back): a new connection
  // still trusts the store read from it before, as the file is not read again.
  const auto modified = std::filesystem::last_write_time(caCopy);
  // Time and size are taken before the file is overwritten; the size shapes the new content and
  // the time is put back after the write, as writing changes it.
  const auto size = std::filesystem::file_size(caCopy);
  // A file of '#' characters holds no certificate, so reading it again would make the next request
  // fail.
  certificates.Folder().Write("copy.pem", std::string(size, '#'));
  std::filesystem::last_write_time(caCopy, modified);
  {
    LoopbackServer second(LoopbackServer::DefaultHandler, certificates.Server());
    EXPECT_EQ(Get(second.Url() + "/").status, 0);
    EXPECT_EQ(second.ConnectionCount(), 1);
  }
  // Another path is another store, read when a new connection needs it.
  LoopbackServer selfSigned(LoopbackServer::DefaultHandler, certificates.SelfSigned());
  // The setting still names the copy, and its CA did not issue this certificate.
  EXPECT_EQ(Get(selfSigned.Url() + "/").status, KOVHttpPeerNotTrusted);
  ::setenv("KOV_HTTP_CAINFO", certificates.SelfSigned().certificateChainFile.c_str(), 1);
  EXPECT_EQ(Get(selfSigned.Url() + "/").status, 0);
  ::unsetenv("KOV_HTTP_CAINFO");
  LoopbackServer third(LoopbackServer::DefaultHandler, certificates.Server());
  // With the setting gone the system's bundle applies again, so the trust gained from the copy
  // earlier must not carry over.
  EXPECT_EQ(Get(third.Url() + "/").status, KOVHttpPeerNotTrusted);
}

// Writes `bytes` over the file where it is (the same inode) and gives it a later modification
// time than it had, as a rewrite does outside the file system's timestamp granularity.
void RewriteInPlace(const std::filesystem::path& file, const std::string& bytes) {
  // Read before the write, because writing sets a new time.
  const auto before = std::filesystem::last_write_time(file);
  // The temporary stream is flushed and closed at the end of this statement. It has to be, as a
  // later write would change the time set on the next line.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  std::filesystem::last_write_time(file, before + std::chrono::seconds(1));
}

// Puts a new file with `bytes` in the place of `file` (another inode).
void ReplaceByRename(const std::filesystem::path& file, const std::string& bytes) {
  // In the same folder, hence on the same file system, which a rename needs; the old content is
  // then swapped for the new in one step.
  const std::filesystem::path fresh = file.string() + ".new";
  std::ofstream(fresh, std::ios::binary | std::ios::trunc) << bytes;
  std::filesystem::rename(fresh, file);
}

// Makes `link` a symbolic link to `target`, in one step when it already is one.
void PointLink(const std::filesystem::path& link, const std::string& target) {
  const std::filesystem::path fresh = link.string() + ".new";
  // Creating a symbolic link fails if the name exists, so a leftover is removed first.
  std::filesystem::remove(fresh);
  std::filesystem::create_symlink(target, fresh);
  // Renaming replaces the link itself and leaves the file it points to untouched.
  std::filesystem::rename(fresh, link);
}

std::string ContentsOf(const std::string& file) {
  std::ostringstream contents;
  // Gives an empty string when the file is empty or cannot be opened.
  contents << std::ifstream(file, std::ios::binary).rdbuf();
  return contents.str();
}

// Against one server, whose kept-alive connection and TLS session a client would gladly reuse:
// each request is verified under the CA file named at that moment, as it is then, on the thread
// that made the first calls and on a new one alike.
TEST_F(TlsTest, TrustFollowsTheCaSettingAtOnceOnThisThreadAndANewOne) {
  const TestCertificates certificates;
  const std::string goodCa = ContentsOf(certificates.CaFile());
  const std::string unrelatedCa = ContentsOf(certificates.UnrelatedCaFile());
  const std::string missing = (certificates.Folder().Path() / "missing.pem").string();
  const std::filesystem::path named = certificates.Folder().Write("named.pem", goodCa);
  const std::filesystem::path link = certificates.Folder().Path() / "link.pem";
  const std::filesystem::path empty = certificates.Folder().Write("empty.pem", "");
  const std::string folder = certificates.Folder().Path().string();
  // What happens to the file or link just before a step's requests; kNone changes the setting
  // alone.
  enum class Change {
    kNone,
    kRewriteGood,
    kRewriteUnrelated,
    kRenameGood,
    kRenameUnrelated,
    kLinkToGood,
    kLinkToUnrelated
  };
  struct Step {
    const char* what;
    std::string caFile;
    Change change;
    int status;
  };
  // Order matters: each turn to an unrelated CA comes right after a success, when a connection, a
  // session or a loaded store that would wrongly let the request pass is at hand. The list leaves
  // the named file and the link pointing to the good CA, so it can be run a second time.
  const Step steps[] = {
      {"the good CA", certificates.CaFile(), Change::kNone, 0},
      {"an unrelated CA", certificates.UnrelatedCaFile(), Change::kNone, KOVHttpPeerNotTrusted},
      {"a missing file", missing, Change::kNone, KOVHttpCaFileUnusable},
      {"the good CA again", certificates.CaFile(), Change::kNone, 0},
      {"a file holding the good CA", named.string(), Change::kRewriteGood, 0},
      {"that file rewritten with an unrelated CA", named.string(), Change::kRewriteUnrelated,
       KOVHttpPeerNotTrusted},
      {"that file rewritten with the good CA", named.string(), Change::kRewriteGood, 0},
      {"that file replaced by an unrelated CA", named.string(), Change::kRenameUnrelated,
       KOVHttpPeerNotTrusted},
      {"that file replaced by the good CA", named.string(), Change::kRenameGood, 0},
      {"a link to the good CA", link.string(), Change::kLinkToGood, 0},
      {"that link turned to an unrelated CA", link.string(), Change::kLinkToUnrelated,
       KOVHttpPeerNotTrusted},
      {"that link turned back to the good CA", link.string(), Change::kLinkToGood, 0},
      {"a folder", folder, Change::kNone, KOVHttpCaFileUnusable},
      {"an empty file", empty.string(), Change::kNone, KOVHttpCaFileUnusable},
      {"the good CA at last", certificates.CaFile(), Change::kNone, 0},
  };
  LoopbackServer server(LoopbackServer::DefaultHandler, certificates.Server());
  auto runSteps = [&](const char* thread) {
    for (const Step& step : steps) {
      switch (step.change) {
        case Change::kNone:
          break;
        case Change::kRewriteGood:
        case Change::kRewriteUnrelated:
          // Same path and same inode, so only the content, the modification time and perhaps the
          // size tell of the change.
          RewriteInPlace(named, step.change == Change::kRewriteGood ? goodCa : unrelatedCa);
          break;
        case Change::kRenameGood:
        case Change::kRenameUnrelated:
          // Here the path is the same but the inode is new.
          ReplaceByRename(named, step.change == Change::kRenameGood ? goodCa : unrelatedCa);
          break;
        case Change::kLinkToGood:
        case Change::kLinkToUnrelated:
          // The setting's text stays the same while the link leads elsewhere, so the client must
          // look at the file behind it.
          PointLink(link, step.change == Change::kLinkToGood ? certificates.CaFile()
                                                             : certificates.UnrelatedCaFile());
          break;
      }
      ::setenv("KOV_HTTP_CAINFO", step.caFile.c_str(), 1);
      const int before = server.RequestCount();
      // The second call meets whatever the first left behind, such as an open connection or a
      // remembered failure, and must come to the same result.
      for (int call = 0; call < 2; ++call) {
        EXPECT_EQ(Get(server.Url() + "/trust").status, step.status)
            << step.what << ", call " << call << " on " << thread;
      }
      // A step that succeeds adds two requests and a failing one none, as its calls end before
      // anything is sent.
      EXPECT_EQ(server.RequestCount(), before + (step.status == 0 ? 2 : 0))
          << step.what << " on " << thread;
    }
  };
  runSteps("the first thread");
  // A new thread begins without the first one's connections. It is joined within the statement, so
  // the locals captured by reference are still there.
  std::thread([&] { runSteps("a new thread"); }).join();
}

// One thread's clients, made one after another, on one server; returns their statuses.
std::vector<int> ClientsInARow(const std::string& url, int count, int thread) {
  std::vector<int> statuses;
  for (int i = 0; i < count; ++i) {
    // Each client is destroyed at the end of its round, which leaves the thread's connection free
    // for the next.
    KOVHttpClient client(nullptr, 1, 1);
    // Lets a test tell from the server's record which thread sent a request.
    client.AddRequestHeaders(("X-Thread: " + std::to_string(thread) + "\r\n").c_str(), kCoalesce);
    statuses.push_back(Get(client, url).status);
  }
  return statuses;
}

TEST_F(ReuseTest, ClientsInARowOnOneThreadShareOneConnection) {
  const PlainAndSecureServers servers;
  for (const LoopbackServer* server : servers.Both()) {
    // Ten zeros: each of the ten calls succeeded.
    EXPECT_EQ(ClientsInARow(server->Url() + "/again", 10, 0), std::vector<int>(10, 0));
    EXPECT_EQ(server->RequestCount(), 10) << server->Url();
    // Without a connection kept from one client to the next there would be ten. On the TLS server
    // each of them would cost a handshake too.
    EXPECT_EQ(server->ConnectionCount(), 1) << server->Url();
  }
}

TEST_F(ReuseTest, AClientMadeWhileTheThreadsHandleIsLentGetsItsOwn) {
  LoopbackServer server;
  {
    KOVHttpClient outer(nullptr, 1, 1);
    // Made while outer is alive, so it cannot share outer's handle and opens a connection of its
    // own.
    KOVHttpClient inner(nullptr, 1, 1);
    EXPECT_EQ(Get(outer, server.Url() + "/outer").status, 0);
    EXPECT_EQ(Get(inner, server.Url() + "/inner").status, 0);
    // Goes back to outer's first connection: three requests, but two connections.
    EXPECT_EQ(Get(outer, server.Url() + "/outer").status, 0);
    EXPECT_EQ(server.ConnectionCount(), 2);
  }
  // Both clients are gone by now; the three new ones must manage without a third connection.
  EXPECT_EQ(ClientsInARow(server.Url() + "/later", 3, 0), std::vector<int>(3, 0));
  EXPECT_EQ(server.ConnectionCount(), 2) << "the kept handle's connection serves later clients";
}

TEST_F(ReuseTest, EightThreadsAtOnceEachKeepOneConnection) {
  constexpr int kThreads = 8;
  constexpr int kRequestsPerThread = 6;
  const PlainAndSecureServers servers;
  for (const LoopbackServer* server : servers.Both()) {
    std::vector<std::vector<int>> statuses(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // Holds each thread until all eight have arrived, so that their requests really overlap.
        start.arrive_and_wait();
        // Each thread writes only its own element, so no lock is needed before the joins.
        statuses[t] = ClientsInARow(server->Url() + "/parallel", kRequestsPerThread, t);
      });
    }
    for (std::thread& thread : threads) thread.join();

    std::vector<std::set<int>> connectionsOfThread(kThreads);
    for (const RecordedRequest& request : server->Requests()) {
      // Collects the connections each thread's requests came on; a set, so six requests on one
      // connection count once.
      connectionsOfThread.at(std::stoi(*request.Header("X-Thread"))).insert(request.connection);
    }
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_EQ(statuses[t], std::vector<int>(kRequestsPerThread, 0)) << "thread " << t;
      // One connection for each thread's six clients: none was opened anew on the way.
      EXPECT_EQ(connectionsOfThread[t].size(), 1u) << "thread " << t << " " << server->Url();
    }
    // 8 x 6 = 48 requests, so none was lost or sent twice.
    EXPECT_EQ(server->RequestCount(), kThreads * kRequestsPerThread);
    EXPECT_LE(server->ConnectionCount(), kThreads) << server->Url();
    // Writes the number of connections into the test report, under a separate key for the plain
    // and the TLS server.
    RecordProperty(server == &servers.plain ? "connections_http" : "connections_https",
                   server->ConnectionCount());
  }
}

}  // namespace
