#pragma once

#include "KOVPlatformExport.h"
#include "KOVUnicodeString.h"

// The UTF-8 form of a text, as KOVOmxJson::parse takes it. It refers to the string it was made
// from, which must outlive it and stay unchanged meanwhile.
class KOVPLATFORM_API KOVOmxUTF8String {
 public:
  explicit KOVOmxUTF8String(const KOVUnicodeString& text) noexcept : text_(text) {}

 private:
  friend class KOVOmxJson;
  const KOVUnicodeString& text_;
};
