#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "KOVCollec.h"
#include "KOVPlatformExport.h"
#include "KOVUnicodeString.h"

// Ordered list of strings, positions counted from 1 to Size(). A position outside that range
// throws std::out_of_range. A list is a value: copies are independent. Not thread-safe.
// Appending and reaching a position take constant time.
class KOVPLATFORM_API KOVListValKOVUnicodeString {
 public:
  KOVListValKOVUnicodeString() noexcept = default;
  KOVListValKOVUnicodeString(const KOVListValKOVUnicodeString& other);
  KOVListValKOVUnicodeString(KOVListValKOVUnicodeString&& other) noexcept;
  ~KOVListValKOVUnicodeString() { RemoveAll(KOVCollec::ReleaseAllocation); }
  KOVListValKOVUnicodeString& operator=(const KOVListValKOVUnicodeString& other);
  KOVListValKOVUnicodeString& operator=(KOVListValKOVUnicodeString&& other) noexcept;

  int Size() const noexcept { return static_cast<int>(size_); }
  const KOVUnicodeString& operator[](int position) const { return Item(Index(position)); }
  KOVUnicodeString& operator[](int position) {
    KOVUnicodeString& item = Item(Index(position));
    // The caller may make it long. Several threads may read the list this way at once.
    itemsMayOwnBlocks_.store(true, std::memory_order_relaxed);
    return item;
  }

  void Append(const KOVUnicodeString& item) { Added(*new (Slot()) KOVUnicodeString(item)); }
  void Append(KOVUnicodeString&& item) { Added(*new (Slot()) KOVUnicodeString(std::move(item))); }
  void RemoveAll(KOVCollec::MemoryHandling memory = KOVCollec::ReleaseAllocation);

 private:
  // The items lie in blocks owned by the list, block b holding FirstBlockItems << b of them, so
  // that a growing list never moves what it holds and item i lies in block Block(i).
  static constexpr std::size_t FirstBlockShift = 3;
  static constexpr std::size_t FirstBlockItems = std::size_t{1} << FirstBlockShift;
  // Enough blocks for every position an int can name.
  static constexpr std::size_t MaximumBlocks = 29;

  static std::size_t Block(std::size_t index) noexcept {
    return static_cast<std::size_t>(std::bit_width((index + FirstBlockItems) >> FirstBlockShift)) -
           1;
  }
  static std::size_t Offset(std::size_t index, std::size_t block) noexcept {
    return index + FirstBlockItems - (FirstBlockItems << block);
  }
  KOVUnicodeString& Item(std::size_t index) const noexcept {
    const std::size_t block = Block(index);
    return blocks_[block][Offset(index, block)];
  }
  std::size_t Index(int position) const {
    if (position < 1 || position > Size()) ThrowOutOfRange(position);
    return static_cast<std::size_t>(position - 1);
  }
  // Storage for the next item, in a new block when the last one is full.
  void* Slot() {
    const std::size_t block = Block(size_);
    if (blocks_[block] == nullptr) AllocateBlock(block);
    return blocks_[block] + Offset(size_, block);
  }
  // Counts in the item just made in Slot(), and notes whether its text lies outside it.
  void Added(const KOVUnicodeString& item) noexcept {
    ++size_;
    const auto text = reinterpret_cast<std::uintptr_t>(item.ConvertToChar());
    const auto self = reinterpret_cast<std::uintptr_t>(&item);
    if (text - self >= sizeof(KOVUnicodeString)) {
      itemsMayOwnBlocks_.store(true, std::memory_order_relaxed);
    }
  }
  void AllocateBlock(std::size_t block);
  void CopyItemsOf(const KOVListValKOVUnicodeString& other);
  [[noreturn]] void ThrowOutOfRange(int position) const;

  KOVUnicodeString* blocks_[MaximumBlocks] = {};
  std::size_t size_ = 0;
  // Whether an item may hold a block of its own; when none does, releasing the items is releasing
  // the list's blocks.
  std::atomic<bool> itemsMayOwnBlocks_{false};
};
