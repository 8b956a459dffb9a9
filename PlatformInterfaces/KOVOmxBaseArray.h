#pragma once

#include <vector>

#include "KOVOmxAny.h"
#include "KOVPlatformExport.h"

// Releases what one element of a KOVOmxBaseArray holds; see KOVOmxDefaultCollecManager.
using KOVOmxElementManager = void (*)(KOVOmxAny& element);

// The array of values that KOVOmxAny::CopyToArray fills, positions counted from 1 to Size().
// It owns its elements; Die(manager) releases them through the element manager and empties it.
class KOVPLATFORM_API KOVOmxBaseArray {
 public:
  KOVOmxBaseArray() = default;
  KOVOmxBaseArray(const KOVOmxBaseArray&) = delete;
  KOVOmxBaseArray& operator=(const KOVOmxBaseArray&) = delete;
  ~KOVOmxBaseArray() = default;

  int Size() const noexcept { return static_cast<int>(elements_.size()); }
  // Address of the element at `position`; null outside 1 to Size().
  KOVOmxAny* GetR(int position) noexcept;
  const KOVOmxAny* GetR(int position) const noexcept;

  void Die(KOVOmxElementManager manager);

 private:
  friend class KOVOmxAny;
  std::vector<KOVOmxAny> elements_;
};
