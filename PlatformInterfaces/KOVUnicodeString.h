#pragma once

#include <cstddef>
#include <cstring>

#include "KOVPlatformExport.h"

// The platform's Unicode string, held as UTF-8 bytes.
//
// The `const char*` constructor and assignment take the text up to its first NUL (a null pointer
// gives the empty text) and pass the bytes on unchanged. The (pointer, byte count) constructor,
// copies and Append keep every byte, NULs included. A string is a value: copies are independent.
// Not thread-safe: one string is not to be changed by two threads at once.
//
// A text of 4 KiB or more is held with at least SpareBytes allocated bytes after it, so that a
// reader that reads ahead in blocks (the JSON parser) can take it where it lies, without a copy.
// A text of up to InlineCapacity bytes is held in the string itself, without an allocation of its
// own: a list of short strings holds their texts in its own blocks.
class KOVPLATFORM_API KOVUnicodeString {
 public:
  KOVUnicodeString() noexcept { inline_[0] = '\0'; }
  KOVUnicodeString(const char* text);
  KOVUnicodeString(const char* bytes, std::size_t byteCount);
  KOVUnicodeString(const KOVUnicodeString& other);
  KOVUnicodeString(KOVUnicodeString&& other) noexcept { TakeFrom(other); }
  ~KOVUnicodeString() {
    if (data_ != inline_) Release();
  }

  KOVUnicodeString& operator=(const KOVUnicodeString& other);
  KOVUnicodeString& operator=(KOVUnicodeString&& other) noexcept;
  KOVUnicodeString& operator=(const char* text);

  // Adds `text` at the end, in place, in amortised constant time per byte.
  KOVUnicodeString& Append(const KOVUnicodeString& text);
  KOVUnicodeString& Append(const char* bytes, std::size_t byteCount) {
    if (bytes == nullptr || byteCount == 0) return *this;
    if (byteCount > capacity_ - size_) return AppendGrowing(bytes, byteCount);
    std::memcpy(data_ + size_, bytes, byteCount);
    size_ += byteCount;
    data_[size_] = '\0';
    return *this;
  }

  // Adds `byteCount` bytes at the end, not yet written, and gives the address of the first one,
  // for the caller to fill: valid until the string is changed or destroyed. Until they are written
  // their value is unspecified.
  char* AppendBytes(std::size_t byteCount) {
    const std::size_t start = size_;
    if (byteCount > capacity_ - start) Grow(start + byteCount);
    size_ = start + byteCount;
    data_[size_] = '\0';
    return data_ + start;
  }

  // Keeps the first `byteCount` bytes of the text (all of them when it is no longer).
  void Truncate(std::size_t byteCount) {
    if (byteCount < size_) {
      size_ = byteCount;
      data_[size_] = '\0';
    }
  }

  // Number of characters (Unicode code points); 0 when empty.
  int GetLengthInChar() const;
  // Number of bytes of the UTF-8 text, without a terminating NUL.
  std::size_t GetLengthInByte() const noexcept { return size_; }
  // Number of bytes allocated for the text, at least GetLengthInByte().
  std::size_t GetCapacityInByte() const noexcept { return capacity_; }

  static constexpr std::size_t SpareBytes = 64;
  static constexpr std::size_t InlineCapacity = 39;
  bool IsEmpty() const noexcept { return size_ == 0; }

  // The whole text, NUL-terminated, owned by the string: valid until it is changed or destroyed.
  const char* ConvertToChar() const noexcept { return data_; }
  operator const char*() const noexcept { return data_; }

  // Replaces the text with `number` formatted by `format`, which must hold exactly one conversion
  // of an int ("%d", "%5d", "%x", ...) and otherwise only plain text or "%%". Returns 0 on
  // success; any other format leaves the text unchanged and returns -1.
  int BuildFromNum(int number, const char* format);

  // Makes room for `byteCount` bytes in all, so that appending up to it allocates nothing.
  void Reserve(std::size_t byteCount) {
    if (byteCount > capacity_) Reallocate(byteCount);
  }

  friend bool operator==(const KOVUnicodeString& left, const KOVUnicodeString& right) noexcept {
    return left.size_ == right.size_ && std::memcmp(left.data_, right.data_, left.size_) == 0;
  }
  friend bool operator==(const KOVUnicodeString& left, const char* right) noexcept {
    const std::size_t length = right != nullptr ? std::strlen(right) : 0;
    return left.size_ == length && (length == 0 || std::memcmp(left.data_, right, length) == 0);
  }

 private:
  // Makes room for at least `byteCount` bytes, and for a large text SpareBytes more, in a new block
  // when it must, keeping the text: capacity at least doubles, so that appending is amortised.
  void Grow(std::size_t byteCount);
  // Makes room for exactly `byteCount` bytes, and for a large text SpareBytes more, keeping the
  // text.
  void Reallocate(std::size_t byteCount);
  KOVUnicodeString& AppendGrowing(const char* bytes, std::size_t byteCount);
  void Assign(const char* bytes, std::size_t byteCount);
  // Takes the text of `other`, which is left empty; this string holds nothing of its own.
  void TakeFrom(KOVUnicodeString& other) noexcept;
  void Release() noexcept;

  // inline_ for a text of up to InlineCapacity bytes, else a block of capacity_ + 1 bytes.
  char* data_ = inline_;
  std::size_t size_ = 0;
  std::size_t capacity_ = InlineCapacity;
  char inline_[InlineCapacity + 1];
};

KOVPLATFORM_API KOVUnicodeString operator+(const KOVUnicodeString& left, const char* right);
KOVPLATFORM_API KOVUnicodeString operator+(const KOVUnicodeString& left,
                                           const KOVUnicodeString& right);
KOVPLATFORM_API KOVUnicodeString operator+(const char* left, const KOVUnicodeString& right);
