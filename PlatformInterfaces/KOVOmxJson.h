#pragma once

#include "KOVOmxAny.h"
#include "KOVOmxUTF8String.h"
#include "KOVPlatformExport.h"
#include "KOVSysTypes.h"

// JSON parser. Accepts the texts that are valid JSON (RFC 8259) and refuses every other text.
//
// A parser may be used for any number of parses; each gives a document of its own, which outlives
// the parser for as long as a value refers into it. One parser is not to be used by two threads at
// once; separate parsers may run concurrently.
class KOVPLATFORM_API KOVOmxJson {
 public:
  KOVOmxJson() = default;

  // Parses `text` into `root`: S_OK and the top-level value, or, for a text that is not valid
  // JSON, a negative status and the empty value.
  HRESULT parse(const KOVOmxUTF8String& text, KOVOmxAny& root);
};
