#pragma once

// The tests' bridge between std::string and the platform's strings and lists, byte for byte.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "KOVListValKOVUnicodeString.h"
#include "KOVUnicodeString.h"
#include "KOVUnicodeStringBytes.h"

namespace qorppr::test {

// Whether the library keeps the NULs inside a text. Built against the platform contract alone
// (QORPPR_CONTRACT_ONLY_LIBRARY) it reads a text through the contract's 8-bit form, which ends at
// the first NUL; a case whose input holds one then has nothing to show.
#if defined(QORPPR_CONTRACT_ONLY_LIBRARY)
inline constexpr bool kLibraryKeepsNuls = false;
#else
inline constexpr bool kLibraryKeepsNuls = true;
#endif

inline bool HoldsNul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

// Every byte of `text`, NULs included, where they lie: valid until `text` changes.
inline std::string_view TextView(const KOVUnicodeString& text) {
  return KOVUnicodeStringBytes::View(text);
}

// Every byte of `text`, NULs included.
inline std::string Text(const KOVUnicodeString& text) {
  return std::string(TextView(text));
}

// A string of exactly these bytes, NULs included.
inline KOVUnicodeString Unicode(std::string_view bytes) {
  return KOVUnicodeStringBytes::Make(bytes.data(), bytes.size());
}

// A list of the items, each byte for byte.
inline KOVListValKOVUnicodeString List(const std::vector<std::string>& items) {
  KOVListValKOVUnicodeString list;
  for (const std::string& item : items) list.Append(Unicode(item));
  return list;
}

// The items of `list`, each byte for byte.
inline std::vector<std::string> Items(const KOVListValKOVUnicodeString& list) {
  std::vector<std::string> items;
  for (int position = 1; position <= list.Size(); ++position) items.push_back(Text(list[position]));
  return items;
}

// `unit` `count` times over.
inline std::string Repeated(std::string_view unit, std::size_t count) {
  const std::size_t total = unit.size() * count;
  std::string text;
  text.reserve(total);
  if (total == 0) return text;
  text.append(unit);
  while (text.size() * 2 <= total) text.append(text);
  text.append(text, 0, total - text.size());
  return text;
}

}  // namespace qorppr::test
