// The PLM simulator's connections: HTTPS, many clients, slow clients, compressed answers and the
// network conditions it is asked to play.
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

// Makes a self-signed certificate, then connects with a client that trusts it, one that does not
// and one that speaks plain HTTP.
TEST(PlmSimulator, ServesHttpsWithACertificateMadeForTheTest) {
  const PlantFixtures fixtures;
  // Declared before the simulator, so it is destroyed after it and the key files outlast the
  // process that was given them.
  const TemporaryDirectory keys;
  const std::filesystem::path certificate = keys.Path() / "certificate.pem";
  const std::filesystem::path key = keys.Path() / "key.pem";
  const std::string command =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
      key.string() + "' -out '" + certificate.string() + "' >/dev/null 2>&1";
  // The test needs an openssl command on the path and fails here when there is none.
  ASSERT_EQ(std::system(command.c_str()), 0) << "the openssl command made no certificate";

  Simulator simulator({"--port", "0", "--fixtures", fixtures.Path().string(), "--tls-cert",
                       certificate.string(), "--tls-key", key.string()});
  const int port = simulator.Port();
  ASSERT_GT(port, 0);

  httplib::SSLClient trusting("127.0.0.1", port);
  // A self-signed certificate is its own issuer, so the same file serves as the client's list of
  // authorities.
  trusting.set_ca_cert_path(certificate.string());
  trusting.enable_server_certificate_verification(true);
  trusting.set_connection_timeout(5);
  trusting.set_read_timeout(30);
  const auto roles = trusting.Get(kRolesLayoutPage, kContext);
  ASSERT_TRUE(roles) << httplib::to_string(roles.error());
  EXPECT_EQ(roles->status, 200);
  EXPECT_EQ(roles->body, kRolesText);
  const auto ecosystem = trusting.Post(kEcosystemPath, kContext,
                                       EcosystemBody({kPart}, {}, {}, false), "application/json");
  ASSERT_TRUE(ecosystem) << httplib::to_string(ecosystem.error());
  // The checked access throws on an empty list, which fails the test instead of reading past the
  // end.
  EXPECT_EQ(ReadEcosystem(ecosystem->body).at(0).related.size(), 2u);

  // A client that does not trust the certificate is refused the connection; plain HTTP gets no
  // answer.
  const TemporaryDirectory empty;
  httplib::SSLClient untrusting("127.0.0.1", port);
  // An authority file with nothing in it leaves the client no certificate to trust, so
  // verification has to fail.
  untrusting.set_ca_cert_path(empty.Write("none.pem", "").string());
  untrusting.enable_server_certificate_verification(true);
  untrusting.set_connection_timeout(5);
  untrusting.set_read_timeout(10);
  EXPECT_FALSE(untrusting.Get(kRolesLayoutPage, kContext));
  httplib::Client plain("127.0.0.1", port);
  plain.set_connection_timeout(5);
  plain.set_read_timeout(10);
  const auto plainResult = plain.Get(kRolesLayoutPage, kContext);
  // Both a broken exchange and an error answer are accepted; only a 200 over plain HTTP would be
  // wrong.
  EXPECT_TRUE(!plainResult || plainResult->status != 200);

  // A clean exit is expected even after the refused handshake and the plain HTTP request.
  EXPECT_EQ(simulator.Stop(SIGTERM), 0) << simulator.Log();
}

// Runs 32 threads of 20 requests each, 640 in all, every thread on its own kept-alive connection.
TEST(PlmSimulator, ServesManyClientsAtOnce) {
  const PlantFixtures fixtures;
  Session session(fixtures.Path());
  const int port = session.simulator.Port();
  ASSERT_GT(port, 0);

  constexpr int kClients = 32;
  constexpr int kRequestsEach = 20;
  // Each thread writes only its own element, so no lock is needed. The vector has its full size
  // from the start and must not grow while the threads run.
  std::vector<int> good(kClients, 0);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    // The index is captured by value because the loop goes on changing it while the threads run;
    // the rest is captured by reference and outlives them thanks to the joins below.
    clients.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", port);
      client.set_keep_alive(true);
      client.set_tcp_nodelay(true);
      client.set_connection_timeout(5);
      client.set_read_timeout(30);
      // Even clients ask for detail and odd ones do not, so both forms of the answer are in flight
      // together.
      const std::string body = EcosystemBody({kOperation, kProduct}, {}, {}, c % 2 == 0);
      for (int r = 0; r < kRequestsEach; ++r) {
        const auto result = client.Post(kEcosystemPath, kContext, body, "application/json");
        // Failures are only counted here and judged in the main thread. A request counts when it
        // has an answer, status 200 and both entries.
        if (result && result->status == 200 && ReadEcosystem(result->body).size() == 2) ++good[c];
      }
    });
  }
  // All threads must be joined before the counts are read and before the vector that holds them is
  // destroyed.
  for (std::thread& client : clients) client.join();
  for (int c = 0; c < kClients; ++c) EXPECT_EQ(good[c], kRequestsEach) << "client " << c;
}

