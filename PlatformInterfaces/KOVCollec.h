#pragma once

namespace KOVCollec {
// What RemoveAll does with the storage of the elements it removes.
enum MemoryHandling {
  KeepAllocation = 0,    // keep the capacity for later appends
  ReleaseAllocation = 1  // give the storage back
};
}  // namespace KOVCollec
