#pragma once

// A loopback server below HTTP, for the faults a real connection can show, and the steps its
// conversations are made of.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace qorppr::test {

// Writes every byte or gives false (the peer went away, or the server is stopping).
inline bool SendAll(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// A TCP server on 127.0.0.1 and an ephemeral port that holds each accepted connection on a thread
// of its own and lets `conversation` speak on it, byte by byte as the test wants, including
// misbehaving. The socket is closed when the conversation returns (with whatever SO_LINGER it
// set). The destructor stops it: every open socket is shut down, which ends any conversation
// blocked in a read or write, and the threads are joined.
class RawServer {
 public:
  using Conversation = std::function<void(int socket, const std::atomic<bool>& stopping)>;

  explicit RawServer(Conversation conversation) : conversation_(std::move(conversation)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }

  ~RawServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      for (const int socket : open_) ::shutdown(socket, SHUT_RDWR);
    }
    for (std::thread& worker : workers_) worker.join();
    ::close(listener_);
  }

  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int Port() const { return port_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int Connections() const { return connections_.load(); }

 private:
  void AcceptLoop() {
    while (!stopping_) {
      pollfd ready{listener_, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (socket < 0) continue;
      ++connections_;
      std::lock_guard lock(mutex_);
      open_.insert(socket);
      workers_.emplace_back([this, socket] {
        conversation_(socket, stopping_);
        std::lock_guard closing(mutex_);
        open_.erase(socket);
        ::close(socket);
      });
    }
  }

  Conversation conversation_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::set<int> open_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// Reads a request up to the end of its header lines, within a bounded time; false when the peer
// closed first or the server is stopping. A GET has no body to read.
inline bool ReadRequestHead(int socket, const std::atomic<bool>& stopping) {
  std::string head;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (stopping || std::chrono::steady_clock::now() > deadline) return false;
    pollfd ready{socket, POLLIN, 0};
    if (::poll(&ready, 1, 50) <= 0) continue;
    char buffer[4096];
    const ssize_t count = ::recv(socket, buffer, sizeof buffer, 0);
    if (count <= 0) return false;
    head.append(buffer, static_cast<std::size_t>(count));
  }
  return true;
}

// Makes the close of `socket` send a reset instead of an orderly end.
inline void ResetOnClose(int socket) {
  const linger abort{1, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

// Sleeps for `duration` unless the server stops first; false when it did.
inline bool PauseUnlessStopping(std::chrono::milliseconds duration,
                                const std::atomic<bool>& stopping) {
  const auto until = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < until) {
    if (stopping) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return !stopping;
}

}  // namespace qorppr::test
