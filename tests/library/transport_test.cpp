// The GET and POST operations over real HTTP and HTTPS to loopback servers: the exact request
// bytes, the refusals, what comes back and what the faults give.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BadInputs.h"
#include "HttpClientCalls.h"
#include "KOVHttpClient.h"
#include "KOVUnicodeStringBytes.h"
#include "LoopbackServer.h"
#include "PlatformTexts.h"
#include "QORPPRWebServicesCalls.h"
#include "RawServer.h"
#include "TestCertificates.h"
#include "ZKWSysTSGetArg.h"

namespace {

using qorppr::test::Text;
using qorppr::test::Unicode;
using Calls = QORPPRWebServicesCalls;
using qorppr::test::HttpReply;
using qorppr::test::LoopbackServer;
using qorppr::test::PlainAndSecureServers;
using qorppr::test::RecordedRequest;
using qorppr::test::Reply;
using qorppr::test::TestCertificates;

constexpr char kToken[] = "token-3f9a";

// The lines the library added, in order: everything but what the client adds itself.
std::vector<std::string> LibraryLines(const RecordedRequest& request) {
  std::vector<std::string> lines;
  for (const std::string& line : request.headerLines) {
    if (line.starts_with("Host:") || line.starts_with("User-Agent:") ||
        line.starts_with("Content-Length:") || line.starts_with("Accept-Encoding:")) {
      continue;
    }
    lines.push_back(line);
  }
  return lines;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Runtime arguments and environment of a connected application, reset around every test.
class Transport : public testing::Test {
 protected:
  void SetUp() override {
    ZKWSysTSSetArg("Url", server_.Url().c_str());
    ZKWSysTSSetArg("Ctx", "ctx::Line3 Planner.Plant 3");
    ZKWSysTSSetArg("SecurityToken", kToken);
  }
  void TearDown() override {
    for (const char* name : {"Url", "Ctx", "SecurityToken"}) ZKWSysTSSetArg(name, nullptr);
  }

  RecordedRequest OnlyRequest() const {
    const std::vector<RecordedRequest> requests = server_.Requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? RecordedRequest{} : requests.front();
  }

  qorppr::test::ClientEnvironment environment_;  // the client's defaults, given back after the test
  LoopbackServer server_{[](const RecordedRequest&) { return HttpReply(200, "{\"ok\":1}"); }};
};

using TransportGet = Transport;
using TransportPost = Transport;
using TransportFaults = Transport;
using TransportReuse = Transport;

TEST_F(TransportGet, SendsTheFourLinesInOrderToUrlAndPath) {
  KOVUnicodeString response("previous");
  EXPECT_EQ(Calls::CallGETWebService("/resources/v1/line/parameter?x=1&y=%20", response), 0);
  EXPECT_EQ(Text(response), "{\"ok\":1}");
  const RecordedRequest request = OnlyRequest();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/resources/v1/line/parameter?x=1&y=%20");
  EXPECT_EQ(
      LibraryLines(request),
      (std::vector<std::string>{"SecurityContext: ctx::Line3 Planner.Plant 3",
                                "Accept: application/json", "Content-Type: application/qv-json",
                                std::string("SecurityToken:") + kToken + "|preferred"}))
      << request.raw;
  EXPECT_EQ(request.HeaderCount("Expect"), 0);
}

TEST_F(TransportGet, EmptyContextAndTokenStillGoAndAUrlSlashIsKept) {
  for (const bool setEmpty : {true, false}) {
    LoopbackServer server;
    ZKWSysTSSetArg("Url", (server.Url() + "/").c_str());
    ZKWSysTSSetArg("Ctx", setEmpty ? "" : nullptr);
    ZKWSysTSSetArg("SecurityToken", setEmpty ? "" : nullptr);
    KOVUnicodeString response;
    EXPECT_EQ(Calls::CallGETWebService("/resources/path", response), 0);
    ASSERT_EQ(server.RequestCount(), 1);
    const RecordedRequest request = server.Requests().front();
    EXPECT_EQ(request.target, "//resources/path") << "nothing is trimmed between Url and path";
    EXPECT_EQ(request.HeaderCount("SecurityContext"), 1) << request.raw;
    ASSERT_NE(request.Header("SecurityContext"), nullptr);
    EXPECT_EQ(*request.Header("SecurityContext"), "");
    EXPECT_EQ(std::count(request.headerLines.begin(), request.headerLines.end(),
                         "SecurityToken:|preferred"),
              1)
        << request.raw;
  }
}

TEST_F(TransportGet, AnEmptyPathIsRefusedWithoutAConnection) {
  KOVUnicodeString response("kept");
  EXPECT_EQ(Calls::CallGETWebService("", response), -1);
  EXPECT_EQ(Text(response), "kept");
  EXPECT_EQ(server_.ConnectionCount(), 0);
}

TEST_F(TransportPost, TheTokenLineOnlyWhenAskedForInThePostOrder) {
  for (const unsigned char sendToken : {0, 1, 2}) {
    LoopbackServer server;
    ZKWSysTSSetArg("Url", server.Url().c_str());
    KOVUnicodeString response;
    EXPECT_EQ(Calls::CallPOSTWebService("{\"a\":1}", "/navigate", response, sendToken), 0);
    ASSERT_EQ(server.RequestCount(), 1);
    const RecordedRequest request = server.Requests().front();
    std::vector<std::string> expected{"SecurityContext: ctx::Line3 Planner.Plant 3",
                                      "Accept: application/json", "Content-Type: application/json"};
    if (sendToken != 0) {
      expected.insert(expected.begin() + 1, std::string("SecurityToken:") + kToken + "|preferred");
    } else {
      EXPECT_FALSE(Contains(request.raw, kToken)) << request.raw;
      EXPECT_FALSE(Contains(request.raw, "SecurityToken")) << request.raw;
    }
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(LibraryLines(request), expected) << "token flag " << int{sendToken};
    EXPECT_EQ(request.body, "{\"a\":1}");
  }
}

TEST_F(TransportPost, BodiesGoAsTheirBytesAndAddressesAsGiven) {
  const std::string eightBit = "{\"name\":\"D\xc3\xa9part \xe2\x80\x93 \xe6\x9d\xb1\"}";
  KOVUnicodeString response;
  EXPECT_EQ(Calls::CallPOSTWebService(Unicode(eightBit), "/named", response, 0), 0);
  EXPECT_EQ(Calls::CallPOSTWebService("", "/empty-body", response, 0), 0);
  ZKWSysTSSetArg("Url", (server_.Url() + "/bare/address").c_str());
  EXPECT_EQ(Calls::CallPOSTWebService("{}", "", response, 0), 0);

  const std::vector<RecordedRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].body, eightBit);
  EXPECT_EQ(*requests[0].Header("Content-Length"), std::to_string(eightBit.size()));
  EXPECT_GT(eightBit.size(), Unicode(eightBit).GetLengthInChar() + 0u);
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, "/empty-body");
  EXPECT_EQ(*requests[1].Header("Content-Length"), "0");
  EXPECT_EQ(requests[2].target, "/bare/address");
  EXPECT_EQ(requests[2].body, "{}");
}

