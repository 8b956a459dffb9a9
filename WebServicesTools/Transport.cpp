// REST transport: one GET or POST to the connected server, with the security headers.

#include <cstdlib>

#include "KOVHttpClient.h"
#include "KOVSysTSUnicodeString.h"
#include "QORPPRWebServicesCalls.h"
#include "ZKWSysTSGetArg.h"

namespace {

// Every header line asks the client to merge it into an earlier header of the same name.
constexpr unsigned long kHeaderFlags = 0x40000000ul;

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

// The request address: the runtime argument "Url" followed directly by the path.
KOVUnicodeString RequestAddress(const KOVUnicodeString& servicePath) {
  int found = 0;
  int byteCount = 0;
  KOVSysTSUnicodeString baseAddress;
  ZKWSysTSGetArg("Url", found, byteCount, baseAddress);
  return KOVUnicodeString(baseAddress.ConvertToChar()) + servicePath;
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
  if (status == 0 && buffer != nullptr) response = buffer;
  std::free(buffer);
  return status;
}

}  // namespace

int QORPPRWebServicesCalls::CallGETWebService(KOVUnicodeString servicePath,
                                              KOVUnicodeString& response) {
  if (servicePath.GetLengthInChar() <= 0) return -1;

  KOVHttpClient client(nullptr, kHttpMajorVersion, kHttpMinorVersion);
  const KOVUnicodeString address = RequestAddress(servicePath);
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

  KOVHttpClient client(nullptr, kHttpMajorVersion, kHttpMinorVersion);
  const KOVUnicodeString address = RequestAddress(servicePath);
  AddSecurityContextHeader(client);
  if (sendToken != 0) AddSecurityTokenHeader(client);
  client.AddRequestHeaders("Accept: application/json\r\n", kHeaderFlags);
  client.AddRequestHeaders("Content-Type: application/json\r\n", kHeaderFlags);

  const char* bodyText = body.ConvertToChar();
  char* buffer = nullptr;
  int httpStatus = 0;
  int answerLength = 0;
  const int status =
      client.Post(address.ConvertToChar(), kWaitForAnswer, bodyText, body.GetLengthInByte(),
                  KOVHttpFormatText, &httpStatus, &buffer, &answerLength);
  return TakeAnswer(status, buffer, response);
}
