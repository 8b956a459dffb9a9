#pragma once

// Texts from outside (a client's, a server's) written on a log or a terminal line.

#include <string>
#include <string_view>

namespace qorppr {

// Appends `text` with every byte outside printable ASCII, and the backslash, as \xHH, so that a
// text from outside cannot forge or break lines, nor send control sequences to a terminal.
inline void AppendPrintable(std::string& out, std::string_view text) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      out += c;
    } else {
      out += "\\x";
      out += kHexDigits[byte >> 4];
      out += kHexDigits[byte & 0xF];
    }
  }
}

}  // namespace qorppr
