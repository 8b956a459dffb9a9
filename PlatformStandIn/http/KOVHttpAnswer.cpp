// The answer of one attempt and the status it ends with; see KOVHttpAnswer.h.

#include "KOVHttpAnswer.h"

#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "KOVHttpClient.h"
#include "KOVHttpHeaderLine.h"

namespace kov::http {
namespace {

// Content-Length sizes the body's block up front only up to this; past it, a claimed length is
// not trusted with one allocation and the block grows with what actually arrives.
constexpr std::size_t kLargestReservation = std::size_t{1} << 30;
constexpr std::size_t kFirstBlockSize = std::size_t{16} * 1024;

// "HTTP/1.1 200 OK": the version (one digit, a point and one digit, or one digit alone as
// libcurl writes HTTP/2 answers), a space and three digits, then a space or the line's end.
// libcurl takes any line that starts with "HTTP/" for a 200 answer.
bool IsStatusLine(std::string_view line) {
  const auto digit = [&line](std::size_t at) {
    return at < line.size() && line[at] >= '0' && line[at] <= '9';
  };
  std::size_t at = 5;
  if (!digit(at++)) return false;
  if (at < line.size() && line[at] == '.') {
    if (!digit(++at)) return false;
    ++at;
  }
  if (at >= line.size() || line[at++] != ' ') return false;
  if (!digit(at) || !digit(at + 1) || !digit(at + 2) || line[at] == '0') return false;
  at += 3;
  return at == line.size() || line[at] == ' ' || line[at] == '\r' || line[at] == '\n';
}

// Digits only, of a number that fits in 63 bits.
bool IsLength(std::string_view value) {
  std::int64_t length = 0;
  const auto [stop, error] = std::from_chars(value.data(), value.data() + value.size(), length);
  return !value.empty() && value.front() >= '0' && value.front() <= '9' && error == std::errc() &&
         stop == value.data() + value.size();
}

// The code of a status line that IsStatusLine takes: the three digits after the first space.
int StatusCodeOf(std::string_view line) {
  const std::size_t space = line.find(' ');
  int code = 0;
  std::from_chars(line.data() + space + 1, line.data() + space + 4, code);
  return code;
}

}  // namespace

void AnswerHead::Ended() {
  complete_ = true;
  if (code_ < 200 || code_ >= 300 || !length_ || bodyEndUnknown_) return;
  const std::string_view value = *length_;
  std::uint64_t length = 0;
  const auto [stop, error] = std::from_chars(value.data(), value.data() + value.size(), length);
  if (error == std::errc() && length > largestBody_) announcesTooMuch_ = true;
}

std::size_t AnswerHead::Line(char* bytes, std::size_t size, std::size_t count, void* self) {
  auto& head = *static_cast<AnswerHead*>(self);
  head.Take(std::string_view(bytes, size * count));
  return head.GoesOn() ? size * count : 0;
}

void AnswerHead::Take(std::string_view line) {
  // A status line opens a head as the answer's first line or after an interim (1xx) head; a
  // header line inside a head that merely starts with "HTTP/" opens nothing.
  if (line.starts_with("HTTP/") && (!started_ || complete_)) {
    *this = AnswerHead(largestBody_);
    started_ = true;
    statusLineValid_ = IsStatusLine(line);
    if (statusLineValid_) code_ = StatusCodeOf(line);
    return;
  }
  started_ = true;
  if (complete_) return;
  if (line == "\r\n" || line == "\n") {
    Ended();
    return;
  }
  // A folded line continues the header before it: a length so continued cannot be read.
  const bool folded = !line.empty() && (line.front() == ' ' || line.front() == '\t');
  if (folded && afterLength_) bodyEndUnknown_ = true;
  afterLength_ = false;
  constexpr std::string_view kName = "Content-Length:";
  if (line.size() < kName.size() || !EqualsIgnoringCase(line.substr(0, kName.size()), kName)) {
    return;
  }
  afterLength_ = true;
  // A list value ("2, 3") counts as one value per member, an empty one too. The line end goes
  // first, so that blanks before it are trimmed with the others.
  std::string_view values = line.substr(kName.size());
  while (!values.empty() && (values.back() == '\r' || values.back() == '\n')) {
    values.remove_suffix(1);
  }
  while (true) {
    const std::size_t comma = values.find(',');
    const std::string_view value = TrimWhitespace(values.substr(0, comma));
    if (!IsLength(value) || (length_ && *length_ != value)) bodyEndUnknown_ = true;
    if (!length_) length_ = std::string(value);
    if (comma == std::string_view::npos) break;
    values.remove_prefix(comma + 1);
  }
}

ResponseBody::~ResponseBody() {
  std::free(data_);
}

std::size_t ResponseBody::Write(char* bytes, std::size_t size, std::size_t count, void* self) {
  return static_cast<ResponseBody*>(self)->Arrived(bytes, size * count);
}

char* ResponseBody::Release(int& length) {
  length = size_ > INT_MAX ? INT_MAX : static_cast<int>(size_);
  if (size_ == 0) return nullptr;
  data_[size_] = '\0';
  if (capacity_ > size_ + 1) {
    if (char* fitted = static_cast<char*>(std::realloc(data_, size_ + 1))) data_ = fitted;
  }
  return std::exchange(data_, nullptr);
}

// At the body's first bytes, once the final head is known: its status and Content-Encoding.
void ResponseBody::Start() {
  started_ = true;
  long code = 0;
  curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &code);
  refusedAnswer_ = code >= 300;
  toSink_ = sink_ != nullptr && code >= 200 && code < 300;
  std::string codings;
  curl_header* header = nullptr;
  for (std::size_t index = 0; curl_easy_header(handle_, "Content-Encoding", index, CURLH_HEADER, -1,
                                               &header) == CURLHE_OK &&
                              header != nullptr;
       ++index) {
    if (!codings.empty()) codings += ',';
    codings += header->value != nullptr ? header->value : "";
    if (index + 1 >= header->amount) break;
  }
  bool known = true;
  decoder_ = BodyDecoder::For(codings, known);
  if (!known) badEncoding_ = true;
}

