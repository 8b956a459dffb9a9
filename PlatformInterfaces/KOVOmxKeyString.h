#pragma once

#include <cstddef>
#include <string_view>

#include "KOVPlatformExport.h"
#include "KOVUnicodeString.h"

// Names the member that KOVOmxAny::MapGetValue looks for. It refers to the string it was made
// from, which must outlive it and stay unchanged meanwhile.
class KOVPLATFORM_API KOVOmxKeyString {
 public:
  explicit KOVOmxKeyString(const KOVUnicodeString& name) noexcept
      : name_(name.ConvertToChar(), name.GetLengthInByte()) {}

  std::string_view View() const noexcept { return name_; }

 private:
  std::string_view name_;
};
