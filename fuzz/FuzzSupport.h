#pragma once

// What the fuzz targets share: a failed check that libFuzzer records as a crash, byte views of
// platform strings, and the UTF-8 rule that the JSON parser applies.

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "KOVUnicodeString.h"
#include "KOVUnicodeStringBytes.h"
#include "TextChecks.h"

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
  return {text.ConvertToChar(), KOVUnicodeStringBytes::Count(text)};
}

inline KOVUnicodeString MakeString(std::string_view bytes) {
  return KOVUnicodeStringBytes::Make(bytes.data(), bytes.size());
}

using qorppr::test::IsValidUtf8;

}  // namespace qorppr::fuzz
