#pragma once

// The one JSON string writer of the stand-in, the tool, the simulator, the tests and the fuzz
// targets.

#include <string>
#include <string_view>

namespace qorppr::json {

// Appends `text` to `out` as a JSON string literal: quotes, backslashes and control bytes escaped,
// every other byte as it is (UTF-8 passes unchanged).
inline void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHexDigits[byte >> 4];
          out += kHexDigits[byte & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// `text` as a JSON string literal.
inline std::string JsonQuoted(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  AppendJsonString(quoted, text);
  return quoted;
}

}  // namespace qorppr::json
