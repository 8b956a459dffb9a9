#pragma once

// Inside the HTTP module: the proxy a request goes through, chosen from the environment as
// libcurl would choose it, so that the client knows which one it used and can name it.
//
// http:// addresses take http_proxy (lower case only: HTTP_PROXY may be set by a web server's
// CGI from a request header); https:// ones https_proxy, else HTTPS_PROXY; both fall back to
// all_proxy, else ALL_PROXY. no_proxy (else NO_PROXY) lists the hosts reached directly: "*" for
// all, host or domain names (a name matches itself and the names under it; a leading dot is
// ignored), IP addresses, and IPv4 ranges written "address/bits"; separated by commas or blanks.

#include <string>

namespace kov::http {

struct ProxyChoice {
  std::string setting;  // as the variable gives it, credentials included; empty for none
  std::string shown;    // "scheme://host:port", without credentials, for records and messages
};

// The proxy for `address` now; none for an address that cannot be read.
ProxyChoice ProxyFor(const char* address);

}  // namespace kov::http
