#pragma once

#include <atomic>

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
