#pragma once

// Inside the HTTP module: the settings of one call, read once at its start, and the libcurl
// options that one attempt of it runs with.

#include <curl/curl.h>

#include <cstdint>
#include <vector>

#include "KOVHttpHeaderLine.h"
#include "KOVHttpRetryPolicy.h"
#include "KOVHttpSettings.h"

namespace kov::http {

class AnswerHead;
class AttemptWatch;
class ResponseBody;
struct Trust;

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

// The times libcurl sends the request of one attempt. libcurl sends it again by itself when a
// kept-alive connection closes before any byte of the answer; the server may have acted on the
// first sending, so a POST's second one is stopped and the attempt ends as unanswered.
class RequestSendings {
 public:
  explicit RequestSendings(bool post) : post_(post) {}

  // libcurl's CURLOPT_PREREQFUNCTION, with the sendings as its data.
  static int BeforeSending(void* self, char* peer, char* local, int peerPort, int localPort);
  bool PostSentAgain() const { return post_ && count_ > 1; }

 private:
  bool post_;
  int count_ = 0;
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
  const Trust* trust = nullptr;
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