// Returns the count taken; a short count makes libcurl end the exchange with a write error.
std::size_t ResponseBody::Arrived(const char* bytes, std::size_t count) {
  if (!started_) Start();
  if (badEncoding_) return 0;
  if (decoder_ == nullptr) return Take(bytes, count) ? count : 0;
  switch (decoder_->Decode(std::string_view(bytes, count), *this)) {
    case BodyDecoder::Result::Decoded:
      return count;
    case BodyDecoder::Result::Malformed:
      badEncoding_ = true;
      return 0;
    case BodyDecoder::Result::Refused:
      return 0;
  }
  return 0;
}

// Decoded bytes: false once the body holds all it may, or its memory cannot grow, or the sink
// refused them.
bool ResponseBody::Take(const char* bytes, std::size_t count) {
  if (toSink_) {
    sinkRefused_ = !sink_(bytes, count, sinkContext_);
    if (!sinkRefused_) streamed_ += count;
    return !sinkRefused_;
  }
  if (refusedAnswer_ && count > kShownBytes - size_) {
    count = kShownBytes - size_;
    shownPartKept_ = true;
  }
  if (count > largest_ || size_ > largest_ - count) {
    tooLarge_ = true;
    return false;
  }
  if (count > SIZE_MAX - size_ - 1) {
    outOfMemory_ = true;
    return false;
  }
  const std::size_t needed = size_ + count + 1;
  if (needed > capacity_ && !Grow(needed)) {
    outOfMemory_ = true;
    return false;
  }
  std::memcpy(data_ + size_, bytes, count);
  size_ += count;
  return !shownPartKept_;
}

