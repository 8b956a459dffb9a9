#pragma once

// What the fuzz targets share: a failed check that libFuzzer records as a crash, byte views of
// platform strings, and the UTF-8 rule that the JSON parser applies.

#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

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

// A header line's value without the blanks and tabs around it.
inline std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Whether the header line `line` is of the field `name`, whose case does not count.
inline bool IsNamed(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) !=
        std::tolower(static_cast<unsigned char>(name[i]))) {
      return false;
    }
  }
  return true;
}

// The keys to flatten and the JSON text of one input of the flattening targets: the last byte's
// low seven bits pick keys of `pool`; its high bit takes one more key from the bytes before it,
// after a length byte; the rest is the text.
struct KeyedText {
  std::vector<std::string> keys;
  std::string_view text;
};

template <std::size_t PoolSize>
KeyedText SplitKeyedText(const std::uint8_t* data, std::size_t size,
                         const std::array<std::string_view, PoolSize>& pool) {
  static_assert(PoolSize <= 7, "one bit of the selector byte a key");
  KeyedText input;
  if (size == 0) return input;
  const std::uint8_t selector = data[size - 1];
  std::size_t rest = size - 1;
  for (std::size_t bit = 0; bit < pool.size(); ++bit) {
    if ((selector >> bit) & 1u) input.keys.emplace_back(pool[bit]);
  }
  if ((selector & 0x80u) != 0 && rest > 0) {
    const std::size_t length = data[rest - 1];
    --rest;
    const std::size_t taken = length < rest ? length : rest;
    input.keys.emplace_back(reinterpret_cast<const char*>(data + rest - taken), taken);
    rest -= taken;
  }
  input.text = std::string_view(reinterpret_cast<const char*>(data), rest);
  return input;
}
using qorppr::test::List;
using qorppr::test::TextView;
using qorppr::test::Unicode;

}  // namespace qorppr::fuzz