TEST_F(TransportPost, AnEmptyBodyAndPathAreRefusedWithoutAConnection) {
  KOVUnicodeString response("kept");
  EXPECT_EQ(Calls::CallPOSTWebService("", "", response, 1), -1);
  EXPECT_EQ(Text(response), "kept");
  EXPECT_EQ(server_.ConnectionCount(), 0);
}

// A service path may only add to the configured address: one that would change its host or port,
// or slip user information in front of it, is refused before anything is sent anywhere.
TEST_F(Transport, TheRequestStaysOnTheConfiguredServer) {
  LoopbackServer other;
  const std::string otherAuthority = "127.0.0.1:" + std::to_string(other.Port());
  const std::string otherPort = ":" + std::to_string(other.Port());
  struct Case {
    std::string urlSuffix;  // after the configured server's own "http://127.0.0.1:PORT"
    std::string path;
    bool post;
    int status;
    std::string target;  // what reached the configured server, when it was sent
  } const cases[] = {
      {"", "@" + otherAuthority + "/x", false, -1, ""},
      {"", "@" + otherAuthority + "/x", true, -1, ""},
      {"", otherPort + "/x", false, -1, ""},
      {"", "0/x", false, -1, ""},
      {"", ".example/x", true, -1, ""},
      {"", "//" + otherAuthority + "/x", false, 0, "//" + otherAuthority + "/x"},
      {"", "?q=1", false, 0, "/?q=1"},
      {"", "/x", false, 0, "/x"},
      {"", "", true, 0, "/"},
      {"/base", "@" + otherAuthority + "/x", false, 0, "/base@" + otherAuthority + "/x"},
      {"/base", "", true, 0, "/base"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.urlSuffix + " + " + c.path + (c.post ? " (POST)" : " (GET)"));
    LoopbackServer configured;
    ZKWSysTSSetArg("Url", (configured.Url() + c.urlSuffix).c_str());
    KOVUnicodeString response("kept");
    const int status = c.post ? Calls::CallPOSTWebService("{}", Unicode(c.path), response, 1)
                              : Calls::CallGETWebService(Unicode(c.path), response);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(configured.RequestCount(), c.status == 0 ? 1 : 0);
    if (c.status == 0 && configured.RequestCount() == 1) {
      EXPECT_EQ(configured.Requests().front().target, c.target);
      EXPECT_EQ(configured.Requests().front().Header("Authorization"), nullptr);
    } else {
      EXPECT_EQ(Text(response), "kept");
    }
  }
  EXPECT_EQ(other.ConnectionCount(), 0);
}

