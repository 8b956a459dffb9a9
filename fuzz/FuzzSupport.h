#pragma once

// What the fuzz targets share: a failed check that libFuzzer records as a crash, byte views of
// platform strings, and the UTF-8 rule that the JSON parser applies.

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "KOVUnicodeString.h"

// Ends the run when `condition` is false: abort() makes libFuzzer save the input as a crash.
#define QORPPR_FUZZ_CHECK(condition)                                                     \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (false)

namespace qorppr::fuzz {

// Every byte of the string, NULs included.
inline std::string_view Bytes(const KOVUnicodeString& text) {
  return {text.ConvertToChar(), text.GetLengthInByte()};
}

inline KOVUnicodeString MakeString(std::string_view bytes) {
  return KOVUnicodeString(bytes.data(), bytes.size());
}

// Whether `bytes` is well-formed UTF-8: shortest forms only, no surrogates, nothing beyond
// U+10FFFF. NUL counts as a character here.
inline bool IsValidUtf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // no overlong three-byte forms
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;   // no overlong four-byte forms
      if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
    } else {
      return false;
    }
    if (bytes.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace qorppr::fuzz
