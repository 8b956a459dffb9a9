// The stand-in HTTP client on the ways of a real network: compressed answers and their bound,
// retries of a GET, and the exchange trace, against real loopback servers and the simulator.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HttpClientCalls.h"
#include "KOVHttpClient.h"
#include "KOVHttpExchangeObserver.h"
#include "KOVUnicodeString.h"
#include "LoopbackProxy.h"
#include "LoopbackServer.h"
#include "PlmSimulatorProcess.h"
#include "QORPPRWebServicesCalls.h"
#include "ScopedEnvironment.h"
#include "ServicePaths.h"
#include "TemporaryDirectory.h"
#include "TestCertificates.h"
#include "ZKWSysTSGetArg.h"

namespace {

using namespace std::chrono_literals;
using qorppr::test::Answer;
using qorppr::test::ClosedPort;
using qorppr::test::Encoded;
using qorppr::test::Get;
using qorppr::test::HttpClient;
using qorppr::test::HttpReply;
using qorppr::test::kRolesLayoutPage;
using qorppr::test::LoopbackServer;
using qorppr::test::Post;
using qorppr::test::RecordedRequest;
using qorppr::test::Reply;
using qorppr::test::TemporaryDirectory;

// A JSON answer of some size with repeats a compressor finds and bytes of every kind.
std::string JsonAnswer(std::size_t items) {
  // Builds the text from index arithmetic alone, so the same count gives the same text and a test
  // can compare against it byte for byte. For i = 13 the id is 13 * 7919 = 102947, less 100003, so
  // "A2944", and the mass is "13.3". 100003 is a prime, so ids do not repeat below that many
  // items. Zero items give {"items":[]}.
  std::string text = "{\"items\":[";
  for (std::size_t i = 0; i < items; ++i) {
    if (i > 0) text += ',';
    // The literal is split after \xa8 because a hex escape takes in every hex digit that follows:
    // joined, the "ce" would be read as part of the escape and the literal would not compile as
    // meant.
    text += "{\"id\":\"A" + std::to_string(i * 7919 % 100003) +
            "\",\"name\":\"Pi\xc3\xa8"
            "ce " +
            std::to_string(i) + "\",\"mass\":" + std::to_string(i % 97) + "." +
            std::to_string(i % 10) + "}";
  }
  text += "]}";
  return text;
}

// Read in binary and whole. A file that does not exist or cannot be opened gives an empty string
// and no error, so a trace that was not written shows up in the tests as zero lines.
std::string ReadWholeFile(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// getline drops the newline and also returns a last piece that has none: "a\nb" and "a\nb\n" both
// give two lines, and an empty text gives none. A count of lines therefore does not prove that the
// last one was finished; a test that cares must look at the last byte itself.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Every record an exchange observer was handed, kept for the test to read.
class RecordedExchanges {
 public:
  // Registers the address of this object as the observer's context, so the object must stay where
  // it is and outlive the requests it watches. The destructor clears the registration with nulls
  // and does not put an earlier observer back.
  RecordedExchanges() { KOVHttpSetExchangeObserver(&RecordedExchanges::Take, this); }
  ~RecordedExchanges() { KOVHttpSetExchangeObserver(nullptr, nullptr); }
  // A copy would not be the registered object, and its destructor would end the registration of
  // the one it was copied from.
  RecordedExchanges(const RecordedExchanges&) = delete;
  RecordedExchanges& operator=(const RecordedExchanges&) = delete;

  // Called after each record is kept, on the requesting thread.
  std::function<void(const KOVHttpExchangeRecord&)> then;

  // Returns a copy made under the lock, so the caller can walk it while requests on other threads
  // still add records. Two calls give two separate copies, which may differ in length.
  std::vector<KOVHttpExchangeRecord> Records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }

 private:
  // A static function because the observer is a plain function with a context pointer; `self` is
  // the object that the constructor passed.
  static void Take(const KOVHttpExchangeRecord& record, void* self) {
    auto& exchanges = *static_cast<RecordedExchanges*>(self);
    {
      // The lock ends with this block, before `then` runs. The callback may start a server or call
      // Records(), which takes the same mutex and would deadlock if it were still held here.
      std::lock_guard lock(exchanges.mutex_);
      exchanges.records_.push_back(record);
    }
    // Read without the lock, so `then` has to be set before the first request starts and left
    // alone while requests run.
    if (exchanges.then) exchanges.then(record);
  }

  // Mutable so that the const Records() can lock it. It guards records_ but not `then`.
  mutable std::mutex mutex_;
  std::vector<KOVHttpExchangeRecord> records_;
};

using Compression = HttpClient;
using Retries = HttpClient;
using Trace = HttpClient;

// ---------------------------------------------------------------------------------------------
// Compressed answers

TEST_F(Compression, EveryEncodingAskedForArrivesDecodedToTheExactText) {
  // About 49 bytes an item, so 5000 items come to some 245 kB: enough for the decoder to hand its
  // output over in more than one piece.
  const std::string text = JsonAnswer(5000);
  for (const char* encoding : {"gzip", "deflate", "br", "zstd"}) {
    SCOPED_TRACE(encoding);
    const std::string compressed = Encoded(text, encoding);
    // Guards the test's own material: if the text hardly shrank, the test would say little about
    // decoding.
    ASSERT_LT(compressed.size() * 3, text.size()) << "the answer goes compressed";
    // The server answers 406 unless the encoding under test is named in Accept-Encoding. An
    // encoding the client can decode but forgets to ask for thus fails the test too.
    LoopbackServer server([&](const RecordedRequest& request) {
      const std::string* accepted = request.Header("Accept-Encoding");
      if (accepted == nullptr || accepted->find(encoding) == std::string::npos) {
        return HttpReply(406, "not asked for");
      }
      return HttpReply(200, compressed, std::string("Content-Encoding: ") + encoding + "\r\n");
    });
    const Answer answer = Get(server.Url() + "/navigate");
    EXPECT_EQ(answer.status, KOVHttpOk);
    // The length handed to the caller counts decoded bytes, not the compressed ones that came over
    // the wire.
    EXPECT_EQ(answer.length, static_cast<int>(text.size()));
    // Compared inside EXPECT_TRUE, not with EXPECT_EQ, so that a mismatch does not print both
    // texts of some 245 kB.
    EXPECT_TRUE(answer.body == text) << "the decoded text, byte for byte";
  }
}

TEST_F(Compression, TurnedOffNoEncodingIsAskedForAndTheBodyComesAsSent) {
  const std::string text = JsonAnswer(200);
  LoopbackServer server([&](const RecordedRequest&) { return HttpReply(200, text); });
  // Anything but a plain 0 or 1 leaves compression on.
  for (const char* value : {"0", "1", "2", "off", ""}) {
    ::setenv("KOV_HTTP_COMPRESSION", value, 1);
    const Answer answer = Get(server.Url() + "/plain");
    EXPECT_EQ(answer.status, KOVHttpOk) << value;
    EXPECT_TRUE(answer.body == text) << value;
  }
  // The requests stand in the order of the values above, so index 0 belongs to "0" and 1 to 4
  // belong to "1", "2", "off" and the empty string. The variable changes between calls in one
  // process, so its value has to take effect for the next request and must not be kept from the
  // first.
  const std::vector<RecordedRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].HeaderCount("Accept-Encoding"), 0) << requests[0].raw;
  for (std::size_t i = 1; i < requests.size(); ++i) {
    const std::string* accepted = requests[i].Header("Accept-Encoding");
    ASSERT_NE(accepted, nullptr) << requests[i].raw;
    for (const char* encoding : {"gzip", "deflate", "br", "zstd"}) {
      EXPECT_NE(accepted->find(encoding), std::string::npos) << *accepted;
    }
  }
}

TEST_F(Compression, AnAnswerPastTheBoundFailsAndHoldsNoMoreThanTheBound) {
  // 1 << 20 is 1048576 bytes. The zeros below are sixteen times that, while atTheBound is exactly
  // that long and must still pass: the bound is the largest size allowed, not the first one
  // refused.
  constexpr std::size_t kBound = 1 << 20;
  ::setenv("KOV_HTTP_MAX_ANSWER_BYTES", std::to_string(kBound).c_str(), 1);
  const std::string zeros(16 << 20, '0');
  const std::string atTheBound(kBound, 'b');
  struct Case {
    const char* name;
    std::string body;  // as sent
    const char* encoding;
    int status;
  } const cases[] = {
      {"gzip bomb", Encoded(zeros, "gzip"), "gzip", KOVHttpAnswerTooLarge},
      {"br bomb", Encoded(zeros, "br"), "br", KOVHttpAnswerTooLarge},
      {"zstd bomb", Encoded(zeros, "zstd"), "zstd", KOVHttpAnswerTooLarge},
      {"plain, one byte past", atTheBound + "b", nullptr, KOVHttpAnswerTooLarge},
      {"plain, at the bound", atTheBound, nullptr, KOVHttpOk},
      {"gzip, at the bound", Encoded(atTheBound, "gzip"), "gzip", KOVHttpOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.encoding != nullptr && c.status != KOVHttpOk) {
      // Deflate shrinks by at most about 1032 to 1, so 16 MiB of one character become some 16 KiB
      // of gzip. That is far below the bound of 1 MiB, which means that a refusal can only come
      // from counting the decoded bytes.
      ASSERT_LT(c.body.size(), 20u << 10) << "a bomb is a few KiB";
    }
    LoopbackServer server([&c](const RecordedRequest&) {
      return HttpReply(
          200, c.body,
          c.encoding != nullptr ? std::string("Content-Encoding: ") + c.encoding + "\r\n" : "");
    });
    // Made anew for each case, so that the single record expected below belongs to this case's
    // request.
    RecordedExchanges exchanges;
    const Answer answer = Get(server.Url() + "/bomb");
    EXPECT_EQ(answer.status, c.status);
    // The answer's head did arrive, so the HTTP status stays 200 although the call itself reports
    // a failure. The two values answer different questions.
    EXPECT_EQ(answer.httpStatus, 200);
    if (c.status == KOVHttpOk) {
      EXPECT_EQ(answer.body, std::string(kBound, 'b'));
    } else {
      EXPECT_FALSE(answer.body) << "no buffer for an answer past the bound";
    }
    const std::vector<KOVHttpExchangeRecord> records = exchanges.Records();
    ASSERT_EQ(records.size(), 1u) << "an answer too large is not tried again";
    // Holds for the refused cases as well: decoding has to stop at the bound, not notice
    // afterwards that it went past it.
    EXPECT_LE(records[0].bytesReceivedDecoded, kBound);
    EXPECT_EQ(records[0].transportStatus, c.status);
  }

  // Through the library: the caller's text is left as it was.
  LoopbackServer bomb([&](const RecordedRequest&) {
    // The lambda refers to `zeros`, which is declared at the top of the test and so outlives this
    // server.
    return HttpReply(200, Encoded(zeros, "br"), "Content-Encoding: br\r\n");
  });
  ZKWSysTSSetArg("Url", bomb.Url().c_str());
  // Text that is already there before the call. If the library cleared or part-filled the string
  // on a failure, "held" would be gone.
  KOVUnicodeString response("held");
  EXPECT_EQ(QORPPRWebServicesCalls::CallGETWebService("/resources/bomb", response),
            KOVHttpAnswerTooLarge);
  EXPECT_STREQ(response.ConvertToChar(), "held");
  // Takes the address back, so that a later test in this process does not send to a server that
  // has ended.
  ZKWSysTSSetArg("Url", nullptr);
}