// The same holds for every way of writing the configured address that libcurl accepts: one or
// three slashes after the scheme, an upper-case scheme, user information, an IPv6 host. Tabs,
// spaces, backslashes and "%40" in front of the path never reach another server either.
TEST_F(Transport, EveryFormOfTheConfiguredAddressKeepsItsServer) {
  LoopbackServer other;
  const std::string otherAuthority = "127.0.0.1:" + std::to_string(other.Port());
  struct Case {
    std::string url;  // "SERVER" stands for the configured server's "127.0.0.1:PORT"
    std::string path;
    int status;
    std::string target;  // what reached the configured server, when it was sent
  } const cases[] = {
      {"http:/SERVER", "@" + otherAuthority + "/x", -1, ""},
      {"http:/SERVER", "\\@" + otherAuthority + "/x", -1, ""},
      {"http:///SERVER", "@" + otherAuthority + "/x", -1, ""},
      {"http:///SERVER", "\\@" + otherAuthority + "/x", -1, ""},
      {"http:/SERVER", "/x", 0, "/x"},
      {"http:///SERVER", "?q=1", 0, "/?q=1"},
      {"HTTP://SERVER", "@" + otherAuthority + "/x", -1, ""},
      {"http://user:secret@SERVER", "@" + otherAuthority + "/x", -1, ""},
      {"http://user@SERVER", ":" + std::to_string(other.Port()) + "/x", -1, ""},
      {"http://[::1]:1", ":" + std::to_string(other.Port()) + "/x", -1, ""},
      {"http://[::1]:1", "@" + otherAuthority + "/x", -1, ""},
      {"http://SERVER", "%40" + otherAuthority + "/x", -1, ""},
      {"http://SERVER", "\t@" + otherAuthority + "/x", -1, ""},
      {"http://SERVER", " @" + otherAuthority + "/x", -1, ""},
      {"http://SERVER", "\\\\" + otherAuthority + "/x", -1, ""},
      {"http://SERVER", "/@" + otherAuthority + "/x", 0, "/@" + otherAuthority + "/x"},
      {"http://SERVER?", "@" + otherAuthority + "/x", 0, "/?@" + otherAuthority + "/x"},
      {"http://SERVER@", "/x", KOVHttpMalformedAddress, ""},
      {"http://127.0.0.1:", std::to_string(other.Port()) + "/x", -1, ""},
  };
  for (const Case& c : cases) {
    LoopbackServer configured;
    std::string url = c.url;
    if (const std::size_t at = url.find("SERVER"); at != std::string::npos) {
      url.replace(at, 6, "127.0.0.1:" + std::to_string(configured.Port()));
    }
    SCOPED_TRACE(url + " + " + c.path);
    ZKWSysTSSetArg("Url", url.c_str());
    KOVUnicodeString response("kept");
    EXPECT_EQ(Calls::CallGETWebService(Unicode(c.path), response), c.status);
    EXPECT_EQ(configured.RequestCount(), c.status == 0 ? 1 : 0);
    if (c.status == 0 && configured.RequestCount() == 1) {
      EXPECT_EQ(configured.Requests().front().target, c.target);
    } else {
      EXPECT_EQ(Text(response), "kept");
    }
    EXPECT_EQ(Calls::CallPOSTWebService("{}", Unicode(c.path), response, 1), c.status);
  }
  EXPECT_EQ(other.ConnectionCount(), 0);
}

