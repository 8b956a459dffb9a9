/*
 * Serves scripted HTTP/1.1 replies on the loopback address, plain or over TLS, and records the
 * requests it was sent. Listen binds the socket and starts AcceptLoop on its own thread, which
 * gives each connection a worker running Serve. Serve cuts requests out of the byte stream, asks
 * the handler for a Reply, stores the request and writes the reply, until one side ends the
 * connection. `mutex_` guards the recorded requests and the open sockets, and the destructor
 * relies on that socket list to wake blocked workers. Encoded and HttpReply help handlers build
 * their replies.
 */
#include "LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <brotli/encode.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace qorppr::test {
namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// send may take only part of the bytes, so the rest is offered again until none is left.
// MSG_NOSIGNAL turns a vanished client into a false result instead of a SIGPIPE.
bool WriteAll(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool WriteAll(SSL* ssl, std::string_view bytes) {
  while (!bytes.empty()) {
    // SSL_write takes its length as an int, so a call is given at most 1 MiB: 2.5 MiB goes out as
    // 1, 1 and 0.5.
    const int piece = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
    const int written = SSL_write(ssl, bytes.data(), piece);
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Takes the head of a request apart; false when it is malformed.
bool ParseHead(std::string_view head, RecordedRequest& request) {
  const std::size_t lineEnd = head.find("\r\n");
  const std::string_view requestLine = head.substr(0, lineEnd);
  const std::size_t firstSpace = requestLine.find(' ');
  const std::size_t secondSpace = requestLine.find(' ', firstSpace + 1);
  // Checked after both searches: with no first space the second starts again at 0 (npos + 1 wraps)
  // and finds none either.
  if (firstSpace == std::string_view::npos || secondSpace == std::string_view::npos) return false;
  request.method = std::string(requestLine.substr(0, firstSpace));
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from 4,
  // "/a". The version is neither stored nor checked.
  request.target = std::string(requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1));
  std::size_t position = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2;
  while (position < head.size()) {
    std::size_t end = head.find("\r\n", position);
    // The caller cuts the head before its blank line, so the last header has no line end of its
    // own.
    if (end == std::string_view::npos) end = head.size();
    const std::string_view line = head.substr(position, end - position);
    // Kept as received, also when the line has no colon and so adds nothing to `headers`.
    request.headerLines.emplace_back(line);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      request.headers.emplace_back(std::string(line.substr(0, colon)),
                                   std::string(Trim(line.substr(colon + 1))));
    }
    position = end + 2;
  }
  return true;
}

}  // namespace

// Gives the first match when a name is repeated, and null when it is absent. The pointer refers
// into `headers`, so it lasts only as long as the request stays unchanged; HeaderCount shows
// duplicates.
const std::string* RecordedRequest::Header(std::string_view name) const {
  for (const auto& [headerName, value] : headers) {
    if (EqualsIgnoringCase(headerName, name)) return &value;
  }
  return nullptr;
}

int RecordedRequest::HeaderCount(std::string_view name) const {
  return static_cast<int>(std::count_if(headers.begin(), headers.end(), [&](const auto& header) {
    return EqualsIgnoringCase(header.first, name);
  }));
}

std::string Encoded(std::string_view body, std::string_view encoding) {
  std::string out;
  if (encoding == "gzip" || encoding == "deflate") {
    z_stream stream{};
    // 15 window bits give the zlib format of "deflate"; 16 more give gzip's.
    const int windowBits = encoding == "gzip" ? 15 + 16 : 15;
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 9,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::runtime_error("deflateInit2 failed");
    }
    // Room for the worst case, so that one deflate call with Z_FINISH can complete the stream; the
    // excess is cut off afterwards.
    out.resize(deflateBound(&stream, static_cast<uLong>(body.size())));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    stream.avail_in = static_cast<uInt>(body.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    // Released before the result is looked at, so the stream is freed on the failing path too.
    deflateEnd(&stream);
    if (result != Z_STREAM_END) throw std::runtime_error("deflate failed");
  } else if (encoding == "br") {
    // `size` goes in as the room available and comes back as the bytes written.
    std::size_t size = BrotliEncoderMaxCompressedSize(body.size());
    out.resize(size);
    if (BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, body.size(),
                              reinterpret_cast<const std::uint8_t*>(body.data()), &size,
                              reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_TRUE) {
      throw std::runtime_error("brotli compression failed");
    }
    out.resize(size);
  } else if (encoding == "zstd") {
    out.resize(ZSTD_compressBound(body.size()));
    const std::size_t size = ZSTD_compress(out.data(), out.size(), body.data(), body.size(), 3);
    // zstd returns a size or an error code in the same number, so it is tested before it is used
    // as a length.
    if (ZSTD_isError(size) != 0) throw std::runtime_error("zstd compression failed");
    out.resize(size);
  } else {
    throw std::invalid_argument("unknown encoding");
  }
  return out;
}