bool ResponseBody::Grow(std::size_t needed) {
  std::size_t capacity = capacity_ > SIZE_MAX / 2 ? needed : capacity_ * 2;
  if (capacity_ == 0) {
    capacity = kFirstBlockSize;
    curl_off_t announced = -1;
    if (curl_easy_getinfo(handle_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
        announced > 0 && static_cast<std::size_t>(announced) < kLargestReservation &&
        static_cast<std::uint64_t>(announced) <= largest_) {
      capacity = static_cast<std::size_t>(announced) + 1;
    }
    if (refusedAnswer_ && capacity > kShownBytes + 1) capacity = kShownBytes + 1;
  }
  if (capacity < needed) capacity = needed;
  char* grown = static_cast<char*>(std::realloc(data_, capacity));
  if (grown == nullptr) return false;
  data_ = grown;
  capacity_ = capacity;
  return true;
}

namespace {

// The client's named status for libcurl's result: the one place where libcurl's codes are read.
int TransportStatus(CURLcode result) {
  switch (result) {
    case CURLE_OK:
      return KOVHttpOk;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return KOVHttpUnsupportedScheme;
    case CURLE_URL_MALFORMAT:
      return KOVHttpMalformedAddress;
    case CURLE_COULDNT_RESOLVE_PROXY:
      return KOVHttpProxyNotFound;
    case CURLE_COULDNT_RESOLVE_HOST:
      return KOVHttpHostNotFound;
    case CURLE_COULDNT_CONNECT:
      return KOVHttpCannotConnect;
    case CURLE_WEIRD_SERVER_REPLY:
      return KOVHttpBadAnswer;
    case CURLE_PARTIAL_FILE:
      return KOVHttpAnswerCutOff;
    case CURLE_OUT_OF_MEMORY:
    case CURLE_WRITE_ERROR:  // the body's block could not grow
      return KOVHttpOutOfMemory;
    case CURLE_OPERATION_TIMEDOUT:
      return KOVHttpTimedOut;
    case CURLE_SSL_CONNECT_ERROR:
      return KOVHttpTlsFailed;
    case CURLE_BAD_FUNCTION_ARGUMENT:
      return KOVHttpRequestRefused;
    case CURLE_GOT_NOTHING:
      return KOVHttpNothingAnswered;
    case CURLE_SEND_ERROR:
      return KOVHttpSendFailed;
    case CURLE_RECV_ERROR:
      return KOVHttpReceiveFailed;
    case CURLE_PEER_FAILED_VERIFICATION:
      return KOVHttpPeerNotTrusted;
    case CURLE_BAD_CONTENT_ENCODING:
      return KOVHttpBadContentEncoding;
    case CURLE_FILESIZE_EXCEEDED:
      return KOVHttpAnswerTooLarge;
    case CURLE_SSL_CACERT_BADFILE:
      return KOVHttpCaFileUnusable;
    default:
      return KOVHttpOtherFailure;
  }
}

}  // namespace

// In order: the client's own stops (a body past its bound, announced or arrived; a request kept
// from a second sending); a head that is unusable (a malformed status line, a body's end unknown);
// the body the client stopped reading once it held what is shown of a refusal; a body whose coding
// cannot be decoded; libcurl's result, where an exchange libcurl took for complete is a bad answer
// when its head was cut off before its empty line, and a refusal to store one of its header lines
// (which libcurl reports as a bad argument, as if the request had not been sent) is one too, and
// so is an answer that is not HTTP at all, and a failure after the proxy turned the tunnel down is
// the proxy's refusal; a compressed body cut inside its stream, while the
// HTTP framing was whole; then the HTTP status code, where an answer that ends at an interim (1xx)
// head, or without a code, is a bad answer.
int AttemptStatus(const AttemptEnd& end) {
  const AnswerHead& head = *end.head;
  const ResponseBody& body = *end.body;
  if (body.TooLarge() || body.SinkRefused() || head.AnnouncesTooMuch()) {
    return KOVHttpAnswerTooLarge;
  }
  if (end.sentAgainStopped) return KOVHttpNothingAnswered;
  if (head.Unusable()) return KOVHttpBadAnswer;
  if (body.ShownPartKept() && end.httpCode >= 300) return static_cast<int>(end.httpCode);
  if (body.BadEncoding()) return KOVHttpBadContentEncoding;
  if (body.OutOfMemory()) return KOVHttpOutOfMemory;
  const int transport = TransportStatus(end.result);
  if (transport == KOVHttpRequestRefused && head.Started()) return KOVHttpBadAnswer;
  // libcurl takes what does not start as HTTP for an answer of HTTP/0.9, which it refuses as an
  // unsupported protocol: once the request went out, it is an answer that is not HTTP.
  if (transport == KOVHttpUnsupportedScheme && end.requestSent) return KOVHttpBadAnswer;
  if (transport != KOVHttpOk) {
    return end.proxyCode >= 300 ? KOVHttpProxyRefused : transport;
  }
  if (!head.Complete() || !head.StatusLineValid()) return KOVHttpBadAnswer;
  if (!body.DecodingEnded()) return KOVHttpAnswerCutOff;
  if (end.httpCode < 200) return KOVHttpBadAnswer;
  return end.httpCode < 300 ? KOVHttpOk : static_cast<int>(end.httpCode);
}

}  // namespace kov::http