TEST_F(Transport, TheResponseIsReplacedOnlyOnSuccessWithABody) {
  struct Case {
    const char* path;
    std::string reply;
    int status;
    const char* response;
  };
  const Case cases[] = {
      {"/answer", HttpReply(200, "fresh answer").bytes, 0, "fresh answer"},
      {"/no-body", HttpReply(200, "").bytes, 0, "previous"},
      {"/no-content", "HTTP/1.1 204 No Content\r\n\r\n", 0, "previous"},
      {"/server-error", HttpReply(500, "failure text").bytes, 500, "previous"},
      {"/not-found", HttpReply(404, "missing").bytes, 404, "previous"},
      {"/nul-inside", HttpReply(200, std::string("before\0after", 12)).bytes, 0, "before"},
  };
  LoopbackServer server([&](const RecordedRequest& request) {
    for (const Case& c : cases) {
      if (request.target == c.path) return Reply{c.reply};
    }
    return HttpReply(400, "unexpected");
  });
  ZKWSysTSSetArg("Url", server.Url().c_str());
  for (const Case& c : cases) {
    KOVUnicodeString got("previous");
    EXPECT_EQ(Calls::CallGETWebService(c.path, got), c.status) << "GET " << c.path;
    EXPECT_EQ(Text(got), c.response) << "GET " << c.path;
    KOVUnicodeString posted("previous");
    EXPECT_EQ(Calls::CallPOSTWebService("{}", c.path, posted, 1), c.status) << "POST " << c.path;
    EXPECT_EQ(Text(posted), c.response) << "POST " << c.path;
  }
}

TEST_F(TransportFaults, FailuresBelowHttpGiveTheClientsStatusesAndKeepTheResponse) {
  LoopbackServer cutShort([](const RecordedRequest&) {
    return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"partial\":", true};
  });
  LoopbackServer silent([](const RecordedRequest&) { return Reply{"", false, true}; });
  // A server of another protocol, which speaks first where TLS expects a server hello, and then
  // waits for the client to leave.
  const qorppr::test::RawServer notTls([](int socket, const std::atomic<bool>& stopping) {
    if (qorppr::test::SendAll(socket, "220 ready\r\n"))
      qorppr::test::ReadRequestHead(socket, stopping);
  });
  struct Case {
    const char* what;
    std::string url;
    int status;
    const char* timeoutMs;  // short only where the timeout is what ends the call
  };
  const std::string refusedUrl = "http://127.0.0.1:" + std::to_string(qorppr::test::ClosedPort());
  const Case cases[] = {
      {"connection refused", refusedUrl, KOVHttpCannotConnect, "30000"},
      {"closed mid-answer", cutShort.Url(), KOVHttpAnswerCutOff, "30000"},
      {"never answers", silent.Url(), KOVHttpTimedOut, "300"},
      {"TLS handshake failed", "https://127.0.0.1:" + std::to_string(notTls.Port()),
       KOVHttpTlsFailed, "30000"},
      {"neither http nor https", "ftp://127.0.0.1:" + std::to_string(server_.Port()),
       KOVHttpUnsupportedScheme, "30000"},
  };
  for (const Case& c : cases) {
    const qorppr::test::ScopedEnvironment timeout("KOV_HTTP_TIMEOUT_MS", c.timeoutMs);
    ZKWSysTSSetArg("Url", c.url.c_str());
    KOVUnicodeString got("previous");
    EXPECT_EQ(Calls::CallGETWebService("/x", got), c.status) << c.what;
    EXPECT_EQ(Text(got), "previous") << c.what;
    KOVUnicodeString posted("previous");
    EXPECT_EQ(Calls::CallPOSTWebService("{}", "/x", posted, 0), c.status) << c.what;
    EXPECT_EQ(Text(posted), "previous") << c.what;
  }
  EXPECT_EQ(server_.ConnectionCount(), 0) << "an address of another scheme reaches nothing";
}

