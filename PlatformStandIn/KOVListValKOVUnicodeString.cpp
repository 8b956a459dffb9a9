#include "KOVListValKOVUnicodeString.h"
#include "KOVListValKOVBaseUnknown_var.h"

#include "KOVHugePages.h"
#include "KOVKeptMemory.h"

#include <algorithm>
#include <array>
#include <mutex>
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

// Process-wide: list blocks of KOVHugePages::OwnMappingMinimum bytes and more, each a mapping of
// its own, kept when a list gives them up so that the next list that grows as far fills pages the
// process already has instead of faulting in fresh ones (gigabytes for a list of tens of millions
// of items). At most KeptPerSize blocks of each size are kept, as many as two lists as long hold
// (the keys and the values of one flattened answer): at most twice the longest list's blocks.
// They are released once no list has used them for their quiet period, or as soon as the system
// runs short of memory (KOVKeptMemory).
// Never destroyed, since lists may be released during static destruction.
class LargeListBlocks final : public KOVKeptMemory {
 public:
  static constexpr std::size_t KeptPerSize = 2;
  // At least as many as the sizes a list block can have.
  static constexpr std::size_t BlockSizes = 32;

  // A kept block of `bytes` bytes, or nullptr when none is kept.
  void* Take(std::size_t bytes) {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (Kept& kept : kept_) {
      if (kept.storage != nullptr && kept.bytes == bytes) {
        Taken();
        return std::exchange(kept.storage, nullptr);
      }
    }
    return nullptr;
  }

  // Keeps the block `storage` of `bytes` bytes; false, keeping nothing, when KeptPerSize blocks of
  // that size are kept already.
  bool Keep(void* storage, std::size_t bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    Kept* free = nullptr;
    std::size_t ofThatSize = 0;
    for (Kept& kept : kept_) {
      if (kept.storage == nullptr) {
        if (free == nullptr) free = &kept;
      } else if (kept.bytes == bytes) {
        ++ofThatSize;
      }
    }
    if (free == nullptr || ofThatSize >= KeptPerSize) return false;
    *free = Kept{storage, bytes};
    std::size_t keptBytes = 0;
    for (const Kept& kept : kept_) keptBytes += kept.storage != nullptr ? kept.bytes : 0;
    Used(lock, keptBytes);
    return true;
  }

 private:
  struct Kept {
    void* storage = nullptr;
    std::size_t bytes = 0;
  };

  bool HoldsAnything() const override {
    return std::ranges::any_of(kept_, [](const Kept& kept) { return kept.storage != nullptr; });
  }

  void ReleaseAll(std::unique_lock<std::mutex>& lock) override {
    std::array<Kept, KeptPerSize* BlockSizes> released = {};
    std::swap(released, kept_);
    lock.unlock();
    for (Kept& kept : released) ::operator delete(kept.storage, ItemAlignment);
    lock.lock();
  }

  std::array<Kept, KeptPerSize* BlockSizes> kept_ = {};
};

LargeListBlocks& LargeBlocks() {
  static auto* const blocks = new LargeListBlocks;
  return *blocks;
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
  void* storage = bytes >= KOVHugePages::OwnMappingMinimum ? LargeBlocks().Take(bytes) : nullptr;
  if (storage == nullptr) {
    // Items aligned on cache lines: a short item, its text included, is read in one line.
    storage = ::operator new(bytes, ItemAlignment);
    // The blocks of a list of millions of items are written once, front to back.
    KOVHugePages::Advise(storage, bytes);
  }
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
  for (std::size_t block = 0; block < MaximumBlocks; ++block) {
    void* storage = std::exchange(blocks_[block], nullptr);
    const std::size_t bytes = (FirstBlockItems << block) * sizeof(KOVUnicodeString);
    if (storage != nullptr && bytes >= KOVHugePages::OwnMappingMinimum &&
        LargeBlocks().Keep(storage, bytes)) {
      continue;
    }
    ::operator delete(storage, ItemAlignment);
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
