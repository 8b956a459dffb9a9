#pragma once

// The loopback server of the fuzz targets that send requests, on 127.0.0.1 and an ephemeral port:
// a thread for each connection reads each request (head and Content-Length body), keeps it and
// writes the answer that the target's function gives for it; the connection stays open for the
// next request until the client closes it or an answer says "Connection: close". (The tests'
// LoopbackServer keeps every request of its life, which millions of exchanges cannot afford.)
// Made once per run and never destroyed: its threads run until the process ends.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "ZKWSysTSGetArg.h"

namespace qorppr::fuzz {

class FuzzServer {
 public:
  // The answer's bytes for a request, from its bytes as they came.
  using Answerer = std::function<std::string(const std::string& request)>;

  FuzzServer() {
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
    port_ = ntohs(address.sin_port);
    std::thread([this] { Serve(); }).detach();
  }
  FuzzServer(const FuzzServer&) = delete;
  FuzzServer& operator=(const FuzzServer&) = delete;

  int Port() const { return port_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Answers the requests from now on with `answerer`, and forgets those kept so far.
  void Answer(Answerer answerer) {
    const std::lock_guard lock(mutex_);
    answerer_ = std::move(answerer);
    requests_.clear();
  }

  // The requests received since the last Answer, in order.
  std::vector<std::string> Requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void Serve() {
    for (;;) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection >= 0)
        std::thread([this, connection] { ServeConnection(connection); }).detach();
    }
  }

  void ServeConnection(int connection) {
    std::string request;
    while (ReadRequest(connection, request)) {
      std::string answer;
      {
        const std::lock_guard lock(mutex_);
        requests_.push_back(request);
        if (answerer_) answer = answerer_(request);
      }
      if (!WriteAll(connection, answer)) break;
      const std::string_view head = std::string_view(answer).substr(0, answer.find("\r\n\r\n"));
      if (head.find("\r\nConnection: close") != std::string_view::npos) break;
      request.clear();
    }
    ::shutdown(connection, SHUT_RDWR);
    ::close(connection);
  }

  // The Content-Length of a request head, 0 when it has none.
  static std::size_t ContentLength(std::string_view head) {
    constexpr std::string_view kName = "\r\ncontent-length:";
    std::string lower(head);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t found = lower.find(kName);
    if (found == std::string::npos) return 0;
    std::size_t length = 0;
    for (std::size_t k = found + kName.size(); k < lower.size(); ++k) {
      if (lower[k] == ' ') continue;
      if (lower[k] < '0' || lower[k] > '9' || length > (1u << 24)) break;
      length = length * 10 + static_cast<std::size_t>(lower[k] - '0');
    }
    return length;
  }

  static bool ReadRequest(int connection, std::string& request) {
    char buffer[4096];
    std::size_t headEnd = std::string::npos;
    std::size_t wanted = 0;
    while (headEnd == std::string::npos || request.size() < wanted) {
      const ssize_t received = ::recv(connection, buffer, sizeof buffer, 0);
      if (received < 0 && errno == EINTR) continue;  // libFuzzer's timer
      if (received <= 0) return headEnd != std::string::npos;
      request.append(buffer, static_cast<std::size_t>(received));
      if (headEnd == std::string::npos) {
        headEnd = request.find("\r\n\r\n");
        if (headEnd == std::string::npos) {
          if (request.size() > 65536) return false;
          continue;
        }
        wanted = headEnd + 4 + ContentLength(std::string_view(request).substr(0, headEnd));
      }
    }
    return true;
  }

  static bool WriteAll(int connection, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t written = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
  }

  int listener_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  Answerer answerer_;
  std::vector<std::string> requests_;
};

inline FuzzServer& Server() {
  static auto* const server = new FuzzServer;
  return *server;
}

// An answer of `status` with `body`; `close` closes the connection after it.
inline std::string HttpAnswer(int status, std::string_view body, bool close = false) {
  return "HTTP/1.1 " + std::to_string(status) + " Fuzz\r\nContent-Type: application/json\r\n" +
         "Content-Length: " + std::to_string(body.size()) + "\r\n" +
         (close ? "Connection: close\r\n" : "") + "\r\n" + std::string(body);
}

// The request's head lines, without their CRLF, the request line first.
inline std::vector<std::string_view> HeadLines(std::string_view request) {
  std::vector<std::string_view> lines;
  const std::size_t end = request.find("\r\n\r\n");
  std::string_view head = request.substr(0, end);
  while (true) {
    const std::size_t next = head.find("\r\n");
    lines.push_back(head.substr(0, next));
    if (next == std::string_view::npos) return lines;
    head.remove_prefix(next + 2);
  }
}

// The value of the first header `name` (compared without case), trimmed; nothing when absent.
inline bool HeaderValue(std::string_view request, std::string_view name, std::string& value) {
  const std::vector<std::string_view> lines = HeadLines(request);
  for (std::size_t k = 1; k < lines.size(); ++k) {
    const std::string_view line = lines[k];
    if (line.size() <= name.size() || line[name.size()] != ':') continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(line[i])) ==
             std::tolower(static_cast<unsigned char>(name[i]));
    }
    if (!same) continue;
    std::string_view text = line.substr(name.size() + 1);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    value = text;
    return true;
  }
  return false;
}

// The body of a request: what follows its head.
inline std::string_view RequestBody(std::string_view request) {
  const std::size_t end = request.find("\r\n\r\n");
  return end == std::string_view::npos ? std::string_view() : request.substr(end + 4);
}

// The client's settings for a run of exchanges with the fuzz server: no proxy but the ones a
// target names, no retry (it would only read the same answer again, after a wait), and a bound
// on a fault that would otherwise wait.
inline void SetClientEnvironment() {
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "KOV_HTTP_CAINFO", "KOV_HTTP_TRACE", "KOV_HTTP_LOW_SPEED_LIMIT",
                           "KOV_HTTP_LOW_SPEED_TIME", "QORPPR_ODT_JSONRESPONSE_FILEPATH"}) {
    ::unsetenv(name);
  }
  ::setenv("no_proxy", "127.0.0.1", 1);
  ::setenv("KOV_HTTP_TIMEOUT_MS", "5000", 1);
  ::setenv("KOV_HTTP_CONNECT_TIMEOUT_MS", "2000", 1);
  ::setenv("KOV_HTTP_RETRIES", "0", 1);
}

// The client's settings as above, its requests sent to the fuzz server with a context and a
// token.
inline void AimClientAtServer() {
  SetClientEnvironment();
  ZKWSysTSSetArg("Url", Server().Url().c_str());
  ZKWSysTSSetArg("Ctx", "ctx::fuzz");
  ZKWSysTSSetArg("SecurityToken", "fuzz-token");
}

}  // namespace qorppr::fuzz
