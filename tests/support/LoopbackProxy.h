/*
 * Tunnels bytes between a client and a loopback port, with one acceptor thread and one worker
 * thread for each accepted client. The worker does the TLS handshake if there is a context, reads
 * one request head and notes its first line, then either answers with an error or opens a second
 * socket and relays. The destructor ends these threads through `stopping_` and by shutting down
 * the sockets listed in `sockets_`; `mutex_` guards the lists the threads share.
 */
#pragma once

// A real HTTP proxy on 127.0.0.1 and an ephemeral port, for tests of https_proxy: it answers a
// CONNECT to a port of 127.0.0.1 with 200 and relays the tunnel both ways until one side closes,
// or, when made to refuse, answers every request with 407. Given a TLS identity, it is an HTTPS
// proxy: the client's connection to it is TLS. The destructor stops it and joins its threads.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackServer.h"

namespace qorppr::test {

class LoopbackProxy {
 public:
  explicit LoopbackProxy(bool refuse = false, const TlsIdentity* identity = nullptr)
      : refuse_(refuse) {
    // Without an identity `tls_` stays null, which is how Url and Serve know the client side is
    // plain TCP.
    if (identity != nullptr) {
      tls_ = SSL_CTX_new(TLS_server_method());
      if (tls_ == nullptr ||
          SSL_CTX_use_certificate_chain_file(tls_, identity->certificateChainFile.c_str()) != 1 ||
          SSL_CTX_use_PrivateKey_file(tls_, identity->privateKeyFile.c_str(), SSL_FILETYPE_PEM) !=
              1) {
        throw std::runtime_error("the proxy's TLS identity cannot be used");
      }
    }
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) ||
        ::listen(listener_, 16) != 0) {
      throw std::runtime_error("the proxy cannot listen");
    }
    // The bind left the port at 0, so the kernel chose one; it is read back here for Url and Port.
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, because the thread and its workers read `listener_` and `tls_` without a lock.
    acceptor_ = std::thread([this] { Accept(); });
  }

  ~LoopbackProxy() {
    // Set before the shutdowns, so that a thread woken by one, or by its 100 ms poll timeout,
    // finds it true and leaves its loop.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      for (const int socket : sockets_) ::shutdown(socket, SHUT_RDWR);
    }
    // Joined without the lock: a worker may still need `mutex_` to record a line or a socket
    // before it can finish. The acceptor has ended, so the list no longer grows.
    for (std::thread& worker : workers_) worker.join();
    // Closed after the last join; any earlier, the number could be given to a new socket while a
    // worker still used it.
    for (const int socket : sockets_) ::close(socket);
    ::close(listener_);
    SSL_CTX_free(tls_);
  }
  LoopbackProxy(const LoopbackProxy&) = delete;
  LoopbackProxy& operator=(const LoopbackProxy&) = delete;

  std::string Url() const {
    return (tls_ != nullptr ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
  }
  int Port() const { return port_; }
  // The request lines it was sent ("CONNECT 127.0.0.1:4321 HTTP/1.1"), in order.
  std::vector<std::string> RequestLines() const {
    std::lock_guard lock(mutex_);
    return requestLines_;
  }

 private:
  void Accept() {
    while (!stopping_) {
      pollfd listening{listener_, POLLIN, 0};
      if (::poll(&listening, 1, 100) <= 0) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::lock_guard lock(mutex_);
      sockets_.push_back(client);
      workers_.emplace_back([this, client] { Serve(client); });
    }
  }

  // The client's side, plain or TLS.
  struct ClientEnd {
    int socket;
    SSL* tls;
    // Zero or less means the end or an error for TLS and plain alike, so callers need a single
    // test.
    ssize_t Read(char* bytes, std::size_t size) const {
      return tls != nullptr ? SSL_read(tls, bytes, static_cast<int>(size))
                            : ::recv(socket, bytes, size, 0);
    }
    bool Write(const std::string& bytes) const {
      return tls != nullptr ? SSL_write(tls, bytes.data(), static_cast<int>(bytes.size())) > 0
                            : ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                                  static_cast<ssize_t>(bytes.size());
    }
  };

  void Serve(int socket) {
    ClientEnd client{socket, nullptr};
    if (tls_ != nullptr) {
      client.tls = SSL_new(tls_);
      if (client.tls == nullptr || SSL_set_fd(client.tls, socket) != 1 ||
          SSL_accept(client.tls) != 1) {
        // SSL_free accepts null, so this also covers a failed SSL_new.
        SSL_free(client.tls);
        ERR_clear_error();
        return;
      }
    }
    ServeRequest(client);
    if (client.tls != nullptr) {
      SSL_shutdown(client.tls);
      SSL_free(client.tls);
    }
    ERR_clear_error();
    ::shutdown(socket, SHUT_RDWR);
  }

  void ServeRequest(const ClientEnd& client) {
    std::string head;
    char bytes[16384];
    // The head may come in pieces, hence the loop. Bytes read past the blank line are not
    // forwarded; a CONNECT client is expected to wait for the 200 before it sends more.
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t count = client.Read(bytes, sizeof bytes);
      if (count <= 0) return;
      head.append(bytes, static_cast<std::size_t>(count));
    }
    const std::string line = head.substr(0, head.find("\r\n"));
    {
      std::lock_guard lock(mutex_);
      // Recorded before an answer is sent, for refused requests too, so a client that has its
      // answer finds its line in RequestLines.
      requestLines_.push_back(line);
    }
    const std::string connect = "CONNECT 127.0.0.1:";
    // rfind from position 0 is a prefix test. Another method or host gets the same 407 as a
    // refusal.
    if (refuse_ || line.rfind(connect, 0) != 0) {
      client.Write(
          "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
          "realm=\"test\"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(line.c_str() + connect.size())));
    if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address)) {
      client.Write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
      // Not yet in `sockets_`, so the destructor would not close it.
      if (server >= 0) ::close(server);
      return;
    }
    {
      std::lock_guard lock(mutex_);
      sockets_.push_back(server);
    }
    client.Write("HTTP/1.1 200 Connection established\r\n\r\n");
    Relay(client, server);
  }

  void Relay(const ClientEnd& client, int server) {
    char bytes[65536];
    pollfd ends[2] = {{client.socket, POLLIN, 0}, {server, POLLIN, 0}};
    while (!stopping_) {
      // Bytes OpenSSL has already decrypted no longer make the socket readable, so poll could wait
      // while they sit there; they are read first.
      const bool pending = client.tls != nullptr && SSL_pending(client.tls) > 0;
      if (!pending && ::poll(ends, 2, 100) < 0) return;
      if (pending || ends[0].revents != 0) {
        const ssize_t count = client.Read(bytes, sizeof bytes);
        if (count <= 0 ||
            ::send(server, bytes, static_cast<std::size_t>(count), MSG_NOSIGNAL) != count) {
          ::shutdown(server, SHUT_RDWR);
          return;
        }
      }
      if (ends[1].revents != 0) {
        const ssize_t count = ::recv(server, bytes, sizeof bytes, 0);
        if (count <= 0 || !client.Write(std::string(bytes, static_cast<std::size_t>(count)))) {
          // Serve then ends the TLS session and shuts the client's socket down, which passes the
          // close on.
          return;
        }
      }
      // Needed for the rounds that skip poll: old `revents` would otherwise lead to a recv with
      // nothing to read, which blocks.
      ends[0].revents = ends[1].revents = 0;
    }
  }

  bool refuse_;
  SSL_CTX* tls_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requestLines_;
  // Accepted clients and the server ends of tunnels; they stay open until the destructor closes
  // them.
  std::vector<int> sockets_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace qorppr::test
