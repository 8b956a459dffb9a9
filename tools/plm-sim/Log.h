#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace qorppr::plmsim {

// Writes one whole line (ending in "\n") on stderr; lines of different threads never interleave.
inline void WriteLogLine(const std::string& line) {
  static std::mutex logMutex;
  const std::lock_guard<std::mutex> lock(logMutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Appends `text` with every byte outside printable ASCII as \xHH, so that a text from a client
// cannot forge or break log lines.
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

}  // namespace qorppr::plmsim
