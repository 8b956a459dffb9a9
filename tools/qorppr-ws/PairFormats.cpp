#include "PairFormats.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "JsonText.h"
#include "KOVUnicodeStringBytes.h"

namespace qorppr::ws {
namespace {

using qorppr::json::AppendJsonString;

constexpr std::size_t kBlockBytes = std::size_t{64} * 1024;

bool NeedsTsvEscape(char c) {
  return c == '\t' || c == '\n' || c == '\\';
}

// Copies the runs between the bytes to escape whole (find_first_of would search the set of three
// once per byte).
void AppendTsvField(std::string& out, std::string_view text) {
  std::size_t runStart = 0;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const char c = text[k];
    if (!NeedsTsvEscape(c)) continue;
    out.append(text.data() + runStart, k - runStart);
    out += c == '\t' ? "\\t" : c == '\n' ? "\\n" : "\\\\";
    runStart = k + 1;
  }
  out.append(text.data() + runStart, text.size() - runStart);
}

}  // namespace

bool WritePairs(PairFormat format, const KOVListValKOVUnicodeString& keys,
                const KOVListValKOVUnicodeString& values,
                const std::function<bool(std::string_view)>& sink) {
  // Both lists have one entry per pair; a shorter one would be a fault of the flattening, and the
  // pairs that are whole are still written.
  const int count = std::min(keys.Size(), values.Size());
  const bool json = format == PairFormat::Json;
  std::string block;
  block.reserve(kBlockBytes + 4096);
  if (json) block += count == 0 ? "[]\n" : "[\n";
  for (int k = 1; k <= count; ++k) {
    const std::string_view key = KOVUnicodeStringBytes::View(keys[k]);
    const std::string_view value = KOVUnicodeStringBytes::View(values[k]);
    if (json) {
      block += "  [";
      AppendJsonString(block, key);
      block += ", ";
      AppendJsonString(block, value);
      block += k < count ? "],\n" : "]\n";
    } else {
      AppendTsvField(block, key);
      block += '\t';
      AppendTsvField(block, value);
      block += '\n';
    }
    if (block.size() >= kBlockBytes) {
      if (!sink(block)) return false;
      block.clear();
    }
  }
  if (json && count > 0) block += "]\n";
  return block.empty() || sink(block);
}

}  // namespace qorppr::ws
