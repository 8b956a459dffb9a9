#pragma once

// Inside the HTTP module: the settings of one call, read once at its start, and the libcurl
// options that one attempt of it runs with.

#include <curl/curl.h>

#include <cstdint>
#include <vector>

#include "KOVHttpConnections.h"
#include "KOVHttpHeaderLine.h"
#include "KOVHttpRetryPolicy.h"
#include "KOVHttpSettings.h"

namespace kov::http {

class AnswerHead;
class AttemptWatch;
class ResponseBody;

// The settings of one call, read from the environment once at its start.
struct CallSettings {
  long connectTimeoutMs = 0;
  long lowSpeedLimit = 0;
  long lowSpeedTime = 0;
  bool compression = true;
  std::uint64_t maxAnswerBytes = 0;
  RetryLimits retry;

  // Through `settingValue`, libKOVPlatform's reading of a setting (KOVHttpSettings.h).
  static CallSettings FromEnvironment(std::int64_t (*settingValue)(Setting setting));
};

struct RequestBody {
  const char* bytes;
  unsigned long long length;
};

// The times libcurl sends the request of one attempt, checked just before each sending.
//
// A kept-alive connection that the server closed while it was idle (its close_notify or FIN
// waiting unread) is not sent on: its socket is shut, so that libcurl's sending fails at once and
// libcurl makes a new connection for the request, which the server has not seen. Any other second
// sending is libcurl's own resend after a kept-alive connection closed before any byte of the
// answer: the server may have read and acted on the first one, so it goes only when the request
// may be repeated (a GET, which a server that closes a connection right after an answer, without
// saying so, would otherwise fail); otherwise the attempt ends as unanswered.
class RequestSendings {
 public:
  RequestSendings(ConnectionSockets& sockets, bool mayBeSentAgain)
      : sockets_(sockets), openedBefore_(sockets.OpenedSoFar()), mayBeSentAgain_(mayBeSentAgain) {}

  // libcurl's CURLOPT_PREREQFUNCTION, with the sendings as its data.
  static int BeforeSending(void* self, char* peer, char* local, int peerPort, int localPort);

  bool StoppedSendingAgain() const { return stopped_; }
  bool Sent() const { return sent_ > 0; }
  // The request first went on a connection kept alive from an earlier request.
  bool FirstSentOnReusedConnection() const { return firstReused_; }
  // Kept-alive connections found closed before the request went on them.
  int ClosedConnectionsPassedOver() const { return passedOver_; }

 private:
  ConnectionSockets& sockets_;
  std::uint64_t openedBefore_;
  bool mayBeSentAgain_;
  int sent_ = 0;
  int passedOver_ = 0;
  bool firstReused_ = false;
  bool stopped_ = false;
};

// libcurl's version option for the HTTP version a client asked for.
long CurlHttpVersion(short majorVersion, short minorVersion);

// The request's header lines for libcurl: ours, then empty ones that keep libcurl from adding
// its own Accept, Expect and Content-Type. Null when memory runs out.
curl_slist* HeaderList(const std::vector<HeaderLine>& headers);

// What one attempt is made of; every pointer but `post` and `watch` is set.
struct AttemptParts {
  const char* url = nullptr;
  const RequestBody* post = nullptr;  // null for a GET
  const char* userAgent = nullptr;
  long httpVersion = CURL_HTTP_VERSION_1_1;
  curl_slist* headerList = nullptr;
  const char* proxy = "";  // none when empty
  const Trust* trust = nullptr;
  ConnectionSockets* sockets = nullptr;
  const CallSettings* settings = nullptr;
  std::int64_t timeoutMs = 0;
  AnswerHead* head = nullptr;
  ResponseBody* body = nullptr;
  RequestSendings* sendings = nullptr;
  AttemptWatch* watch = nullptr;  // null when no progress is watched
};

// Sets every option of one attempt on `handle`; the first failure is returned.
CURLcode SetAttemptOptions(CURL* handle, const AttemptParts& parts);

}  // namespace kov::http
