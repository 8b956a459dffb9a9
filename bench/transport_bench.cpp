// Transport: CallGETWebService of a 2 KiB answer and CallPOSTWebService of a 100 KiB body against
// a loopback server, over HTTP and HTTPS, against one libcurl easy handle set up once and reused
// for every request (the floor) and against that handle set up again before every request,
// interleaved; a fresh easy handle per request (a naive client); as whole processes,
// `qorppr-ws get` against the curl command line, interleaved. Also the first HTTPS call of a new
// thread against a fresh handle's handshake with a one-certificate CA file, interleaved.
//
// The server comes from the driver (QORPPR_BENCH_HTTP_URL, QORPPR_BENCH_HTTPS_URL: nginx, which
// serves GET /answer-2k and answers POST /post); without it an HTTP-only server of the benchmark's
// own is started and the HTTPS cases are left out.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BenchEnvironment.h"
#include "Interleaved.h"
#include "KOVUnicodeString.h"
#include "QORPPRWebServicesCalls.h"
#include "TinyHttpServer.h"
#include "ZKWSysTSGetArg.h"

namespace {

using qorppr::bench::Contender;
using qorppr::bench::EnvironmentText;
using qorppr::bench::Measure;

constexpr char kGetPath[] = "/answer-2k";
constexpr char kPostPath[] = "/post";
constexpr char kContext[] = "ctx::Line3 Planner.Plant 3";
constexpr char kToken[] = "bench-token-0123456789";

struct Server {
  std::string scheme;  // "http" or "https"
  std::string url;     // base address, no trailing slash
};

std::vector<Server> Servers() {
  static std::unique_ptr<qorppr::bench::TinyHttpServer> ownServer;
  std::vector<Server> servers;
  std::string http = EnvironmentText("QORPPR_BENCH_HTTP_URL");
  if (http.empty()) {
    ownServer =
        std::make_unique<qorppr::bench::TinyHttpServer>(std::string(2048, 'x'), "{\"ok\":true}");
    http = ownServer->Url();
  }
  servers.push_back({"http", http});
  const std::string https = EnvironmentText("QORPPR_BENCH_HTTPS_URL");
  if (!https.empty()) servers.push_back({"https", https});
  return servers;
}

void UseServer(const Server& server) {
  ZKWSysTSSetArg("Url", server.url.c_str());
  ZKWSysTSSetArg("Ctx", kContext);
  ZKWSysTSSetArg("SecurityToken", kToken);
}

std::string Body(std::size_t bytes) {
  std::string body = "{\"ids\":[";
  while (body.size() + 40 < bytes) body += "\"0123456789ABCDEF0123456789ABCDEF\",";
  body += "\"0123456789ABCDEF0123456789ABCDEF\"]}";
  body.resize(bytes, ' ');
  return body;
}

// The header lines that the library sends, for the references.
curl_slist* ReferenceHeaders(bool post) {
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, (std::string("SecurityContext: ") + kContext).c_str());
  if (post) {
    headers = curl_slist_append(headers, "Accept: application/json");
    headers = curl_slist_append(headers, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Expect:");
  } else {
    headers = curl_slist_append(headers, "Accept: application/json");
    headers = curl_slist_append(headers, "Content-Type: application/qv-json");
    headers =
        curl_slist_append(headers, (std::string("SecurityToken:") + kToken + "|preferred").c_str());
  }
  return headers;
}

std::size_t CollectAnswer(char* data, std::size_t size, std::size_t count, void* answer) {
  static_cast<std::string*>(answer)->append(data, size * count);
  return size * count;
}

// Requests set up as the library's requests are: the same header lines, the answer collected into
// a string, peer verification against `caFile`.
class ReferenceRequest {
 public:
  ReferenceRequest(std::string url, const std::string* body, std::string caFile)
      : url_(std::move(url)),
        body_(body),
        caFile_(std::move(caFile)),
        headers_(ReferenceHeaders(body != nullptr)) {}
  ~ReferenceRequest() { curl_slist_free_all(headers_); }
  ReferenceRequest(const ReferenceRequest&) = delete;
  ReferenceRequest& operator=(const ReferenceRequest&) = delete;

