#pragma once

// Private to the stand-in: advice that a large block be backed by huge pages.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace KOVHugePages {

constexpr std::size_t PageSize = std::size_t{2} << 20;
// glibc maps every block above this size on its own (its largest sliding threshold), so advice on
// such a block concerns that block alone and ends with it: nothing stays resident once it is
// released.
constexpr std::size_t OwnMappingMinimum = std::size_t{32} << 20;

// Asks that the whole huge pages inside the `byteCount` bytes at `block`, a block of its own
// mapping, be backed by huge pages when they are first written: 512 times fewer page faults. A
// smaller block, or a host without transparent huge pages, keeps small pages.
inline void Advise(const void* block, std::size_t byteCount) noexcept {
#if defined(MADV_HUGEPAGE)
  if (block == nullptr || byteCount < OwnMappingMinimum) return;
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (start + PageSize - 1) & ~(PageSize - 1);
  const std::uintptr_t last = (start + byteCount) & ~(PageSize - 1);
  // The aligned address is reached from the block's own pointer, not made from the integer.
  auto* const base = static_cast<char*>(const_cast<void*>(block));
  if (last > first) ::madvise(base + (first - start), last - first, MADV_HUGEPAGE);
#else
  (void)block;
  (void)byteCount;
#endif
}

}  // namespace KOVHugePages
