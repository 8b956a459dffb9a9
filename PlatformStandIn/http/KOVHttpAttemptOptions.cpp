// The settings of a call and the options of its attempts; see KOVHttpAttemptOptions.h.

#include "KOVHttpAttemptOptions.h"

#include <sys/socket.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "KOVHttpAnswer.h"
#include "KOVHttpAttemptRecord.h"
#include "KOVHttpConnections.h"

namespace kov::http {
namespace {

// Collects the first failing option; the rest are still set, and the exchange is not started.
class OptionSetter {
 public:
  explicit OptionSetter(CURL* handle) : handle_(handle) {}
  template <class Value>
  void Set(CURLoption option, Value value) {
    const CURLcode result = curl_easy_setopt(handle_, option, value);
    if (result_ == CURLE_OK) result_ = result;
  }
  CURLcode Result() const { return result_; }

 private:
  CURL* handle_;
  CURLcode result_ = CURLE_OK;
};

bool HasHeader(const std::vector<HeaderLine>& headers, std::string_view name) {
  return std::ranges::any_of(headers, [name](const HeaderLine& header) {
    return EqualsIgnoringCase(header.Name(), name);
  });
}

}  // namespace

CallSettings CallSettings::FromEnvironment(std::int64_t (*settingValue)(Setting setting)) {
  CallSettings settings;
  settings.connectTimeoutMs = static_cast<long>(settingValue(Setting::ConnectTimeoutMs));
  settings.lowSpeedLimit = static_cast<long>(settingValue(Setting::LowSpeedLimit));
  settings.lowSpeedTime = static_cast<long>(settingValue(Setting::LowSpeedTime));
  settings.compression = settingValue(Setting::Compression) != 0;
  settings.maxAnswerBytes = static_cast<std::uint64_t>(settingValue(Setting::MaxAnswerBytes));
  settings.retry.retries = settingValue(Setting::Retries);
  settings.retry.maxWaitMs = settingValue(Setting::RetryMaxWaitMs);
  settings.retry.timeoutMs = settingValue(Setting::TimeoutMs);
  return settings;
}

int RequestSendings::BeforeSending(void* self, char* /*peer*/, char* /*local*/, int peerPort,
                                   int localPort) {
  auto& sendings = *static_cast<RequestSendings*>(self);
  const std::optional<ConnectionSockets::Found> socket =
      sendings.sockets_.Find(localPort, peerPort);
  const bool reused = socket && socket->serial <= sendings.openedBefore_;
  if (reused && !IsQuietIdleSocket(socket->socket)) {
    ::shutdown(socket->socket, SHUT_RDWR);
    ++sendings.passedOver_;
    return CURL_PREREQFUNC_OK;
  }
  if (++sendings.sent_ == 1) {
    sendings.firstReused_ = reused;
    return CURL_PREREQFUNC_OK;
  }
  if (sendings.mayBeSentAgain_) return CURL_PREREQFUNC_OK;
  sendings.stopped_ = true;
  return CURL_PREREQFUNC_ABORT;
}

long CurlHttpVersion(short majorVersion, short minorVersion) {
  if (majorVersion == 1 && minorVersion == 0) return CURL_HTTP_VERSION_1_0;
  if (majorVersion == 2) return CURL_HTTP_VERSION_2TLS;
  return CURL_HTTP_VERSION_1_1;
}

// libcurl drops a line with nothing after its colon, so an empty value goes in its "Name;" form,
// which libcurl sends as "Name:".
curl_slist* HeaderList(const std::vector<HeaderLine>& headers) {
  curl_slist* list = nullptr;
  auto append = [&list](const std::string& line) {
    curl_slist* longer = curl_slist_append(list, line.c_str());
    if (longer == nullptr) return false;
    list = longer;
    return true;
  };
  bool complete = true;
  for (const HeaderLine& header : headers) {
    complete =
        complete && append(header.Value().empty() ? std::string(header.Name()) + ";" : header.line);
  }
  for (const char* name : {"Accept", "Expect", "Content-Type"}) {
    if (!HasHeader(headers, name)) complete = complete && append(std::string(name) + ":");
  }
  if (!complete) {
    curl_slist_free_all(list);
    return nullptr;
  }
  return list;
}

CURLcode SetAttemptOptions(CURL* handle, const AttemptParts& parts) {
  const CallSettings& settings = *parts.settings;
  OptionSetter options(handle);
  options.Set(CURLOPT_URL, parts.url);
  options.Set(CURLOPT_PATH_AS_IS, 1L);
  // The proxy the client chose (KOVHttpProxy.h); the empty text keeps libcurl from choosing one.
  options.Set(CURLOPT_PROXY, parts.proxy);  // "/a/../b" goes out as it was written
  options.Set(CURLOPT_PROTOCOLS_STR, "http,https");
  options.Set(CURLOPT_NOSIGNAL, 1L);
  options.Set(CURLOPT_HTTP_VERSION, parts.httpVersion);
  options.Set(CURLOPT_USERAGENT, parts.userAgent);
  options.Set(CURLOPT_HTTPHEADER, parts.headerList);
  options.Set(CURLOPT_WRITEFUNCTION, &ResponseBody::Write);
  options.Set(CURLOPT_WRITEDATA, parts.body);
  // A body that goes to a sink is handed over in larger pieces, one write of the host for each:
  // libcurl's default for one that is held.
  options.Set(CURLOPT_BUFFERSIZE, parts.body->HasSink() ? 256L * 1024 : long{CURL_MAX_WRITE_SIZE});
  options.Set(CURLOPT_HEADERFUNCTION, &AnswerHead::Line);
  options.Set(CURLOPT_HEADERDATA, parts.head);
  options.Set(CURLOPT_PREREQFUNCTION, &RequestSendings::BeforeSending);
  options.Set(CURLOPT_PREREQDATA, parts.sendings);
  options.Set(CURLOPT_CONNECTTIMEOUT_MS, settings.connectTimeoutMs);
  options.Set(CURLOPT_TIMEOUT_MS, static_cast<long>(parts.timeoutMs));
  options.Set(CURLOPT_LOW_SPEED_LIMIT, settings.lowSpeedLimit);
  options.Set(CURLOPT_LOW_SPEED_TIME, settings.lowSpeedTime);
  // The body comes as it was sent and is decoded by ResponseBody, which asks for the codings it
  // decodes.
  options.Set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
  if (settings.compression) options.Set(CURLOPT_ACCEPT_ENCODING, "gzip, deflate, br, zstd");
  if (parts.watch != nullptr) {
    options.Set(CURLOPT_XFERINFOFUNCTION, &AttemptWatch::OnProgress);
    options.Set(CURLOPT_XFERINFODATA, parts.watch);
    options.Set(CURLOPT_NOPROGRESS, 0L);
  }
  // Trust comes only from the cached store installed in each new TLS context; libcurl loads no
  // bundle of its own, and verification stays on.
  options.Set(CURLOPT_SSL_VERIFYPEER, 1L);
  options.Set(CURLOPT_SSL_VERIFYHOST, 2L);
  options.Set(CURLOPT_CAINFO, static_cast<char*>(nullptr));
  options.Set(CURLOPT_CAPATH, static_cast<char*>(nullptr));
  options.Set(CURLOPT_PROXY_CAINFO, static_cast<char*>(nullptr));
  options.Set(CURLOPT_PROXY_CAPATH, static_cast<char*>(nullptr));
  options.Set(CURLOPT_CA_CACHE_TIMEOUT, 0L);
  options.Set(CURLOPT_SSL_CTX_FUNCTION, &InstallCaStore);
  options.Set(CURLOPT_SSL_CTX_DATA, parts.trust);
  options.Set(CURLOPT_OPENSOCKETFUNCTION, &ConnectionSockets::Open);
  options.Set(CURLOPT_OPENSOCKETDATA, parts.sockets);
  options.Set(CURLOPT_CLOSESOCKETFUNCTION, &ConnectionSockets::Close);
  options.Set(CURLOPT_CLOSESOCKETDATA, parts.sockets);
  if (parts.post != nullptr) {
    options.Set(CURLOPT_POST, 1L);
    options.Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(parts.post->length));
    options.Set(CURLOPT_POSTFIELDS, parts.post->bytes != nullptr ? parts.post->bytes : "");
  } else {
    options.Set(CURLOPT_HTTPGET, 1L);
  }
  return options.Result();
}

}  // namespace kov::http
