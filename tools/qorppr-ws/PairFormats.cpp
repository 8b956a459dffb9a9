#include "PairFormats.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "JsonText.h"
#include "KOVUnicodeStringBytes.h"

namespace qorppr::ws {
namespace {

using qorppr::json::AppendJsonString;

constexpr std::size_t kBlockBytes = std::size_t{64} * 1024;

bool NeedsTsvEscape(char c) {
  return c == '\t' || c == '\n' || c == '\\';
}

// The first byte from `at` on that tsv escapes, or the size of `text`: eight bytes a step.
std::size_t FindTsvEscape(std::string_view text, std::size_t at) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHighBits = 0x8080808080808080u;
    const auto zeroBytes = [](std::uint64_t word) { return (word - kOnes) & ~word & kHighBits; };
    for (; at + 8 <= text.size(); at += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + at, 8);
      // The lowest byte that is zero in any of the three words has its high bit set here.
      const std::uint64_t found = zeroBytes(word ^ (kOnes * '\t')) |
                                  zeroBytes(word ^ (kOnes * '\n')) |
                                  zeroBytes(word ^ (kOnes * '\\'));
      if (found != 0) return at + static_cast<std::size_t>(std::countr_zero(found) / 8);
    }
  }
  while (at < text.size() && !NeedsTsvEscape(text[at])) ++at;
  return at;
}

// Copies the runs between the bytes to escape whole.
void AppendTsvField(std::string& out, std::string_view text) {
  std::size_t runStart = 0;
  for (std::size_t k = FindTsvEscape(text, 0); k < text.size(); k = FindTsvEscape(text, k + 1)) {
    const char c = text[k];
    out.append(text.data() + runStart, k - runStart);
    out += c == '\t' ? "\\t" : c == '\n' ? "\\n" : "\\\\";
    runStart = k + 1;
  }
  out.append(text.data() + runStart, text.size() - runStart);
}

}  // namespace

PairWriter::PairWriter(PairFormat format, std::function<bool(std::string_view)> sink)
    : format_(format), sink_(std::move(sink)) {
  block_.reserve(kBlockBytes + 4096);
}

bool PairWriter::Add(const KOVListValKOVUnicodeString& keys,
                     const KOVListValKOVUnicodeString& values) {
  // Both lists have one entry per pair; a shorter one would be a fault of the flattening, and the
  // pairs that are whole are still written.
  const int count = std::min(keys.Size(), values.Size());
  const bool json = format_ == PairFormat::Json;
  for (int k = 1; k <= count && !refused_; ++k) {
    const std::string_view key = KOVUnicodeStringBytes::View(keys[k]);
    const std::string_view value = KOVUnicodeStringBytes::View(values[k]);
    if (json) {
      // Each pair's line is ended by the next pair or by the end of the text.
      block_ += count_ == 0 ? "[\n  [" : ",\n  [";
      AppendJsonString(block_, key);
      block_ += ", ";
      AppendJsonString(block_, value);
      block_ += ']';
    } else {
      AppendTsvField(block_, key);
      block_ += '\t';
      AppendTsvField(block_, value);
      block_ += '\n';
    }
    ++count_;
    if (block_.size() >= kBlockBytes) Deliver();
  }
  return !refused_;
}

bool PairWriter::Finish() {
  if (format_ == PairFormat::Json) block_ += count_ == 0 ? "[]\n" : "\n]\n";
  return Deliver();
}

bool PairWriter::Abandon() {
  if (format_ == PairFormat::Json && count_ > 0) block_ += '\n';
  return Deliver();
}

bool PairWriter::Deliver() {
  if (!refused_ && !block_.empty()) refused_ = !sink_(block_);
  block_.clear();
  return !refused_;
}

bool WritePairs(PairFormat format, const KOVListValKOVUnicodeString& keys,
                const KOVListValKOVUnicodeString& values,
                const std::function<bool(std::string_view)>& sink) {
  PairWriter writer(format, sink);
  return writer.Add(keys, values) && writer.Finish();
}

}  // namespace qorppr::ws
