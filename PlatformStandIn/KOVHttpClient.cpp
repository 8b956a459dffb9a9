// The stand-in HTTP client's front, in libKOVPlatform: it checks and keeps the header lines, makes
// the refusals that need no libcurl, and hands each request to the HTTP module (KOVHttpModule.h),
// which is loaded at the first request that gets this far. A client that sends nothing loads
// nothing.

#include "KOVHttpClient.h"

#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KOVHttpHeaderLine.h"
#include "KOVHttpModule.h"

namespace {

using kov::http::EqualsIgnoringCase;
using kov::http::HeaderLine;

constexpr const char* kDefaultUserAgent = "QORPPRWebServicesTools/" QORPPR_VERSION;

bool IsTokenCharacter(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

// A byte that no header value may carry: a control character other than TAB (CR and LF among
// them), or DEL.
bool IsForbiddenInValue(unsigned char c) {
  return (c < 0x20 && c != '\t') || c == 0x7F;
}

// Takes "Name: value" with an optional CRLF terminator apart; false when the line could smuggle
// or break a header: a name that is not an HTTP token, no colon, or a control byte in the value (a
// NUL cannot be inside, it ends the text).
bool ParseHeaderLine(const char* text, HeaderLine& header) {
  if (text == nullptr) return false;
  std::string_view line(text);
  if (line.size() >= 2 && line.substr(line.size() - 2) == "\r\n") line.remove_suffix(2);
  const std::size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  for (const char c : line.substr(0, colon)) {
    if (!IsTokenCharacter(static_cast<unsigned char>(c))) return false;
  }
  for (const char c : line.substr(colon + 1)) {
    if (IsForbiddenInValue(static_cast<unsigned char>(c))) return false;
  }
  header.line = std::string(line);
  header.nameLength = colon;
  return true;
}

}  // namespace

struct KOVHttpClient::State {
  std::string userAgent;
  short majorVersion = 1;
  short minorVersion = 1;
  std::vector<HeaderLine> headers;
  bool headerRefused = false;  // a line was refused: no request of this client may go out
  // The module, and this client's hold on its thread's connections, from the first request on.
  const kov::http::ModuleServices* module = nullptr;
  kov::http::Connections* connections = nullptr;

  int Exchange(kov::http::Request& request, char** response, int* httpStatus, int* responseLength) {
    if (response != nullptr) *response = nullptr;
    if (httpStatus != nullptr) *httpStatus = 0;
    if (responseLength != nullptr) *responseLength = 0;
    // libcurl would drop everything from "#" on and send the rest as if it were the address.
    if (request.url == nullptr || std::strchr(request.url, '#') != nullptr) {
      return KOVHttpMalformedAddress;
    }
    if (headerRefused) return KOVHttpHeaderRefused;
    if (request.post && request.body == nullptr && request.bodyLength > 0) {
      return KOVHttpRequestRefused;
    }
    if (module == nullptr) module = kov::http::LoadedModule();
    // Without the module nothing can be sent: the failure is named, never passed for an answer.
    if (module == nullptr) return KOVHttpOtherFailure;
    if (connections == nullptr) connections = module->borrowConnections();
    request.userAgent = userAgent.c_str();
    request.majorVersion = majorVersion;
    request.minorVersion = minorVersion;
    request.headers = &headers;
    const kov::http::BodySink sink = kov::http::CurrentBodySink();
    request.bodySink = sink.take;
    request.bodySinkContext = sink.context;
    return module->exchange(connections, request, response, httpStatus, responseLength);
  }
};

KOVHttpClient::KOVHttpClient(const char* userAgent, short majorVersion, short minorVersion)
    : state_(std::make_unique<State>()) {
  state_->userAgent = userAgent != nullptr ? userAgent : kDefaultUserAgent;
  state_->majorVersion = majorVersion;
  state_->minorVersion = minorVersion;
}

KOVHttpClient::~KOVHttpClient() {
  if (state_->connections != nullptr) state_->module->returnConnections(state_->connections);
}

int KOVHttpClient::AddRequestHeaders(const char* headerLine, unsigned long flags) {
  HeaderLine header;
  if (!ParseHeaderLine(headerLine, header)) {
    state_->headerRefused = true;
    return KOVHttpHeaderRefused;
  }
  std::vector<HeaderLine>& headers = state_->headers;
  auto sameName = [&header](const HeaderLine& earlier) {
    return EqualsIgnoringCase(earlier.Name(), header.Name());
  };

  if ((flags & KOVHttpAddHeaderReplace) != 0) {
    std::erase_if(headers, sameName);
  } else if ((flags & KOVHttpAddHeaderCoalesce) != 0) {
    for (HeaderLine& earlier : headers) {
      if (!sameName(earlier)) continue;
      // An empty value adds nothing to a comma-separated list.
      const std::string_view value = header.Value();
      if (value.empty()) return 0;
      if (earlier.Value().empty()) {
        earlier.line = std::string(earlier.Name()) + ": " + std::string(value);
      } else {
        earlier.line.erase(earlier.line.find_last_not_of(" \t") + 1);
        earlier.line += ", ";
        earlier.line += value;
      }
      return 0;
    }
  }
  headers.push_back(std::move(header));
  return 0;
}

int KOVHttpClient::Get(const char* url, int /*mode*/, char** response, int* httpStatus,
                       int* responseLength) {
  kov::http::Request request;
  request.url = url;
  return state_->Exchange(request, response, httpStatus, responseLength);
}

int KOVHttpClient::Post(const char* url, int /*mode*/, const char* body,
                        unsigned long long bodyLength, tagTypeFormat /*format*/, int* httpStatus,
                        char** response, int* responseLength) {
  kov::http::Request request;
  request.url = url;
  request.post = true;
  request.body = body;
  request.bodyLength = bodyLength;
  return state_->Exchange(request, response, httpStatus, responseLength);
}
