#pragma once

// Inside the HTTP module: the answer of one attempt as it arrives, its head line by line and its
// body in one block, and the one decision of the status that the attempt ends with. The head's
// rules take plain text, so that they can be fed without a connection.

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "KOVHttpBodySink.h"

namespace kov::http {

// What the head of the answer showed, line by line as libcurl hands it over: whether the final
// answer's head ended with its empty line, whether its status line is well formed, and whether
// its Content-Length values leave the body's end unknown (values that disagree, one that is not a
// plain decimal number of at most 63 bits, one folded onto the next line). An interim (1xx)
// answer or a proxy's answer to CONNECT starts the count again at the next status line; trailers
// after the head are not looked at. Once the head is found unusable, the exchange ends: libcurl
// closes the connection, whose next bytes may still belong to this answer.
class AnswerHead {
 public:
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

 private:
  bool started_ = false;
  bool statusLineValid_ = false;
  bool complete_ = false;
  bool afterLength_ = false;  // the line before was a Content-Length
  bool bodyEndUnknown_ = false;
  std::optional<std::string> length_;
};

// The answer's body in one malloc'd block, sized from Content-Length when the server gives one
// and otherwise grown geometrically, so every byte is copied once and the block is handed over
// as it stands. It holds at most `largest` bytes after decoding: past that the exchange ends and
// the block is released with the body. With a sink (StreamTo), the body of a 2xx answer goes to
// the sink as it comes instead, without a bound.
class ResponseBody {
 public:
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

  // The bytes received after decoding, held or handed to the sink.
  std::uint64_t Size() const { return size_ + streamed_; }
  // The bytes handed to the sink: once there are any, the answer cannot be received again.
  std::uint64_t Streamed() const { return streamed_; }
  bool TooLarge() const { return tooLarge_; }
  bool SinkRefused() const { return sinkRefused_; }
  // The first `count` bytes received, or fewer.
  std::string_view Head(std::size_t count) const {
    return {data_ != nullptr ? data_ : "", size_ < count ? size_ : count};
  }

  // The NUL-terminated body for the caller to free(), or null when it is empty. The length
  // saturates at INT_MAX; the text itself is whole.
  char* Release(int& length);

 private:
  std::size_t Append(const char* bytes, std::size_t count);
  std::size_t Stream(const char* bytes, std::size_t count);
  bool Grow(std::size_t needed);

  CURL* handle_;
  std::uint64_t largest_;
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool tooLarge_ = false;
  KOVHttpBodySink sink_ = nullptr;
  void* sinkContext_ = nullptr;
  enum class Destination { Undecided, Held, Sink } destination_ = Destination::Undecided;
  std::uint64_t streamed_ = 0;
  bool sinkRefused_ = false;
};

// How one attempt ended, as far as its status depends on it.
struct AttemptEnd {
  CURLcode result = CURLE_OK;  // libcurl's result of the exchange
  const AnswerHead* head = nullptr;
  bool answerTooLarge = false;  // the body passed its bound
  bool sinkRefused = false;     // the body sink stopped the answer
  bool postSentAgain = false;   // libcurl was stopped from sending a POST a second time
  long httpCode = 0;            // the final answer's status code, 0 when none came
};

// The status that Get or Post returns for an attempt that ended so (KOVHttpClient.h): the one
// place where it is decided.
int AttemptStatus(const AttemptEnd& end);

// Whether a call that ends with `status` hands over the answer's body: an HTTP answer came whole.
inline bool HandsOverBody(int status) {
  return status == 0 || status >= 300;
}

}  // namespace kov::http
