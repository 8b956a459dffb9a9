#pragma once

// Inside the HTTP module: the answer of one attempt as it arrives, its head line by line and its
// body in one block, and the one decision of the status that the attempt ends with. The head's
// rules take plain text, so that they can be fed without a connection.

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "KOVHttpBodySink.h"
#include "KOVHttpDecoding.h"

namespace kov::http {

// What the head of the answer showed, line by line as libcurl hands it over: whether the final
// answer's head ended with its empty line, whether its status line is well formed, whether its
// Content-Length values leave the body's end unknown (values that disagree, one that is not a
// plain decimal number of at most 63 bits, one folded onto the next line), and whether a 2xx
// answer announces a body longer than the client takes. An interim (1xx) answer or a proxy's
// answer to CONNECT starts the count again at the next status line; trailers after the head are
// not looked at. Once the head is found unusable, or announces too much, the exchange ends:
// libcurl closes the connection, whose next bytes may still belong to this answer.
class AnswerHead {
 public:
  explicit AnswerHead(std::uint64_t largestBody = std::numeric_limits<std::uint64_t>::max())
      : largestBody_(largestBody) {}

  // libcurl's CURLOPT_HEADERFUNCTION, with the head as its data: a count short of the line's
  // ends the exchange.
  static std::size_t Line(char* bytes, std::size_t size, std::size_t count, void* self);

  // Takes the next line of the head, with its line end, as libcurl hands it over.
  void Take(std::string_view line);

  bool Started() const { return started_; }
  bool Complete() const { return complete_; }
  bool StatusLineValid() const { return statusLineValid_; }
  // The status line starts with "HTTP/" but is malformed, or the body's end is unknown.
  bool Unusable() const { return (started_ && !statusLineValid_) || bodyEndUnknown_; }
  // A whole 2xx head whose Content-Length is past the largest body taken.
  bool AnnouncesTooMuch() const { return announcesTooMuch_; }
  // Whether the exchange goes on after the lines taken so far.
  bool GoesOn() const { return !Unusable() && !announcesTooMuch_; }

 private:
  void Ended();

  std::uint64_t largestBody_;
  bool started_ = false;
  bool statusLineValid_ = false;
  bool complete_ = false;
  bool afterLength_ = false;  // the line before was a Content-Length
  bool bodyEndUnknown_ = false;
  bool announcesTooMuch_ = false;
  int code_ = 0;  // of a valid status line
  std::optional<std::string> length_;
};

// The answer's body in one malloc'd block, decoded as it arrives (KOVHttpDecoding.h), sized from
// Content-Length when the server gives one and otherwise grown geometrically, so every byte is
// copied once and the block is handed over as it stands. It holds at most `largest` bytes after
// decoding: past that the exchange ends and the block is released with the body. The body of an
// answer of status 300 or more is kept only up to its first kShownBytes: the exchange ends there.
// With a sink (StreamTo), the decoded body of a 2xx answer goes to the sink as it comes instead,
// without a bound.
class ResponseBody final : private DecodedOutput {
 public:
  static constexpr std::size_t kShownBytes = std::size_t{64} * 1024;

  ResponseBody(CURL* handle, std::uint64_t largest) : handle_(handle), largest_(largest) {}
  ~ResponseBody();
  ResponseBody(const ResponseBody&) = delete;
  ResponseBody& operator=(const ResponseBody&) = delete;

  // libcurl's CURLOPT_WRITEFUNCTION, with the body as its data; a short count makes libcurl end
  // the exchange with a write error.
  static std::size_t Write(char* bytes, std::size_t size, std::size_t count, void* self);

  // Hands the body of a 2xx answer to `sink` as it comes (KOVHttpBodySink.h); null holds it.
  void StreamTo(KOVHttpBodySink sink, void* context) {
    sink_ = sink;
    sinkContext_ = context;
  }

  // A sink may take the body (a 2xx one).
  bool HasSink() const { return sink_ != nullptr; }
  // The bytes received after decoding, held or handed to the sink.
  std::uint64_t Size() const { return size_ + streamed_; }
  // The bytes handed to the sink: once there are any, the answer cannot be received again.
  std::uint64_t Streamed() const { return streamed_; }
  bool TooLarge() const { return tooLarge_; }
  // The sink stopped the answer.
  bool SinkRefused() const { return sinkRefused_; }
  // A refused answer's body reached kShownBytes and the rest was not read.
  bool ShownPartKept() const { return shownPartKept_; }
  // The body's Content-Encoding is not one that is decoded, or its bytes are not that coding.
  bool BadEncoding() const { return badEncoding_; }
  // The memory for the body could not be had.
  bool OutOfMemory() const { return outOfMemory_; }
  // A compressed body's streams ended where the body ended (always true for one sent as it is).
  bool DecodingEnded() const { return decoder_ == nullptr || decoder_->AtEndOfStream(); }
  // The first `count` bytes received, or fewer.
  std::string_view Head(std::size_t count) const {
    return {data_ != nullptr ? data_ : "", size_ < count ? size_ : count};
  }

  // The NUL-terminated body for the caller to free(), or null when it is empty. The length
  // saturates at INT_MAX; the text itself is whole.
  char* Release(int& length);

 private:
  void Start();
  std::size_t Arrived(const char* bytes, std::size_t count);
  bool Take(const char* bytes, std::size_t count) override;
  bool Grow(std::size_t needed);

  CURL* handle_;
  std::uint64_t largest_;
  bool started_ = false;
  bool refusedAnswer_ = false;  // its status is 300 or more
  std::unique_ptr<BodyDecoder> decoder_;
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool tooLarge_ = false;
  bool shownPartKept_ = false;
  bool badEncoding_ = false;
  bool outOfMemory_ = false;
  KOVHttpBodySink sink_ = nullptr;
  void* sinkContext_ = nullptr;
  bool toSink_ = false;  // decided with the answer's status, at its first bytes
  std::uint64_t streamed_ = 0;
  bool sinkRefused_ = false;
};

// How one attempt ended, as far as its status depends on it.
struct AttemptEnd {
  CURLcode result = CURLE_OK;  // libcurl's result of the exchange
  const AnswerHead* head = nullptr;
  const ResponseBody* body = nullptr;
  bool sentAgainStopped = false;  // libcurl was stopped from sending the request a second time
  bool requestSent = false;       // the request went out, whole or in part
  long httpCode = 0;              // the final answer's status code, 0 when none came
  long proxyCode = 0;             // the proxy's answer to CONNECT, 0 when none came
};

// The status that Get or Post returns for an attempt that ended so (KOVHttpClient.h): the one
// place where it is decided.
int AttemptStatus(const AttemptEnd& end);

// Whether a call that ends with `status` hands over the answer's body: an HTTP answer came whole.
inline bool HandsOverBody(int status) {
  return status == 0 || status >= 300;
}

}  // namespace kov::http
