#include "PairFormats.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "JsonText.h"
#include "KOVUnicodeStringBytes.h"

namespace qorppr::ws {
namespace {

using qorppr::json::AppendJsonString;

std::string_view Bytes(const KOVUnicodeString& text) {
  return {text.ConvertToChar(), KOVUnicodeStringBytes::Count(text)};
}

void AppendTsvField(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
}

// Both lists have one entry per pair; a shorter one would be a fault of the flattening, and the
// pairs that are whole are still written.
int PairCount(const KOVListValKOVUnicodeString& keys, const KOVListValKOVUnicodeString& values) {
  return std::min(keys.Size(), values.Size());
}

}  // namespace

std::string PairsAsTsv(const KOVListValKOVUnicodeString& keys,
                       const KOVListValKOVUnicodeString& values) {
  std::string out;
  const int count = PairCount(keys, values);
  for (int k = 1; k <= count; ++k) {
    AppendTsvField(out, Bytes(keys[k]));
    out += '\t';
    AppendTsvField(out, Bytes(values[k]));
    out += '\n';
  }
  return out;
}

std::string PairsAsJson(const KOVListValKOVUnicodeString& keys,
                        const KOVListValKOVUnicodeString& values) {
  const int count = PairCount(keys, values);
  if (count == 0) return "[]\n";
  std::string out = "[\n";
  for (int k = 1; k <= count; ++k) {
    out += "  [";
    AppendJsonString(out, Bytes(keys[k]));
    out += ", ";
    AppendJsonString(out, Bytes(values[k]));
    out += k < count ? "],\n" : "]\n";
  }
  out += "]\n";
  return out;
}

}  // namespace qorppr::ws