// `extraHeaders` is inserted as it stands, so each header in it must end with "\r\n"; empty text
// leaves just the blank line. Content-Length counts the bytes of `body` as given, so an encoded
// body is passed in already encoded.
Reply HttpReply(int status, std::string_view body, std::string_view extraHeaders) {
  std::string bytes = "HTTP/1.1 " + std::to_string(status) + " Test\r\n";
  bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  bytes += extraHeaders;
  bytes += "\r\n";
  bytes += body;
  return Reply{std::move(bytes)};
}

LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {
  Listen();
}

LoopbackServer::LoopbackServer(Handler handler, int port) : handler_(std::move(handler)) {
  Listen(port);
}

LoopbackServer::LoopbackServer(Handler handler, const TlsIdentity& identity)
    : handler_(std::move(handler)) {
  tlsContext_ = SSL_CTX_new(TLS_server_method());
  if (tlsContext_ == nullptr ||
      SSL_CTX_use_certificate_chain_file(tlsContext_, identity.certificateChainFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(tlsContext_, identity.privateKeyFile.c_str(), SSL_FILETYPE_PEM) !=
          1 ||
      SSL_CTX_check_private_key(tlsContext_) != 1) {
    // The destructor does not run for a constructor that throws, so the context is freed here, and
    // again below if Listen fails.
    SSL_CTX_free(tlsContext_);
    // The error queue belongs to the calling thread; entries left in it could mislead later
    // OpenSSL calls there.
    ERR_clear_error();
    throw std::runtime_error("the TLS certificate or key cannot be used");
  }
  try {
    Listen();
  } catch (...) {
    SSL_CTX_free(tlsContext_);
    throw;
  }
}

void LoopbackServer::Listen(int port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("socket failed");
  // Lets the server take a port that another socket has bound but does not listen on, provided
  // that socket set the option too, as ClosedPort does.
  const int yes = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 64) != 0) {
    ::close(listener_);
    throw std::runtime_error("bind or listen failed");
  }
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  // Read back from the socket, since port 0 asks the kernel to choose one.
  port_ = ntohs(address.sin_port);
  // Last, once the socket and port are set. A client may connect even before the thread runs: the
  // kernel queues the connection.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

LoopbackServer::~LoopbackServer() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  // With the acceptor ended, no socket or worker can be added behind the loops below.
  acceptor_.join();
  ::close(listener_);
  {
    std::lock_guard lock(mutex_);
    // Wakes workers blocked in a read or write. They close the sockets themselves, and need the
    // lock for that, so it is released before the joins.
    for (const int socket : openSockets_) ::shutdown(socket, SHUT_RDWR);
  }
  for (auto& worker : workers_) worker.join();
  SSL_CTX_free(tlsContext_);
}

std::vector<RecordedRequest> LoopbackServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int LoopbackServer::RequestCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(requests_.size());
}

void LoopbackServer::AcceptLoop() {
  while (!stopping_) {
    pollfd listening{listener_, POLLIN, 0};
    // The 100 ms limit makes the loop look at `stopping_` regularly, even when no client comes.
    if (::poll(&listening, 1, 100) <= 0) continue;
    const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) continue;
    const int connection = ++connections_;
    // Held until the worker is stored. Serve takes the same lock before it removes its socket, so
    // the socket is sure to be in the list by then.
    std::lock_guard lock(mutex_);
    openSockets_.push_back(socket);
    workers_.emplace_back([this, socket, connection] { Serve(socket, connection); });
  }
}

