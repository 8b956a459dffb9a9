// The HTTP module, libKOVPlatformHttp.so, that libKOVPlatform loads at the first request
// (KOVHttpModule.h): one Get or Post of a client, its attempts and their retries, on libcurl with
// its OpenSSL backend, and the module's entry point. The client's own front, its header lines and
// its refusals, is in KOVHttpClient.cpp; the trust and the thread's connections in
// KOVHttpConnections.cpp, an attempt's options in KOVHttpAttemptOptions.cpp, the answer and its
// status in KOVHttpAnswer.cpp.

#include "KOVHttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "KOVHttpAnswer.h"
#include "KOVHttpAttemptOptions.h"
#include "KOVHttpAttemptRecord.h"
#include "KOVHttpConnections.h"
#include "KOVHttpHeaderLine.h"
#include "KOVHttpModule.h"
#include "KOVHttpProxy.h"
#include "KOVHttpRetryPolicy.h"

namespace kov::http {
namespace {

// What libKOVPlatform lends the module (the observers, the trace, the settings), given once by the
// entry point before any other call.
const HostServices* hostServices = nullptr;

// What one attempt ended with.
struct AttemptResult {
  int status = KOVHttpOk;  // what Get or Post returns for it
  long httpCode = 0;       // 0 when no answer came
  AttemptOutcome outcome;
};

// The wait that the answer's Retry-After asks for, if it has a readable one.
std::optional<std::int64_t> RetryAfterOf(CURL* handle) {
  curl_header* header = nullptr;
  if (curl_easy_header(handle, "Retry-After", 0, CURLH_HEADER, -1, &header) != CURLHE_OK ||
      header == nullptr || header->value == nullptr) {
    return std::nullopt;
  }
  return RetryAfterMs(header->value, std::time(nullptr));
}

bool IsHttps(std::string_view url) {
  return url.size() >= 6 && EqualsIgnoringCase(url.substr(0, 6), "https:");
}

// A draw in [0, 1) for the jitter of a backoff.
double JitterDraw() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

std::int64_t MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// One Get or Post of a client, on the connections it borrowed from its thread.
class Call {
 public:
  Call(TrustedHandle& borrowed, const Request& request)
      : connection(borrowed),
        userAgent(request.userAgent),
        httpVersion(CurlHttpVersion(request.majorVersion, request.minorVersion)),
        headers(*request.headers),
        bodySink(request.bodySink),
        bodySinkContext(request.bodySinkContext) {}

  int Exchange(const char* url, const RequestBody* post, char** response, int* httpStatus,
               int* responseLength);

 private:
  TrustedHandle& connection;  // its handle made at the first request, and again at a new trust
  const char* userAgent;
  long httpVersion;
  const std::vector<HeaderLine>& headers;
  KOVHttpBodySink bodySink;  // a 2xx answer goes there as it comes, without a bound
  void* bodySinkContext;

