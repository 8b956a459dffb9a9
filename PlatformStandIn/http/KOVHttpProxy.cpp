// The proxy of a request; see KOVHttpProxy.h.

#include "KOVHttpProxy.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "KOVHttpHeaderLine.h"

namespace kov::http {
namespace {

const char* Variable(const char* name) {
  // A variable set to nothing counts as unset, so the callers go on to the upper-case name or to
  // all_proxy. The pointer is into the environment, not a copy.
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

std::string Part(CURLU* url, CURLUPart part, unsigned int flags = 0) {
  char* text = nullptr;
  // A part the address lacks, such as a port not written out, comes back as an empty string, not
  // as an error.
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return {};
  std::string result(text);
  curl_free(text);
  return result;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// `host` within "address/bits", both IPv4.
bool InRange(std::string_view host, std::string_view entry) {
  const std::size_t slash = entry.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string address(entry.substr(0, slash));
  const int bits = std::atoi(std::string(entry.substr(slash + 1)).c_str());
  in_addr network{};
  in_addr wanted{};
  if (bits < 0 || bits > 32 || inet_pton(AF_INET, address.c_str(), &network) != 1 ||
      inet_pton(AF_INET, std::string(host).c_str(), &wanted) != 1) {
    return false;
  }
  const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
  return (ntohl(network.s_addr) & mask) == (ntohl(wanted.s_addr) & mask);
}

bool ReachedDirectly(const std::string& host) {
  const char* list = Variable("no_proxy");
  if (list == nullptr) list = Variable("NO_PROXY");
  if (list == nullptr) return false;
  std::string_view rest = list;
  while (!rest.empty()) {
    // Either separator ends an entry, so "a, b" yields an empty entry between the comma and the
    // blank, which is skipped below.
    const std::size_t end = rest.find_first_of(", ");
    std::string_view entry = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (entry == "*") return true;
    while (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
    if (entry.empty()) continue;
    // ProxyFor strips the brackets from an IPv6 host, so an entry written with them must lose them
    // too before the two can match.
    if (entry.size() >= 2 && entry.front() == '[' && entry.back() == ']') {
      entry = entry.substr(1, entry.size() - 2);
    }
    if (EqualsIgnoringCase(host, entry) || InRange(host, entry)) return true;
    // The dot keeps the match to whole labels: for the entry "example.com", "api.example.com" has
    // one at index 15 - 11 - 1 = 3 and matches, while "badexample.com" has a "d" at index 2 and
    // does not.
    if (host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
        EqualsIgnoringCase(std::string_view(host).substr(host.size() - entry.size()), entry)) {
      return true;
    }
  }
  return false;
}

// The proxy's address without its credentials; the scheme is http when the setting names none.
std::string Shown(const std::string& setting) {
  const bool hasScheme = setting.find("://") != std::string::npos;
  const std::string full = hasScheme ? setting : "http://" + setting;
  CURLU* url = curl_url();
  if (url == nullptr) return {};
  std::string shown;
  // The flag lets through proxy schemes that libcurl does not support as URL schemes, such as
  // socks5.
  if (curl_url_set(url, CURLUPART_URL, full.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    const std::string scheme = Part(url, CURLUPART_SCHEME);
    shown = scheme + "://" + Part(url, CURLUPART_HOST);
    const std::string port = Part(url, CURLUPART_PORT);
    shown += ":" + (port.empty() ? std::string(scheme == "https" ? "443" : "1080") : port);
  }
  curl_url_cleanup(url);
  return shown;
}

}  // namespace

ProxyChoice ProxyFor(const char* address) {
  const char* http = Variable("http_proxy");
  const char* https = Variable("https_proxy");
  if (https == nullptr) https = Variable("HTTPS_PROXY");
  const char* all = Variable("all_proxy");
  if (all == nullptr) all = Variable("ALL_PROXY");
  if (http == nullptr && https == nullptr && all == nullptr) return {};

  CURLU* url = curl_url();
  if (url == nullptr) return {};
  std::string scheme;
  std::string host;
  if (curl_url_set(url, CURLUPART_URL, address, CURLU_PATH_AS_IS) == CURLUE_OK) {
    scheme = Lower(Part(url, CURLUPART_SCHEME));
    host = Part(url, CURLUPART_HOST);
  }
  curl_url_cleanup(url);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  while (!host.empty() && host.back() == '.') host.pop_back();
  // An unreadable address leaves the scheme empty and must stop here, since all_proxy would
  // otherwise be chosen for it below.
  if (scheme.empty() || ReachedDirectly(host)) return {};
  const char* chosen = scheme == "https" ? https : scheme == "http" ? http : nullptr;
  if (chosen == nullptr) chosen = all;
  if (chosen == nullptr) return {};
  return {chosen, Shown(chosen)};
}

}  // namespace kov::http
