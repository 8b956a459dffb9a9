/*
 * Serves two canned HTTP replies over loopback, one thread per connection. The constructor builds
 * both replies and opens the listener before it starts the accepting thread, which hands each new
 * socket to a worker. A worker gathers bytes until a whole request is in, answers by method alone
 * and keeps the connection open. The mutex guards the socket list shared by acceptor, workers and
 * destructor.
 */
#include "TinyHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace qorppr::bench {
namespace {

std::string Reply(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

bool WriteAll(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // could end the process.
    const ssize_t written = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// The Content-Length of a request head; 0 when it has none.
std::size_t ContentLength(std::string_view head) {
  std::size_t position = head.find("\r\n");
  while (position != std::string_view::npos && position + 2 < head.size()) {
    const std::size_t start = position + 2;
    const std::size_t end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, end - start);
    static constexpr std::string_view kName = "content-length:";
    if (line.size() > kName.size() && ::strncasecmp(line.data(), kName.data(), kName.size()) == 0) {
      // The copy gives strtoull the terminating NUL that a view lacks; it skips the space after
      // the colon itself.
      return std::strtoull(std::string(line.substr(kName.size())).c_str(), nullptr, 10);
    }
    position = end;
  }
  return 0;
}

}  // namespace

TinyHttpServer::TinyHttpServer(std::string getAnswer, std::string postAnswer)
    : getReply_(Reply(getAnswer)), postReply_(Reply(postAnswer)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is left at 0, so bind picks a free one and getsockname reads it back.
  socklen_t length = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener_);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

TinyHttpServer::~TinyHttpServer() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  // Joined first, so that no socket or worker is added during the steps below.
  acceptor_.join();
  {
    const std::lock_guard lock(mutex_);
    // Wakes workers blocked in recv. The lock is released before the joins, because each worker
    // takes it to finish.
    for (int socket : sockets_) ::shutdown(socket, SHUT_RDWR);
  }
  for (std::thread& worker : workers_) worker.join();
  ::close(listener_);
}

void TinyHttpServer::AcceptLoop() {
  while (!stopping_) {
    pollfd ready{listener_, POLLIN, 0};
    // The 100 ms timeout lets the loop look at stopping_ again when nobody connects.
    if (::poll(&ready, 1, 100) <= 0) continue;
    const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) continue;
    const int one = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const std::lock_guard lock(mutex_);
    sockets_.push_back(socket);
    workers_.emplace_back([this, socket] { Serve(socket); });
  }
}

void TinyHttpServer::Serve(int socket) {
  std::string pending;
  char chunk[1 << 16];
  while (!stopping_) {
    const std::size_t headEnd = pending.find("\r\n\r\n");
    if (headEnd != std::string::npos) {
      const std::string_view head(pending.data(), headEnd);
      // A 60-byte head with Content-Length 100 makes 60 + 4 + 100 = 164 bytes; anything beyond
      // stays in `pending` as the next request.
      const std::size_t requestLength = headEnd + 4 + ContentLength(head);
      if (pending.size() >= requestLength) {
        // Read before the erase, since `head` points into `pending`.
        const bool isPost = head.substr(0, 5) == "POST ";
        pending.erase(0, requestLength);
        if (!WriteAll(socket, isPost ? postReply_ : getReply_)) break;
        continue;
      }
    }
    const ssize_t received = ::recv(socket, chunk, sizeof chunk, 0);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0) break;
    pending.append(chunk, static_cast<std::size_t>(received));
  }
  // Close and erase share one lock, so the destructor cannot shut down a descriptor number already
  // reused elsewhere.
  const std::lock_guard lock(mutex_);
  ::close(socket);
  std::erase(sockets_, socket);
}

}  // namespace qorppr::bench
