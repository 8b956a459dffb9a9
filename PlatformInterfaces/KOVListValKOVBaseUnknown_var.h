#pragma once

#include <vector>

#include "KOVBaseUnknown_var.h"
#include "KOVCollec.h"
#include "KOVPlatformExport.h"

// Ordered list of component handles, positions counted from 1 to Size(). A position outside that
// range throws std::out_of_range. Copying the list copies the handles (the components are shared).
class KOVPLATFORM_API KOVListValKOVBaseUnknown_var {
 public:
  int Size() const noexcept { return static_cast<int>(items_.size()); }
  const KOVBaseUnknown_var& operator[](int position) const;
  KOVBaseUnknown_var& operator[](int position);

  void Append(const KOVBaseUnknown_var& item) { items_.push_back(item); }
  void RemoveAll(KOVCollec::MemoryHandling memory = KOVCollec::ReleaseAllocation);

 private:
  std::vector<KOVBaseUnknown_var> items_;
};
