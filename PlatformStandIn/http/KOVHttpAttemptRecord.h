#pragma once

// Inside the stand-in: what the HTTP client learns of one attempt while it runs and once it has
// ended, for the exchange observers and the trace. Only used when a report is wanted.

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <string_view>

#include "KOVHttpExchangeObserver.h"

namespace kov::http {

// Watches one attempt through libcurl's progress calls: hands the answer's progress to the host's
// progress observer and notes whether a new TLS connection resumed an earlier session.
class AttemptWatch {
 public:
  AttemptWatch(CURL* handle, KOVHttpProgressObserver observer, void* context)
      : handle_(handle), observer_(observer), context_(context) {}

  // libcurl's CURLOPT_XFERINFOFUNCTION, with the watch as its data; never stops the transfer.
  static int OnProgress(void* self, curl_off_t downloadTotal, curl_off_t downloaded,
                        curl_off_t uploadTotal, curl_off_t uploaded);

  bool TlsSessionReused() const { return tlsSessionReused_; }

 private:
  void CheckTlsSession();

  CURL* handle_;
  KOVHttpProgressObserver observer_;
  void* context_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  bool tlsChecked_ = false;
  bool tlsSessionReused_ = false;
};

// What the attempt of `method` to `url` that just ended on `handle` reports, read before the
// handle is reset: the address's parts without user information or query values, and libcurl's
// counters and timers.
struct AttemptFacts {
  const char* url = nullptr;
  const char* method = "GET";
  int attempt = 1;
  int transportStatus = 0;
  std::uint64_t bytesDecoded = 0;
  bool tlsSessionReused = false;
  bool connectionReused = false;  // the request first went on a kept-alive connection
  std::string_view proxy;         // see KOVHttpExchangeRecord::proxy
  std::string_view answerHead;    // see KOVHttpExchangeRecord::answerHead
};
KOVHttpExchangeRecord RecordOfAttempt(CURL* handle, const AttemptFacts& facts);

}  // namespace kov::http
