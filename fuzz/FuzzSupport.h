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
#include "PlatformTexts.h"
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

using qorppr::test::IsValidUtf8;
using qorppr::test::List;
using qorppr::test::TextView;
using qorppr::test::Unicode;

}  // namespace qorppr::fuzz
