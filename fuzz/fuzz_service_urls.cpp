// CallGETWebService and CallPOSTWebService with a fuzzed base address ("Url") and service path,
// libcurl's URL parser as the judge of where a request goes.
//
// Every request, to whatever host, goes to the loopback fuzz server, named as the proxy of both
// schemes: a plain request arrives with its whole address in the request line, a TLS one as a
// CONNECT to its host and port (refused). Nothing leaves the machine.
//
// Input (FuzzedDataProvider): the operation and the token flag, a choice among base addresses
// with and without user information, port and path, followed by fuzzed bytes (or a base wholly
// fuzzed), the service path and, for a POST, the body.
//
// Checks: when libcurl reads the base address as a URL with a host, a call that did not return -1
// sends, if anything, to the base's scheme, host and port with the base's user information (the
// address that the library joins, read by libcurl, and the request that arrived, whose request
// line or CONNECT names the host and port and whose Authorization gives the user information);
// a call that returned -1 sent nothing; an address that libcurl cannot read sends nothing.

#include <curl/curl.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzServer.h"
#include "FuzzSupport.h"
#include "QORPPRWebServicesCalls.h"
#include "ZKWSysTSGetArg.h"

namespace {

using qorppr::fuzz::Server;
using qorppr::fuzz::Unicode;

struct Authority {
  std::string scheme;
  std::string host;
  std::string port;
  std::string user;
  std::string password;
  bool operator==(const Authority&) const = default;
};

std::string Part(CURLU* url, CURLUPart part, unsigned int flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return {};
  std::string result(text);
  curl_free(text);
  return result;
}

// `address` as libcurl reads an address given to a transfer; nothing when it cannot.
std::optional<Authority> AuthorityOf(const std::string& address) {
  CURLU* url = curl_url();
  QORPPR_FUZZ_CHECK(url != nullptr);
  std::optional<Authority> authority;
  if (curl_url_set(url, CURLUPART_URL, address.c_str(),
                   CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    authority = Authority{Part(url, CURLUPART_SCHEME), Part(url, CURLUPART_HOST),
                          Part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT),
                          Part(url, CURLUPART_USER, CURLU_URLDECODE),
                          Part(url, CURLUPART_PASSWORD, CURLU_URLDECODE)};
  }
  curl_url_cleanup(url);
  return authority;
}

std::string UpToNul(const std::string& text) {
  return text.substr(0, text.find('\0'));
}

std::string Base64Decoded(std::string_view text) {
  static constexpr std::string_view kDigits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  unsigned bits = 0;
  int count = 0;
  for (const char c : text) {
    const std::size_t value = kDigits.find(c);
    if (value == std::string_view::npos) break;
    bits = (bits << 6) | static_cast<unsigned>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes += static_cast<char>((bits >> count) & 0xFFu);
    }
  }
  return bytes;
}

// What arrived at the proxy names the base's host and port, and its user information.
void CheckArrival(const std::string& request, const Authority& base) {
  const std::string_view requestLine = qorppr::fuzz::HeadLines(request).front();
  if (requestLine.starts_with("CONNECT ")) {
    QORPPR_FUZZ_CHECK(base.scheme == "https");
    const std::string_view target = requestLine.substr(8, requestLine.rfind(' ') - 8);
    const std::optional<Authority> connected = AuthorityOf("https://" + std::string(target));
    QORPPR_FUZZ_CHECK(connected.has_value());
    QORPPR_FUZZ_CHECK(connected->host == base.host && connected->port == base.port);
    return;
  }
  const std::size_t targetStart = requestLine.find(' ') + 1;
  const std::string target(requestLine.substr(targetStart, requestLine.rfind(' ') - targetStart));
  const std::optional<Authority> sent = AuthorityOf(target);
  QORPPR_FUZZ_CHECK(sent.has_value());
  QORPPR_FUZZ_CHECK(sent->scheme == base.scheme && sent->host == base.host &&
                    sent->port == base.port);
  std::string authorization;
  if (qorppr::fuzz::HeaderValue(request, "Authorization", authorization)) {
    QORPPR_FUZZ_CHECK(authorization.starts_with("Basic "));
    QORPPR_FUZZ_CHECK(Base64Decoded(std::string_view(authorization).substr(6)) ==
                      base.user + ":" + base.password);
  } else {
    QORPPR_FUZZ_CHECK(base.user.empty() && base.password.empty());
  }
}

constexpr std::array<std::string_view, 8> kBases = {
    "http://127.0.0.1:8080", "http://plm.example:81",   "http://user:secret@plm.example",
    "https://plm.example",   "http://plm.example/base", "plm.example:82",
    "http://[::1]:83",       "HTTP://Plm.Example.",
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qorppr::fuzz::SetClientEnvironment();
  ::unsetenv("no_proxy");
  const std::string proxy = Server().Url();
  ::setenv("http_proxy", proxy.c_str(), 1);
  ::setenv("https_proxy", proxy.c_str(), 1);
  ZKWSysTSSetArg("Ctx", "ctx::fuzz");
  ZKWSysTSSetArg("SecurityToken", "fuzz-token");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  const bool post = provider.ConsumeBool();
  const bool sendToken = provider.ConsumeBool();
  const std::size_t choice = provider.ConsumeIntegralInRange<std::size_t>(0, kBases.size());
  std::string base = provider.ConsumeRandomLengthString(48);
  if (choice < kBases.size()) base = std::string(kBases[choice]) + base;
  const std::string servicePath = provider.ConsumeRandomLengthString(96);
  const std::string body = provider.ConsumeRemainingBytesAsString();

  ZKWSysTSSetArg("Url", base.c_str());
  Server().Answer([](const std::string& request) {
    if (request.starts_with("CONNECT ")) return qorppr::fuzz::HttpAnswer(403, "", /*close=*/true);
    return qorppr::fuzz::HttpAnswer(200, "{}");
  });
  KOVUnicodeString response("before");
  const int status =
      post ? QORPPRWebServicesCalls::CallPOSTWebService(Unicode(body), Unicode(servicePath),
                                                        response, sendToken ? 1 : 0)
           : QORPPRWebServicesCalls::CallGETWebService(Unicode(servicePath), response);
  const std::vector<std::string> requests = Server().Requests();

  if (status == -1) {
    QORPPR_FUZZ_CHECK(requests.empty());
    return 0;
  }
  QORPPR_FUZZ_CHECK(requests.size() <= 1);
  // The address as the library joins it, as the client is given it: up to its first NUL.
  const std::string joined = UpToNul(UpToNul(base) + UpToNul(servicePath));
  const std::optional<Authority> sentTo = AuthorityOf(joined);
  if (!sentTo) {
    QORPPR_FUZZ_CHECK(requests.empty());
    return 0;
  }
  const std::optional<Authority> baseAuthority = AuthorityOf(UpToNul(base));
  if (!baseAuthority || baseAuthority->host.empty()) return 0;  // no server of its own
  QORPPR_FUZZ_CHECK(*sentTo == *baseAuthority);
  // libcurl writes a "%" of a host name percent-encoded into the proxy's request line, and again
  // into the host it names there: such a host is judged by the joined address alone.
  const bool plainHost = baseAuthority->host.find('%') == std::string::npos;
  if (!requests.empty() && plainHost) CheckArrival(requests.front(), *baseAuthority);
  return 0;
}
