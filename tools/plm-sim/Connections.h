#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

namespace qorppr::plmsim {

// The listening socket of a server, set up through the server's socket-options hook: SO_REUSEADDR
// only, so that a restarted simulator gets its port back while connections of the last run linger
// in TIME_WAIT, and never SO_REUSEPORT, so that a second instance on a port in use is refused
// instead of splitting the connections with the first. Install before binding; the object must
// outlive the binding.
class ListeningSocket {
 public:
  void InstallOn(httplib::Server& server);

  // Raises the listen backlog of the bound socket (the HTTP library listens with one of 5: of
  // many clients connecting at once most would see their attempt dropped and retried a second
  // later). Call after binding, before listening; false when the socket refuses.
  bool RaiseBacklog(int backlog) const;

 private:
  std::atomic<int> socket_{-1};
};

}  // namespace qorppr::plmsim

namespace qorppr::plmsim {

// The address of the client of `request`, "address port" as the HTTP server gives it.
std::string PeerOf(const httplib::Request& request);

// Shuts down the connection of `request` in both directions at once, so that no byte of an answer
// reaches the client and the server closes it. Call from the request's handler. False when its
// socket cannot be found.
bool ShutDownConnectionOf(const httplib::Request& request);

// Closes every connection of the server's port that has not sent a whole request head within
// `limit` of being accepted or of its last answer, so that clients that open connections and send
// their heads slowly, or never, cannot hold the worker threads for long. A thread of its own looks
// at the process's open sockets a few times a second; the server's hooks tell it when a head has
// arrived and when its answer has gone (HeadArrived and Answered, from any thread). A connection
// in the middle of a request, its body or its answer, however slow, is never closed by it.
class HeadDeadline {
 public:
  explicit HeadDeadline(std::chrono::milliseconds limit);
  ~HeadDeadline();  // stops and joins the watching thread
  HeadDeadline(const HeadDeadline&) = delete;
  HeadDeadline& operator=(const HeadDeadline&) = delete;

  // Starts watching the connections accepted on `port`.
  void Watch(int port);

  void HeadArrived(const std::string& peer);
  void Answered(const std::string& peer);

 private:
  struct PeerState {
    int pending = 0;  // heads arrived whose answers have not gone yet
    std::chrono::steady_clock::time_point lastChange;
  };
  struct Connection {
    std::string peer;
    std::chrono::steady_clock::time_point accepted;  // first seen
    bool closed = false;
  };

  void WatchLoop(int port);
  void CloseLateConnections(int port);

  const std::chrono::milliseconds limit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;                     // under mutex_
  std::map<std::string, PeerState> peers_;    // under mutex_
  std::map<unsigned long, Connection> open_;  // by socket inode; the watching thread's own
  std::thread watcher_;
};

}  // namespace qorppr::plmsim
