// The HTTP module's answer rules in-process, without a connection (http/KOVHttpAnswer.h): the
// head line by line, the body in blocks, and the one decision of an attempt's status.
//
// Input: the answer as it goes on the wire, then four bytes at the very end: the largest body
// allowed (in bytes, from the first), the size of the blocks the body arrives in, libcurl's
// result of the exchange (from a list) and the flags of an answer too large and of a POST sent
// again.
//
// The head is handed over as libcurl hands it: line by line, each with its line end, up to the
// empty line of a head that is not interim (1xx) or that no status line follows, or to the last
// whole line of the input.
// Checks. Head: it starts with its first line; it is complete exactly when a final head's empty
// line came; a valid status line starts with "HTTP/" and has a code of three digits; a final head
// with two Content-Length values that are different decimal numbers, or one that is not a decimal
// number, is unusable, and one with a single decimal value (at most 15 digits), a valid status
// line and no folded line is usable. Body: the block handed over is the bytes written, whole,
// NUL-terminated, null when empty, and a body past the largest allowed is refused as too large.
// Status: 0, a failure below 100, or the HTTP code from 300; 0 only for libcurl's success with a
// complete usable head of a 2xx code; an unusable head is a bad answer; too large wins over all.

#include <curl/curl.h>

#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "KOVHttpAnswer.h"
#include "KOVHttpClient.h"