TEST_F(Compression, AnAnswerThatCannotBeDecodedIsAFailure) {
  LoopbackServer server([](const RecordedRequest&) {
    // The body does not start with the two bytes 1f 8b that open a gzip stream, so decoding fails
    // at its beginning. This is a different status from that of a stream that starts well and is
    // cut off.
    return HttpReply(200, "this is not gzip at all", "Content-Encoding: gzip\r\n");
  });
  const Answer answer = Get(server.Url() + "/broken");
  EXPECT_EQ(answer.status, KOVHttpBadContentEncoding);
  EXPECT_FALSE(answer.body);
}

// A compressed stream that ends before its end, while the HTTP framing is whole (a Content-Length
// equal to the bytes sent, a close, the last chunk), is a failure: nothing is handed over.
TEST_F(Compression, AStreamCutBeforeItsEndIsAFailureWhateverTheFraming) {
  const std::string text = JsonAnswer(5000);
  enum class Framing { Length, Close, Chunked };
  for (const char* encoding : {"gzip", "deflate", "br", "zstd"}) {
    const std::string compressed = Encoded(text, encoding);
    // Two cuts: a third of the stream, and all but its last byte. The second is the harder one:
    // for gzip the whole text has been decoded by then and only a byte of the eight-byte trailer
    // is missing, so a client that counts decoded bytes would take the answer for complete. With
    // four encodings and three framings this makes 24 cases.
    for (const std::size_t kept : {compressed.size() / 3, compressed.size() - 1}) {
      for (const Framing framing : {Framing::Length, Framing::Close, Framing::Chunked}) {
        SCOPED_TRACE(std::string(encoding) + ", " + std::to_string(kept) + " of " +
                     std::to_string(compressed.size()) + " bytes, framing " +
                     std::to_string(static_cast<int>(framing)));
        const std::string cut = compressed.substr(0, kept);
        const std::string head =
            std::string("HTTP/1.1 200 OK\r\nContent-Encoding: ") + encoding + "\r\n";
        Reply reply;
        // In each branch the HTTP layer sees a complete message, so the failure has to come from
        // the decoder, which has not reached the end of its stream when the body ends.
        switch (framing) {
          case Framing::Length:
            reply = HttpReply(200, cut, std::string("Content-Encoding: ") + encoding + "\r\n");
            break;
          case Framing::Close:
            // With neither a Content-Length nor chunks, the end of the connection is what ends the
            // body. The `true` makes the server close after these bytes; without it the client
            // would wait for more.
            reply = Reply{head + "\r\n" + cut, true};
            break;
          case Framing::Chunked: {
            char size[32];
            // Chunk sizes are written in hexadecimal: a cut of 1000 bytes is announced as "3e8".
            // The "0" chunk after it ends the body in good order.
            std::snprintf(size, sizeof size, "%zx", cut.size());
            reply = Reply{head + "Transfer-Encoding: chunked\r\n\r\n" + size + "\r\n" + cut +
                          "\r\n0\r\n\r\n"};
            break;
          }
        }
        LoopbackServer server([&reply](const RecordedRequest&) { return reply; });
        const Answer answer = Get(server.Url() + "/cut");
        EXPECT_EQ(answer.status, KOVHttpAnswerCutOff);
        EXPECT_FALSE(answer.body);
      }
    }
  }

  // Through the library: the caller's text is left as it was.
  LoopbackServer server([&text](const RecordedRequest&) {
    // Half the stream, sent with whole framing, so that the library's own call meets the same
    // failure as the client did above.
    const std::string gzip = Encoded(text, "gzip");
    return HttpReply(200, gzip.substr(0, gzip.size() / 2), "Content-Encoding: gzip\r\n");
  });
  ZKWSysTSSetArg("Url", server.Url().c_str());
  KOVUnicodeString response("held");
  EXPECT_EQ(QORPPRWebServicesCalls::CallGETWebService("/resources/cut", response),
            KOVHttpAnswerCutOff);
  EXPECT_STREQ(response.ConvertToChar(), "held");
  ZKWSysTSSetArg("Url", nullptr);
}

// Codings listed one after the other are undone in turn; an empty body needs no decoding.
TEST_F(Compression, ListedCodingsAreUndoneInTurnAndAnEmptyBodyIsWhole) {
  // Content-Encoding lists codings in the order they were applied. "gzip, br" means gzip first and
  // br around it, so the client has to undo br and then gzip; the other way round the first
  // decoder would meet bytes that are not its own.
  const std::string text = JsonAnswer(300);
  LoopbackServer server([&text](const RecordedRequest& request) {
    // Zero bytes are not a valid gzip stream, yet this is not reported as cut off: an empty body
    // is accepted whatever coding its head names.
    if (request.target == "/empty") return HttpReply(200, "", "Content-Encoding: gzip\r\n");
    return HttpReply(200, Encoded(Encoded(text, "gzip"), "br"), "Content-Encoding: gzip, br\r\n");
  });
  const Answer twice = Get(server.Url() + "/twice");
  EXPECT_EQ(twice.status, KOVHttpOk);
  EXPECT_TRUE(twice.body == text);
  const Answer empty = Get(server.Url() + "/empty");
  EXPECT_EQ(empty.status, KOVHttpOk);
  // An empty answer succeeds without a body being handed over, so a caller has to check for one
  // even when the status is KOVHttpOk.
  EXPECT_FALSE(empty.body);
}

// What an answer may cost: a 2xx whose announced length is past the bound is refused at its head,
// without reading its body; a refusal keeps only the first 64 KiB of its body, decoded.
TEST_F(Compression, AnAnnouncedTooLargeAnswerIsRefusedAtOnceAndARefusalKeepsItsHead) {
  ::setenv("KOV_HTTP_MAX_ANSWER_BYTES", std::to_string(1 << 20).c_str(), 1);
  ::setenv("KOV_HTTP_TIMEOUT_MS", "60000", 1);
  // The head alone, then nothing: a client that waited for the body would time out.
  LoopbackServer announcing([](const RecordedRequest&) {
    // 10485760 is 10 MiB, ten times the bound set above, so the head alone is enough to decide.
    return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 10485760\r\n\r\n", false, true};
  });
  RecordedExchanges exchanges;
  const Answer announced = Get(announcing.Url() + "/announced");
  EXPECT_EQ(announced.status, KOVHttpAnswerTooLarge);
  EXPECT_FALSE(announced.body);
  ASSERT_EQ(exchanges.Records().size(), 1u);
  // The head was received and the count is still zero: this field counts bytes of the body, and
  // none of them was read.
  EXPECT_EQ(exchanges.Records()[0].bytesReceivedOnWire, 0u);

  const std::string page = JsonAnswer(60000);  // some MiB
  // Makes sure the page is past the 1 MiB bound set above. The refusals below still come back as
  // 404 and not as KOVHttpAnswerTooLarge, since the body of a refusal is shortened where a 2xx
  // would fail.
  ASSERT_GT(page.size(), std::size_t{2} << 20);
  LoopbackServer refusing([&page](const RecordedRequest& request) {
    if (request.target == "/gzip") {
      return HttpReply(404, Encoded(page, "gzip"), "Content-Encoding: gzip\r\n");
    }
    return HttpReply(404, page);
  });
  for (const char* path : {"/plain", "/gzip"}) {
    SCOPED_TRACE(path);
    const Answer refused = Get(refusing.Url() + path);
    EXPECT_EQ(refused.status, 404);
    EXPECT_EQ(refused.httpStatus, 404);
    // 64 << 10 is 65536 bytes of decoded text. For "/gzip" the client stops decoding in the middle
    // of the stream, and this deliberate stop must not be reported as an answer cut off.
    EXPECT_TRUE(refused.body == page.substr(0, 64 << 10)) << "the first 64 KiB";
  }
}

