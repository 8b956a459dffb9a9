#pragma once

#include <cstdint>
#include <vector>

#include "KOVPlatformExport.h"

// A vector of bytes.
class KOVPLATFORM_API KOVOmxBaseVector {
 public:
  KOVOmxBaseVector() = default;

  // Number of bytes; 0 exactly when empty.
  int Size() const noexcept { return static_cast<int>(bytes_.size()); }

  friend bool operator==(const KOVOmxBaseVector&, const KOVOmxBaseVector&) = default;

 private:
  friend struct KOVPLMIDBytes;  // the stand-in's additions

  std::vector<std::uint8_t> bytes_;
};
