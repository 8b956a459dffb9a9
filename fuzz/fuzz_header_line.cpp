// The header-line check of KOVHttpClient::AddRequestHeaders with fuzzed lines. Nothing is sent.
//
// Input: up to eight header lines separated by NUL bytes (a NUL ends a C string, so no line can
// hold one), then one byte at the very end whose bit pairs choose the flags of the lines. Each
// status is compared with the rule of the header: a line is taken exactly when it has a colon, the
// name before it is a non-empty HTTP token, and the value after it (without one trailing CRLF)
// holds no control byte other than TAB (0x01-0x1F, 0x7F).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "KOVHttpClient.h"

namespace {

bool IsTokenCharacter(unsigned char byte) {
  if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9'))
    return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(byte)) !=
         std::string_view::npos;
}

bool IsAcceptable(std::string_view line) {
  if (line.size() >= 2 && line.substr(line.size() - 2) == "\r\n") line.remove_suffix(2);
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (const char byte : line.substr(0, colon)) {
    if (!IsTokenCharacter(static_cast<unsigned char>(byte))) return false;
  }
  for (const char byte : line.substr(colon + 1)) {
    const auto value = static_cast<unsigned char>(byte);
    if ((value < 0x20 && value != '\t') || value == 0x7F) return false;
  }
  return true;
}

constexpr unsigned long kFlagChoices[] = {0, KOVHttpAddHeaderReplace, KOVHttpAddHeaderCoalesce,
                                          KOVHttpAddHeaderReplace | KOVHttpAddHeaderCoalesce};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned flagBits = data[size - 1];
  const std::string_view text(reinterpret_cast<const char*>(data), size - 1);

  std::vector<std::string> lines;
  std::size_t start = 0;
  while (lines.size() < 8 && start <= text.size()) {
    const std::size_t end = std::min(text.find('\0', start), text.size());
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }

  KOVHttpClient client(nullptr, 1, 1);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const unsigned long flags = kFlagChoices[(flagBits >> (2 * (i % 4))) & 3u];
    const int status = client.AddRequestHeaders(lines[i].c_str(), flags);
    QORPPR_FUZZ_CHECK((status == 0) == IsAcceptable(lines[i]));
  }
  return 0;
}
