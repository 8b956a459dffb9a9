#pragma once

#include <deque>

#include "KOVCollec.h"
#include "KOVPlatformExport.h"
#include "KOVUnicodeString.h"

// Ordered list of strings, positions counted from 1 to Size(). A position outside that range
// throws std::out_of_range. A list is a value: copies are independent. Not thread-safe.
// Appending and reaching a position take constant time.
class KOVPLATFORM_API KOVListValKOVUnicodeString {
 public:
  KOVListValKOVUnicodeString() = default;
  KOVListValKOVUnicodeString(const KOVListValKOVUnicodeString&) = default;
  KOVListValKOVUnicodeString(KOVListValKOVUnicodeString&&) noexcept = default;
  ~KOVListValKOVUnicodeString() = default;
  KOVListValKOVUnicodeString& operator=(const KOVListValKOVUnicodeString&) = default;
  KOVListValKOVUnicodeString& operator=(KOVListValKOVUnicodeString&&) noexcept = default;

  int Size() const noexcept { return static_cast<int>(items_.size()); }
  const KOVUnicodeString& operator[](int position) const { return items_[Index(position)]; }
  KOVUnicodeString& operator[](int position) { return items_[Index(position)]; }

  void Append(const KOVUnicodeString& item) { items_.push_back(item); }
  void Append(KOVUnicodeString&& item) { items_.push_back(std::move(item)); }
  void RemoveAll(KOVCollec::MemoryHandling memory = KOVCollec::ReleaseAllocation);

 private:
  std::size_t Index(int position) const {
    if (position < 1 || position > Size()) ThrowOutOfRange(position);
    return static_cast<std::size_t>(position - 1);
  }
  [[noreturn]] void ThrowOutOfRange(int position) const;

  std::deque<KOVUnicodeString> items_;
};
