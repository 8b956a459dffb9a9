#pragma once

// Flattening of a JSON text read as it comes: a top-level array is cut into its elements as the
// bytes arrive, and whole elements are walked in batches by ParseJSONFile and written at once,
// so that memory is bounded by the largest element and the batch, never by the text. The pairs,
// their order and the verdict are those of ParseJSONFile on the whole text.

#include <cstddef>
#include <limits>

#include "KOVListValKOVUnicodeString.h"
#include "PairFormats.h"

namespace qorppr::ws {

struct StreamSizes {
  std::size_t readBytes = std::size_t{256} * 1024;    // asked of each read()
  std::size_t batchBytes = std::size_t{1024} * 1024;  // whole elements walked together, at least
  // The most held of a text that is walked whole, one that is not a top-level array.
  std::size_t wholeTextLimit = std::numeric_limits<std::size_t>::max();
};

enum class StreamEnd {
  Flattened,      // every element of a top-level array with elements walked
  NotAnArray,     // a text that is JSON but not an array with elements: nothing walked
  NotValidJson,   // an element or what follows the array does not parse, or the text is cut:
                  // the elements before it were walked
  ReadFailed,     // a read failed with `error`: the elements before it were walked
  TooLarge,       // a text walked whole is larger than StreamSizes::wholeTextLimit
  OutputRefused,  // the writer's sink refused a block
};

struct StreamOutcome {
  StreamEnd end = StreamEnd::Flattened;
  int error = 0;
};

// Reads `descriptor` to its end and writes the pairs of the members named in `requestedKeys`
// (not empty) of every element through `writer`; the caller finishes or abandons the writer.
// A text that does not begin with '[' is read whole and walked at once, as before streaming.
StreamOutcome FlattenStream(int descriptor, const KOVListValKOVUnicodeString& requestedKeys,
                            PairWriter& writer, StreamSizes sizes = {});

}  // namespace qorppr::ws
