// REST transport: one GET or POST to the connected server, with the security headers.

#include <cstdlib>
#include <string_view>

#include "KOVHttpClient.h"
#include "KOVSysTSUnicodeString.h"
#include "QORPPRWebServicesCalls.h"
#include "TextBytes.h"
#include "ZKWSysTSGetArg.h"

namespace {

// Every header line asks the client to merge it into an earlier header of the same name.
constexpr unsigned long kHeaderFlags = KOVHttpAddHeaderCoalesce;

// Client settings: the platform's own user agent, HTTP/1.1, and a request that waits for the
// whole answer.
constexpr short kHttpMajorVersion = 1;
constexpr short kHttpMinorVersion = 1;
constexpr int kWaitForAnswer = 1;

KOVUnicodeString RuntimeArgument(const char* name) {
  int found = 0;
  int byteCount = 0;
  KOVUnicodeString value;
  ZKWSysTSGetArg(name, found, byteCount, value);
  return value;
}

// Where the authority (user information, host and port) of `address` starts: after its "scheme:"
// and the slashes that follow, or at the start when it names no scheme. As the client reads an
// address, a scheme is a letter followed by letters, digits, "+", "-" or ".", then ":" and at
// least one "/" ("host:81" names a port), and "http:/host" and "http:///host" name a host as
// "http://host" does.
std::size_t AuthorityStart(std::string_view address) {
  const std::size_t colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0) return 0;
  auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!isLetter(address.front())) return 0;
  for (const char c : address.substr(1, colon - 1)) {
    const bool schemeCharacter =
        isLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!schemeCharacter) return 0;
  }
  std::size_t start = colon + 1;
  while (start < address.size() && address[start] == '/') ++start;
  return start == colon + 1 ? 0 : start;
}

std::string_view AuthorityFrom(std::string_view address, std::size_t start) {
  const std::string_view rest = address.substr(start);
  return rest.substr(0, rest.find_first_of("/?#"));
}

// True when `servicePath`, put after `baseAddress`, leaves the scheme, host and port of the base
// address as they are and adds no user information: "@other:81/x" or ":81/x" after a bare
// "http://host:80" would send the request, with its security headers, somewhere else. A path
// that starts with "/", "?" or "#" ends the authority; any other continues it when the base
// address ends with its authority. A base address without a host of its own leaves the whole
// address to the client.
bool StaysOnBaseServer(std::string_view baseAddress, std::string_view servicePath) {
  if (servicePath.empty() || servicePath.find_first_of("/?#") == 0) return true;
  const std::size_t start = AuthorityStart(baseAddress);
  const std::string_view baseAuthority = AuthorityFrom(baseAddress, start);
  const bool baseHasPath = start + baseAuthority.size() < baseAddress.size();
  return baseAuthority.empty() || baseHasPath;
}

KOVUnicodeString BaseAddress() {
  int found = 0;
  int byteCount = 0;
  KOVSysTSUnicodeString baseAddress;
  ZKWSysTSGetArg("Url", found, byteCount, baseAddress);
  return KOVUnicodeString(baseAddress.ConvertToChar());
}

// The text as the client is given it: up to its first NUL.
std::string_view AddressText(const KOVUnicodeString& text) {
  return text.ConvertToChar();
}

void AddSecurityContextHeader(KOVHttpClient& client) {
  const KOVUnicodeString context = RuntimeArgument("Ctx");
  client.AddRequestHeaders("SecurityContext: " + context + "\r\n", kHeaderFlags);
}

void AddSecurityTokenHeader(KOVHttpClient& client) {
  const KOVUnicodeString token = RuntimeArgument("SecurityToken");
  client.AddRequestHeaders("SecurityToken:" + token + "|preferred\r\n", kHeaderFlags);
}

// Replaces `response` with the answer when the request succeeded with one, and releases the
// client's buffer in every case.
int TakeAnswer(int status, char* buffer, KOVUnicodeString& response) {
  if (status == 0 && buffer != nullptr) {
    qorppr::text::TakeMallocText(response, buffer);  // the string takes the block over
  } else {
    std::free(buffer);
  }
  return status;
}

}  // namespace

int QORPPRWebServicesCalls::CallGETWebService(KOVUnicodeString servicePath,
                                              KOVUnicodeString& response) {
  if (servicePath.GetLengthInChar() <= 0) return -1;

  const KOVUnicodeString baseAddress = BaseAddress();
  if (!StaysOnBaseServer(AddressText(baseAddress), AddressText(servicePath))) return -1;
  const KOVUnicodeString address = baseAddress + servicePath;

  KOVHttpClient client(nullptr, kHttpMajorVersion, kHttpMinorVersion);
  AddSecurityContextHeader(client);
  client.AddRequestHeaders("Accept: application/json\r\n", kHeaderFlags);
  client.AddRequestHeaders("Content-Type: application/qv-json\r\n", kHeaderFlags);
  AddSecurityTokenHeader(client);

  char* buffer = nullptr;
  int httpStatus = 0;
  int answerLength = 0;
  const int status =
      client.Get(address.ConvertToChar(), kWaitForAnswer, &buffer, &httpStatus, &answerLength);
  return TakeAnswer(status, buffer, response);
}

int QORPPRWebServicesCalls::CallPOSTWebService(KOVUnicodeString body, KOVUnicodeString servicePath,
                                               KOVUnicodeString& response,
                                               unsigned char sendToken) {
  if (body.IsEmpty() && servicePath.IsEmpty()) return -1;

  const KOVUnicodeString baseAddress = BaseAddress();
  if (!StaysOnBaseServer(AddressText(baseAddress), AddressText(servicePath))) return -1;
  const KOVUnicodeString address = baseAddress + servicePath;

  KOVHttpClient client(nullptr, kHttpMajorVersion, kHttpMinorVersion);
  AddSecurityContextHeader(client);
  if (sendToken != 0) AddSecurityTokenHeader(client);
  client.AddRequestHeaders("Accept: application/json\r\n", kHeaderFlags);
  client.AddRequestHeaders("Content-Type: application/json\r\n", kHeaderFlags);

  const std::string_view bodyText = qorppr::text::Bytes(body);
  char* buffer = nullptr;
  int httpStatus = 0;
  int answerLength = 0;
  const int status =
      client.Post(address.ConvertToChar(), kWaitForAnswer, bodyText.data(), bodyText.size(),
                  KOVHttpFormatText, &httpStatus, &buffer, &answerLength);
  return TakeAnswer(status, buffer, response);
}