TEST_F(TransportFaults, AnUntrustedCertificateIsRefusedAndTrustedThroughTheNamedBundle) {
  const TestCertificates certificates;
  LoopbackServer secure(LoopbackServer::DefaultHandler, certificates.Server());
  ZKWSysTSSetArg("Url", secure.Url().c_str());
  KOVUnicodeString response("previous");
  EXPECT_EQ(Calls::CallGETWebService("/secure", response), KOVHttpPeerNotTrusted);
  EXPECT_EQ(Text(response), "previous");
  EXPECT_EQ(secure.RequestCount(), 0) << "nothing is sent to an unverified peer";

  ::setenv("KOV_HTTP_CAINFO", certificates.CaFile().c_str(), 1);
  EXPECT_EQ(Calls::CallGETWebService("/secure", response), 0);
  EXPECT_EQ(Text(response), "{}");
  EXPECT_EQ(secure.RequestCount(), 1);
}

// A security line that cannot be sent as it stands stops the whole request: neither the GET nor
// a POST with the token goes out without it, and the response keeps what it held.
TEST_F(TransportFaults, ControlBytesInRuntimeArgumentsStopTheRequest) {
  struct Case {
    const char* what;
    const char* context;
    const char* token;
  };
  const Case cases[] = {
      {"CRLF in the context", "ctx\r\nX-Injected: 1", "token"},
      {"LF in the context", "ctx\nX-Injected: 3", "token"},
      {"CR in the context", "ctx\rX-Injected: 4", "token"},
      {"0x01 in the context", "ctx\x01", "token"},
      {"CRLF in the token", "ctx", "tok\r\nX-Injected: 2"},
      {"LF in the token", "ctx", "tok\nX-Injected: 5"},
      {"0x01 in the token", "ctx", "\x01tok"},
  };
  for (const Case& c : cases) {
    ZKWSysTSSetArg("Ctx", c.context);
    ZKWSysTSSetArg("SecurityToken", c.token);
    KOVUnicodeString response("previous");
    EXPECT_EQ(Calls::CallGETWebService("/get", response), KOVHttpHeaderRefused) << c.what;
    EXPECT_EQ(Calls::CallPOSTWebService("{}", "/post", response, 1), KOVHttpHeaderRefused)
        << c.what;
    EXPECT_EQ(Text(response), "previous") << c.what;
  }
  EXPECT_EQ(server_.ConnectionCount(), 0) << "nothing was sent";

  // Without the token line, only a context that cannot be sent stops a POST.
  ZKWSysTSSetArg("Ctx", "ctx");
  ZKWSysTSSetArg("SecurityToken", "tok\r\nX-Injected: 6");
  KOVUnicodeString response;
  EXPECT_EQ(Calls::CallPOSTWebService("{}", "/post", response, 0), 0);
  ZKWSysTSSetArg("Ctx", "ctx\nX-Injected: 7");
  EXPECT_EQ(Calls::CallPOSTWebService("{}", "/post", response, 0), KOVHttpHeaderRefused);
  const std::vector<RecordedRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(Contains(requests[0].raw, "Injected")) << requests[0].raw;
}

TEST_F(TransportReuse, TenCallsInARowOpenOneConnection) {
  const PlainAndSecureServers servers;
  for (const LoopbackServer* server : servers.Both()) {
    ZKWSysTSSetArg("Url", server->Url().c_str());
    for (int call = 0; call < 10; ++call) {
      KOVUnicodeString response;
      const int status = call % 2 == 0 ? Calls::CallGETWebService("/again", response)
                                       : Calls::CallPOSTWebService("{}", "/again", response, 0);
      EXPECT_EQ(status, 0) << server->Url() << " call " << call;
    }
    EXPECT_EQ(server->RequestCount(), 10) << server->Url();
    EXPECT_EQ(server->ConnectionCount(), 1) << server->Url();
  }
}

