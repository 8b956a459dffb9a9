#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

struct ssl_ctx_st;

namespace qorppr::test {

// One request as it arrived, byte for byte, and taken apart.
struct RecordedRequest {
  std::string raw;                       // request line, header lines and body exactly as received
  std::string method;                    // "GET"
  std::string target;                    // "/path?query"
  std::vector<std::string> headerLines;  // without their CRLF, in order
  std::vector<std::pair<std::string, std::string>> headers;  // name and value, value trimmed
  std::string body;
  int connection = 0;  // which accepted connection, counted from 1

  // Value of the first header of that name (case-insensitive), or null.
  const std::string* Header(std::string_view name) const;
  int HeaderCount(std::string_view name) const;
};

// What the server does with one request.
struct Reply {
  std::string bytes;   // written as they stand
  bool close = false;  // close the connection after writing
  bool hang = false;   // write `bytes`, then neither answer further nor close until stopped
  // After `bytes`, `repeated` written `repeatCount` times: a long body made as it is sent.
  std::string repeated = {};
  std::uint64_t repeatCount = 0;
};

// Reply of status `status` with `body` and a Content-Length; `extraHeaders` are "Name: value\r\n"
// lines.
Reply HttpReply(int status, std::string_view body, std::string_view extraHeaders = {});

// `body` compressed with `encoding` ("gzip", "deflate", "br" or "zstd"), as a server sends it
// with that Content-Encoding. Throws std::invalid_argument for another encoding.
std::string Encoded(std::string_view body, std::string_view encoding);

// The certificate chain and private key (PEM files) that a TLS server presents.
struct TlsIdentity {
  std::string certificateChainFile;
  std::string privateKeyFile;
};

// A real HTTP/1.1 server on 127.0.0.1 and an ephemeral port, for tests: it records every request
// and connection and answers through the handler. Keep-alive connections are served until the
// client closes them. The destructor stops the server and joins its threads.
class LoopbackServer {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  explicit LoopbackServer(Handler handler = DefaultHandler);
  // A plain HTTP server on `port` of 127.0.0.1, for a test that needs a server to appear where
  // none listened. Throws std::runtime_error when the port is taken.
  LoopbackServer(Handler handler, int port);
  // An HTTPS server: each accepted connection (counted before its handshake) does a TLS handshake
  // with `identity`, then is served as above; requests are recorded as they were decrypted.
  // Throws std::runtime_error when the files cannot be used.
  LoopbackServer(Handler handler, const TlsIdentity& identity);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int Port() const { return port_; }
  std::string Url() const {
    return (tlsContext_ != nullptr ? "https://127.0.0.1:" : "http://127.0.0.1:") +
           std::to_string(port_);
  }

  std::vector<RecordedRequest> Requests() const;
  int RequestCount() const;
  int ConnectionCount() const { return connections_.load(); }
  // Connections the server has closed, its side shut down first.
  int ClosedConnectionCount() const { return closedConnections_.load(); }

  // From now on, a connection that waits longer than `idle` for its next request is closed by the
  // server, as servers close idle kept-alive connections: over TLS with a close_notify first.
  void CloseIdleConnectionsAfter(std::chrono::milliseconds idle) { idleMs_ = idle.count(); }
  // Connections closed so, while they waited for a request.
  int IdleClosedConnectionCount() const { return idleClosedConnections_.load(); }

  static Reply DefaultHandler(const RecordedRequest&) { return HttpReply(200, "{}"); }

 private:
  void Listen(int port = 0);
  void AcceptLoop();
  void Serve(int socket, int connection);

  Handler handler_;
  ssl_ctx_st* tlsContext_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> closedConnections_{0};
  std::atomic<long long> idleMs_{0};
  std::atomic<int> idleClosedConnections_{0};
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  std::vector<int> openSockets_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace qorppr::test
