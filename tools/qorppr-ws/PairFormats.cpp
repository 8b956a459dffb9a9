#include "PairFormats.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "JsonText.h"
#include "KOVUnicodeStringBytes.h"

namespace qorppr::ws {
namespace {

using qorppr::json::AppendJsonString;

constexpr std::size_t kBlockBytes = 64 * 1024;

void AppendTsvField(std::string& out, std::string_view text) {
  while (!text.empty()) {
    const std::size_t special = text.find_first_of("\t\n\\");
    out.append(text.substr(0, special));
    if (special == std::string_view::npos) return;
    out += text[special] == '\t' ? "\\t" : text[special] == '\n' ? "\\n" : "\\\\";
    text.remove_prefix(special + 1);
  }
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
