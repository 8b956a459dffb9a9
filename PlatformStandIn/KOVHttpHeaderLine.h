#pragma once

// Inside the stand-in: one header line of a request as KOVHttpClient::AddRequestHeaders took it,
// and the text comparisons of header names and values, shared by the client, which checks and
// merges the lines, and the HTTP module, which sends them and reads the answer's head.

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

namespace kov::http {

inline bool IsWhitespace(char c) {
  return c == ' ' || c == '\t';
}

inline std::string_view TrimWhitespace(std::string_view text) {
  while (!text.empty() && IsWhitespace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsWhitespace(text.back())) text.remove_suffix(1);
  return text;
}

inline bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (std::tolower(x) != std::tolower(y)) return false;
  }
  return true;
}

// One header line as it goes on the wire, without its CRLF: a checked "Name: value".
struct HeaderLine {
  std::string line;
  std::size_t nameLength = 0;

  std::string_view Name() const { return std::string_view(line).substr(0, nameLength); }
  std::string_view Value() const {
    return TrimWhitespace(std::string_view(line).substr(nameLength + 1));
  }
};

}  // namespace kov::http
