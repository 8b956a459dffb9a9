#include "Failures.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "KOVHttpClient.h"
#include "KOVHttpSettingValue.h"
#include "Messages.h"
#include "Statuses.h"

namespace qorppr::ws {
namespace {

constexpr char kUrlSetting[] = "--url (QORPPR_URL)";
constexpr char kCaSetting[] = "--cacert FILE (KOV_HTTP_CAINFO)";

std::string Seconds(double milliseconds) {
  // %g drops trailing zeros, so 2500 ms reads "2.5 s" and 30000 ms reads "30 s".
  char text[32];
  std::snprintf(text, sizeof text, "%g s", milliseconds / 1000);
  return text;
}

// A part that the address lacks is empty. An IPv6 host keeps its brackets, and the port is
// unchecked text until FindAddressFault looks at it.
struct AddressParts {
  std::string scheme;
  std::string host;
  std::string port;
};

// Scheme, host and port of an address, as far as it has them.
AddressParts PartsOf(std::string_view address) {
  AddressParts parts;
  const std::size_t schemeEnd = address.find("://");
  if (schemeEnd == std::string_view::npos) return parts;
  parts.scheme = address.substr(0, schemeEnd);
  std::string_view authority = address.substr(schemeEnd + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // User information goes before the search for the port; otherwise the last colon of "u:p@host"
  // would make "p@host" the port.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  // A colon before the closing bracket belongs to an IPv6 address: "[::1]:8080" gives host "[::1]"
  // and port "8080", while "[::1]" alone gives no port.
  const std::size_t bracket = authority.rfind(']');
  const std::size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    parts.port = authority.substr(colon + 1);
    authority = authority.substr(0, colon);
  }
  parts.host = authority;
  return parts;
}

// Prefers the host and port that the last attempt recorded. The fallback shows a port only when
// the address spells one out.
std::string Where(const RequestFacts& facts) {
  if (facts.last != nullptr && !facts.last->host.empty()) {
    return facts.last->host + ":" + std::to_string(facts.last->port);
  }
  const AddressParts parts = PartsOf(facts.address);
  if (parts.port.empty()) return parts.host;
  return parts.host + ":" + parts.port;
}

// The status does not tell which limit ran out, so it is inferred from the elapsed time. A limit
// counts as reached from 90 % of its value: with a total of 30000 ms, from 27000 ms on. The total
// limit is tested first, and the first match decides.
std::string TimeoutCause(const RequestFacts& facts) {
  const std::int64_t connectMs = KOVHttpSettingValue("KOV_HTTP_CONNECT_TIMEOUT_MS");
  const std::int64_t totalMs = KOVHttpSettingValue("KOV_HTTP_TIMEOUT_MS");
  const std::int64_t slowSeconds = KOVHttpSettingValue("KOV_HTTP_LOW_SPEED_TIME");
  // Without a record, the request counts as neither connected nor answering.
  const bool connected = facts.last != nullptr && facts.last->connectMs > 0;
  const bool answering = facts.last != nullptr && facts.last->firstByteMs > 0;
  if (facts.elapsedMs >= 0.9 * static_cast<double>(totalMs)) {
    return "the request took longer than the " + Seconds(static_cast<double>(totalMs)) +
           " of --timeout SECONDS (KOV_HTTP_TIMEOUT_MS)";
  }
  // Once a connection stands, the connect limit cannot be the cause, however long the call took.
  if (!connected && facts.elapsedMs >= 0.9 * static_cast<double>(connectMs)) {
    return "no connection to " + Where(facts) + " within the " +
           Seconds(static_cast<double>(connectMs)) +
           " of --connect-timeout SECONDS (KOV_HTTP_CONNECT_TIMEOUT_MS)";
  }
  // This setting is in seconds, unlike the other two, hence the factor 1000: 20 s is matched from
  // 18000 ms on.
  if (answering || facts.elapsedMs >= 0.9 * static_cast<double>(slowSeconds) * 1000) {
    return "the answer came slower than KOV_HTTP_LOW_SPEED_LIMIT bytes/s for " +
           std::to_string(slowSeconds) + " s (KOV_HTTP_LOW_SPEED_TIME)";
  }
  // No limit fits the elapsed time, so all three are named.
  return "after " + Seconds(facts.elapsedMs) +
         "; the limits are --timeout (KOV_HTTP_TIMEOUT_MS), --connect-timeout "
         "(KOV_HTTP_CONNECT_TIMEOUT_MS) and KOV_HTTP_LOW_SPEED_TIME";
}

// Examines the file again after the failure; the first check that fails gives the reason, and the
// content is blamed only when all pass. errno is read straight after the failing call, before
// another call can change it.
std::string CaFileCause() {
  // --cacert arrives here too, since the tool stores its value in this variable before sending.
  const char* file = std::getenv("KOV_HTTP_CAINFO");
  const std::string name = file != nullptr ? file : "";
  struct stat status {};
  std::string why;
  if (::stat(name.c_str(), &status) != 0) {
    why = std::strerror(errno);
  } else if (!S_ISREG(status.st_mode)) {
    why = "not a regular file";
  } else if (::access(name.c_str(), R_OK) != 0) {
    why = "cannot be read: " + std::string(std::strerror(errno));
  } else {
    why = "no certificate could be read from it";
  }
  return "the CA file " + name + " cannot be used (" + why + "); name a PEM file of CA " +
         "certificates with " + kCaSetting;
}

// The proxy of the last attempt, empty when it went to the server directly.
std::string ProxyOf(const RequestFacts& facts) {
  return facts.last != nullptr ? facts.last->proxy : std::string();
}

std::string HttpStatusCause(int status, const RequestFacts& facts) {
  if (status == 407 && !ProxyOf(facts).empty()) {
    return "the proxy " + ProxyOf(facts) +
           " asks for credentials; name them in http_proxy (http://user:password@host:port)";
  }
  if (status == 401 || status == 403) {
    return "the server turned the request down; check the security context (--ctx, QORPPR_CTX) "
           "and the token (--token-file, QORPPR_SECURITY_TOKEN)";
  }
  if (status == 404) return "no such service or object on the server; check the path";
  if (status < 400) {
    if (facts.last != nullptr && !facts.last->location.empty()) {
      return "redirections are not followed; the server names " + facts.last->location +
             "; point " + std::string(kUrlSetting) + " there";
    }
    return "redirections are not followed; point " + std::string(kUrlSetting) +
           " at the address the server names";
  }
  if (status >= 500) return "the server failed";
  return "the server refused the request";
}

std::optional<std::string> CauseOf(int status, const RequestFacts& facts) {
  switch (status) {
    case KOVHttpUnsupportedScheme:
    case KOVHttpMalformedAddress:
      return AddressFault(facts.address);
    case KOVHttpHostNotFound:
      if (PartsOf(facts.address).host.empty()) return AddressFault(facts.address);
      return "the host name " + PartsOf(facts.address).host + " was not found; check " +
             kUrlSetting;
    case KOVHttpProxyNotFound:
      return std::string("the proxy's name was not found; check http_proxy and https_proxy, or ") +
             "name the host in no_proxy";
    case KOVHttpCannotConnect:
      if (!ProxyOf(facts).empty()) {
        return "nothing accepts connections at the proxy " + ProxyOf(facts) +
               "; check https_proxy, http_proxy and no_proxy";
      }
      return "nothing accepts connections at " + Where(facts) + "; check " + kUrlSetting +
             " and that the server runs";
    case KOVHttpProxyRefused:
      return "the proxy " + ProxyOf(facts) + " turned down the tunnel to " + Where(facts) +
             "; check https_proxy (credentials go in it as http://user:password@host:port) and "
             "no_proxy";
    case KOVHttpTimedOut:
      return TimeoutCause(facts);
    case KOVHttpTlsFailed:
      return "the TLS handshake with " + Where(facts) +
             " failed; for a server without TLS, write http:// in " + kUrlSetting;
    case KOVHttpPeerNotTrusted:
      if (facts.last != nullptr && facts.last->proxyCertificateNotTrusted) {
        return "the proxy " + ProxyOf(facts) +
               "'s certificate was not verified; name its CA "
               "with " +
               std::string(kCaSetting);
      }
      if (facts.last != nullptr && facts.last->certificateNameMismatch) {
        return "the server's certificate is not made out to the host name " +
               PartsOf(facts.address).host + "; use a name that it lists in " + kUrlSetting;
      }
      return std::string("no trusted CA signed the server's certificate; name its CA with ") +
             kCaSetting;
    case KOVHttpCaFileUnusable:
      return CaFileCause();
    case KOVHttpNothingAnswered:
      return "the server closed the connection without answering";
    case KOVHttpReceiveFailed:
    case KOVHttpAnswerCutOff:
      return "the connection broke while the answer came";
    case KOVHttpAnswerTooLarge:
      return "the answer is larger than KOV_HTTP_MAX_ANSWER_BYTES allows";
    case KOVHttpBadContentEncoding:
      return "the compressed answer could not be decoded; KOV_HTTP_COMPRESSION=0 asks for none";
    case KOVHttpHeaderRefused:
      return "a header line could not be sent (the security context or the token holds a "
             "control byte)";
    case KOVHttpOutOfMemory:
      return "the answer could not be held in memory";
    default:
      return std::nullopt;
  }
}

}  // namespace

std::string ExplainTransportFailure(int status, const RequestFacts& facts) {
  std::string line = DescribeTransportStatus(status);
  std::optional<std::string> cause;
  if (status >= 300) {
    cause = HttpStatusCause(status, facts);
  } else if (status == -1) {
    cause = "the service path is empty or would take the request to another server than --url";
  } else {
    cause = CauseOf(status, facts);
  }
  if (cause) line += ": " + *cause;
  return line;
}

std::optional<std::string> FindAddressFault(std::string_view address) {
  const std::string quoted = "the address \"" + ShownText(address) + "\"";
  for (std::size_t k = 0; k < address.size(); ++k) {
    const auto byte = static_cast<unsigned char>(address[k]);
    if (byte <= 0x20 || byte == 0x7F) {
      char code[8];
      std::snprintf(code, sizeof code, "%%%02X", byte);
      return quoted + " holds a space or control byte at byte " + std::to_string(k + 1) +
             "; write it as " + code;
    }
  }
  const std::size_t schemeEnd = address.find("://");
  if (schemeEnd == std::string_view::npos) {
    return quoted + " has no scheme; --url starts with http:// or https://";
  }
  const AddressParts parts = PartsOf(address);
  if (parts.scheme != "http" && parts.scheme != "https") {
    return quoted + " has the scheme \"" + parts.scheme + "\"; only http and https are sent";
  }
  if (parts.host.empty()) return quoted + " names no host after " + parts.scheme + "://";
  if (!parts.port.empty()) {
    const bool digits = parts.port.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || parts.port.size() > 5 || std::atoi(parts.port.c_str()) > 65535 ||
        std::atoi(parts.port.c_str()) == 0) {
      return quoted + " has the port \"" + parts.port + "\"; a port is a number from 1 to 65535";
    }
  }
  if (const std::size_t hash = address.find('#'); hash != std::string_view::npos) {
    return quoted + " holds \"#\" at byte " + std::to_string(hash + 1) +
           ", which would end it there; write it as %23";
  }
  return std::nullopt;
}

std::string AddressFault(std::string_view address) {
  if (std::optional<std::string> fault = FindAddressFault(address)) return *fault;
  return "the address \"" + ShownText(address) + "\" cannot be parsed; check " + kUrlSetting +
         " and the path";
}

}  // namespace qorppr::ws
