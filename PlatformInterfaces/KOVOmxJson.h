#pragma once

#include "KOVOmxAny.h"
#include "KOVOmxUTF8String.h"
#include "KOVPlatformExport.h"
#include "KOVSysTypes.h"

// JSON parser. Accepts the texts that are valid JSON (RFC 8259) within these limits, and refuses
// every other text: UTF-8 validated, no NUL byte, nested at most KOVOmxJson::MaximumDepth arrays
// and objects deep (an empty array or object adds no depth), integers within 64 bits, numbers
// within the range of a double.
//
// A parser may be used for any number of parses; each gives a document of its own, which outlives
// the parser for as long as a value refers into it. One parser is not to be used by two threads at
// once; separate parsers may run concurrently. The working memory of parsing is kept per thread
// between parses (for texts up to 16 MiB) and released when the thread ends.
class KOVPLATFORM_API KOVOmxJson {
 public:
  // Walks that recurse once per nested array or object then stay within a third of a 1 MiB thread
  // stack: a flattening frame takes up to about 250 bytes, 640 under the address sanitizer.
  static constexpr int MaximumDepth = 512;

  KOVOmxJson() = default;

  // Parses `text` into `root`: S_OK and the top-level value, or, for a text that is not valid
  // JSON, a negative status and the empty value.
  HRESULT parse(const KOVOmxUTF8String& text, KOVOmxAny& root);
};
