#pragma once

#include <string>

#include "KOVListValKOVUnicodeString.h"

namespace qorppr::ws {

// The pairs (keys[k], values[k]) as one "key<TAB>value" line each, tabs, line feeds and
// backslashes of both texts written as \t, \n and \\, so that every pair stays on one line.
std::string PairsAsTsv(const KOVListValKOVUnicodeString& keys,
                       const KOVListValKOVUnicodeString& values);

// The pairs as a JSON array of two-string arrays, one pair a line, every text escaped as JSON
// requires (quotes, backslashes, control characters); other bytes are kept.
std::string PairsAsJson(const KOVListValKOVUnicodeString& keys,
                        const KOVListValKOVUnicodeString& values);

}  // namespace qorppr::ws
