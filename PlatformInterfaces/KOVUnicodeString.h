#pragma once

#include <cstddef>
#include <string>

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
class KOVPLATFORM_API KOVUnicodeString {
 public:
  KOVUnicodeString() = default;
  KOVUnicodeString(const char* text);
  KOVUnicodeString(const char* bytes, std::size_t byteCount);
  KOVUnicodeString(const KOVUnicodeString& other);
  KOVUnicodeString(KOVUnicodeString&&) noexcept = default;
  ~KOVUnicodeString() = default;

  KOVUnicodeString& operator=(const KOVUnicodeString& other);
  KOVUnicodeString& operator=(KOVUnicodeString&&) noexcept = default;
  KOVUnicodeString& operator=(const char* text);

  // Adds `text` at the end, in place, in amortised constant time per byte.
  KOVUnicodeString& Append(const KOVUnicodeString& text);
  KOVUnicodeString& Append(const char* bytes, std::size_t byteCount) {
    if (bytes != nullptr) text_.append(bytes, byteCount);
    return *this;
  }

  // Adds `byteCount` bytes at the end, zero bytes for now, and gives the address of the first one,
  // for the caller to fill: valid until the string is changed or destroyed.
  char* AppendBytes(std::size_t byteCount) {
    const std::size_t start = text_.size();
    if (byteCount > text_.capacity() - start) KeepSpare(start + byteCount);
    text_.resize(start + byteCount);
    return text_.data() + start;
  }

  // Keeps the first `byteCount` bytes of the text (all of them when it is no longer).
  void Truncate(std::size_t byteCount) {
    if (byteCount < text_.size()) text_.resize(byteCount);
  }

  // Number of characters (Unicode code points); 0 when empty.
  int GetLengthInChar() const;
  // Number of bytes of the UTF-8 text, without a terminating NUL.
  std::size_t GetLengthInByte() const noexcept { return text_.size(); }
  // Number of bytes allocated for the text, at least GetLengthInByte().
  std::size_t GetCapacityInByte() const noexcept { return text_.capacity(); }

  static constexpr std::size_t SpareBytes = 64;
  bool IsEmpty() const noexcept { return text_.empty(); }

  // The whole text, NUL-terminated, owned by the string: valid until it is changed or destroyed.
  const char* ConvertToChar() const noexcept { return text_.c_str(); }
  operator const char*() const noexcept { return text_.c_str(); }

  // Replaces the text with `number` formatted by `format`, which must hold exactly one conversion
  // of an int ("%d", "%5d", "%x", ...) and otherwise only plain text or "%%". Returns 0 on
  // success; any other format leaves the text unchanged and returns -1.
  int BuildFromNum(int number, const char* format);

  // Makes room for `byteCount` bytes in all, so that appending up to it allocates nothing.
  void Reserve(std::size_t byteCount) { text_.reserve(byteCount); }

  friend bool operator==(const KOVUnicodeString& left, const KOVUnicodeString& right) noexcept {
    return left.text_ == right.text_;
  }
  friend bool operator==(const KOVUnicodeString& left, const char* right) noexcept {
    return left.text_ == (right != nullptr ? right : "");
  }

 private:
  // Makes room for `byteCount` bytes and, for a large text, SpareBytes more.
  void KeepSpare(std::size_t byteCount);
  void Assign(const char* bytes, std::size_t byteCount);

  std::string text_;
};

KOVPLATFORM_API KOVUnicodeString operator+(const KOVUnicodeString& left, const char* right);
KOVPLATFORM_API KOVUnicodeString operator+(const KOVUnicodeString& left,
                                           const KOVUnicodeString& right);
KOVPLATFORM_API KOVUnicodeString operator+(const char* left, const KOVUnicodeString& right);