  AttemptResult Attempt(const char* url, const RequestBody* post, curl_slist* headerList,
                        ResponseBody& body, const CallSettings& settings, const ProxyChoice& proxy,
                        int attempt, std::int64_t timeoutMs);
};

// Runs one attempt when the options were all taken, reads what a retry and the reports need of it
// and cleans up the attempt's easy handle; its connection stays with the handle's connections.
AttemptResult Call::Attempt(const char* url, const RequestBody* post, curl_slist* headerList,
                            ResponseBody& body, const CallSettings& settings,
                            const ProxyChoice& proxy, int attempt, std::int64_t timeoutMs) {
  const bool reporting = hostServices->exchangeReportsWanted();
  const Observers& observers = hostServices->currentObservers();
  // The watch for the host's progress observer, or for the record of a TLS session's reuse.
  std::optional<AttemptWatch> watch;
  if (observers.progress != nullptr || (reporting && IsHttps(url))) {
    watch.emplace(connection.handle, observers.progress, observers.progressContext);
  }
  AnswerHead head(bodySink != nullptr ? std::numeric_limits<std::uint64_t>::max()
                                      : settings.maxAnswerBytes);
  RequestSendings sendings(*connection.sockets, post == nullptr);
  AttemptParts parts;
  parts.url = url;
  parts.post = post;
  parts.userAgent = userAgent;
  parts.httpVersion = httpVersion;
  parts.headerList = headerList;
  parts.proxy = proxy.setting.c_str();
  parts.trust = &connection.trust;
  parts.sockets = connection.sockets.get();
  parts.settings = &settings;
  parts.timeoutMs = timeoutMs;
  parts.head = &head;
  parts.body = &body;
  parts.sendings = &sendings;
  parts.watch = watch ? &*watch : nullptr;
  const CURLcode optionsResult = SetAttemptOptions(connection.handle, parts);
  const CURLcode result = optionsResult == CURLE_OK ? Perform(connection) : optionsResult;

  AttemptResult ended;
  curl_easy_getinfo(connection.handle, CURLINFO_RESPONSE_CODE, &ended.httpCode);
  AttemptEnd end;
  end.result = result;
  end.head = &head;
  end.body = &body;
  end.sentAgainStopped = sendings.StoppedSendingAgain();
  end.requestSent = sendings.Sent();
  end.httpCode = ended.httpCode;
  curl_easy_getinfo(connection.handle, CURLINFO_HTTP_CONNECTCODE, &end.proxyCode);
  ended.status = AttemptStatus(end);
  long headerBytes = 0;
  curl_easy_getinfo(connection.handle, CURLINFO_HEADER_SIZE, &headerBytes);
  ended.outcome.idempotent = post == nullptr;
  // The retry policy tells the failures below HTTP from the HTTP answers by their codes.
  ended.outcome.transportStatus = ended.status < 100 ? ended.status : KOVHttpOk;
  ended.outcome.httpStatus = static_cast<int>(ended.httpCode);
  ended.outcome.answerStarted = headerBytes > 0;
  if (ended.httpCode >= 400) ended.outcome.retryAfterMs = RetryAfterOf(connection.handle);
  if (reporting) {
    AttemptFacts facts;
    facts.url = url;
    facts.method = post != nullptr ? "POST" : "GET";
    facts.attempt = attempt;
    facts.transportStatus = ended.status;
    facts.bytesDecoded = body.Size();
    facts.tlsSessionReused = watch && watch->TlsSessionReused();
    facts.connectionReused = sendings.FirstSentOnReusedConnection();
    facts.proxy = proxy.shown;
    if (ended.httpCode >= 300) facts.answerHead = body.Head(kKOVHttpAnswerHeadBytes);
    hostServices->reportExchange(RecordOfAttempt(connection.handle, facts));
  }
  EndAttempt(connection);
  return ended;
}

// Tries a GET again while its failure may pass (see WaitBeforeRetry); a POST once. The answer
// handed back is the last attempt's. The client has made the refusals that need no libcurl
// (KOVHttpClient.cpp) and set the outputs to their empty values.
int Call::Exchange(const char* url, const RequestBody* post, char** response, int* httpStatus,
                   int* responseLength) {
  if (post != nullptr &&
      post->length > static_cast<unsigned long long>(std::numeric_limits<curl_off_t>::max())) {
    return KOVHttpRequestRefused;
  }

  if (!PrepareHandle(connection, Trust::FromEnvironment())) return KOVHttpOtherFailure;
  const CallSettings settings = CallSettings::FromEnvironment(hostServices->settingValue);
  const ProxyChoice proxy = ProxyFor(url);
  const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(
      HeaderList(headers), &curl_slist_free_all);
  if (headerList == nullptr) return KOVHttpOutOfMemory;

  const auto start = std::chrono::steady_clock::now();
  for (int attempt = 1;; ++attempt) {
    if (!StartAttempt(connection)) return KOVHttpOtherFailure;
    ResponseBody body(connection.handle, settings.maxAnswerBytes);
    body.StreamTo(bodySink, bodySinkContext);
    const std::int64_t timeLeftMs =
        std::max<std::int64_t>(settings.retry.timeoutMs - MillisecondsSince(start), 1);
    const AttemptResult ended =
        Attempt(url, post, headerList.get(), body, settings, proxy, attempt, timeLeftMs);
    // The draw only for a failure that may be retried: a call that succeeds draws nothing.
    const double jitter = IsRetriableFailure(ended.outcome) ? JitterDraw() : 0.5;
    // Bytes that reached the body sink cannot be taken back: such an answer is not tried again.
    const std::optional<std::int64_t> waitMs =
        body.Streamed() > 0 ? std::nullopt
                            : WaitBeforeRetry(ended.outcome, settings.retry, attempt,
                                              MillisecondsSince(start), jitter);
    if (waitMs) {
      std::this_thread::sleep_for(std::chrono::milliseconds(*waitMs));
      continue;
    }

    if (httpStatus != nullptr) *httpStatus = static_cast<int>(ended.httpCode);
    // A failure below HTTP hands over no buffer: an incomplete body is never passed on.
    if (!HandsOverBody(ended.status)) return ended.status;
    int length = 0;
    char* text = body.Release(length);
    if (responseLength != nullptr) *responseLength = length;
    if (response != nullptr) {
      *response = text;
    } else {
      std::free(text);
    }
    return ended.status;
  }
}

}  // namespace

struct Connections {
  TrustedHandle connection;
};

namespace {

Connections* BorrowConnections() {
  return new Connections{BorrowHandle()};
}

void ReturnConnections(Connections* connections) {
  ReturnHandle(std::move(connections->connection));
  delete connections;
}

int Exchange(Connections* connections, const Request& request, char** response, int* httpStatus,
             int* responseLength) {
  Call call(connections->connection, request);
  if (request.post) {
    const RequestBody body{request.body, request.bodyLength};
    return call.Exchange(request.url, &body, response, httpStatus, responseLength);
  }
  return call.Exchange(request.url, nullptr, response, httpStatus, responseLength);
}

}  // namespace
}  // namespace kov::http

// The module's one exported name; see KOVHttpModule.h. Called once, by libKOVPlatform's loader.
extern "C" __attribute__((visibility("default"))) const kov::http::ModuleServices*
KOVPlatformHttpServices(const kov::http::HostServices* host) {
  using namespace kov::http;
  if (host == nullptr || host->interfaceVersion != kModuleInterfaceVersion ||
      host->size != sizeof(HostServices)) {
    return nullptr;
  }
  hostServices = host;
  static const ModuleServices services{
      .borrowConnections = &BorrowConnections,
      .returnConnections = &ReturnConnections,
      .exchange = &Exchange,
  };
  return &services;
}
