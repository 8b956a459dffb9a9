#include "Connections.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Log.h"

namespace qorppr::plmsim {
namespace {

// Looks between two rounds of the watching thread; a fifth of the limit, within bounds.
std::chrono::milliseconds WatchInterval(std::chrono::milliseconds limit) {
  return std::clamp(limit / 5, std::chrono::milliseconds(20), std::chrono::milliseconds(500));
}

// A connected socket of the process, by descriptor, with what identifies it.
struct OpenSocket {
  int descriptor = -1;
  unsigned long inode = 0;
  std::string peer;
};

// The inode of the socket open on `descriptor`; 0 when it is no socket.
unsigned long SocketInode(int descriptor) {
  char target[64] = {};
  const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
  unsigned long inode = 0;
  if (length <= 0 || std::sscanf(target, "socket:[%lu]", &inode) != 1) return 0;
  return inode;
}

int PortOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  }
  return -1;
}

// "address port", as the HTTP server writes the client of a request.
std::string PeerText(const sockaddr_storage& address, socklen_t length) {
  char host[NI_MAXHOST] = {};
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, nullptr,
                    0, NI_NUMERICHOST) != 0) {
    return {};
  }
  return std::string(host) + " " + std::to_string(PortOf(address));
}

// The sockets of the process connected through local port `port`: the server's connections.
std::vector<OpenSocket> ConnectionsOfPort(int port) {
  std::vector<OpenSocket> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const int descriptor = std::atoi(entry.path().filename().c_str());
    const unsigned long inode = SocketInode(descriptor);
    if (inode == 0) continue;
    sockaddr_storage local{};
    socklen_t localLength = sizeof local;
    sockaddr_storage remote{};
    socklen_t remoteLength = sizeof remote;
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        PortOf(local) != port ||
        ::getpeername(descriptor, reinterpret_cast<sockaddr*>(&remote), &remoteLength) != 0) {
      continue;
    }
    found.push_back({descriptor, inode, PeerText(remote, remoteLength)});
  }
  return found;
}

// Shuts down both directions of the socket `inode` open on `descriptor`, so that the worker that
// serves it sees the end of the connection and closes it. The socket is held through a duplicate
// descriptor while it is checked and shut down, so that a descriptor closed and reused meanwhile
// is never touched.
bool ShutDown(int descriptor, unsigned long inode) {
  const int held = ::dup(descriptor);
  if (held < 0) return false;
  const bool same = SocketInode(held) == inode;
  if (same) ::shutdown(held, SHUT_RDWR);
  ::close(held);
  return same;
}

}  // namespace

void ListeningSocket::InstallOn(httplib::Server& server) {
  server.set_socket_options([this](socket_t socket) {
    const int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // The server tries one socket per address it resolves and keeps the first that binds; it
    // closes the others, so the last one seen here is the bound one.
    socket_ = socket;
  });
}

bool ListeningSocket::RaiseBacklog(int backlog) const {
  const int socket = socket_.load();
  return socket >= 0 && ::listen(socket, backlog) == 0;
}

std::string PeerOf(const httplib::Request& request) {
  return request.remote_addr + " " + std::to_string(request.remote_port);
}

bool ShutDownConnectionOf(const httplib::Request& request) {
  const std::string peer = PeerOf(request);
  for (const OpenSocket& socket : ConnectionsOfPort(request.local_port)) {
    if (socket.peer == peer) return ShutDown(socket.descriptor, socket.inode);
  }
  return false;
}

HeadDeadline::HeadDeadline(std::chrono::milliseconds limit) : limit_(limit) {}

HeadDeadline::~HeadDeadline() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

void HeadDeadline::Watch(int port) {
  watcher_ = std::thread([this, port] { WatchLoop(port); });
}

void HeadDeadline::HeadArrived(const std::string& peer) {
  const std::lock_guard<std::mutex> lock(mutex_);
  PeerState& state = peers_[peer];
  ++state.pending;
  state.lastChange = std::chrono::steady_clock::now();
}

void HeadDeadline::Answered(const std::string& peer) {
  const std::lock_guard<std::mutex> lock(mutex_);
  PeerState& state = peers_[peer];
  // An answer the server gave before any handler saw the head (a malformed request) has no
  // arrival to match.
  state.pending = std::max(0, state.pending - 1);
  state.lastChange = std::chrono::steady_clock::now();
}

void HeadDeadline::WatchLoop(int port) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!wake_.wait_for(lock, WatchInterval(limit_), [this] { return stopping_; })) {
    lock.unlock();
    CloseLateConnections(port);
    lock.lock();
  }
}

void HeadDeadline::CloseLateConnections(int port) {
  const auto now = std::chrono::steady_clock::now();
  std::set<unsigned long> present;
  std::set<std::string> presentPeers;
  for (const OpenSocket& socket : ConnectionsOfPort(port)) {
    present.insert(socket.inode);
    presentPeers.insert(socket.peer);
    Connection& connection =
        open_.try_emplace(socket.inode, Connection{socket.peer, now}).first->second;
    if (connection.closed) continue;
    auto waitingSince = connection.accepted;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      const auto state = peers_.find(connection.peer);
      if (state != peers_.end()) {
        if (state->second.pending > 0) continue;
        waitingSince = std::max(waitingSince, state->second.lastChange);
      }
    }
    if (now - waitingSince < limit_ || !ShutDown(socket.descriptor, socket.inode)) continue;
    connection.closed = true;
    std::string line = "qorppr-plm-sim: closed the connection of ";
    AppendPrintable(line, connection.peer);
    line += ": no whole request head within " + std::to_string(limit_.count()) + " ms\n";
    WriteLogLine(line);
  }
  std::erase_if(open_, [&](const auto& entry) { return present.count(entry.first) == 0; });
  // The state of a peer whose connection has gone, unless it changed so lately that its
  // connection may not have been seen yet.
  const std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(peers_, [&](const auto& entry) {
    return presentPeers.count(entry.first) == 0 &&
           now - entry.second.lastChange > std::chrono::seconds(1);
  });
}

}  // namespace qorppr::plmsim
