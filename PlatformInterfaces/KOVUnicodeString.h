#pragma once

#include <cstddef>
#include <cstring>

#include "KOVPlatformExport.h"

// The platform's Unicode string, held as UTF-8 bytes.
//
// The `const char*` constructor and assignment take the text up to its first NUL (a null pointer
// gives the empty text) and pass the bytes on unchanged; copies and Append keep every byte. A
// string is a value: copies are independent. Not thread-safe: one string is not to be changed by
// two threads at once.
class KOVPLATFORM_API KOVUnicodeString {
 public:
  KOVUnicodeString() noexcept { inline_[0] = '\0'; }
  KOVUnicodeString(const char* text);
  KOVUnicodeString(const KOVUnicodeString& other);
  KOVUnicodeString(KOVUnicodeString&& other) noexcept { TakeFrom(other); }
  ~KOVUnicodeString() {
    if (data_ != inline_) Release();
  }

  KOVUnicodeString& operator=(const KOVUnicodeString& other);
  KOVUnicodeString& operator=(KOVUnicodeString&& other) noexcept;
  KOVUnicodeString& operator=(const char* text);

  // Adds `text` at the end, in place, in amortised constant time per byte; returns this string.
  KOVUnicodeString& Append(const KOVUnicodeString& text);

  // Number of characters; 0 exactly when empty. A character is a UTF-8 sequence, or one byte
  // that is not part of a valid sequence.
  int GetLengthInChar() const;
  bool IsEmpty() const noexcept { return size_ == 0; }

  // The whole text, NUL-terminated, owned by the string: valid until it is changed or destroyed.
  const char* ConvertToChar() const noexcept { return data_; }
  operator const char*() const noexcept { return data_; }

  // Replaces the text with `number` formatted by `format`, which must hold exactly one conversion
  // of an int ("%d", "%5d", "%x", ...) and otherwise only plain text or "%%". Returns 0 on
  // success; any other format leaves the text unchanged and returns -1.
  int BuildFromNum(int number, const char* format);

  // Whether the two texts are the same bytes. Declared here, beside the conversion to
  // `const char*`, so that no comparison of strings can fall back to comparing pointers.
  friend bool operator==(const KOVUnicodeString& left, const KOVUnicodeString& right) noexcept {
    return left.size_ == right.size_ && std::memcmp(left.data_, right.data_, left.size_) == 0;
  }
  friend bool operator==(const KOVUnicodeString& left, const char* right) noexcept {
    const std::size_t length = right != nullptr ? std::strlen(right) : 0;
    return left.size_ == length && (length == 0 || std::memcmp(left.data_, right, length) == 0);
  }

 private:
  friend struct KOVUnicodeStringBytes;  // the stand-in's byte-level additions

  static constexpr std::size_t InlineCapacity = 39;

  // Makes room for at least `byteCount` bytes, and for a large text some spare ones, in a new
  // block when it must, keeping the text: capacity at least doubles, so that appending is
  // amortised.
  void Grow(std::size_t byteCount);
  // Makes room for exactly `byteCount` bytes, and for a large text some spare ones, keeping the
  // text.
  void Reallocate(std::size_t byteCount);
  KOVUnicodeString& AppendBytes(const char* bytes, std::size_t byteCount) {
    if (bytes == nullptr || byteCount == 0) return *this;
    if (byteCount > capacity_ - size_) return AppendGrowing(bytes, byteCount);
    std::memcpy(data_ + size_, bytes, byteCount);
    size_ += byteCount;
    data_[size_] = '\0';
    return *this;
  }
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
