#pragma once

#include <cstddef>

#include <sys/socket.h>

#include <httplib.h>

#include "Fixtures.h"

namespace qorppr::plmsim {

// The service paths the simulator answers.
inline constexpr char kEcosystemPath[] = "/resources/tulrelnav/navigate/getecosystem";
inline constexpr char kRolesLayoutPath[] = "/resources/qorvane/param/configuration/getParameters";
inline constexpr char kParameterSetLookupPath[] =
    "/resources/qvmfg/private/V0/invoke/getCustoParametersSetsInfo";
inline constexpr char kDocumentPath[] = "/resources/qvmfg/private/V0/invoke/configurationXML";

// An HTTP or HTTPS server (Base: httplib::Server or httplib::SSLServer) whose listen backlog can be
// raised once it is bound. The HTTP library listens with a backlog of 5: of many clients connecting
// at once, most would see their connection attempt dropped and retried a second later, and some
// would fail.
template <class Base>
class WideBacklogServer : public Base {
 public:
  using Base::Base;

  // Call after binding, before listening. False when the socket refuses.
  bool RaiseListenBacklog(int backlog) { return ::listen(this->svr_sock_.load(), backlog) == 0; }
};

// Installs on `server` the service paths, the refusal (401) of every request without a non-empty
// SecurityContext header, JSON error bodies, a pool of `threads` worker threads, raised
// keep-alive limits, and a log on stderr of one line per request: method, path, the names of the
// query parameters and of the headers, and the status. No header value is ever logged, so no
// token or security context reaches the log. `fixtures` must outlive `server`; handlers run on
// the pool's threads and only read it.
void ConfigureServer(httplib::Server& server, const Fixtures& fixtures, std::size_t threads);

}  // namespace qorppr::plmsim
