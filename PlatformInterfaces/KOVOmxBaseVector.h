#pragma once

#include <cstdint>
#include <vector>

#include "KOVPlatformExport.h"

// A vector of bytes.
class KOVPLATFORM_API KOVOmxBaseVector {
 public:
  KOVOmxBaseVector() = default;
  explicit KOVOmxBaseVector(std::vector<std::uint8_t> bytes) noexcept : bytes_(std::move(bytes)) {}

  // Number of bytes; 0 exactly when empty.
  int Size() const noexcept { return static_cast<int>(bytes_.size()); }
  const std::uint8_t* Data() const noexcept { return bytes_.data(); }

  friend bool operator==(const KOVOmxBaseVector&, const KOVOmxBaseVector&) = default;

 private:
  std::vector<std::uint8_t> bytes_;
};
