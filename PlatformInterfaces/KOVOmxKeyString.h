#pragma once

#include "KOVPlatformExport.h"
#include "KOVUnicodeString.h"

// Names the member that KOVOmxAny::MapGetValue looks for. It refers to the string it was made
// from, which must outlive it and stay unchanged meanwhile.
class KOVPLATFORM_API KOVOmxKeyString {
 public:
  explicit KOVOmxKeyString(const KOVUnicodeString& name) noexcept : name_(name) {}

 private:
  friend class KOVOmxAny;
  const KOVUnicodeString& name_;
};