namespace {

using qorppr::fuzz::IsNamed;
using qorppr::fuzz::Trim;

namespace http = kov::http;

constexpr CURLcode kResults[] = {CURLE_OK,
                                 CURLE_OK,
                                 CURLE_OK,
                                 CURLE_OK,
                                 CURLE_PARTIAL_FILE,
                                 CURLE_RECV_ERROR,
                                 CURLE_GOT_NOTHING,
                                 CURLE_BAD_CONTENT_ENCODING,
                                 CURLE_WEIRD_SERVER_REPLY,
                                 CURLE_WRITE_ERROR,
                                 CURLE_OPERATION_TIMEDOUT,
                                 CURLE_BAD_FUNCTION_ARGUMENT};

std::optional<std::uint64_t> Decimal(std::string_view value, std::size_t mostDigits) {
  if (value.empty() || value.size() > mostDigits) return std::nullopt;
  std::uint64_t number = 0;
  for (const char digit : value) {
    if (digit < '0' || digit > '9') return std::nullopt;
    number = number * 10 + static_cast<std::uint64_t>(digit - '0');
  }
  return number;
}

// What a model reading of the final head found.
struct FinalHead {
  bool complete = false;
  bool folded = false;
  std::vector<std::string_view> lengths;
  std::string_view statusLine;
  std::size_t end = 0;  // where the body starts
};

// A status line of a 1xx code: "HTTP/1.1 100" and a blank or the end.
bool IsInterim(std::string_view line) {
  const std::size_t space = line.find(' ');
  if (!line.starts_with("HTTP/") || space == std::string_view::npos) return false;
  const std::string_view rest = line.substr(space + 1);
  return rest.size() >= 3 && rest[0] == '1' && Decimal(rest.substr(0, 3), 3) &&
         (rest.size() == 3 || rest[3] == ' ');
}

// Hands the head to `head` line by line as libcurl does, and reads the final head alongside.
FinalHead FeedHead(std::string_view answer, http::AnswerHead& head) {
  FinalHead model;
  std::size_t start = 0;
  bool atStatusLine = true;
  bool interim = false;
  while (start < answer.size()) {
    // Only whole lines are handed over.
    const std::size_t newline = answer.find('\n', start);
    if (newline == std::string_view::npos) break;
    const std::size_t stop = newline + 1;
    const std::string_view line = answer.substr(start, stop - start);
    head.Take(line);
    start = stop;
    std::string_view text = line;
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    // A head ends at an empty line (one that only starts with CR is a bad line, not its end).
    const bool blank = line == "\r\n" || line == "\n";
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (atStatusLine) {
      atStatusLine = false;
      model = FinalHead{};
      interim = IsInterim(text);
      // A first line that is no status line is read as a header line of a head without one.
      if (text.starts_with("HTTP/")) {
        model.statusLine = text;
        continue;
      }
    }
    if (blank) {
      model.complete = true;
      model.end = start;
      // After an interim head only a status line goes on; libcurl hands over nothing else.
      if (!interim || !answer.substr(start).starts_with("HTTP/")) return model;
      atStatusLine = true;
      continue;
    }
    if (!text.empty() && (text.front() == ' ' || text.front() == '\t')) model.folded = true;
    if (IsNamed(text, "Content-Length")) {
      std::string_view value = text.substr(15);
      while (!value.empty() && value.back() == '\r') value.remove_suffix(1);
      model.lengths.push_back(Trim(value));
    }
  }
  model.end = answer.size();
  return model;
}

bool ValidStatusLine(std::string_view line) {
  const std::size_t space = line.find(' ');
  if (!line.starts_with("HTTP/") || space == std::string_view::npos) return false;
  const std::string_view code = line.substr(space + 1, 3);
  return code.size() == 3 && Decimal(code, 3).has_value();
}

void CheckHead(const http::AnswerHead& head, const FinalHead& model, std::string_view answer) {
  QORPPR_FUZZ_CHECK(head.Started() == (answer.find('\n') != std::string_view::npos));
  QORPPR_FUZZ_CHECK(head.Complete() == model.complete);
  if (head.StatusLineValid()) QORPPR_FUZZ_CHECK(ValidStatusLine(model.statusLine));
  // Values of up to 18 digits are read here; longer ones are only checked to be digits.
  std::optional<std::uint64_t> first;
  for (const std::string_view value : model.lengths) {
    const bool digits = value.find_first_not_of("0123456789") == std::string_view::npos;
    if (value.empty() || !digits) QORPPR_FUZZ_CHECK(head.Unusable());
    const std::optional<std::uint64_t> number = Decimal(value, 18);
    if (!number) continue;
    if (first && *first != *number) QORPPR_FUZZ_CHECK(head.Unusable());
    if (!first) first = number;
  }
  if (head.StatusLineValid() && !model.folded && model.lengths.size() == 1 &&
      Decimal(model.lengths.front(), 15)) {
    QORPPR_FUZZ_CHECK(!head.Unusable());
  }
}

void CheckBody(CURL* handle, std::string_view body, std::uint64_t largest, std::size_t block) {
  http::ResponseBody response(handle, largest);
  std::string written;
  for (std::size_t start = 0; start < body.size(); start += block) {
    const std::string_view piece = body.substr(start, block);
    std::string copy(piece);
    const std::size_t taken = http::ResponseBody::Write(copy.data(), 1, copy.size(), &response);
    if (taken != copy.size()) break;
    written += piece;
  }
  QORPPR_FUZZ_CHECK(response.TooLarge() == (body.size() > largest));
  if (response.TooLarge()) return;
  QORPPR_FUZZ_CHECK(written == body);
  QORPPR_FUZZ_CHECK(response.Size() == body.size());
  int length = -1;
  char* const released = response.Release(length);
  if (body.empty()) {
    QORPPR_FUZZ_CHECK(released == nullptr);
  } else {
    QORPPR_FUZZ_CHECK(released != nullptr && length == static_cast<int>(body.size()));
    QORPPR_FUZZ_CHECK(std::string_view(released, body.size()) == body &&
                      released[body.size()] == '\0');
  }
  std::free(released);
}

long CodeOf(std::string_view statusLine) {
  const std::size_t space = statusLine.find(' ');
  if (space == std::string_view::npos) return 0;
  const std::optional<std::uint64_t> code = Decimal(statusLine.substr(space + 1, 3), 3);
  return code ? static_cast<long>(*code) : 0;
}

void CheckStatus(CURL* handle, const http::AnswerHead& head, const FinalHead& model,
                 CURLcode result, bool bodyTooLarge, bool postSentAgain) {
  // A body past its bound: one byte more than a bound of none.
  http::ResponseBody body(handle, bodyTooLarge ? 0 : 1);
  if (bodyTooLarge) {
    char byte = 'x';
    http::ResponseBody::Write(&byte, 1, 1, &body);
  }
  const bool tooLarge = body.TooLarge() || head.AnnouncesTooMuch();
  http::AttemptEnd end;
  end.result = result;
  end.head = &head;
  end.body = &body;
  end.sentAgainStopped = postSentAgain;
  end.httpCode = head.Complete() ? CodeOf(model.statusLine) : 0;
  const int status = http::AttemptStatus(end);
  QORPPR_FUZZ_CHECK(status == 0 || (status > 0 && status < 100) ||
                    (status >= 300 && status < 1000));
  if (tooLarge) QORPPR_FUZZ_CHECK(status == KOVHttpAnswerTooLarge);
  if (status == 0) {
    QORPPR_FUZZ_CHECK(result == CURLE_OK && head.Complete() && !head.Unusable());
    QORPPR_FUZZ_CHECK(head.StatusLineValid() && end.httpCode >= 200 && end.httpCode < 300);
  }
  if (status >= 300) {
    QORPPR_FUZZ_CHECK(status == end.httpCode && result == CURLE_OK && !head.Unusable());
  }
  if (head.Unusable() && !tooLarge && !postSentAgain) QORPPR_FUZZ_CHECK(status == KOVHttpBadAnswer);
  QORPPR_FUZZ_CHECK(http::HandsOverBody(status) == (status == 0 || status >= 300));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4 || size > 16384) return 0;
  const std::string_view answer(reinterpret_cast<const char*>(data), size - 4);
  const std::uint64_t largest = std::uint64_t{data[size - 4]} * 64;
  const std::size_t block = std::size_t{data[size - 3]} % 64 + 1;
  const CURLcode result = kResults[data[size - 2] % std::size(kResults)];
  const bool tooLarge = (data[size - 1] & 1u) != 0 && (data[size - 1] & 6u) == 0;
  const bool postSentAgain = (data[size - 1] & 8u) != 0 && (data[size - 1] & 48u) == 0;

  static CURL* const handle = curl_easy_init();
  http::AnswerHead head;
  const FinalHead model = FeedHead(answer, head);
  CheckHead(head, model, answer);
  CheckBody(handle, answer.substr(model.end), largest, block);
  CheckStatus(handle, head, model, result, tooLarge, postSentAgain);
  return 0;
}
