/*
 * Turns numeric statuses into the text that error messages show: eight hex digits, a space, then a
 * meaning. Transport statuses and HRESULTs have separate describers because the same number means
 * different things in each, but both format the number through StatusHex. Each describer tests
 * from the most specific case to the most general and ends in a fallback, so an unknown status
 * still gets a text. Nothing is kept between calls.
 */
#include "Statuses.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "KOVHttpClient.h"

namespace qorppr::ws {
namespace {

// The upper 16 bits mark a wrapped system error and the lower 16 carry its number: 0x80070002
// masked with kFacilityMask gives 0x80070000, leaving 2, which is ENOENT.
constexpr std::uint32_t kWin32Facility = 0x80070000u;
constexpr std::uint32_t kFacilityMask = 0xFFFF0000u;

// The HTTP client's own statuses, below HTTP, in a few words.
const char* TransportFailureText(int status) {
  switch (status) {
    case KOVHttpUnsupportedScheme:
      return "unsupported scheme";
    case KOVHttpMalformedAddress:
      return "malformed address";
    case KOVHttpProxyNotFound:
      return "proxy not found";
    case KOVHttpHostNotFound:
      return "host not found";
    case KOVHttpCannotConnect:
      return "connection refused";
    case KOVHttpBadAnswer:
      return "not an HTTP answer";
    case KOVHttpAnswerCutOff:
      return "answer cut off";
    case KOVHttpOutOfMemory:
      return "out of memory";
    case KOVHttpTimedOut:
      return "timed out";
    case KOVHttpTlsFailed:
      return "TLS handshake failed";
    case KOVHttpRequestRefused:
      return "request refused before sending";
    case KOVHttpHeaderRefused:
      return "header line refused";
    case KOVHttpNothingAnswered:
      return "empty reply";
    case KOVHttpSendFailed:
      return "send failed";
    case KOVHttpReceiveFailed:
      return "connection reset";
    case KOVHttpPeerNotTrusted:
      return "certificate not verified";
    case KOVHttpBadContentEncoding:
      return "answer not decodable";
    case KOVHttpAnswerTooLarge:
      return "answer too large";
    case KOVHttpCaFileUnusable:
      return "CA file unusable";
    case KOVHttpProxyRefused:
      return "proxy refused the tunnel";
    case KOVHttpOtherFailure:
      return "transport failure";
    default:
      // Null tells DescribeTransportStatus to fall back to the bare number.
      return nullptr;
  }
}

}  // namespace

// A negative status widens to 64 bits with its sign, so the mask cuts it back to 32: -1 gives
// 0xFFFFFFFF. The text takes 10 characters and a terminator, within the 16.
std::string StatusHex(long long status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status & 0xFFFFFFFFll));
  return text;
}

std::string DescribeTransportStatus(int status) {
  std::string meaning;
  if (status == -1) {
    meaning = "refused before sending";
  } else if (status >= 300) {
    meaning = "HTTP " + std::to_string(status);
  } else if (const char* text = TransportFailureText(status)) {
    meaning = text;
  } else {
    meaning = "transport error " + std::to_string(status);
  }
  return StatusHex(status) + " " + meaning;
}

std::string DescribeHresult(HRESULT status) {
  const auto bits = static_cast<std::uint32_t>(status);
  std::string meaning;
  // The named cases must precede the facility test, which would match several of them too.
  // E_INVALIDARG is 0x80070057, so its low bits, 87, would otherwise be looked up as an errno and
  // give an unrelated text.
  if (status == HRESULTFromSystemError(ENOENT)) {
    meaning = "no such file";
  } else if (status == HRESULTFromSystemError(EISDIR)) {
    meaning = "is a directory";
  } else if (status == E_FAIL) {
    meaning = "E_FAIL";
  } else if (status == E_INVALIDARG) {
    meaning = "invalid argument";  // E_INVALIDARG, which is not an errno
  } else if (status == E_OUTOFMEMORY) {
    meaning = "out of memory";  // E_OUTOFMEMORY
  } else if ((bits & kFacilityMask) == kWin32Facility) {
    // Only the low 16 bits go to strerror: 0x8007000D gives 13, on Linux "Permission denied",
    // whose first letter is then lowered to match the fixed texts.
    meaning = std::strerror(static_cast<int>(bits & ~kFacilityMask));
    if (!meaning.empty()) {
      // The cast to unsigned char is required, as tolower is undefined for a negative char other
      // than EOF.
      meaning[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(meaning[0])));
    }
  } else if (status >= 0) {
    meaning = "success";
  } else {
    meaning = "failure";
  }
  return StatusHex(status) + " " + meaning;
}

HRESULT HresultFromErrno(int error) {
  return HRESULTFromSystemError(error);
}

}  // namespace qorppr::ws