// The simulator's answers are the same text whether the client asks for compression or not.
TEST_F(Compression, TheSimulatorsAnswersAreTheSameWithAndWithoutIt) {
  // Port 0 lets the system choose a free port, which Port() then gives; test processes that run
  // side by side do not collide on a fixed number.
  qorppr::test::PlmSimulatorProcess simulator(
      QORPPR_PLM_SIM, {"--port", "0", "--fixtures", QORPPR_EXAMPLES_DIR "/plm-sim"});
  const int port = simulator.Port();
  ASSERT_GT(port, 0) << simulator.Log();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + kRolesLayoutPage;
  std::vector<Answer> answers;
  // On a thread of their own, whose kept-alive connection ends with it: the simulator then stops
  // without waiting for it.
  std::thread([&] {
    // Compression on first, then off, so answers[0] is the one that may have come compressed and
    // answers[1] the plain one.
    for (const char* compression : {"1", "0"}) {
      ::setenv("KOV_HTTP_COMPRESSION", compression, 1);
      KOVHttpClient client(nullptr, 1, 1);
      client.AddRequestHeaders("SecurityContext: ctx::Plant::Line3\r\n", KOVHttpAddHeaderCoalesce);
      client.AddRequestHeaders("Accept: application/json\r\n", KOVHttpAddHeaderCoalesce);
      answers.push_back(Get(client, url));
      EXPECT_EQ(answers.back().status, KOVHttpOk) << "compression " << compression;
    }
  }).join();
  // Both bodies are optional and are dereferenced below, so the test has to stop here if one is
  // missing. The join above makes `answers` readable without a lock.
  ASSERT_TRUE(answers[0].body && answers[1].body);
  EXPECT_FALSE(answers[0].body->empty());
  EXPECT_TRUE(answers[0].body == answers[1].body);
}

// ---------------------------------------------------------------------------------------------
// Retries

// What the server does with each request of a case, in order; the last one for all that follow.
using Script = std::vector<Reply>;

// Cases are filled in by position, so a new field belongs at the end with a default, or each row
// has to change. A case passes when the number of requests, the status and the time all fit: a
// wrong retry that happens to give the right status still shows in requestsSeen.
struct RetryCase {
  // Becomes the last part of the test's name, so it has to be unique and made of letters and
  // digits.
  const char* name;
  Script script;
  bool post = false;
  bool refusedFirst = false;  // the first attempt finds nothing listening; the server comes then
  std::vector<std::pair<const char*, const char*>> settings;
  int requestsSeen;  // by the server
  // What the call returns: one of the client's own codes, or the HTTP status itself when the
  // server refused, such as 503.
  int status;
  // The time the whole call may take, waits included. A lower limit shows that a wait was kept, an
  // upper one that no wait was made. The limit of 900 ms for a Retry-After of one second leaves
  // some room for clock and timer differences.
  std::chrono::milliseconds atLeast{0};
  std::chrono::milliseconds below{5000};
};

// A case shows as its name in the test's output, not as its bytes.
void PrintTo(const RetryCase& retryCase, std::ostream* stream) {
  *stream << retryCase.name;
}

// Formats a moment `from` seconds from now as the fixed GMT form that HTTP uses for dates. The
// cases are built before the tests run, so the moment counts from then; with an hour's distance,
// the time spent on earlier tests does not matter.
std::string HttpDateIn(std::chrono::seconds from) {
  const std::time_t when = std::time(nullptr) + from.count();
  std::tm utc{};
  ::gmtime_r(&when, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return text;
}

// Where a script goes on to `ok` after a failure that must not be retried, a wrong retry changes
// the result in two ways: the server sees one request more and the status becomes KOVHttpOk. Two
// retries mean up to three requests, as ClosedBeforeAnsweringEveryTime expects.
std::vector<RetryCase> RetryCases() {
  const Reply ok = HttpReply(200, "{\"ok\":1}");
  // No bytes and a close: the server has taken the request and the client learns nothing about
  // what became of it.
  const Reply nothing{"", true};
  const Reply unavailableForASecond = HttpReply(503, "busy", "Retry-After: 1\r\n");
  const Reply unavailable = HttpReply(503, "busy");
  // Retries as 1.1.0 made them by default, now only when asked for.
  const std::vector<std::pair<const char*, const char*>> twoRetries = {{"KOV_HTTP_RETRIES", "2"}};
  // Worked times of the timed rows. RetriesCutByTheTimeout: requests go out at about 0 and 1000
  // ms; a third at 2000 ms would lie past the 1500 ms allowed, so the second 503 is returned
  // although five retries were set. RetryAfterLongerThanTheLongestWait: 1000 ms asked for against
  // 500 ms allowed ends the retries at once, without a shorter wait in its place.
  return {
      // The default: one request per call, whatever the failure.
      {"DefaultRefusedIsNotRetried", {ok}, false, true, {}, 0, KOVHttpCannotConnect},
      {"DefaultClosedBeforeAnsweringIsNotRetried",
       {nothing, ok},
       false,
       false,
       {},
       1,
       KOVHttpNothingAnswered},
      {"DefaultUnavailable503IsNotRetried", {unavailable, ok}, false, false, {}, 1, 503},
      {"DefaultTooManyRequests429IsNotRetried",
       {HttpReply(429, "slow down"), ok},
       false,
       false,
       {},
       1,
       429},
      {"DefaultBadGateway502IsNotRetried",
       {HttpReply(502, "bad gateway"), ok},
       false,
       false,
       {},
       1,
       502},
      {"RefusedThenUp", {ok}, false, true, twoRetries, 1, KOVHttpOk},
      {"ClosedBeforeAnsweringThenAnswers", {nothing, ok}, false, false, twoRetries, 2, KOVHttpOk},
      {"ClosedBeforeAnsweringEveryTime",
       {nothing},
       false,
       false,
       twoRetries,
       3,
       KOVHttpNothingAnswered},
      {"Unavailable503RetryAfterOneSecond",
       {unavailableForASecond, ok},
       false,
       false,
       twoRetries,
       2,
       KOVHttpOk,
       900ms},
      // Read as a date an hour away, it ends the retries; unread, it would give a backoff.
      {"Unavailable503RetryAfterAnHttpDateAnHourAway",
       {HttpReply(503, "busy", "Retry-After: " + HttpDateIn(3600s) + "\r\n"), ok},
       false,
       false,
       twoRetries,
       1,
       503},
      {"Unavailable503RetryAfterAnHourIsNotWaitedFor",
       {HttpReply(503, "busy", "Retry-After: 3600\r\n"), ok},
       false,
       false,
       twoRetries,
       1,
       503,
       0ms,
       1000ms},
      {"TooManyRequests429WithoutRetryAfterBacksOff",
       {HttpReply(429, "slow down")},
       false,
       false,
       twoRetries,
       3,
       429,
       300ms},
      {"BadGateway502AndGatewayTimeout504",
       {HttpReply(502, ""), HttpReply(504, ""), ok},
       false,
       false,
       twoRetries,
       3,
       KOVHttpOk},
      {"ServerError500IsNotRetried",
       {HttpReply(500, "oops"), ok},
       false,
       false,
       twoRetries,
       1,
       500},
      {"PostAgainst503IsSentOnce", {unavailableForASecond, ok}, true, false, twoRetries, 1, 503},
      {"PostRefusedIsNotRetried", {ok}, true, true, twoRetries, 0, KOVHttpCannotConnect},
      {"RetriesZeroSendsOneRequest",
       {unavailableForASecond, ok},
       false,
       false,
       {{"KOV_HTTP_RETRIES", "0"}},
       1,
       503,
       0ms,
       900ms},
      {"RetriesCutByTheTimeout",
       {unavailableForASecond},
       false,
       false,
       {{"KOV_HTTP_RETRIES", "5"}, {"KOV_HTTP_TIMEOUT_MS", "1500"}},
       2,
       503,
       900ms,
       1900ms},
      {"RetryAfterLongerThanTheLongestWait",
       {unavailableForASecond, ok},
       false,
       false,
       {{"KOV_HTTP_RETRIES", "2"}, {"KOV_HTTP_RETRY_MAX_WAIT_MS", "500"}},
       1,
       503,
       0ms,
       900ms},
  };
}

// Joins the fixture of the other client tests with the table's rows, so each row runs as a test of
// its own.
class RetryTable : public HttpClient, public testing::WithParamInterface<RetryCase> {};

TEST_P(RetryTable, RequestsSeenStatusAndTime) {
  const RetryCase& c = GetParam();
  for (const auto& [name, value] : c.settings) ::setenv(name, value, 1);
  // Atomic because the handler runs on the server's side while the test thread waits in its
  // request.
  std::atomic<std::size_t> next{0};
  const LoopbackServer::Handler handler = [&](const RecordedRequest&) {
    const std::size_t index = next++;
    // The index is held at the last reply, so a script of one 503 answers the third request (index
    // 2) with entry 0 again. A script must have at least one reply: with none, size() - 1 would
    // wrap round to a huge number.
    return c.script[std::min(index, c.script.size() - 1)];
  };
  std::unique_ptr<LoopbackServer> server;
  int port = 0;
  // In a refusedFirst case `server` stays null for now and the URL names a port on which nothing
  // listens.
  if (c.refusedFirst) {
    port = ClosedPort();
  } else {
    server = std::make_unique<LoopbackServer>(handler);
    port = server->Port();
  }
  RecordedExchanges exchanges;
  // The server appears once the first attempt has been refused.
  exchanges.then = [&](const KOVHttpExchangeRecord& record) {
    // Runs on the requesting thread, after the first attempt is recorded and before a retry could
    // go out, so `server` needs no lock and is up in time for attempt 2. In
    // DefaultRefusedIsNotRetried the server comes up as well, and its count of zero shows that the
    // client did not come back.
    if (c.refusedFirst && record.attempt == 1 && server == nullptr) {
      server = std::make_unique<LoopbackServer>(handler, port);
    }
  };
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/resources/x";

  const auto start = std::chrono::steady_clock::now();
  // A lambda called on the spot, because a POST needs a client of its own while Get(url) does not
  // take one.
  const Answer answer = c.post ? [&] {
    KOVHttpClient client(nullptr, 1, 1);
    return Post(client, url, "{\"a\":1}");
  }()
                               : Get(url);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);

  RecordProperty("requests_seen", server != nullptr ? server->RequestCount() : 0);
  RecordProperty("milliseconds", static_cast<int>(took.count()));
  EXPECT_EQ(answer.status, c.status);
  // When no server was ever started the count is taken as zero, so a null pointer is not followed.
  EXPECT_EQ(server != nullptr ? server->RequestCount() : 0, c.requestsSeen);
  EXPECT_GE(took, c.atLeast);
  EXPECT_LT(took, c.below);
  if (c.status == KOVHttpOk) {
    EXPECT_EQ(answer.body, "{\"ok\":1}");
  }
  // The rows with 300 and above are HTTP refusals, whose body must reach the caller even when the
  // retries are used up. The client's own codes in the table lie below that and have no such
  // promise.
  if (c.status >= 300) {
    EXPECT_TRUE(answer.body.has_value()) << "the last answer is handed over";
  }

  const std::vector<KOVHttpExchangeRecord> records = exchanges.Records();
  ASSERT_FALSE(records.empty());
  // Attempts are numbered from 1 without a gap, one record for each, including those that failed
  // before anything was sent.
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].attempt, static_cast<int>(i + 1));
    EXPECT_EQ(records[i].method, c.post ? "POST" : "GET");
  }
  // The caller gets the outcome of the last attempt, not of the first failure.
  EXPECT_EQ(records.back().transportStatus, c.status);
  server.reset();
}