  // Sets the options of the request on `handle`, a fresh one or one set up before.
  void SetUp(CURL* handle) {
    curl_easy_reset(handle);
    curl_easy_setopt(handle, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, CollectAnswer);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer_);
    if (!caFile_.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, caFile_.c_str());
    if (body_ != nullptr) {
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body_->data());
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_->size()));
    }
  }

  // Performs the request on `handle`, set up by SetUp, with only the answer cleared; true on a
  // 2xx answer.
  bool Perform(CURL* handle) {
    answer_.clear();
    if (curl_easy_perform(handle) != CURLE_OK) return false;
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return status >= 200 && status < 300;
  }

  // Sets the options again and performs, as a client that sets up its handle for every request.
  bool SetUpAndPerform(CURL* handle) {
    SetUp(handle);
    return Perform(handle);
  }

 private:
  std::string url_;
  const std::string* body_;
  std::string caFile_;
  curl_slist* headers_;
  std::string answer_;
};

// The body bytes written afresh into `sent`'s own storage, which stays where the reference's
// handle was told it is.
void Rewrite(std::string& sent, const std::string& body) {
  std::memcpy(sent.data(), body.data(), body.size());
}

// The library against the reference, one handle set up once and reused for every request with
// only the answer cleared, and against the same handle set up again before every request (the
// reference of earlier runs, kept to show what the setup costs), one request of each per
// iteration. The first request of each opens its connection (over HTTPS with the handshake and
// the CA file), before the timing: the figures are those of requests on kept-alive connections. A
// POST body is written afresh before every request, outside the timing, for all alike (the
// library's by-value body is handed over by move, so it copies nothing more): sending a block just
// written costs more than sending one that stays put, and the comparison is of the clients, not of
// that.
void BM_Request(benchmark::State& state, Server server, std::size_t postBytes) {
  UseServer(server);
  const std::string body = postBytes > 0 ? Body(postBytes) : std::string();
  const KOVUnicodeString libraryBody(body.c_str());
  const std::string url = server.url + (postBytes > 0 ? kPostPath : kGetPath);
  const std::string caFile = EnvironmentText("KOV_HTTP_CAINFO");
  std::string sent = body;
  std::string sentAfterReset = body;
  ReferenceRequest reference(url, postBytes > 0 ? &sent : nullptr, caFile);
  ReferenceRequest resetReference(url, postBytes > 0 ? &sentAfterReset : nullptr, caFile);
  CURL* handle = curl_easy_init();
  CURL* resetHandle = curl_easy_init();
  reference.SetUp(handle);

  auto library = [&] {
    KOVUnicodeString ownBody = libraryBody;
    KOVUnicodeString response;
    return Measure([&] {
      const int status = postBytes > 0
                             ? QORPPRWebServicesCalls::CallPOSTWebService(std::move(ownBody),
                                                                          kPostPath, response, 0)
                             : QORPPRWebServicesCalls::CallGETWebService(kGetPath, response);
      return status == 0;
    });
  };
  auto reused = [&] {
    Rewrite(sent, body);
    return Measure([&] { return reference.Perform(handle); });
  };
  auto reset = [&] {
    Rewrite(sentAfterReset, body);
    return Measure([&] { return resetReference.SetUpAndPerform(resetHandle); });
  };
  if (library() >= 0 && reused() >= 0 && reset() >= 0) {
    qorppr::bench::RunInterleaved(state,
                                  {{"library", library}, {"reused", reused}, {"reset", reset}});
  } else {
    state.SkipWithError("the first requests failed");
  }
  curl_easy_cleanup(resetHandle);
  curl_easy_cleanup(handle);
  state.counters["bytes"] = static_cast<double>(postBytes);
}

// What a naive client does: a fresh easy handle per request, verifying against the same CA file.
void BM_FreshHandle(benchmark::State& state, Server server, std::size_t postBytes) {
  const std::string body = postBytes > 0 ? Body(postBytes) : std::string();
  std::string sent = body;
  ReferenceRequest request(server.url + (postBytes > 0 ? kPostPath : kGetPath),
                           postBytes > 0 ? &sent : nullptr, EnvironmentText("KOV_HTTP_CAINFO"));
  auto fresh = [&] {
    Rewrite(sent, body);
    return Measure([&] {
      CURL* handle = curl_easy_init();
      const bool answered = request.SetUpAndPerform(handle);
      curl_easy_cleanup(handle);
      return answered;
    });
  };
  qorppr::bench::RunInterleaved(state, {{"fresh", fresh}});
}

