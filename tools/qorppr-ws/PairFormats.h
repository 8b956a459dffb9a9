#pragma once

#include <functional>
#include <string>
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

// Writes pairs in `format` through a sink, in blocks of about 64 KiB, as they are added list by
// list: the text is that of WritePairs of all the pairs added, whatever the lists' sizes.
class PairWriter {
 public:
  PairWriter(PairFormat format, std::function<bool(std::string_view)> sink);

  // Adds the pairs (keys[k], values[k]); false once the sink has refused a block.
  bool Add(const KOVListValKOVUnicodeString& keys, const KOVListValKOVUnicodeString& values);
  // Writes what is left and the end of the text; false when the sink refused a block.
  bool Finish();
  // Writes the pairs added so far, each line whole, without the end of the text: the output of
  // a run that failed after them.
  bool Abandon();

 private:
  bool Deliver();

  PairFormat format_;
  std::function<bool(std::string_view)> sink_;
  std::string block_;
  long long count_ = 0;
  bool refused_ = false;
};

// Writes the pairs (keys[k], values[k]) in `format` through `sink`, in blocks of about 64 KiB, so
// that the whole text is never held at once. Stops at the first block that `sink` refuses (returns
// false for); returns whether every block was taken.
bool WritePairs(PairFormat format, const KOVListValKOVUnicodeString& keys,
                const KOVListValKOVUnicodeString& values,
                const std::function<bool(std::string_view)>& sink);

}  // namespace qorppr::ws