void LoopbackServer::Serve(int socket, int connection) {
  std::string buffer;
  char chunk[65536];
  SSL* ssl = nullptr;
  auto readMore = [&]() {
    const ssize_t received = ssl != nullptr ? SSL_read(ssl, chunk, sizeof chunk)
                                            : ::recv(socket, chunk, sizeof chunk, 0);
    if (received <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(received));
    return true;
  };
  // False when the connection stayed idle past the idle timeout.
  auto waitForRequest = [&]() {
    const long long idleMs = idleMs_.load();
    // A timeout of 0 or less means none. Bytes already decrypted by OpenSSL do not show up in
    // poll, so they count as a request that has begun.
    if (idleMs <= 0 || (ssl != nullptr && SSL_pending(ssl) > 0)) return true;
    pollfd waiting{socket, POLLIN, 0};
    // Only a result of 0 is a timeout; after a poll error the following read reports the failure.
    return ::poll(&waiting, 1, static_cast<int>(idleMs)) != 0;
  };
  bool idleClosed = false;
  if (tlsContext_ != nullptr) {
    // OpenSSL writes to the socket without MSG_NOSIGNAL: a client that has gone must not raise
    // SIGPIPE in the test process.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    // The mask applies to this worker alone, which is enough because SIGPIPE goes to the thread
    // that wrote.
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    ssl = SSL_new(tlsContext_);
    if (ssl == nullptr || SSL_set_fd(ssl, socket) != 1 || SSL_accept(ssl) != 1) goto done;
  }
  while (!stopping_) {
    std::size_t headEnd;
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
      // The idle timeout applies only between requests: once part of a head has arrived, reading
      // goes on without it.
      if (buffer.empty() && !waitForRequest()) {
        idleClosed = true;
        goto done;
      }
      if (!readMore()) goto done;
    }
    {
      RecordedRequest request;
      request.connection = connection;
      if (!ParseHead(std::string_view(buffer).substr(0, headEnd), request)) break;
      std::size_t bodyLength = 0;
      if (const std::string* length = request.Header("Content-Length")) {
        bodyLength = std::stoull(*length);
      }
      // For "POST / HTTP/1.1", "Content-Length: 5" and the body "hello", the blank line is found
      // at 34, so the request takes 34 + 4 + 5 = 43 bytes. Without the header the body counts as
      // empty.
      const std::size_t total = headEnd + 4 + bodyLength;
      while (buffer.size() < total) {
        if (!readMore()) goto done;
      }
      request.raw = buffer.substr(0, total);
      request.body = buffer.substr(headEnd + 4, bodyLength);
      // Bytes beyond this request stay in the buffer as the start of the next one, so pipelined
      // requests are answered in order.
      buffer.erase(0, total);
      // Called without the lock, so a handler may use Requests or RequestCount, which do not yet
      // include this request. Handlers of different connections can run at the same time.
      const Reply reply = handler_(request);
      {
        std::lock_guard lock(mutex_);
        // Stored before the reply is written, so a client that has its answer finds its request
        // recorded.
        requests_.push_back(std::move(request));
      }
      const auto write = [&](std::string_view bytes) {
        return ssl != nullptr ? WriteAll(ssl, bytes) : WriteAll(socket, bytes);
      };
      if (!write(reply.bytes)) break;
      bool written = true;
      // Sends a long body from one small block, without holding it all in memory.
      for (std::uint64_t k = 0; k < reply.repeatCount && written && !stopping_; ++k) {
        written = write(reply.repeated);
      }
      if (!written) break;
      // Keeps the connection open without sending more, until the client closes it or the server
      // stops.
      if (reply.hang) {
        while (!stopping_ && readMore()) {
        }
        break;
      }
      if (reply.close) break;
    }
  }
done:
  if (idleClosed) {
    if (ssl != nullptr) SSL_shutdown(ssl);  // the close_notify
    ++idleClosedConnections_;
  }
  if (ssl != nullptr) SSL_free(ssl);
  ERR_clear_error();
  ::shutdown(socket, SHUT_RDWR);
  std::lock_guard lock(mutex_);
  // Removed and closed under one lock, so the destructor cannot shut down a number that has been
  // given to another socket.
  openSockets_.erase(std::find(openSockets_.begin(), openSockets_.end(), socket));
  ::close(socket);
  // Raised after the close, so a client that has just seen the end may be ahead of this count.
  ++closedConnections_;
}

}  // namespace qorppr::test
