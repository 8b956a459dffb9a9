#pragma once

// The tool's bridge between std::string and the platform's strings and lists, byte for byte.

#include <string>
#include <string_view>
#include <vector>

#include "KOVListValKOVUnicodeString.h"
#include "KOVUnicodeString.h"
#include "KOVUnicodeStringBytes.h"

namespace qorppr::ws {

inline KOVUnicodeString StringOf(std::string_view text) {
  return KOVUnicodeStringBytes::Make(text.data(), text.size());
}

inline KOVListValKOVUnicodeString ListOf(const std::vector<std::string>& texts) {
  KOVListValKOVUnicodeString list;
  for (const std::string& text : texts) list.Append(StringOf(text));
  return list;
}

// Every byte of `text`, NULs included.
inline std::string_view BytesOf(const KOVUnicodeString& text) {
  return KOVUnicodeStringBytes::View(text);
}

}  // namespace qorppr::ws
