#pragma once

#include <cstddef>

#include <httplib.h>

#include "Answers.h"
#include "Conditions.h"
#include "Connections.h"
#include "Fixtures.h"

namespace qorppr::plmsim {

// The service paths the simulator answers.
inline constexpr char kEcosystemPath[] = "/resources/tulrelnav/navigate/getecosystem";
inline constexpr char kRolesLayoutPath[] = "/resources/qorvane/param/configuration/getParameters";
inline constexpr char kParameterSetLookupPath[] =
    "/resources/qvmfg/private/V0/invoke/getCustoParametersSetsInfo";
inline constexpr char kDocumentPath[] = "/resources/qvmfg/private/V0/invoke/configurationXML";

// How a server serves, beyond its service paths.
struct ServerSettings {
  std::size_t threads = 128;  // worker threads; one open connection holds one
  // Told of every request head that arrives and of every answer that goes, when set.
  HeadDeadline* headDeadline = nullptr;
  EcosystemLimits ecosystemLimits;
  NetworkConditions conditions;  // imitated on every request to a service path
};

// Installs on `server` the service paths, the refusal (401) of every request without a non-empty
// SecurityContext header, JSON error bodies, the worker pool, raised keep-alive limits, and a log
// on stderr of one line per request: method, path, the names of the query parameters and of the
// headers, and the status. No header value is ever logged, so no token or security context
// reaches the log. `fixtures` and the head deadline must outlive `server`; handlers run on the
// pool's threads and only read the fixtures.
void ConfigureServer(httplib::Server& server, const Fixtures& fixtures,
                     const ServerSettings& settings);

}  // namespace qorppr::plmsim