// A new thread's first call is a new connection, so one TLS handshake, with the CA store that the
// process already holds; its reference is a new thread with a fresh handle whose CA file holds
// only the test certificate's issuer, so its handshake costs what a handshake costs and nearly
// nothing goes into loading CA certificates.
void BM_NewThread(benchmark::State& state, Server server) {
  UseServer(server);
  {
    // The first call of the process loads the CA bundle; that is not what is measured.
    KOVUnicodeString warmUp;
    QORPPRWebServicesCalls::CallGETWebService(kGetPath, warmUp);
  }
  ReferenceRequest reference(server.url + kGetPath, nullptr,
                             EnvironmentText("QORPPR_BENCH_ONE_CA"));
  auto library = [&] {
    return Measure([&] {
      int status = -1;
      std::thread caller([&status] {
        KOVUnicodeString response;
        status = QORPPRWebServicesCalls::CallGETWebService(kGetPath, response);
      });
      caller.join();
      return status == 0;
    });
  };
  auto oneCert = [&] {
    return Measure([&] {
      bool answered = false;
      std::thread caller([&] {
        CURL* handle = curl_easy_init();
        answered = reference.SetUpAndPerform(handle);
        curl_easy_cleanup(handle);
      });
      caller.join();
      return answered;
    });
  };
  qorppr::bench::RunInterleaved(state, {{"library", library}, {"one_cert", oneCert}});
}

Contender ProcessContender(std::string name, std::vector<std::string> argv) {
  return {std::move(name), [argv = std::move(argv)] {
            return Measure([&] { return qorppr::bench::RunProcess(argv) == 0; });
          }};
}

void BM_Processes(benchmark::State& state, std::vector<Contender> contenders) {
  qorppr::bench::RunInterleaved(state, contenders);
}

void RegisterProcessComparisons(const Server& server) {
  const std::string tool = EnvironmentText("QORPPR_BENCH_WS");
  if (tool.empty() || qorppr::bench::FindProgram("curl").empty()) return;
  std::vector<std::string> curl = {"curl",
                                   "-sS",
                                   "-f",
                                   "-o",
                                   "/dev/null",
                                   "-H",
                                   std::string("SecurityContext: ") + kContext,
                                   "-H",
                                   "Accept: application/json",
                                   "-H",
                                   "Content-Type: application/qv-json",
                                   "-H",
                                   std::string("SecurityToken:") + kToken + "|preferred"};
  const std::string caFile = EnvironmentText("KOV_HTTP_CAINFO");
  if (!caFile.empty()) {
    curl.push_back("--cacert");
    curl.push_back(caFile);
  }
  curl.push_back(server.url + kGetPath);
  const std::vector<Contender> contenders = {
      ProcessContender("qorppr_ws",
                       {tool, "--url", server.url, "--ctx", kContext, "get", kGetPath}),
      ProcessContender("curl", curl)};
  benchmark::RegisterBenchmark(("GetProcesses/" + server.scheme).c_str(), BM_Processes, contenders)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
  qorppr::bench::PinAllocatorThresholds();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::vector<Server> servers = Servers();
  // The token of the whole-process comparisons reaches qorppr-ws as it reaches it in use.
  ::setenv("QORPPR_SECURITY_TOKEN", kToken, 1);

  constexpr std::size_t kPostBytes = 100 * 1024;
  const std::vector<std::size_t> postSweep =
      qorppr::bench::SmokeRun() ? std::vector<std::size_t>{}
                                : std::vector<std::size_t>{1024, 10 * 1024, 1024 * 1024};
  auto timed = [](benchmark::internal::Benchmark* b) {
    b->UseManualTime()->Unit(benchmark::kMicrosecond);
  };
  for (const Server& server : servers) {
    const std::string& s = server.scheme;
    timed(benchmark::RegisterBenchmark(("GET/" + s).c_str(), BM_Request, server, std::size_t{0}));
    timed(benchmark::RegisterBenchmark(("POST/" + s + "/100KiB").c_str(), BM_Request, server,
                                       kPostBytes));
    timed(benchmark::RegisterBenchmark(("FreshGET/" + s).c_str(), BM_FreshHandle, server,
                                       std::size_t{0}));
    timed(benchmark::RegisterBenchmark(("FreshPOST/" + s + "/100KiB").c_str(), BM_FreshHandle,
                                       server, kPostBytes));
    if (s == "http") {
      for (std::size_t bytes : postSweep) {
        timed(benchmark::RegisterBenchmark(
            ("POST/" + s + "/" + std::to_string(bytes / 1024) + "KiB").c_str(), BM_Request, server,
            bytes));
      }
    }
    if (s == "https" && !EnvironmentText("QORPPR_BENCH_ONE_CA").empty()) {
      timed(benchmark::RegisterBenchmark("NewThread/https", BM_NewThread, server));
    }
    if (qorppr::bench::ProcessComparisons()) RegisterProcessComparisons(server);
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  curl_global_cleanup();
  return 0;
}
