#pragma once

#include <functional>
#include <string_view>

#include "KOVListValKOVUnicodeString.h"

namespace qorppr::ws {

enum class PairFormat {
  // One "key<TAB>value" line per pair, tabs, line feeds and backslashes of both texts written as
  // \t, \n and \\, so that every pair stays on one line.
  Tsv,
  // A JSON array of two-string arrays, one pair a line, every text escaped as JSON requires
  // (quotes, backslashes, control characters); other bytes are kept.
  Json,
};

// Writes the pairs (keys[k], values[k]) in `format` through `sink`, in blocks of about 64 KiB, so
// that the whole text is never held at once. Stops at the first block that `sink` refuses (returns
// false for); returns whether every block was taken.
bool WritePairs(PairFormat format, const KOVListValKOVUnicodeString& keys,
                const KOVListValKOVUnicodeString& values,
                const std::function<bool(std::string_view)>& sink);

}  // namespace qorppr::ws