// Holds 65 connections open with unfinished request heads, checks that a normal client is served
// meanwhile, then waits for the simulator to close each of them.
TEST(PlmSimulator, SlowRequestHeadsAreClosedWhileOtherClientsAreAnswered) {
  const PlantFixtures fixtures;
  // Short, to keep the test quick, yet long enough that all the slow connections are opened and
  // the normal client answered before the first one expires.
  constexpr int kHeadTimeoutSeconds = 3;
  Simulator simulator({"--port", "0", "--fixtures", fixtures.Path().string(), "--head-timeout",
                       std::to_string(kHeadTimeoutSeconds)});
  const int port = simulator.Port();
  ASSERT_GT(port, 0) << simulator.Log();

  // Silent connections, connections stopped in the middle of their head, and one that keeps
  // sending a byte of its head now and then, more of them than the simulator has threads to spare.
  constexpr int kEachKind = 32;
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 2 * kEachKind; ++i) {
    slow.push_back(std::make_unique<RawConnection>(port));
    ASSERT_TRUE(slow.back()->Connected());
    // The first 32 connections send nothing at all. The other 32 stop inside the Host header, so
    // the blank line that ends a head never arrives.
    if (i >= kEachKind) {
      ASSERT_TRUE(
          slow.back()->Send(std::string("GET ") + kRolesLayoutPage + " HTTP/1.1\r\nHost: "));
    }
  }
  RawConnection trickling(port);
  ASSERT_TRUE(trickling.Connected());
  ASSERT_TRUE(trickling.Send("GET / HTTP/1.1\r\nX-Slow: "));

  // A client that comes meanwhile is answered at once, while the slow ones are still open.
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(5);
  // Two seconds, one less than the head timeout: an answer that had to wait for the slow
  // connections to expire would come too late and fail the test.
  client.set_read_timeout(kHeadTimeoutSeconds - 1);
  const auto answered = client.Get(kRolesLayoutPage, kContext);
  ASSERT_TRUE(answered) << httplib::to_string(answered.error());
  EXPECT_EQ(answered->status, 200);
  int closedEarly = 0;
  // A wait of zero only looks at the present state. It shows that the client above was answered
  // beside the slow connections and not because they had already gone.
  for (const auto& connection : slow) closedEarly += connection->ClosedWithin(0ms) ? 1 : 0;
  EXPECT_EQ(closedEarly, 0) << "closed before their time";

  // Every slow connection is closed once its time is up, the trickling one too.
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  bool tricklingClosed = false;
  // A byte goes out about every 250 ms, far more often than the three seconds allowed. If each
  // byte started the time afresh, the connection would stay open until the deadline and the check
  // below would fail.
  while (!tricklingClosed && std::chrono::steady_clock::now() < deadline) {
    // A failed send also means the other side has closed. Otherwise the wait for the close doubles
    // as the pause between bytes.
    tricklingClosed = !trickling.Send("x") || trickling.ClosedWithin(250ms);
  }
  EXPECT_TRUE(tricklingClosed);
  int closed = 0;
  // All connections share the one deadline, so the whole loop stays within the 15 seconds however
  // many of them hang.
  for (const auto& connection : slow) closed += connection->ClosedBy(deadline) ? 1 : 0;
  EXPECT_EQ(closed, 2 * kEachKind);
  EXPECT_EQ(simulator.Stop(SIGTERM), 0) << simulator.Log();
  // The three seconds given as an option appear in the log as 3000 ms, so this text changes with
  // kHeadTimeoutSeconds.
  EXPECT_NE(simulator.Log().find("no whole request head within 3000 ms"), std::string::npos)
      << simulator.Log();
}

