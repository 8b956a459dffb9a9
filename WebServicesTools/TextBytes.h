#pragma once

// How the library reaches the bytes of a KOVUnicodeString. The platform contract gives a text as
// NUL-terminated 8-bit text and lets it grow by Append; where the stand-in's byte-level additions
// are on the include path, the same steps use them instead, which keeps NULs inside a text and
// writes straight into the string's storage. Everything else of the library calls the contract
// alone, so that it builds against the platform itself.

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "KOVUnicodeString.h"

#if __has_include("KOVUnicodeStringBytes.h")
#include "KOVUnicodeStringBytes.h"
#endif

namespace qorppr::text {

// The bytes of `text`'s 8-bit form, without its terminating NUL: valid until it changes.
inline std::string_view Bytes(const KOVUnicodeString& text) {
#if defined(KOV_UNICODE_STRING_BYTES)
  return KOVUnicodeStringBytes::View(text);
#else
  return text.ConvertToChar();
#endif
}

// Makes room for `byteCount` bytes in all, so that appending up to it allocates nothing; only a
// hint where the stand-in's additions are not there.
inline void Reserve(KOVUnicodeString& text, std::size_t byteCount) {
#if defined(KOV_UNICODE_STRING_BYTES)
  KOVUnicodeStringBytes::Reserve(text, byteCount);
#else
  (void)text;
  (void)byteCount;
#endif
}

// Bytes laid down at the end of a string through a pointer: ask for Room, write, Advance over
// what was written, and Finish. The string is not to be used otherwise meanwhile. The bytes
// written hold no NUL.
class AppendBuffer {
 public:
  explicit AppendBuffer(KOVUnicodeString& text) : text_(text) {
#if defined(KOV_UNICODE_STRING_BYTES)
    start_ = KOVUnicodeStringBytes::Count(text);
#endif
  }
  AppendBuffer(const AppendBuffer&) = delete;
  AppendBuffer& operator=(const AppendBuffer&) = delete;

  // At least `byteCount` writable bytes at the write position; pointers given earlier are void.
  char* Room(std::size_t byteCount) {
    if (room_ - written_ < byteCount) Grow(written_ + byteCount);
    return base_ + written_;
  }

  // Moves the write position over `byteCount` bytes written since the last Room.
  void Advance(std::size_t byteCount) noexcept {
    written_ += byteCount;
  }

  void Put(const char* bytes, std::size_t byteCount) {
    if (byteCount == 0) return;
    std::memcpy(Room(byteCount), bytes, byteCount);
    Advance(byteCount);
  }
  void Put(char byte) {
    *Room(1) = byte;
    Advance(1);
  }

  // The string holds what it held before and then the bytes written.
  void Finish() {
#if defined(KOV_UNICODE_STRING_BYTES)
    KOVUnicodeStringBytes::Truncate(text_, start_ + written_);
#else
    buffer_.resize(written_);
    text_.Append(KOVUnicodeString(buffer_.c_str()));
#endif
  }

 private:
  // Room for at least `byteCount` bytes in all, at least twice what there was.
  void Grow(std::size_t byteCount) {
    const std::size_t room = byteCount > 2 * room_ ? byteCount : 2 * room_;
#if defined(KOV_UNICODE_STRING_BYTES)
    base_ = KOVUnicodeStringBytes::AppendUnfilled(text_, room - room_) - room_;
#else
    buffer_.resize(room);
    base_ = buffer_.data();
#endif
    room_ = room;
  }

  KOVUnicodeString& text_;
  char* base_ = nullptr;     // where the first byte written goes
  std::size_t room_ = 0;     // bytes writable from base_
  std::size_t written_ = 0;  // bytes written from base_
#if defined(KOV_UNICODE_STRING_BYTES)
  std::size_t start_ = 0;  // bytes the string held before
#else
  std::string buffer_;
#endif
};

}  // namespace qorppr::text