// The rows are built by RetryCases() and named by the lambda, so a single one can be picked out
// with the test filter, for example Cases/RetryTable.RequestsSeenStatusAndTime/RefusedThenUp.
INSTANTIATE_TEST_SUITE_P(Cases, RetryTable, testing::ValuesIn(RetryCases()),
                         [](const testing::TestParamInfo<RetryCase>& row) {
                           return std::string(row.param.name);
                         });

// libcurl sends a request again by itself when a kept-alive connection closes before any byte of
// the answer. The server may have acted on the first one: a POST is sent once and fails as
// unanswered, whatever the setting; a GET goes again within its attempt. The record tells that the
// request went on a kept-alive connection. A connection the server closed while idle is not used at
// all, so a POST after it goes out once on a new connection and succeeds.
TEST_F(Retries, AKeptAliveConnectionClosedUnansweredSendsAPostOnce) {
  struct Case {
    const char* name;
    bool post;
    const char* retries;
    // Counts what the server saw over both calls. POST: 1 answered and 1 unanswered make 2. GET:
    // the unanswered one is sent again by libcurl, which makes 3.
    int requests;
    int secondStatus;
  } const cases[] = {
      {"POST, default", true, nullptr, 2, KOVHttpNothingAnswered},
      {"POST, two retries", true, "2", 2, KOVHttpNothingAnswered},
      {"GET, default", false, nullptr, 3, KOVHttpOk},
      {"GET, two retries", false, "2", 3, KOVHttpOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qorppr::test::ScopedEnvironment retries("KOV_HTTP_RETRIES", c.retries);
    std::atomic<int> requests{0};
    LoopbackServer server([&](const RecordedRequest&) {
      // Request number 2 is the one that meets the silent close. It is the first to go on the
      // kept-alive connection, which is the situation in which libcurl may send again by itself.
      return ++requests == 2 ? Reply{"", true} : HttpReply(200, "{\"ok\":1}");
    });
    RecordedExchanges exchanges;
    KOVHttpClient client(nullptr, 1, 1);
    auto send = [&] {
      return c.post ? Post(client, server.Url() + "/x", "{}") : Get(client, server.Url() + "/x");
    };
    EXPECT_EQ(send().status, KOVHttpOk);
    EXPECT_EQ(send().status, c.secondStatus);
    EXPECT_EQ(server.RequestCount(), c.requests);
    const std::vector<KOVHttpExchangeRecord> records = exchanges.Records();
    // Two records even where the server saw three requests: libcurl's own repeat stays inside one
    // attempt, so the number of records is not the number of deliveries.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_FALSE(records[0].connectionReused);
    EXPECT_TRUE(records[1].connectionReused) << "also when it failed";
    EXPECT_EQ(records[1].transportStatus, c.secondStatus);
  }

  // A complete answer followed by a close, in contrast to the server above, which closes without a
  // byte.
  LoopbackServer closing([](const RecordedRequest&) {
    return Reply{HttpReply(200, "{}").bytes, true};
  });
  KOVHttpClient client(nullptr, 1, 1);
  EXPECT_EQ(Post(client, closing.Url() + "/x", "{}").status, KOVHttpOk);
  // Waits until the server has counted the close, for at most 10 seconds. If the second POST went
  // out earlier, it could still go on the dying connection and fail as unanswered.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (closing.ClosedConnectionCount() < 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(Post(client, closing.Url() + "/x", "{}").status, KOVHttpOk);
  EXPECT_EQ(closing.RequestCount(), 2);
  // Two requests on two connections: the closed one was noticed before use, so the POST did not
  // have to be sent twice.
  EXPECT_EQ(closing.ConnectionCount(), 2);
}

// The library's operations under the default settings: one request per call.
TEST_F(Retries, TheCustomizationOperationsSendOneRequestByDefault) {
  const qorppr::test::ScopedEnvironment serverMode(qorppr::test::kReplayVariable, nullptr);
  std::atomic<int> served{0};
  // A refusal first and a good answer after it. A retry would turn the result into a success with
  // text, so E_FAIL together with one request shows that none was made.
  LoopbackServer server([&](const RecordedRequest&) {
    return served++ == 0 ? HttpReply(503, "busy") : HttpReply(200, "{\"id\":\"set-1\"}");
  });
  ZKWSysTSSetArg("Url", server.Url().c_str());
  KOVUnicodeString roles("held");
  EXPECT_EQ(QORPPRWebServicesCalls::GetCustoRoleAndNLSFromDMPage("roles.json", roles), E_FAIL);
  EXPECT_STREQ(roles.ConvertToChar(), "held");
  EXPECT_EQ(server.RequestCount(), 1);

  LoopbackServer unavailable([](const RecordedRequest&) { return HttpReply(503, "busy"); });
  ZKWSysTSSetArg("Url", unavailable.Url().c_str());
  // The two operations tell a refusal differently. The one above returns E_FAIL; this one returns
  // S_OK and leaves the text as it was, so its caller sees the failure only in the unchanged text.
  KOVUnicodeString preferences("held");
  EXPECT_EQ(QORPPRWebServicesCalls::GetJSONPreferencesFromDocumentInDatabase(
                "PlantPreferences", "prefs.json", "prefs.json", preferences),
            S_OK);
  EXPECT_STREQ(preferences.ConvertToChar(), "held");
  EXPECT_EQ(unavailable.RequestCount(), 1);
  ZKWSysTSSetArg("Url", nullptr);
}

// ---------------------------------------------------------------------------------------------
// Kept-alive connections that the server closes while they are idle

// Requests spaced past the server's idle timeout, so that each finds its thread's kept-alive
// connection closed by the server (over TLS with a close_notify): each is delivered exactly once
// and succeeds, on one thread and on several. Two requests in a row share a connection.
struct IdleCloseCase {
  // Used as the test's name in the list of cases, so it has to be unique and made of letters and
  // digits.
  const char* name;
  bool tls;
  bool post;
  int threads;
};

void PrintTo(const IdleCloseCase& c, std::ostream* stream) {
  *stream << c.name;
}

class IdleClosedConnections : public HttpClient,
                              public testing::WithParamInterface<IdleCloseCase> {};

TEST_P(IdleClosedConnections, EachRequestIsDeliveredOnceAndSucceeds) {
  constexpr int kCalls = 3;
  constexpr auto kIdleTimeout = 300ms;
  // Twice the idle timeout, so the server has closed the connection before the next call of the
  // same thread begins. A gap shorter than 300 ms would let the calls share a connection and test
  // something else.
  constexpr auto kGap = 600ms;
  const IdleCloseCase& c = GetParam();
  const qorppr::test::TestCertificates certificates;
  ::setenv("KOV_HTTP_CAINFO", certificates.CaFile().c_str(), 1);
  // Sends the request's body back and captures nothing, so it can serve on several connections at
  // once.
  const auto echo = [](const RecordedRequest& request) { return HttpReply(200, request.body); };
  std::unique_ptr<LoopbackServer> server =
      c.tls ? std::make_unique<LoopbackServer>(echo, certificates.Server())
            : std::make_unique<LoopbackServer>(echo);
  // Set before the first request, so that it applies to the connections made below.
  server->CloseIdleConnectionsAfter(kIdleTimeout);
  RecordedExchanges exchanges;

  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < c.threads; ++t) {
    // `t` is captured by value because the loop changes it while the threads run. The other names
    // are captured by reference, which holds because the threads are joined before they go out of
    // scope.
    threads.emplace_back([&, t] {
      KOVHttpClient client(nullptr, 1, 1);
      for (int i = 0; i < kCalls; ++i) {
        if (i > 0) std::this_thread::sleep_for(kGap);
        // Thread and call number make each POST body unique. A GET carries just the call number,
        // in its URL, so the test for distinct requests below works for GET with one thread; a GET
        // case on several threads would need the thread in its URL too.
        const std::string body =
            "{\"thread\":" + std::to_string(t) + ",\"call\":" + std::to_string(i) + "}";
        const std::string url = server->Url() + "/resources/navigate?call=" + std::to_string(i);
        const Answer answer = c.post ? Post(client, url, body) : Get(client, url);
        if (answer.status != KOVHttpOk) {
          ++failures;
          // Reported without leaving the lambda, so the remaining calls are still made and the
          // counts below stay comparable.
          ADD_FAILURE() << "thread " << t << " call " << i << ": status " << answer.status;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(failures.load(), 0);
  const std::vector<RecordedRequest> requests = server->Requests();
  // Three calls a thread: 3 requests on one thread, 12 on four. Fewer would mean a lost request,
  // more a repeated one.
  EXPECT_EQ(requests.size(), static_cast<std::size_t>(c.threads * kCalls))
      << "every request reached the server exactly once";
  // The count alone could hide one request lost and another sent twice; comparing the raw texts
  // rules that out.
  std::set<std::string> distinct;
  for (const RecordedRequest& request : requests) distinct.insert(request.raw);
  EXPECT_EQ(distinct.size(), requests.size());
  // Each thread has two gaps between its three calls, so four threads give at least 8 closes. The
  // connections of the last calls may be closed by now or not, hence "at least".
  EXPECT_GE(server->IdleClosedConnectionCount(), c.threads * (kCalls - 1))
      << "the server closed the connections while they were idle";
  for (const KOVHttpExchangeRecord& record : exchanges.Records()) {
    EXPECT_EQ(record.attempt, 1);
    // Attempt 1 on a new connection means that the dead connection was recognized before use and
    // not found out through a failed attempt.
    EXPECT_FALSE(record.connectionReused) << "each went on a new connection";
  }

  // Back to back, the second request goes on the first one's connection.
  KOVHttpClient client(nullptr, 1, 1);
  // The counterpart of the loop above: without a pause the connection must be kept. Otherwise a
  // client that opened a new connection for each request would pass the whole test.
  const std::string url = server->Url() + "/resources/again";
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ((c.post ? Post(client, url, "{}") : Get(client, url)).status, KOVHttpOk);
  }
  const std::vector<KOVHttpExchangeRecord> records = exchanges.Records();
  ASSERT_GE(records.size(), 2u);
  // The last record is that of the second call; the one before it opened the connection.
  EXPECT_TRUE(records.back().connectionReused);
  server.reset();
}

// The cases cover both schemes and both methods. The ones with four threads are POSTs, whose
// bodies tell the threads apart.
INSTANTIATE_TEST_SUITE_P(Cases, IdleClosedConnections,
                         testing::Values(IdleCloseCase{"PostOverHttps", true, true, 1},
                                         IdleCloseCase{"PostOverHttpsOnFourThreads", true, true, 4},
                                         IdleCloseCase{"GetOverHttps", true, false, 1},
                                         IdleCloseCase{"PostOverHttp", false, true, 1},
                                         IdleCloseCase{"PostOverHttpOnFourThreads", false, true, 4},
                                         IdleCloseCase{"GetOverHttp", false, false, 1}),
                         [](const testing::TestParamInfo<IdleCloseCase>& row) {
                           return std::string(row.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// Proxies and redirections, told as they are

using Proxies = HttpClient;

// HTTPS through the proxy that https_proxy (or HTTPS_PROXY, all_proxy, ALL_PROXY) names, in a
// CONNECT tunnel; no_proxy sends the request around it. The record names the proxy used.
TEST_F(Proxies, HttpsGoesThroughTheNamedProxyAndTheRecordSaysSo) {
  const qorppr::test::TestCertificates certificates;
  ::setenv("KOV_HTTP_CAINFO", certificates.CaFile().c_str(), 1);
  const LoopbackServer server(LoopbackServer::DefaultHandler, certificates.Server());
  for (const char* variable : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    SCOPED_TRACE(variable);
    // A proxy for each variable, so its list of request lines holds this round's request and no
    // other.
    const qorppr::test::LoopbackProxy proxy;
    // Ends with the round, so one variable is gone before the next is tried and cannot answer in
    // its place.
    const qorppr::test::ScopedEnvironment named(variable, proxy.Url().c_str());
    const qorppr::test::ScopedEnvironment noProxy("no_proxy", nullptr);
    const qorppr::test::ScopedEnvironment noProxyUpper("NO_PROXY", nullptr);
    RecordedExchanges exchanges;
    const Answer answer = Get(server.Url() + "/tunnelled");
    EXPECT_EQ(answer.status, KOVHttpOk);
    EXPECT_EQ(answer.body, "{}");
    // The whole list is compared: one CONNECT for the server's host and port, and no request line
    // of the inner HTTPS exchange, which the proxy passes on encrypted.
    EXPECT_EQ(proxy.RequestLines(),
              std::vector<std::string>{"CONNECT 127.0.0.1:" + std::to_string(server.Port()) +
                                       " HTTP/1.1"});
    ASSERT_EQ(exchanges.Records().size(), 1u);
    EXPECT_EQ(exchanges.Records()[0].proxy, "http://127.0.0.1:" + std::to_string(proxy.Port()));
  }
  const qorppr::test::LoopbackProxy proxy;
  const qorppr::test::ScopedEnvironment named("https_proxy", proxy.Url().c_str());
  // Here no_proxy is left in place, so the proxy is named and still unused. The record shows what
  // was done, an empty proxy, and not what was configured.
  RecordedExchanges exchanges;
  EXPECT_EQ(Get(server.Url() + "/around").status, KOVHttpOk) << "no_proxy names 127.0.0.1";
  EXPECT_TRUE(proxy.RequestLines().empty());
  ASSERT_EQ(exchanges.Records().size(), 1u);
  EXPECT_EQ(exchanges.Records()[0].proxy, "");
}

// An HTTPS proxy's certificate is verified against the same trust as the server's.
TEST_F(Proxies, AnHttpsProxyIsVerifiedAgainstTheCaSetting) {
  const qorppr::test::TestCertificates certificates;
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  const LoopbackServer server(LoopbackServer::DefaultHandler, certificates.Server());
  const qorppr::test::TlsIdentity identity = certificates.Server();
  // Here the proxy itself speaks TLS, with a certificate of the same authority as the server's.
  // The client makes two handshakes, one with the proxy and, inside the tunnel, one with the
  // server.
  const qorppr::test::LoopbackProxy proxy(false, &identity);
  ::setenv("https_proxy", proxy.Url().c_str(), 1);
  ::setenv("KOV_HTTP_CAINFO", certificates.CaFile().c_str(), 1);
  EXPECT_EQ(Get(server.Url() + "/trusted").status, KOVHttpOk);
  EXPECT_EQ(server.RequestCount(), 1);

  ::setenv("KOV_HTTP_CAINFO", certificates.UnrelatedCaFile().c_str(), 1);
  RecordedExchanges exchanges;
  EXPECT_EQ(Get(server.Url() + "/untrusted").status, KOVHttpPeerNotTrusted);
  // Still the one request from before: the call ended at the proxy, so the server was not reached.
  EXPECT_EQ(server.RequestCount(), 1);
  ASSERT_EQ(exchanges.Records().size(), 1u);
  // The status alone would not say whose certificate failed, since proxy and server share an
  // authority here. This flag does.
  EXPECT_TRUE(exchanges.Records()[0].proxyCertificateNotTrusted);
  EXPECT_EQ(exchanges.Records()[0].proxy, proxy.Url());
}

// A proxy's failure is the proxy's: the record names it, and a tunnel it turned down has a status
// of its own.
TEST_F(Proxies, AProxysFailureNamesTheProxy) {
  const qorppr::test::TestCertificates certificates;
  ::setenv("KOV_HTTP_CAINFO", certificates.CaFile().c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  const LoopbackServer secure(LoopbackServer::DefaultHandler, certificates.Server());
  const LoopbackServer plain;
  const qorppr::test::LoopbackProxy refusing(true);
  // A port with nothing listening, so the connection to the proxy itself is refused.
  const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort());
  struct Case {
    const char* what;
    const char* variable;
    std::string proxy;
    std::string url;
    int status;
  } const cases[] = {
      {"CONNECT answered 407", "https_proxy", refusing.Url(), secure.Url() + "/x",
       KOVHttpProxyRefused},
      {"407 to an http:// address", "http_proxy", refusing.Url(), plain.Url() + "/x", 407},
      {"a proxy that refuses connections", "https_proxy", closed, secure.Url() + "/x",
       KOVHttpCannotConnect},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const qorppr::test::ScopedEnvironment named(c.variable, c.proxy.c_str());
    RecordedExchanges exchanges;
    const Answer answer = Get(c.url);
    EXPECT_EQ(answer.status, c.status);
    ASSERT_EQ(exchanges.Records().size(), 1u);
    EXPECT_EQ(exchanges.Records()[0].proxy, c.proxy);
  }
  // Checks that neither server got a request by a direct way after the proxy had failed.
  EXPECT_EQ(secure.RequestCount(), 0);
  EXPECT_EQ(plain.RequestCount(), 0);
}

// A redirection is not followed; its Location, without its query, goes into the record and the
// trace.
TEST_F(Proxies, ARedirectionsLocationIsRecordedWithoutItsQuery) {
  const TemporaryDirectory folder;
  const std::filesystem::path file = folder.Path() / "trace.jsonl";
  ::setenv("KOV_HTTP_TRACE", file.c_str(), 1);
  LoopbackServer server([](const RecordedRequest&) {
    return HttpReply(302, "moved", "Location: /elsewhere/page?ticket=SECRET-7\r\n");
  });
  RecordedExchanges exchanges;
  const Answer answer = Get(server.Url() + "/old");
  EXPECT_EQ(answer.status, 302);
  EXPECT_EQ(server.RequestCount(), 1);
  ASSERT_EQ(exchanges.Records().size(), 1u);
  // The server sent a relative address. The record holds it resolved against the request's
  // address, and cut before the "?", since a query may carry a ticket.
  EXPECT_EQ(exchanges.Records()[0].location, server.Url() + "/elsewhere/page");
  const std::string trace = ReadWholeFile(file);
  EXPECT_NE(trace.find("\"location\":\"" + server.Url() + "/elsewhere/page\""), std::string::npos)
      << trace;
  EXPECT_EQ(trace.find("SECRET"), std::string::npos) << trace;
}

// ---------------------------------------------------------------------------------------------
// The exchange trace

constexpr char kToken[] = "tok-SECRET-5b1e";
// The texts that must stay out of the trace share the word SECRET, so one search for it also finds
// a value that was shortened or joined to another text.
constexpr char kContext[] = "ctx-SECRET-Line3";
constexpr char kQueryValue[] = "qv-SECRET-77";
constexpr char kBareQueryValue[] = "bare-SECRET-31";
constexpr char kAnswerBody[] = "{\"answer\":\"body-SECRET-9\"}";
constexpr char kPostBody[] = "{\"posted\":\"body-SECRET-4\"}";

// Returns a copy because the view points into the parser's document, which the next parse
// overwrites. A field that is missing or of another type fails the test and gives an empty string,
// so the checks after it still run.
std::string AString(simdjson::dom::element line, const char* field) {
  std::string_view value;
  EXPECT_EQ(line[field].get(value), simdjson::SUCCESS) << field;
  return std::string(value);
}

// Starts at -1 so that a missing field is not taken for a count of zero.
std::int64_t ANumber(simdjson::dom::element line, const char* field) {
  std::int64_t value = -1;
  EXPECT_EQ(line[field].get(value), simdjson::SUCCESS) << field;
  return value;
}

// Read as a double, which simdjson also gives for a whole number, so a phase written as 0 is
// accepted.
double AMillisecondCount(simdjson::dom::element line, const char* field) {
  double value = -1;
  EXPECT_EQ(line[field].get(value), simdjson::SUCCESS) << field;
  return value;
}

bool AFlag(simdjson::dom::element line, const char* field) {
  bool value = false;
  EXPECT_EQ(line[field].get(value), simdjson::SUCCESS) << field;
  return value;
}

// Returns the client it was given, so the call can stand inside Get(...) or Post(...). The second
// header has no space after its colon and a "|preferred" behind the token, both of which the trace
// must leave out as well.
KOVHttpClient& WithSecrets(KOVHttpClient& client) {
  client.AddRequestHeaders((std::string("SecurityContext: ") + kContext + "\r\n").c_str(),
                           KOVHttpAddHeaderCoalesce);
  client.AddRequestHeaders((std::string("SecurityToken:") + kToken + "|preferred\r\n").c_str(),
                           KOVHttpAddHeaderCoalesce);
  return client;
}

TEST_F(Trace, OneJsonLinePerAttemptWithItsFieldsAndNoSecret) {
  ::setenv("KOV_HTTP_RETRIES", "2", 1);
  const TemporaryDirectory folder;
  const std::filesystem::path file = folder.Path() / "trace.jsonl";
  ::setenv("KOV_HTTP_TRACE", file.c_str(), 1);
  std::atomic<int> served{0};
  LoopbackServer server([&](const RecordedRequest& request) {
    // `served` is touched for GETs alone, as && stops at the method. The first GET gets a 503 with
    // Retry-After: 0, so its retry follows without a wait; the retry and the POST get the
    // compressed answer.
    if (request.method == "GET" && served++ == 0) {
      return HttpReply(503, "busy", "Retry-After: 0\r\n");
    }
    return HttpReply(200, Encoded(kAnswerBody, "gzip"), "Content-Encoding: gzip\r\n");
  });
  // A piece without "=" may be a value alone: it gives no name.
  const std::string query =
      std::string("?custoParameterRegExp=") + kQueryValue + "&" + kBareQueryValue + "&b=2";
  {
    KOVHttpClient client(nullptr, 1, 1);
    const Answer answer = Get(WithSecrets(client), server.Url() + "/resources/v1/sets" + query);
    EXPECT_EQ(answer.status, KOVHttpOk);
    EXPECT_EQ(answer.body, kAnswerBody);
  }
  {
    KOVHttpClient client(nullptr, 1, 1);
    // Large enough to be sent apart from the request's head.
    const std::string body = kPostBody + std::string(200 << 10, ' ');
    EXPECT_EQ(Post(WithSecrets(client), server.Url() + "/resources/navigate", body).status,
              KOVHttpOk);
  }

  const std::string text = ReadWholeFile(file);
  const std::vector<std::string> lines = Lines(text);
  // One line for each attempt: the refused GET, its retry and the POST.
  ASSERT_EQ(lines.size(), 3u) << text;
  const std::vector<RecordedRequest> requests = server.Requests();
  simdjson::dom::parser parser;
  // The POST comes from a second client and is still expected on a reused connection: kept-alive
  // connections belong to the thread, not to the client object. The query names leave out the bare
  // value, which has no "=".
  struct Expected {
    const char* method;
    const char* path;
    std::vector<std::string> queryNames;
    int httpStatus;
    int transportStatus;
    int attempt;
    bool connectionReused;
  } const expected[] = {
      {"GET", "/resources/v1/sets", {"custoParameterRegExp", "b"}, 503, 503, 1, false},
      {"GET", "/resources/v1/sets", {"custoParameterRegExp", "b"}, 200, 0, 2, true},
      {"POST", "/resources/navigate", {}, 200, 0, 1, true},
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    simdjson::dom::element line;
    ASSERT_EQ(parser.parse(lines[i]).get(line), simdjson::SUCCESS);
    const Expected& e = expected[i];
    const std::string time = AString(line, "utcTime");
    // Date, "T", time with milliseconds and "Z" come to 10 + 1 + 12 + 1 = 24 characters.
    EXPECT_EQ(time.size(), 24u);
    EXPECT_EQ(time.back(), 'Z');
    EXPECT_GT(ANumber(line, "thread"), 0);
    EXPECT_EQ(AString(line, "method"), e.method);
    EXPECT_EQ(AString(line, "scheme"), "http");
    EXPECT_EQ(AString(line, "host"), "127.0.0.1");
    EXPECT_EQ(ANumber(line, "port"), server.Port());
    EXPECT_EQ(AString(line, "path"), e.path);
    std::vector<std::string> names;
    simdjson::dom::array queryNames;
    ASSERT_EQ(line["queryNames"].get(queryNames), simdjson::SUCCESS);
    for (simdjson::dom::element name : queryNames) names.emplace_back(name.get_string().value());
    EXPECT_EQ(names, e.queryNames);
    EXPECT_EQ(ANumber(line, "httpStatus"), e.httpStatus);
    EXPECT_EQ(ANumber(line, "transportStatus"), e.transportStatus);
    EXPECT_EQ(ANumber(line, "attempt"), e.attempt);
    EXPECT_EQ(AFlag(line, "connectionReused"), e.connectionReused);
    EXPECT_FALSE(AFlag(line, "tlsSessionReused"));
    // Line i is paired with the server's request i, which works because the calls were made one
    // after the other on a single thread.
    EXPECT_EQ(ANumber(line, "bytesSent"), static_cast<std::int64_t>(requests.at(i).raw.size()))
        << "the request's head and body as they went";
    EXPECT_GT(ANumber(line, "bytesReceivedOnWire"), 0);
    if (e.httpStatus == 200) {
      EXPECT_EQ(AString(line, "contentEncoding"), "gzip");
      // Counts the JSON text after gzip was undone, while bytesReceivedOnWire counts what was
      // transferred.
      EXPECT_EQ(ANumber(line, "bytesReceivedDecoded"),
                static_cast<std::int64_t>(std::strlen(kAnswerBody)));
    }
    // The phases are measured from the start of the attempt, so none can be larger than the total.
    const double total = AMillisecondCount(line, "totalMs");
    for (const char* phase : {"nameLookupMs", "connectMs", "tlsMs", "firstByteMs"}) {
      const double ms = AMillisecondCount(line, phase);
      EXPECT_GE(ms, 0) << phase;
      EXPECT_LE(ms, total) << phase;
    }
    EXPECT_EQ(AMillisecondCount(line, "tlsMs"), 0) << "no TLS over http";
  }
  // Besides the headers and the query values, the list has "busy", the body of the 503: bodies are
  // kept out of the trace too.
  for (const char* secret :
       {kToken, kContext, kQueryValue, "SECRET", "preferred", "busy", "Line3"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }

  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  // The client made the file itself, so it has to be readable and writable for its owner and
  // closed to others.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

// The library's own calls to the simulator: the query's names are traced, never its values, the
// security context or the token.
TEST_F(Trace, TheLibrarysCallsToTheSimulatorShowTheQueryNamesOnly) {
  qorppr::test::PlmSimulatorProcess simulator(
      QORPPR_PLM_SIM, {"--port", "0", "--fixtures", QORPPR_EXAMPLES_DIR "/plm-sim"});
  const int port = simulator.Port();
  ASSERT_GT(port, 0) << simulator.Log();
  const TemporaryDirectory folder;
  const std::filesystem::path file = folder.Path() / "trace.jsonl";
  ::setenv("KOV_HTTP_TRACE", file.c_str(), 1);
  // On a thread of its own, whose kept-alive connection ends with it.
  std::thread([&] {
    // Set inside the thread that makes the call, and taken back there once the call is done.
    ZKWSysTSSetArg("Url", ("http://127.0.0.1:" + std::to_string(port)).c_str());
    ZKWSysTSSetArg("Ctx", kContext);
    ZKWSysTSSetArg("SecurityToken", kToken);
    KOVUnicodeString response;
    EXPECT_EQ(QORPPRWebServicesCalls::CallGETWebService(kRolesLayoutPage, response), 0);
    EXPECT_GT(response.GetLengthInChar(), 0);
    for (const char* name : {"Url", "Ctx", "SecurityToken"}) ZKWSysTSSetArg(name, nullptr);
  }).join();

  const std::string text = ReadWholeFile(file);
  const std::vector<std::string> lines = Lines(text);
  // One call under the default settings is one attempt, so it leaves one line.
  ASSERT_EQ(lines.size(), 1u) << text;
  simdjson::dom::parser parser;
  simdjson::dom::element line;
  ASSERT_EQ(parser.parse(lines[0]).get(line), simdjson::SUCCESS) << lines[0];
  EXPECT_EQ(AString(line, "path"), "/resources/qorvane/param/configuration/getParameters");
  simdjson::dom::array names;
  ASSERT_EQ(line["queryNames"].get(names), simdjson::SUCCESS);
  std::vector<std::string> queryNames;
  for (simdjson::dom::element name : names) queryNames.emplace_back(name.get_string().value());
  EXPECT_EQ(queryNames, (std::vector<std::string>{"domainID", "familyID", "paramID", "argID"}));
  EXPECT_EQ(ANumber(line, "httpStatus"), 200);
  for (const char* secret : {kToken, kContext, "DigitalManufacturing", "OOTBRolesLayout"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

TEST_F(Trace, AnExistingFileIsAppendedToAndStandardErrorTakesTheDash) {
  const TemporaryDirectory folder;
  // A line that was there before. It has to remain the first one, which shows that the client
  // appends and does not truncate.
  const std::filesystem::path file = folder.Write("trace.jsonl", "{\"earlier\":1}\n");
  LoopbackServer server;
  ::setenv("KOV_HTTP_TRACE", file.c_str(), 1);
  EXPECT_EQ(Get(server.Url() + "/one").status, KOVHttpOk);
  const std::vector<std::string> lines = Lines(ReadWholeFile(file));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "{\"earlier\":1}");

  // Standard error, caught in a file for the length of one call.
  const std::filesystem::path caught = folder.Path() / "stderr.txt";
  // Flushed first, so that text still in the buffer goes to the real standard error and not into
  // the file.
  std::fflush(stderr);
  // Keeps a second descriptor for the real standard error, from which it is put back after the
  // call. Without it, later test output would go on into the file.
  const int savedError = ::dup(STDERR_FILENO);
  ASSERT_TRUE(std::freopen(caught.c_str(), "w", stderr) != nullptr);
  ::setenv("KOV_HTTP_TRACE", "-", 1);
  const Answer answer = Get(server.Url() + "/two");
  // What the client wrote through the stream may still be in the buffer. It has to reach the file
  // before the descriptor is switched back, or it would appear on the real standard error.
  std::fflush(stderr);
  ::dup2(savedError, STDERR_FILENO);
  ::close(savedError);
  EXPECT_EQ(answer.status, KOVHttpOk);
  const std::vector<std::string> errorLines = Lines(ReadWholeFile(caught));
  ASSERT_EQ(errorLines.size(), 1u);
  EXPECT_NE(errorLines[0].find("\"path\":\"/two\""), std::string::npos) << errorLines[0];
  EXPECT_EQ(Lines(ReadWholeFile(file)).size(), 2u) << "the file got nothing more";
}

// The trace is the user's to point anywhere; wherever it points, the requests go on. A folder
// takes nothing; a pipe that nobody reads yet takes nothing and holds no request up, and once a
// reader has opened it, it gets whole lines. A file the user made keeps the mode they gave it.
TEST_F(Trace, AFolderAPipeWithoutReaderOrAUsersFileNeverHoldTheRequestUp) {
  const TemporaryDirectory folder;
  LoopbackServer server;
  // Makes the request on another thread and waits for up to 10 seconds. If it hangs, `unblock` has
  // to release it: get() waits for the thread, and so would the future's destructor, so a stuck
  // request would otherwise hang the test and not just fail it.
  auto getWithin10Seconds = [&](const std::string& path, const std::function<void()>& unblock) {
    auto call = std::async(std::launch::async, [&] { return Get(server.Url() + path).status; });
    if (call.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "the request waited for the trace";
      unblock();
    }
    return call.get();
  };

  ::setenv("KOV_HTTP_TRACE", folder.Path().c_str(), 1);
  // A folder cannot be opened for writing, so the line is lost and the request succeeds all the
  // same.
  EXPECT_EQ(getWithin10Seconds("/folder", [] {}), KOVHttpOk);

  const std::filesystem::path pipe = folder.Path() / "trace.fifo";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  ::setenv("KOV_HTTP_TRACE", pipe.c_str(), 1);
  // Opening a pipe for writing normally waits for a reader. Should the client do so, the second
  // argument opens the pipe for reading for a moment, which lets the writer continue.
  EXPECT_EQ(getWithin10Seconds("/no-reader",
                               [&] { ::close(::open(pipe.c_str(), O_RDONLY | O_NONBLOCK)); }),
            KOVHttpOk);
  // With O_NONBLOCK the opening for reading returns at once, although no writer has the pipe open.
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(getWithin10Seconds("/read", [] {}), KOVHttpOk);
  char bytes[4096];
  // One read is enough, because the line was written before the request returned.
  const ssize_t count = ::read(reader, bytes, sizeof bytes);
  ::close(reader);
  ASSERT_GT(count, 0);
  const std::vector<std::string> lines = Lines(std::string(bytes, static_cast<std::size_t>(count)));
  // One line, that of "/read". The line of "/no-reader" was lost while the pipe could not be
  // opened, and it is not announced as dropped.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"path\":\"/read\""), std::string::npos) << lines[0];
  // The reader has gone: the next line meets a broken pipe, which must not end the process.
  EXPECT_EQ(getWithin10Seconds("/reader-gone", [] {}), KOVHttpOk);

  const std::filesystem::path shared = folder.Write("shared.jsonl", "");
  ::chmod(shared.c_str(), 0644);
  ::setenv("KOV_HTTP_TRACE", shared.c_str(), 1);
  EXPECT_EQ(Get(server.Url() + "/shared").status, KOVHttpOk);
  struct stat status {};
  ASSERT_EQ(::stat(shared.c_str(), &status), 0);
  // Mode 0600 is for files that the client creates; it does not tighten one that exists.
  EXPECT_EQ(status.st_mode & 0777, 0644u);
  EXPECT_EQ(Lines(ReadWholeFile(shared)).size(), 1u);
}

// A reader that opened the pipe and stopped reading holds no request up: the lines it cannot take
// are dropped, and the next line that goes out after them says how many.
TEST_F(Trace, APipeWhoseReaderStopsReadingDropsLinesAndCountsThem) {
  constexpr int kCalls = 300;  // far more lines than the pipe holds
  const TemporaryDirectory folder;
  LoopbackServer server;
  const std::filesystem::path pipe = folder.Path() / "trace.fifo";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Opened before the first request, so the client finds a reader and can open the pipe. From here
  // on the test does not read until the calls are over.
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ::setenv("KOV_HTTP_TRACE", pipe.c_str(), 1);
  // The path alone gives 201 bytes a line, 60300 for 300 lines. With the other fields they go past
  // the 64 KiB that a Linux pipe holds by default, so some lines have to be dropped.
  const std::string longPath = "/" + std::string(200, 'p');
  auto calls = std::async(std::launch::async, [&] {
    int failures = 0;
    KOVHttpClient client(nullptr, 1, 1);
    // Adds 1 for a call whose status is not 0, so the sum is the number of failed calls.
    for (int i = 0; i < kCalls; ++i) failures += Get(client, server.Url() + longPath).status != 0;
    return failures;
  });
  if (calls.wait_for(60s) != std::future_status::ready) {
    ::close(reader);  // lets the writer go, so that the test ends
    FAIL() << "the requests waited for the pipe's reader";
  }
  EXPECT_EQ(calls.get(), 0);

  std::string lines;
  char bytes[65536];
  // Empties the pipe. The descriptor does not block, so read gives -1 once the pipe is empty, or 0
  // if no writer has it open; both end the loop.
  for (ssize_t count; (count = ::read(reader, bytes, sizeof bytes)) > 0;) {
    lines.append(bytes, static_cast<std::size_t>(count));
  }
  const std::size_t taken = Lines(lines).size();
  EXPECT_GT(taken, 0u);
  EXPECT_LT(taken, static_cast<std::size_t>(kCalls)) << "the pipe could not hold every line";
  // A pipe that is nearly full could take part of a line. The last byte shows that a line which
  // does not fit was left out whole; Lines() would not show it, as it also counts a last piece
  // without a newline.
  EXPECT_EQ(lines.back(), '\n') << "only whole lines";
  EXPECT_EQ(Get(server.Url() + "/after").status, KOVHttpOk);
  const ssize_t count = ::read(reader, bytes, sizeof bytes);
  ::close(reader);
  ASSERT_GT(count, 0);
  const std::vector<std::string> after = Lines(std::string(bytes, static_cast<std::size_t>(count)));
  ASSERT_EQ(after.size(), 2u);
  // The count goes out just before the next line that fits. If 150 of the 300 lines were taken, it
  // reads {"linesDropped":150}, so lines taken and lines dropped add up to the calls made.
  EXPECT_EQ(after[0], "{\"linesDropped\":" + std::to_string(kCalls - taken) + "}");
  EXPECT_NE(after[1].find("\"path\":\"/after\""), std::string::npos) << after[1];
}

// The trace goes only to a regular file of the user or a pipe, never through a symbolic link: a
// link is not followed (its target stays as it was), and a new file is made with mode 0600.
TEST_F(Trace, ALinkIsNotFollowedAndANewFileIsTheUsersAlone) {
  const TemporaryDirectory folder;
  LoopbackServer server;
  const std::filesystem::path target = folder.Write("target.txt", "kept\n");
  const std::filesystem::path link = folder.Path() / "trace-link.jsonl";
  // The link leads to a file the user could write to. Only the refusal to follow links keeps the
  // trace out of it.
  std::filesystem::create_symlink(target, link);
  ::setenv("KOV_HTTP_TRACE", link.c_str(), 1);
  EXPECT_EQ(Get(server.Url() + "/linked").status, KOVHttpOk);
  EXPECT_EQ(ReadWholeFile(target), "kept\n");

  // The file's mode is the client's own choice, not what a lax umask allows.
  const mode_t umask = ::umask(0);
  const std::filesystem::path fresh = folder.Path() / "fresh.jsonl";
  ::setenv("KOV_HTTP_TRACE", fresh.c_str(), 1);
  EXPECT_EQ(Get(server.Url() + "/fresh").status, KOVHttpOk);
  ::umask(umask);
  struct stat status {};
  ASSERT_EQ(::stat(fresh.c_str(), &status), 0);
  // With a umask of 0 the system takes nothing away from the mode asked for, so 0600 is what the
  // client itself requested.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(Lines(ReadWholeFile(fresh)).size(), 1u);

  // Root may write to a file whatever its owner and mode, so an empty file afterwards shows that
  // the client compared the owner and was not merely stopped by the system.
  if (::geteuid() == 0) {  // only root can give a file to another user
    const std::filesystem::path others = folder.Write("others.jsonl", "");
    ASSERT_EQ(::chown(others.c_str(), 65534, 65534), 0);
    ::setenv("KOV_HTTP_TRACE", others.c_str(), 1);
    EXPECT_EQ(Get(server.Url() + "/others").status, KOVHttpOk);
    EXPECT_EQ(ReadWholeFile(others), "") << "another user's file gets nothing";
  }
}

TEST_F(Trace, SixteenThreadsOfAHundredCallsGiveSixteenHundredWholeLines) {
  constexpr int kThreads = 16;
  constexpr int kCalls = 100;
  const TemporaryDirectory folder;
  const std::filesystem::path file = folder.Path() / "trace.jsonl";
  ::setenv("KOV_HTTP_TRACE", file.c_str(), 1);
  LoopbackServer server;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        // The thread's number is in the path, which is traced. The call's number is in the query,
        // of which the trace keeps just the name.
        const std::string url =
            server.Url() + "/t" + std::to_string(t) + "?call=" + std::to_string(i);
        if (Get(url).status != KOVHttpOk) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);

  const std::vector<std::string> lines = Lines(ReadWholeFile(file));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kCalls));
  simdjson::dom::parser parser;
  std::set<std::int64_t> threadNumbers;
  std::vector<int> callsPerPath(kThreads, 0);
  // Two lines written into each other would not parse, so parsing each one checks that lines stay
  // whole when 16 threads write to one file.
  for (const std::string& text : lines) {
    simdjson::dom::element line;
    ASSERT_EQ(parser.parse(text).get(line), simdjson::SUCCESS) << text;
    threadNumbers.insert(ANumber(line, "thread"));
    const std::string path = AString(line, "path");
    // substr(2) drops "/t", so "/t12" counts for thread 12. at() throws on a number past the 16
    // threads and does not write outside the vector.
    ++callsPerPath.at(static_cast<std::size_t>(std::stoi(path.substr(2))));
  }
  EXPECT_EQ(threadNumbers.size(), static_cast<std::size_t>(kThreads));
  // 100 lines for each thread: the total of 1600 could also come about with one thread's line lost
  // and another's written twice.
  EXPECT_EQ(callsPerPath, std::vector<int>(kThreads, kCalls));
}

TEST_F(Trace, TlsPhasesAndASessionResumedOnANewThread) {
  const qorppr::test::TestCertificates certificates;
  LoopbackServer server(LoopbackServer::DefaultHandler, certificates.Server());
  ::setenv("KOV_HTTP_CAINFO", certificates.CaFile().c_str(), 1);
  RecordedExchanges exchanges;
  auto call = [&] { EXPECT_EQ(Get(server.Url() + "/secure").status, KOVHttpOk); };
  // Joined before the second thread starts, so the session of the first handshake is there to be
  // resumed, and the records stand in a known order.
  std::thread(call).join();
  std::thread(call).join();
  const std::vector<KOVHttpExchangeRecord> records = exchanges.Records();
  ASSERT_EQ(records.size(), 2u);
  for (const KOVHttpExchangeRecord& record : records) {
    EXPECT_EQ(record.scheme, "https");
    EXPECT_FALSE(record.connectionReused) << "each thread makes its own connection";
    // The values are points in time counted from the start, not durations: the TLS handshake ends
    // after the connection is made, and the first byte comes after that.
    EXPECT_GT(record.tlsMs, record.connectMs);
    EXPECT_GE(record.firstByteMs, record.tlsMs);
  }
  EXPECT_FALSE(records[0].tlsSessionReused);
  EXPECT_TRUE(records[1].tlsSessionReused) << "the second thread resumes the first's session";
}

TEST_F(Trace, TheProgressObserverSeesTheAnswerArrive) {
  const std::string text = JsonAnswer(20000);
  LoopbackServer server([&](const RecordedRequest&) { return HttpReply(200, text); });
  // The observer is a plain function, so the lambda captures nothing and gets this struct through
  // the context pointer.
  struct Progress {
    std::uint64_t lastReceived = 0;
    std::int64_t announced = 0;
    int calls = 0;
    bool backwards = false;
  } progress;
  KOVHttpSetProgressObserver(
      [](std::uint64_t received, std::int64_t announced, double, void* context) {
        auto& seen = *static_cast<Progress*>(context);
        // Compared before lastReceived is overwritten. Equal values are allowed, since a report
        // may come without new bytes.
        if (received < seen.lastReceived) seen.backwards = true;
        seen.lastReceived = received;
        seen.announced = announced;
        ++seen.calls;
      },
      &progress);
  const Answer answer = Get(server.Url() + "/large");
  // Cleared before the checks, so that no later request writes into `progress`, which ends with
  // this test.
  KOVHttpSetProgressObserver(nullptr, nullptr);
  EXPECT_EQ(answer.status, KOVHttpOk);
  EXPECT_GT(progress.calls, 0);
  EXPECT_FALSE(progress.backwards);
  // The last report has to cover the whole answer; a client that stopped reporting a little before
  // the end would fail here.
  EXPECT_EQ(progress.lastReceived, text.size());
  EXPECT_EQ(progress.announced, static_cast<std::int64_t>(text.size()));
}

TEST(ExchangeRecordAsJson, EveryFieldEscapedAndParsableAsUtf8) {
  KOVHttpExchangeRecord record;
  record.utcTime = "2026-12-23T15:48:41.123Z";
  record.thread = 4242;
  record.method = "GET";
  record.scheme = "http";
  record.host = "plm.example";
  record.port = 8080;
  // Holds a quote, a backslash, a control byte, a lone \xe9 that is not valid UTF-8, and then a
  // two-byte and a four-byte character that are.
  record.path = "/a\"b\\c\x01/caf\xe9/\xc3\xa9/\xf0\x9f\x93\xa6";
  record.queryNames = {"x", "y\n", "\xff\xfe"};
  record.httpStatus = 503;
  record.transportStatus = 503;
  record.attempt = 2;
  record.connectionReused = true;
  record.bytesSent = 100;
  record.bytesReceivedOnWire = 10;
  record.bytesReceivedDecoded = 1000;
  record.contentEncoding = "br";
  record.totalMs = 12.3456;
  const std::string json = KOVHttpExchangeRecordAsJson(record);
  // One of the query names contains a newline. It has to come out escaped, or the record would
  // take up two lines of the trace.
  EXPECT_EQ(json.find('\n'), std::string::npos);
  simdjson::dom::parser parser;
  simdjson::dom::element line;
  ASSERT_EQ(parser.parse(json).get(line), simdjson::SUCCESS) << json;
  // The lone byte e9 becomes %E9, while the valid c3 a9 stays as it is. Without this the line
  // would not be UTF-8 and the parser would reject it.
  EXPECT_EQ(AString(line, "path"), "/a\"b\\c\x01/caf%E9/\xc3\xa9/\xf0\x9f\x93\xa6")
      << "a byte outside UTF-8 as in an address, the rest as it is";
  EXPECT_EQ(ANumber(line, "port"), 8080);
  EXPECT_EQ(ANumber(line, "bytesReceivedDecoded"), 1000);
  EXPECT_TRUE(AFlag(line, "connectionReused"));
  // 12.3456 is written rounded to three decimals, as 12.346. The unrounded value is 0.0004 away
  // and would miss the tolerance of 1e-9.
  EXPECT_NEAR(AMillisecondCount(line, "totalMs"), 12.346, 1e-9);
  simdjson::dom::array names;
  ASSERT_EQ(line["queryNames"].get(names), simdjson::SUCCESS);
  ASSERT_EQ(names.size(), 3u);
  // Names are treated like the path: neither byte of \xff\xfe can occur in UTF-8, so each is
  // written as its percent form.
  EXPECT_EQ(names.at(2).get_string().value(), "%FF%FE");
}

}  // namespace
