#pragma once

// How the library reaches the bytes of a KOVUnicodeString. The platform contract gives a text as
// NUL-terminated 8-bit text and lets it grow by Append; where the stand-in's byte-level additions
// are on the include path, the same steps use them instead, which keeps NULs inside a text and
// writes straight into the string's storage. Everything else of the library calls the contract
// alone, so that it builds against the platform itself.

#include <cstddef>
#include <cstdlib>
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

// Replaces `text` with the NUL-terminated text of `block`, allocated with malloc, up to its first
// NUL, and releases the block: taken over as the string's storage, without a copy, where the
// stand-in's additions are there; copied, then freed, otherwise.
inline void TakeMallocText(KOVUnicodeString& text, char* block) {
#if defined(KOV_UNICODE_STRING_BYTES)
  KOVUnicodeStringBytes::Adopt(text, block, std::strlen(block));
#else
  text = block;
  std::free(block);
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

// Bytes laid down at the end of a string through a pointer: Begin gives the write position with
// room after it, the caller writes and moves its own cursor on, Extend adds room, and Finish
// ends the text at the cursor. The string is not to be used otherwise meanwhile. The bytes
// written hold no NUL.
class AppendBuffer {
 public:
  explicit AppendBuffer(KOVUnicodeString& text) : text_(text) {}
  AppendBuffer(const AppendBuffer&) = delete;
  AppendBuffer& operator=(const AppendBuffer&) = delete;

  // The write position, with room for `byteCount` bytes after it.
  char* Begin(std::size_t byteCount) {
#if defined(KOV_UNICODE_STRING_BYTES)
    start_ = KOVUnicodeStringBytes::Count(text_);
#endif
    promised_ = byteCount;
    Grow(byteCount);
    return base_;
  }

  // Room for `byteCount` bytes more than there was; returns `cursor`, a position in the room,
  // where it lies once the room has moved.
  char* Extend(char* cursor, std::size_t byteCount) {
    promised_ += byteCount;
    if (promised_ <= room_) return cursor;
    const auto offset = static_cast<std::size_t>(cursor - base_);
    Grow(promised_ > 2 * room_ ? promised_ : 2 * room_);  // at least doubled: amortised
    return base_ + offset;
  }

  // The string holds what it held before and then the bytes written up to `cursor`.
  void Finish(const char* cursor) {
    const auto written = static_cast<std::size_t>(cursor - base_);
#if defined(KOV_UNICODE_STRING_BYTES)
    KOVUnicodeStringBytes::Truncate(text_, start_ + written);
#else
    buffer_.resize(written);
    text_.Append(KOVUnicodeString(buffer_.c_str()));
#endif
  }

 private:
  // Room for `room` bytes from base_ in all, the bytes written kept; base_ is set even for none.
  void Grow(std::size_t room) {
    if (room <= room_ && base_ != nullptr) return;
#if defined(KOV_UNICODE_STRING_BYTES)
    base_ = KOVUnicodeStringBytes::AppendUnfilled(text_, room - room_) - room_;
#else
    buffer_.resize(room);
    base_ = buffer_.data();
#endif
    room_ = room;
  }

  KOVUnicodeString& text_;
  char* base_ = nullptr;      // where the first byte written goes
  std::size_t room_ = 0;      // bytes writable from base_
  std::size_t promised_ = 0;  // bytes of room asked for by Begin and Extend
#if defined(KOV_UNICODE_STRING_BYTES)
  std::size_t start_ = 0;  // bytes the string held before
#else
  std::string buffer_;
#endif
};

}  // namespace qorppr::text
