#include "KOVListValKOVUnicodeString.h"
#include "KOVListValKOVBaseUnknown_var.h"

#include "KOVHugePages.h"

#include <new>
#include <stdexcept>
#include <string>

namespace {

constexpr std::align_val_t ItemAlignment{64};

[[noreturn]] void ThrowPositionOutOfRange(int position, std::size_t size) {
  throw std::out_of_range("list position " + std::to_string(position) + " outside 1.." +
                          std::to_string(size));
}

std::size_t CheckedIndex(int position, std::size_t size) {
  if (position < 1 || static_cast<std::size_t>(position) > size) {
    ThrowPositionOutOfRange(position, size);
  }
  return static_cast<std::size_t>(position - 1);
}

}  // namespace

void KOVListValKOVUnicodeString::ThrowOutOfRange(int position) const {
  ThrowPositionOutOfRange(position, size_);
}

KOVListValKOVUnicodeString::KOVListValKOVUnicodeString(const KOVListValKOVUnicodeString& other) {
  CopyItemsOf(other);
}

KOVListValKOVUnicodeString::KOVListValKOVUnicodeString(KOVListValKOVUnicodeString&& other) noexcept
    : size_(std::exchange(other.size_, 0)),
      itemsMayOwnBlocks_(other.itemsMayOwnBlocks_.exchange(false, std::memory_order_relaxed)) {
  for (std::size_t block = 0; block < MaximumBlocks; ++block) {
    blocks_[block] = std::exchange(other.blocks_[block], nullptr);
  }
}

KOVListValKOVUnicodeString& KOVListValKOVUnicodeString::operator=(
    const KOVListValKOVUnicodeString& other) {
  if (this != &other) {
    KOVListValKOVUnicodeString copy(other);
    *this = std::move(copy);
  }
  return *this;
}

KOVListValKOVUnicodeString& KOVListValKOVUnicodeString::operator=(
    KOVListValKOVUnicodeString&& other) noexcept {
  if (this != &other) {
    RemoveAll(KOVCollec::ReleaseAllocation);
    size_ = std::exchange(other.size_, 0);
    itemsMayOwnBlocks_.store(other.itemsMayOwnBlocks_.exchange(false, std::memory_order_relaxed),
                             std::memory_order_relaxed);
    for (std::size_t block = 0; block < MaximumBlocks; ++block) {
      blocks_[block] = std::exchange(other.blocks_[block], nullptr);
    }
  }
  return *this;
}

void KOVListValKOVUnicodeString::CopyItemsOf(const KOVListValKOVUnicodeString& other) {
  try {
    for (std::size_t index = 0; index < other.size_; ++index) Append(other.Item(index));
  } catch (...) {
    RemoveAll(KOVCollec::ReleaseAllocation);
    throw;
  }
}

// The static analyser loses a block once it is stored at a computed index of blocks_ and calls it
// a leak; RemoveAll releases every block, and the leak sanitizer finds none.
// NOLINTBEGIN(clang-analyzer-cplusplus.NewDeleteLeaks)
void KOVListValKOVUnicodeString::AllocateBlock(std::size_t block) {
  const std::size_t bytes = (FirstBlockItems << block) * sizeof(KOVUnicodeString);
  // Items aligned on cache lines: a short item, its text included, is read in one line.
  void* storage = ::operator new(bytes, ItemAlignment);
  // The blocks of a list of millions of items are written once, front to back.
  KOVHugePages::Advise(storage, bytes);
  blocks_[block] = static_cast<KOVUnicodeString*>(storage);
}
// NOLINTEND(clang-analyzer-cplusplus.NewDeleteLeaks)

void KOVListValKOVUnicodeString::RemoveAll(KOVCollec::MemoryHandling memory) {
  // Items whose texts lie in themselves hold nothing else: their storage is simply given up.
  if (itemsMayOwnBlocks_.load(std::memory_order_relaxed)) {
    for (std::size_t index = 0; index < size_; ++index) Item(index).~KOVUnicodeString();
  }
  size_ = 0;
  itemsMayOwnBlocks_.store(false, std::memory_order_relaxed);
  if (memory != KOVCollec::ReleaseAllocation) return;
  for (KOVUnicodeString*& storage : blocks_) {
    ::operator delete(storage, ItemAlignment);
    storage = nullptr;
  }
}

const KOVBaseUnknown_var& KOVListValKOVBaseUnknown_var::operator[](int position) const {
  return items_[CheckedIndex(position, items_.size())];
}

KOVBaseUnknown_var& KOVListValKOVBaseUnknown_var::operator[](int position) {
  return items_[CheckedIndex(position, items_.size())];
}

void KOVListValKOVBaseUnknown_var::RemoveAll(KOVCollec::MemoryHandling memory) {
  items_.clear();
  if (memory == KOVCollec::ReleaseAllocation) items_.shrink_to_fit();
}
