#include "Connections.h"

#include <sys/socket.h>

namespace qorppr::plmsim {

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

}  // namespace qorppr::plmsim