TEST_F(TransportReuse, EightThreadsAtOnceAllSucceedOnOneConnectionEach) {
  constexpr int kThreads = 8;
  constexpr int kCallsPerThread = 5;
  const PlainAndSecureServers servers;
  for (const LoopbackServer* server : servers.Both()) {
    ZKWSysTSSetArg("Url", server->Url().c_str());
    std::vector<std::vector<int>> statuses(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        const KOVUnicodeString path = Unicode("/thread/" + std::to_string(t));
        for (int call = 0; call < kCallsPerThread; ++call) {
          KOVUnicodeString response;
          statuses[t].push_back(Calls::CallGETWebService(path, response));
        }
      });
    }
    for (std::thread& thread : threads) thread.join();

    std::vector<std::set<int>> connectionsOfThread(kThreads);
    for (const RecordedRequest& request : server->Requests()) {
      connectionsOfThread.at(std::stoi(request.target.substr(8))).insert(request.connection);
    }
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_EQ(statuses[t], std::vector<int>(kCallsPerThread, 0)) << "thread " << t;
      EXPECT_EQ(connectionsOfThread[t].size(), 1u) << "thread " << t << " " << server->Url();
    }
    EXPECT_LE(server->ConnectionCount(), kThreads) << server->Url();
    RecordProperty(server == &servers.plain ? "connections_http" : "connections_https",
                   server->ConnectionCount());
  }
}

// Bad input, from the table every operation is tried with.

using namespace qorppr::test::bad_input;

TEST_F(BadInput, ServicePathsGiveOneWellFormedRequestLineOrARefusal) {
  // Refused before anything is sent: control characters cannot stand in an address, and the
  // client takes no address of 8 MB or more.
  const std::vector<std::pair<std::string, int>> refused = {
      {"control characters", KOVHttpMalformedAddress},
      {"CR LF and a header line", KOVHttpMalformedAddress},
      {"10 MB", KOVHttpRequestRefused},
  };
  const LoopbackServer server;
  ZKWSysTSSetArg("Url", server.Url().c_str());
  for (const BadText& bad : BadTexts()) {
    for (const bool post : {false, true}) {
      SCOPED_TRACE(std::string(bad.name) + (post ? ", POST" : ", GET"));
      const std::string path = "/svc/" + bad.bytes;
      const int requestsBefore = server.RequestCount();
      KOVUnicodeString response(kHeld);
      const int status =
          post ? QORPPRWebServicesCalls::CallPOSTWebService("{}", Unicode(path), response, 1)
               : QORPPRWebServicesCalls::CallGETWebService(Unicode(path), response);
      int expected = 0;
      for (const auto& [name, code] : refused) {
        if (name == bad.name) expected = code;
      }
      EXPECT_EQ(status, expected);
      if (status != 0) {
        EXPECT_EQ(Text(response), kHeld);
        EXPECT_EQ(server.RequestCount(), requestsBefore) << "a refused request was sent";
        continue;
      }
      EXPECT_EQ(Text(response), "{}");
      ASSERT_EQ(server.RequestCount(), requestsBefore + 1);
      const RecordedRequest request = server.Requests().back();
      // One request line of three parts: the target holds no space and no control character.
      EXPECT_EQ(request.target.rfind("/svc/", 0), 0u) << Printable(request.target);
      for (const char c : request.target) {
        EXPECT_TRUE(static_cast<unsigned char>(c) > 0x20 && c != 0x7F) << Printable(request.target);
      }
      EXPECT_EQ(request.HeaderCount("Injected"), 0);
      if (bad.bytes.find('\0') != std::string::npos) {
        // The address goes to the client as NUL-terminated text: it ends at the NUL, and nothing
        // after it reaches the server.
        EXPECT_EQ(request.target, "/svc/" + bad.bytes.substr(0, bad.bytes.find('\0')));
      }
    }
  }
}

TEST_F(BadInput, PostBodiesTravelByteForByte) {
  const LoopbackServer server;
  ZKWSysTSSetArg("Url", server.Url().c_str());
  for (const BadText& bad : BadTexts()) {
    SCOPED_TRACE(bad.name);
    KOVUnicodeString response(kHeld);
    ASSERT_EQ(
        QORPPRWebServicesCalls::CallPOSTWebService(Unicode(bad.bytes), kEcosystemPath, response, 0),
        0);
    EXPECT_EQ(Text(response), "{}");
    const RecordedRequest request = server.Requests().back();
    EXPECT_EQ(request.body.size(), bad.bytes.size());
    EXPECT_TRUE(request.body == bad.bytes) << Printable(request.body);
    ASSERT_NE(request.Header("Content-Length"), nullptr);
    EXPECT_EQ(*request.Header("Content-Length"), std::to_string(bad.bytes.size()));
  }
}

}  // namespace
