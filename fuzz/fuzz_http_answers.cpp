// HTTP answers with fuzzed bytes, read by the real client: a server thread in this process
// answers the client's GET over 127.0.0.1 with the input, then closes the connection.
//
// Input: the answer (status line, headers, body, as they go on the wire), then two bytes at the
// very end that choose a cut: when the last of them is below 0x20 (one input in eight), a second
// GET gets the answer cut there (little-endian, modulo the answer's length plus one).
//
// Checks, for both answers, what the client promises its callers: a status that is 0 with a 2xx
// answer, the HTTP status (300 to 999) for any other answer, or a failure below 100 that hands
// over no body; a body that is NUL-terminated, null exactly when empty, and no longer than the
// answer. Against the answer itself: an answer taken has a whole head; one cut before the end of
// its head is a failure; one whose body is cut before its one Content-Length is reached is a
// failure, compressed or not; a head with two different Content-Length values is a failure; and a
// body sent as it is and delivered at its announced length is the bytes after the head.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "FuzzSupport.h"
#include "KOVHttpClient.h"

namespace {

using qorppr::fuzz::IsNamed;
using qorppr::fuzz::Trim;

struct Outcome {
  int status = -1;
  int httpStatus = -1;
  bool hasBody = false;
  std::string body;
};

bool IsFailureBelowHttp(int status) {
  return status > 0 && status < 100;
}
bool IsAnswered(int status) {
  return status == 0 || status >= 300;
}

// The server of the whole run: one thread on 127.0.0.1 that, for each connection, reads a
// request head, writes the answer of the moment and closes. (The tests' LoopbackServer starts a
// thread for every connection and keeps every request, which tens of thousands of exchanges
// cannot afford.) Never destroyed: its thread runs until the process ends.
class AnswerServer {
 public:
  AnswerServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QORPPR_FUZZ_CHECK(listener_ >= 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QORPPR_FUZZ_CHECK(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) ==
                      0);
    QORPPR_FUZZ_CHECK(::listen(listener_, 16) == 0);
    socklen_t length = sizeof address;
    QORPPR_FUZZ_CHECK(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) ==
                      0);
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/answer";
    std::thread([this] { Serve(); }).detach();
  }

  const std::string& Url() const { return url_; }

  void SetAnswer(std::string_view answer) {
    const std::lock_guard lock(mutex_);
    answer_ = answer;
  }

 private:
  void Serve() {
    for (;;) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      if (ReadRequestHead(connection)) {
        std::string answer;
        {
          const std::lock_guard lock(mutex_);
          answer = answer_;
        }
        WriteAll(connection, answer);
      }
      ::shutdown(connection, SHUT_RDWR);
      ::close(connection);
    }
  }

  static bool ReadRequestHead(int connection) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      const ssize_t received = ::recv(connection, buffer, sizeof buffer, 0);
      if (received <= 0) return false;
      head.append(buffer, static_cast<std::size_t>(received));
    }
    return true;
  }

  static void WriteAll(int connection, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t written = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (written <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  int listener_ = -1;
  std::string url_;
  std::mutex mutex_;
  std::string answer_;
};

AnswerServer& Server() {
  static auto* const server = new AnswerServer;
  return *server;
}

// One GET answered with `answer`, the connection closed after it.
Outcome Fetch(std::string_view answer) {
  Server().SetAnswer(answer);
  KOVHttpClient client(nullptr, 1, 1);
  char* response = nullptr;
  int responseLength = -1;
  Outcome outcome;
  outcome.status =
      client.Get(Server().Url().c_str(), 1, &response, &outcome.httpStatus, &responseLength);
  if (response != nullptr) {
    QORPPR_FUZZ_CHECK(responseLength >= 0);
    QORPPR_FUZZ_CHECK(response[responseLength] == '\0');
    outcome.hasBody = true;
    outcome.body.assign(response, static_cast<std::size_t>(responseLength));
    std::free(response);
  } else {
    QORPPR_FUZZ_CHECK(responseLength == 0);
  }
  return outcome;
}

void CheckContract(const Outcome& outcome, std::string_view answer) {
  const int status = outcome.status;
  QORPPR_FUZZ_CHECK(status == 0 || IsFailureBelowHttp(status) || (status >= 300 && status < 1000));
  if (status == 0) QORPPR_FUZZ_CHECK(outcome.httpStatus >= 200 && outcome.httpStatus < 300);
  if (status >= 300) QORPPR_FUZZ_CHECK(outcome.httpStatus == status);
  if (IsFailureBelowHttp(status)) QORPPR_FUZZ_CHECK(!outcome.hasBody);
  if (outcome.hasBody) QORPPR_FUZZ_CHECK(!outcome.body.empty());
  QORPPR_FUZZ_CHECK(outcome.body.size() <= answer.size());
}

// The first head of an answer as a client reads it: lines that end with LF, up to the first
// line that is empty or starts with CR.
struct Head {
  std::size_t end = std::string_view::npos;  // just after its blank line; npos when unfinished
  bool interim = false;                      // a 1xx status line
  std::vector<std::string_view> contentLengths;
  bool hasTransferEncoding = false;
  bool hasContentEncoding = false;
};

Head ReadHead(std::string_view answer) {
  Head head;
  std::size_t start = 0;
  bool statusLine = true;
  while (start < answer.size()) {
    const std::size_t newline = answer.find('\n', start);
    if (newline == std::string_view::npos) return head;
    std::string_view line = answer.substr(start, newline - start);
    if (!statusLine && (line.empty() || line.front() == '\r')) {
      head.end = newline + 1;
      return head;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (statusLine) {
      const std::size_t space = line.find(' ');
      head.interim =
          space != std::string_view::npos && space + 1 < line.size() && line[space + 1] == '1';
      statusLine = false;
    } else if (IsNamed(line, "Content-Length")) {
      head.contentLengths.push_back(Trim(line.substr(line.find(':') + 1)));
    } else if (IsNamed(line, "Transfer-Encoding")) {
      head.hasTransferEncoding = true;
    } else if (IsNamed(line, "Content-Encoding")) {
      head.hasContentEncoding = true;
    }
    start = newline + 1;
  }
  return head;
}

// The number a Content-Length value gives when it is plain decimal digits (at most 15).
std::optional<std::size_t> DecimalValue(std::string_view value) {
  if (value.empty() || value.size() > 15) return std::nullopt;
  std::size_t number = 0;
  for (const char digit : value) {
    if (digit < '0' || digit > '9') return std::nullopt;
    number = number * 10 + static_cast<std::size_t>(digit - '0');
  }
  return number;
}

bool HasConflictingLengths(const Head& head) {
  std::optional<std::size_t> first;
  for (const std::string_view value : head.contentLengths) {
    const std::optional<std::size_t> number = DecimalValue(value);
    if (!number) return false;  // left to the client's own judgement
    if (first && *first != *number) return true;
    first = number;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (const char* name :
       {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "KOV_HTTP_CAINFO",
        "KOV_HTTP_LOW_SPEED_LIMIT", "KOV_HTTP_LOW_SPEED_TIME"})
    ::unsetenv(name);
  ::setenv("no_proxy", "127.0.0.1", 1);
  // The server closes after writing, so nothing waits; this only bounds a fault.
  ::setenv("KOV_HTTP_TIMEOUT_MS", "5000", 1);
  // One exchange per answer: a retry would only read the same answer again, after a wait.
  ::setenv("KOV_HTTP_RETRIES", "0", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 16384) return 0;
  const std::string_view answer(reinterpret_cast<const char*>(data), size - 2);
  const std::size_t cut =
      (data[size - 2] | (std::size_t{data[size - 1]} << 8)) % (answer.size() + 1);

  const Outcome whole = Fetch(answer);
  CheckContract(whole, answer);
  const Head head = ReadHead(answer);
  if (IsAnswered(whole.status)) QORPPR_FUZZ_CHECK(head.end != std::string_view::npos);
  if (!head.interim && HasConflictingLengths(head)) {
    QORPPR_FUZZ_CHECK(IsFailureBelowHttp(whole.status));
  }
  std::optional<std::size_t> length;
  if (!head.interim && head.end != std::string_view::npos && head.contentLengths.size() == 1 &&
      !head.hasTransferEncoding) {
    length = DecimalValue(head.contentLengths.front());
  }
  // A body sent as it is arrives as the bytes after the head; a compressed one arrives decoded,
  // whole (a refusal's decoded body is kept only up to its first 64 KiB, the rest unread).
  const bool deliveredAtLength =
      IsAnswered(whole.status) && length && *length > 0 &&
      (head.hasContentEncoding ? whole.body.size() < 64 * 1024 : whole.body.size() == *length);
  if (deliveredAtLength && !head.hasContentEncoding) {
    QORPPR_FUZZ_CHECK(answer.substr(head.end, *length) == whole.body);
  }

  if (data[size - 1] >= 0x20) return 0;  // no cut this time
  const Outcome shortened = Fetch(answer.substr(0, cut));
  CheckContract(shortened, answer);
  if (IsAnswered(whole.status) && cut < head.end) {
    QORPPR_FUZZ_CHECK(IsFailureBelowHttp(shortened.status));
  }
  if (deliveredAtLength && cut >= head.end && cut < head.end + *length) {
    QORPPR_FUZZ_CHECK(IsFailureBelowHttp(shortened.status));
  }
  return 0;
}
