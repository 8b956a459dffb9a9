#include "KOVListValKOVUnicodeString.h"
#include "KOVListValKOVBaseUnknown_var.h"

#include <stdexcept>
#include <string>

namespace {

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
  ThrowPositionOutOfRange(position, items_.size());
}

void KOVListValKOVUnicodeString::RemoveAll(KOVCollec::MemoryHandling memory) {
  items_.clear();
  if (memory == KOVCollec::ReleaseAllocation) items_.shrink_to_fit();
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