// Takes one uncompressed answer as the reference, then asks for the same content under different
// Accept-Encoding headers and compares the decoded bodies with it.
TEST(PlmSimulator, AnswersAreCompressedAsTheRequestAsks) {
  const PlantFixtures fixtures;
  Session session(fixtures.Path());
  ASSERT_GT(session.simulator.Port(), 0);
  httplib::Client client = session.Client();
  // The client must hand over the body as it was sent; if it decompressed by itself, neither the
  // coding nor the size on the wire could be checked.
  client.set_decompress(false);

  // Fifty copies of one entry repeat so much that a working compressor easily gets below the
  // quarter demanded further down.
  const std::string body = EcosystemBody(std::vector<std::string>(50, kProduct), {}, {}, true);
  const auto plain = client.Post(kEcosystemPath, kContext, body, "application/json");
  ASSERT_TRUE(plain) << httplib::to_string(plain.error());
  ASSERT_EQ(plain->status, 200);
  // A header that is missing reads as an empty string, so this asserts that no coding was applied.
  ASSERT_EQ(plain->get_header_value("Content-Encoding"), "");
  ASSERT_EQ(ReadEcosystem(plain->body).size(), 50u);

  struct Case {
    std::string acceptEncoding;  // "" for no header
    std::string coding;          // the Content-Encoding expected, "" for none
  };
  // Without weights gzip is taken, even when listed after deflate and before br and zstd. Weights
  // override that: br at 1.0 beats gzip at 0.5, and zstd at 0.9 beats gzip at 0.2. A weight of
  // zero forbids the coding. Names are matched in either case, x-gzip is answered as gzip, and the
  // star gets gzip. Deflate is not offered, so asking for it alone gives a plain answer.
  const Case cases[] = {
      {"", ""},
      {"gzip", "gzip"},
      {"br", "br"},
      {"zstd", "zstd"},
      {"deflate, gzip, br, zstd", "gzip"},
      {"br;q=1.0, gzip;q=0.5", "br"},
      {"gzip;q=0.2, zstd;q=0.9", "zstd"},
      {"gzip;q=0, br", "br"},
      {"x-gzip", "gzip"},
      {"GZip", "gzip"},
      {"*", "gzip"},
      {"identity", ""},
      {"gzip;q=0", ""},
      {"compress, deflate", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("Accept-Encoding: " + c.acceptEncoding);
    httplib::Headers headers = kContext;
    if (!c.acceptEncoding.empty()) headers.emplace("Accept-Encoding", c.acceptEncoding);
    const auto result = client.Post(kEcosystemPath, headers, body, "application/json");
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->get_header_value("Content-Encoding"), c.coding);
    // Expected on uncompressed answers too, since a cache has to know that the answer depends on
    // this header whichever form it stored.
    EXPECT_EQ(result->get_header_value("Vary"), "Accept-Encoding");
    EXPECT_EQ(Decoded(c.coding, result->body), plain->body);
    if (!c.coding.empty()) {
      EXPECT_LT(result->body.size(), plain->body.size() / 4);
    }
  }

  // The other answers and the error answers too.
  const httplib::Headers brotli = {{"SecurityContext", "ctx"}, {"Accept-Encoding", "br"}};
  const auto roles = client.Get(kRolesLayoutPage, brotli);
  ASSERT_TRUE(roles);
  EXPECT_EQ(roles->get_header_value("Content-Encoding"), "br");
  EXPECT_EQ(Decoded("br", roles->body), kRolesText);
  const auto unknown = client.Get("/no/such/path", brotli);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(unknown->get_header_value("Content-Encoding"), "br");
  // The error body has to be decoded before its reason can be read.
  EXPECT_NE(ErrorReason(Decoded("br", unknown->body)), "<no error member>");
}

