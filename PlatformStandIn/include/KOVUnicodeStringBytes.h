#pragma once

// The stand-in's additions to KOVUnicodeString: its text as bytes, NULs included, and writing
// into its storage. Not part of the platform contract: code meant to build against the platform
// itself does not include this header.

#include <cstddef>
#include <cstdlib>
#include <new>
#include <string_view>

#include "KOVUnicodeString.h"

#define KOV_UNICODE_STRING_BYTES 1

struct KOVUnicodeStringBytes {
  // A text of this many bytes or more, made, copied, assigned or grown into a new block, is held
  // with at least SpareBytes allocated bytes after it, so that a reader that reads ahead in
  // blocks (the JSON parser) can take it where it lies; Spare tells whether a string has them.
  static constexpr std::size_t LargeText = 4096;
  static constexpr std::size_t SpareBytes = 64;
  // A text of up to this many bytes is held in the string itself, without an allocation of its
  // own: a list of short strings holds their texts in its own blocks.
  static constexpr std::size_t InlineCapacity = KOVUnicodeString::InlineCapacity;

  // A string of `byteCount` bytes from `bytes`, NULs included; null `bytes` give the empty text.
  static KOVUnicodeString Make(const char* bytes, std::size_t byteCount) {
    KOVUnicodeString text;
    if (bytes != nullptr) text.Assign(bytes, byteCount);
    return text;
  }

  // Number of bytes of the UTF-8 text, without a terminating NUL.
  static std::size_t Count(const KOVUnicodeString& text) noexcept { return text.size_; }
  // The bytes of the text: valid until it is changed or destroyed.
  static std::string_view View(const KOVUnicodeString& text) noexcept {
    return {text.data_, text.size_};
  }
  // Number of bytes allocated for the text, at least Count.
  static std::size_t Capacity(const KOVUnicodeString& text) noexcept { return text.capacity_; }
  // Allocated bytes after the text, which may be read but hold anything.
  static std::size_t Spare(const KOVUnicodeString& text) noexcept {
    return text.capacity_ - text.size_;
  }

  // Adds `byteCount` bytes from `bytes` at the end (nothing for null `bytes`).
  static void Append(KOVUnicodeString& text, const char* bytes, std::size_t byteCount) {
    text.AppendBytes(bytes, byteCount);
  }

  // Adds `byteCount` bytes at the end, not yet written, and gives the address of the first one,
  // for the caller to fill: valid until the string is changed or destroyed. Until they are written
  // their value is unspecified.
  static char* AppendUnfilled(KOVUnicodeString& text, std::size_t byteCount) {
    const std::size_t start = text.size_;
    if (byteCount > text.capacity_ - start) text.Grow(start + byteCount);
    text.size_ = start + byteCount;
    text.data_[text.size_] = '\0';
    return text.data_ + start;
  }

  // Keeps the first `byteCount` bytes of the text (all of them when it is no longer).
  static void Truncate(KOVUnicodeString& text, std::size_t byteCount) {
    if (byteCount < text.size_) {
      text.size_ = byteCount;
      text.data_[text.size_] = '\0';
    }
  }

  // Makes `block`, a NUL-terminated text of `byteCount` bytes allocated with malloc, the string's
  // text without copying it: the string takes the block over and frees it in its time. A short
  // text goes into the string itself and the block is freed at once; a large one gets its spare
  // bytes by growing the block, in place where the allocator can. The block is freed also when
  // that fails (std::bad_alloc).
  static void Adopt(KOVUnicodeString& text, char* block, std::size_t byteCount) {
    if (byteCount <= InlineCapacity) {
      text.Assign(block, byteCount);
      std::free(block);
      return;
    }
    std::size_t capacity = byteCount;
    if (byteCount >= LargeText) {
      capacity += SpareBytes;
      char* grown = static_cast<char*>(std::realloc(block, capacity + 1));
      if (grown == nullptr) {
        std::free(block);
        throw std::bad_alloc();
      }
      block = grown;
    }
    if (text.data_ != text.inline_) std::free(text.data_);
    text.data_ = block;
    text.size_ = byteCount;
    text.capacity_ = capacity;
  }

  // Makes room for `byteCount` bytes in all, so that appending up to it allocates nothing.
  static void Reserve(KOVUnicodeString& text, std::size_t byteCount) {
    if (byteCount > text.capacity_) text.Reallocate(byteCount);
  }
};
