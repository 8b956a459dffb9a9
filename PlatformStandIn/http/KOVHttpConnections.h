#pragma once

// Inside the HTTP module: the trust a request is made under and the thread's kept-alive
// connections that requests of one trust share.
//
// Trust: every request is made under the trust that KOV_HTTP_CAINFO names when it starts, the CA
// file's path and that file's identity (device, inode, size, modification time), or the system's
// bundle. What a TLS handshake made under one trust is never used under another: TLS sessions are
// shared only among requests of the same trust, and a thread's kept-alive connections are closed
// when its next request comes under another.
//
// Process-wide state, all created at first use and kept until the process ends:
// - libcurl's global initialisation, run once;
// - one libcurl share per trust, holding the DNS answers and TLS sessions of every thread that
//   requests under it, with one lock per kind of data (connections are never shared: libcurl does
//   not support sharing its connection cache between threads);
// - the parsed CA stores, one per trust, guarded by their own lock; a store read from an earlier
//   identity of a file is forgotten when the file's new identity is read.
// Per thread: its idle kept-alive connections, in one libcurl multi handle with the trust they
// were made under, lent to one client at a time, so that clients made one after another on a
// thread reuse them. Each attempt runs on an easy handle of its own, made for it and cleaned up
// after it; its connection stays with the multi handle.

#include <curl/curl.h>
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace kov::http {

// The trust of one request: the CA file named by KOV_HTTP_CAINFO (empty for the system's bundle)
// and the identity that file had when the request began (all zero when it could not be read).
struct Trust {
  std::string caFile;
  std::array<long long, 6> identity{};  // present, device, inode, size, mtime s, mtime ns

  static Trust FromEnvironment();
  static std::array<long long, 6> IdentityOf(const std::string& path);
  static std::array<long long, 6> IdentityOf(const struct stat& status);

  bool operator==(const Trust&) const = default;
  bool operator<(const Trust& other) const;
};

// libcurl's SSL_CTX callback, installed in every new TLS context with the request's Trust as its
// data: the context's trust becomes the cached store of that trust.
CURLcode InstallCaStore(CURL* handle, void* sslContext, void* trust);

// The sockets of one thread's connections, each with the serial number of its opening, so that
// the socket a request is about to go on can be found and told new from kept-alive. libcurl opens
// and closes them through Open and Close (CURLOPT_OPENSOCKETFUNCTION, CURLOPT_CLOSESOCKETFUNCTION),
// which each connection keeps from the attempt that made it: the sockets outlive that attempt's
// easy handle and live as long as the multi handle.
class ConnectionSockets {
 public:
  static curl_socket_t Open(void* self, curlsocktype purpose, curl_sockaddr* address);
  static int Close(void* self, curl_socket_t socket);

  // How many sockets were opened so far: a socket whose serial is at most this was opened before.
  std::uint64_t OpenedSoFar() const { return opened_; }

  struct Found {
    int socket;
    std::uint64_t serial;
  };
  // The socket connected from `localPort` to `peerPort`, if it is one of these. A socket's ports
  // are asked of the kernel once it is connected and kept until it is closed.
  std::optional<Found> Find(int localPort, int peerPort);

 private:
  struct Opened {
    std::uint64_t serial;
    int localPort = -1;  // -1 until the socket was seen connected
    int peerPort = -1;
  };
  std::map<int, Opened> sockets_;
  std::uint64_t opened_ = 0;
};

// Whether a kept-alive connection's socket is still as it was left: nothing to read, not closed by
// the peer. A server that closed it while it was idle has sent its end (a TLS close_notify, a FIN)
// or a reset; bytes that nobody asked for are as unfit.
bool IsQuietIdleSocket(int socket);

// The kept-alive connections made under one trust, in a multi handle, and the easy handle of the
// attempt under way (null between attempts), which joins the share of that trust. Each attempt
// has an easy handle of its own: libcurl up to 8.0 keeps a pointer to the last header of a
// handle's previous answer and follows it, after that header was freed, when the next answer
// starts with a folded header line. The connections outlive the easy handles in the multi handle.
struct TrustedHandle {
  CURLM* connections = nullptr;
  CURL* handle = nullptr;
  Trust trust;
  std::unique_ptr<ConnectionSockets> sockets;  // with `connections`
};

// The thread's connections when they are idle, otherwise none; they are made at the first request.
TrustedHandle BorrowHandle();

// Keeps the live connections as the thread's idle ones, unless the thread already has some.
void ReturnHandle(TrustedHandle&& handle);

// Makes `handle` one for `trust`: connections made under another trust are closed, and new ones
// will be made under `trust`. False when libcurl cannot keep connections.
bool PrepareHandle(TrustedHandle& handle, Trust&& trust);

// A new easy handle for one attempt, in the share of the handle's trust. False when libcurl
// cannot make one.
bool StartAttempt(TrustedHandle& handle);

// Runs the attempt's exchange on the handle's connections, which keep its connection afterwards.
CURLcode Perform(TrustedHandle& handle);

// Cleans up the attempt's easy handle; its connection stays with the handle's connections.
void EndAttempt(TrustedHandle& handle);

}  // namespace kov::http
