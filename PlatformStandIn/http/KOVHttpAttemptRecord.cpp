#include "KOVHttpAttemptRecord.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "KOVHttpClient.h"

namespace kov::http {
namespace {

std::uint64_t ThreadNumber() {
  thread_local const auto number = static_cast<std::uint64_t>(::syscall(SYS_gettid));
  return number;
}

// "2026-12-23T15:48:41.123Z". The text up to the seconds is kept per thread and made again only
// when the second changes.
std::string UtcTimeNow() {
  struct Second {
    std::time_t at = -1;
    char text[24] = {};
    std::size_t length = 0;
  };
  thread_local Second second;
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  if (seconds != second.at) {
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    second.length = std::strftime(second.text, sizeof second.text, "%Y-%m-%dT%H:%M:%S", &utc);
    second.at = seconds;
  }
  const auto milliseconds = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::string result(second.text, second.length);
  result += '.';
  result += static_cast<char>('0' + milliseconds / 100);
  result += static_cast<char>('0' + milliseconds / 10 % 10);
  result += static_cast<char>('0' + milliseconds % 10);
  result += 'Z';
  return result;
}

std::string UrlPart(CURLU* url, CURLUPart part, unsigned int flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return {};
  std::string result(text);
  curl_free(text);
  return result;
}

// `address` without user information, query or fragment.
std::string AddressWithoutSecrets(const char* address) {
  CURLU* url = curl_url();
  if (url == nullptr) return {};
  std::string shown;
  if (curl_url_set(url, CURLUPART_URL, address, CURLU_PATH_AS_IS) == CURLUE_OK) {
    curl_url_set(url, CURLUPART_USER, nullptr, 0);
    curl_url_set(url, CURLUPART_PASSWORD, nullptr, 0);
    curl_url_set(url, CURLUPART_OPTIONS, nullptr, 0);
    curl_url_set(url, CURLUPART_QUERY, nullptr, 0);
    curl_url_set(url, CURLUPART_FRAGMENT, nullptr, 0);
    shown = UrlPart(url, CURLUPART_URL);
  }
  curl_url_cleanup(url);
  return shown;
}

// The names of "a=1&b&c=3", in order: "a", "c". A piece without "=" may be a value alone (a
// token, an identifier), so it gives no name.
std::vector<std::string> QueryNames(std::string_view query) {
  std::vector<std::string> names;
  while (!query.empty()) {
    const std::size_t end = query.find('&');
    const std::string_view piece = query.substr(0, end);
    const std::size_t equals = piece.find('=');
    if (equals != std::string_view::npos) names.emplace_back(piece.substr(0, equals));
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return names;
}

struct AddressParts {
  std::string address;
  std::string scheme;
  std::string host;
  int port = 0;
  std::string path;
  std::vector<std::string> queryNames;
};

AddressParts PartsOf(const char* address) {
  AddressParts parts;
  parts.address = address;
  CURLU* url = curl_url();
  if (url == nullptr) return parts;
  if (curl_url_set(url, CURLUPART_URL, address, CURLU_PATH_AS_IS) == CURLUE_OK) {
    parts.scheme = UrlPart(url, CURLUPART_SCHEME);
    parts.host = UrlPart(url, CURLUPART_HOST);
    parts.port = std::atoi(UrlPart(url, CURLUPART_PORT, CURLU_DEFAULT_PORT).c_str());
    parts.path = UrlPart(url, CURLUPART_PATH);
    parts.queryNames = QueryNames(UrlPart(url, CURLUPART_QUERY));
  }
  curl_url_cleanup(url);
  return parts;
}

// The parts of the address taken apart last on this thread are kept: a thread tends to call the
// same addresses again, and a retry always does.
void FillAddress(const char* address, KOVHttpExchangeRecord& record) {
  thread_local AddressParts last;
  if (address == nullptr) return;
  if (last.address != address) last = PartsOf(address);
  record.scheme = last.scheme;
  record.host = last.host;
  record.port = last.port;
  record.path = last.path;
  record.queryNames = last.queryNames;
}

double Milliseconds(CURL* handle, CURLINFO timer) {
  curl_off_t microseconds = 0;
  curl_easy_getinfo(handle, timer, &microseconds);
  return static_cast<double>(microseconds) / 1000.0;
}

template <class Value>
Value Info(CURL* handle, CURLINFO info) {
  Value value{};
  curl_easy_getinfo(handle, info, &value);
  return value;
}

std::uint64_t Count(curl_off_t value) {
  return value > 0 ? static_cast<std::uint64_t>(value) : 0;
}

// The request's head and body. libcurl counts a small body that went out with the head in the
// request's size as well as in the bytes uploaded, and a large one, sent apart, in the uploaded
// bytes only; a head is never as large as a body sent apart.
std::uint64_t BytesSent(CURL* handle) {
  const std::uint64_t requestSize = Count(Info<long>(handle, CURLINFO_REQUEST_SIZE));
  const std::uint64_t uploaded = Count(Info<curl_off_t>(handle, CURLINFO_SIZE_UPLOAD_T));
  return requestSize > uploaded ? requestSize : requestSize + uploaded;
}

// libcurl checks the host name itself once OpenSSL has verified the chain; when the name fails it
// leaves the chain's verdict at "passed" or at its initial "unspecified". Every other value is
// OpenSSL's reason for refusing the chain.
bool ChainWasTrusted(long verifyResult) {
  return verifyResult == X509_V_OK || verifyResult == X509_V_ERR_UNSPECIFIED;
}

}  // namespace

int AttemptWatch::OnProgress(void* self, curl_off_t /*downloadTotal*/, curl_off_t downloaded,
                             curl_off_t /*uploadTotal*/, curl_off_t /*uploaded*/) {
  auto& watch = *static_cast<AttemptWatch*>(self);
  if (!watch.tlsChecked_) watch.CheckTlsSession();
  if (watch.observer_ != nullptr) {
    const auto announced = Info<curl_off_t>(watch.handle_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T);
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - watch.start_;
    watch.observer_(Count(downloaded), announced, elapsed.count(), watch.context_);
  }
  return 0;
}

// The TLS connection's object lives only while the transfer runs, so it is asked here, once the
// handshake is done; a reused connection made no handshake and resumed nothing.
void AttemptWatch::CheckTlsSession() {
  if (Info<curl_off_t>(handle_, CURLINFO_APPCONNECT_TIME_T) <= 0) return;
  tlsChecked_ = true;
  if (Info<long>(handle_, CURLINFO_NUM_CONNECTS) == 0) return;
  curl_tlssessioninfo* session = nullptr;
  if (curl_easy_getinfo(handle_, CURLINFO_TLS_SSL_PTR, &session) != CURLE_OK ||
      session == nullptr || session->backend != CURLSSLBACKEND_OPENSSL ||
      session->internals == nullptr) {
    return;
  }
  tlsSessionReused_ = SSL_session_reused(static_cast<SSL*>(session->internals)) == 1;
}

KOVHttpExchangeRecord RecordOfAttempt(CURL* handle, const AttemptFacts& facts) {
  KOVHttpExchangeRecord record;
  record.utcTime = UtcTimeNow();
  record.thread = ThreadNumber();
  record.method = facts.method;
  FillAddress(facts.url, record);
  record.httpStatus = static_cast<int>(Info<long>(handle, CURLINFO_RESPONSE_CODE));
  record.transportStatus = facts.transportStatus;
  record.attempt = facts.attempt;
  record.connectionReused = facts.connectionReused;
  record.tlsSessionReused = facts.tlsSessionReused;
  record.certificateNameMismatch = facts.transportStatus == KOVHttpPeerNotTrusted &&
                                   ChainWasTrusted(Info<long>(handle, CURLINFO_SSL_VERIFYRESULT));
  record.bytesSent = BytesSent(handle);
  record.bytesReceivedOnWire = Count(Info<curl_off_t>(handle, CURLINFO_SIZE_DOWNLOAD_T));
  record.bytesReceivedDecoded = facts.bytesDecoded;
  struct curl_header* encoding = nullptr;
  if (curl_easy_header(handle, "Content-Encoding", 0, CURLH_HEADER, -1, &encoding) == CURLHE_OK &&
      encoding != nullptr && encoding->value != nullptr) {
    record.contentEncoding = encoding->value;
  }
  record.nameLookupMs = Milliseconds(handle, CURLINFO_NAMELOOKUP_TIME_T);
  record.connectMs = Milliseconds(handle, CURLINFO_CONNECT_TIME_T);
  record.tlsMs = Milliseconds(handle, CURLINFO_APPCONNECT_TIME_T);
  record.firstByteMs = Milliseconds(handle, CURLINFO_STARTTRANSFER_TIME_T);
  record.totalMs = Milliseconds(handle, CURLINFO_TOTAL_TIME_T);
  record.answerHead = facts.answerHead;
  record.proxy = facts.proxy;
  record.proxyCertificateNotTrusted =
      facts.transportStatus == KOVHttpPeerNotTrusted && !record.proxy.empty() &&
      Info<long>(handle, CURLINFO_PROXY_SSL_VERIFYRESULT) != X509_V_OK;
  if (record.httpStatus >= 300 && record.httpStatus < 400) {
    const char* location = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
        location != nullptr) {
      record.location = AddressWithoutSecrets(location);
    }
  }
  return record;
}

}  // namespace kov::http
