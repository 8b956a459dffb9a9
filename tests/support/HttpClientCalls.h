#pragma once

// Calls of the stand-in HTTP client as the tests make them, and the fixture that starts every
// test of the client from its defaults.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <list>
#include <optional>
#include <string>

#include "KOVHttpClient.h"
#include "ScopedEnvironment.h"

namespace qorppr::test {

// What Get or Post handed back.
struct Answer {
  int status = -1;
  int httpStatus = -1;
  int length = -1;
  std::optional<std::string> body;  // empty when the client left the buffer null
};

// Takes the client's buffer: checks it is NUL-terminated after `length` bytes and frees it.
inline Answer TakeAnswer(int status, int httpStatus, int length, char* buffer) {
  Answer answer{status, httpStatus, length, std::nullopt};
  if (buffer != nullptr) {
    EXPECT_EQ(buffer[length], '\0') << "the buffer ends with a NUL after the body";
    answer.body.emplace(buffer, static_cast<std::size_t>(length));
    std::free(buffer);
  }
  return answer;
}

inline Answer Get(KOVHttpClient& client, const std::string& url) {
  char* buffer = nullptr;
  int httpStatus = -1;
  int length = -1;
  const int status = client.Get(url.c_str(), 1, &buffer, &httpStatus, &length);
  return TakeAnswer(status, httpStatus, length, buffer);
}

inline Answer Get(const std::string& url) {
  KOVHttpClient client(nullptr, 1, 1);
  return Get(client, url);
}

inline Answer Post(KOVHttpClient& client, const std::string& url, const std::string& body) {
  char* buffer = nullptr;
  int httpStatus = -1;
  int length = -1;
  const int status = client.Post(url.c_str(), 1, body.data(), body.size(), KOVHttpFormatText,
                                 &httpStatus, &buffer, &length);
  return TakeAnswer(status, httpStatus, length, buffer);
}

// A port on 127.0.0.1 where nothing listens. The port stays bound, never listened on, for the rest
// of the process, so a connection to it is refused and no other socket of the machine can be
// given it meanwhile; a server of the test may still listen on it later (SO_REUSEADDR on both).
inline int ClosedPort() {
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  const int yes = 1;
  ::setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// The client's defaults for as long as it lives: every variable the client reads unset, and no
// proxy for the loopback address. Each variable is given back its value from before, also one that
// the test set meanwhile.
class ClientEnvironment {
 public:
  ClientEnvironment() {
    for (const char* name :
         {"KOV_HTTP_CAINFO", "KOV_HTTP_CONNECT_TIMEOUT_MS", "KOV_HTTP_TIMEOUT_MS",
          "KOV_HTTP_LOW_SPEED_LIMIT", "KOV_HTTP_LOW_SPEED_TIME", "KOV_HTTP_COMPRESSION",
          "KOV_HTTP_MAX_ANSWER_BYTES", "KOV_HTTP_RETRIES", "KOV_HTTP_RETRY_MAX_WAIT_MS",
          "KOV_HTTP_TRACE", "http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      variables_.emplace_back(name, nullptr);
    }
    variables_.emplace_back("no_proxy", "127.0.0.1,localhost");
    variables_.emplace_back("NO_PROXY", "127.0.0.1,localhost");
  }

 private:
  std::list<ScopedEnvironment> variables_;  // a list: a ScopedEnvironment stays where it is made
};

// Every test starts from the client's defaults, and the environment is given back after it.
class HttpClient : public testing::Test {
 private:
  ClientEnvironment environment_;
};

}  // namespace qorppr::test