// Starts a fresh simulator for each case, with the options under test added to the usual ones, and
// sends it an ecosystem request and a roles request.
TEST(PlmSimulator, NetworkConditionsAsTheOptionsAsk) {
  const PlantFixtures fixtures;
  // An answer of about 40 KB, that takes most of a second at 400 kbit/s.
  const std::string ecosystemBody =
      EcosystemBody(std::vector<std::string>(100, kProduct), {}, {}, true);
  struct Case {
    std::string what;
    std::vector<std::string> options;
    int status;                   // 0: the connection is closed without an answer
    std::string retryAfter;       // the Retry-After expected, "" for none
    // The default lets the cases without a timing demand leave this out; zero milliseconds is
    // always met.
    int minimumMilliseconds = 0;  // that the ecosystem answer takes at least
  };
  // The third case sets a retry-after together with a fail rate of 0 and expects no such header,
  // so it belongs to failures only. At 400 kbit/s a link carries 50000 bytes a second, so 40 KB
  // need about 0.8 seconds; the 500 ms demanded leave room for a smaller answer.
  const Case cases[] = {
      {"every request fails, with a retry-after",
       {"--fail-rate", "1", "--retry-after", "7"},
       503,
       "7"},
      {"every request fails as asked", {"--fail-rate", "1.0", "--fail-status", "429"}, 429, ""},
      {"no request fails", {"--fail-rate", "0", "--retry-after", "7"}, 200, ""},
      {"every connection is dropped", {"--drop-rate", "1"}, 0, ""},
      {"no connection is dropped", {"--drop-rate", "0"}, 200, ""},
      {"a latency", {"--latency-ms", "300"}, 200, "", 300},
      {"a narrow link", {"--bandwidth-kbps", "400"}, 200, "", 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> arguments = {"--port", "0", "--fixtures", fixtures.Path().string()};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    Simulator simulator(arguments);
    ASSERT_GT(simulator.Port(), 0) << simulator.Log();
    httplib::Client client("127.0.0.1", simulator.Port());
    client.set_connection_timeout(5);
    client.set_read_timeout(10);

    // Only the ecosystem request is timed. The roles page is requested after the clock is read.
    const auto started = std::chrono::steady_clock::now();
    const auto ecosystem = client.Post(kEcosystemPath, kContext, ecosystemBody, "application/json");
    const auto took = std::chrono::steady_clock::now() - started;
    const auto roles = client.Get(kRolesLayoutPage, kContext);
    // Pointers are used because results cannot be copied into a braced list.
    for (const httplib::Result* result : {&ecosystem, &roles}) {
      if (c.status == 0) {
        EXPECT_FALSE(*result) << "an answer came: " << (*result)->status;
        // A dropped request has no response, so the checks below would dereference nothing.
        continue;
      }
      ASSERT_TRUE(*result) << httplib::to_string(result->error());
      EXPECT_EQ((*result)->status, c.status);
      EXPECT_EQ((*result)->get_header_value("Retry-After"), c.retryAfter);
      if (c.status != 200) {
        EXPECT_NE(ErrorReason((*result)->body), "<no error member>");
      }
    }
    if (c.status == 200) {
      EXPECT_EQ(ReadEcosystem(ecosystem->body).size(), 100u);
      // Only a lower limit is checked, so a slow machine cannot fail the test.
      EXPECT_GE(took, std::chrono::milliseconds(c.minimumMilliseconds));
    }
    if (c.status == 0) {
      // Not one byte of an answer comes before the connection ends.
      RawConnection raw(simulator.Port());
      // The HTTP client reports a failure for a partial answer as well, so a raw connection is
      // needed to see that nothing came. The head is complete with its blank line and security
      // context, which leaves the drop rate as the reason for the close.
      ASSERT_TRUE(raw.Send(std::string("GET ") + kRolesLayoutPage +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nSecurityContext: ctx\r\n\r\n"));
      EXPECT_TRUE(raw.ClosedWithin(10s));
      EXPECT_EQ(raw.Received(), "");
    }
    EXPECT_EQ(simulator.Stop(SIGTERM), 0);
    if (c.status == 0) {
      EXPECT_NE(simulator.Log().find("-> dropped"), std::string::npos) << simulator.Log();
    }
  }
}

// Sends 100 requests at a rate of one half and counts how many were hit and how many were
// answered.
TEST(PlmSimulator, RatesBetweenNoneAndAllHitSomeRequests) {
  const PlantFixtures fixtures;
  constexpr int kRequests = 100;
  struct Case {
    std::string option;
    int missing;  // the status of a hit request; 0 for a dropped connection
  };
  for (const Case& c : {Case{"--fail-rate", 503}, Case{"--drop-rate", 0}}) {
    SCOPED_TRACE(c.option);
    Simulator simulator({"--port", "0", "--fixtures", fixtures.Path().string(), c.option, "0.5"});
    ASSERT_GT(simulator.Port(), 0) << simulator.Log();
    httplib::Client client("127.0.0.1", simulator.Port());
    client.set_connection_timeout(5);
    client.set_read_timeout(10);
    int hit = 0;
    int answered = 0;
    for (int i = 0; i < kRequests; ++i) {
      const auto result = client.Get(kRolesLayoutPage, kContext);
      // A request without a response is counted as status 0, the value the dropping case looks
      // for.
      const int status = result ? result->status : 0;
      if (status == c.missing) ++hit;
      if (status == 200) ++answered;
    }
    // A request with some other outcome adds to neither count, so the sum falls short of 100 and
    // shows it.
    EXPECT_EQ(hit + answered, kRequests);
    // Far outside what a fair coin gives in a hundred throws.
    EXPECT_GT(hit, 20);
    // With a rate of 0.5 the mean is 50 and the standard deviation 5, so 20 lies six deviations
    // away and chance alone will hardly ever fail the test.
    EXPECT_GT(answered, 20);
  }
}

}  // namespace
