#include "KOVUnicodeString.h"

#include "KOVUnicodeStringBytes.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

namespace {

// Whether `format` holds exactly one conversion of an int (flags, width and precision allowed)
// and otherwise only plain text and "%%".
bool IsSingleIntFormat(const char* format) {
  int conversions = 0;
  for (const char* c = format; *c != '\0'; ++c) {
    if (*c != '%') continue;
    ++c;
    if (*c == '%') continue;
    c += std::strspn(c, "-+ #0");
    c += std::strspn(c, "0123456789");
    if (*c == '.') {
      ++c;
      c += std::strspn(c, "0123456789");
    }
    if (*c == '\0' || std::strchr("diouxX", *c) == nullptr) return false;
    ++conversions;
  }
  return conversions == 1;
}

// The well-formed UTF-8 sequences that do not start with an ASCII byte, by lead byte: their
// length and the range of their second byte (every later byte is 0x80 to 0xBF).
struct SequenceForm {
  unsigned char firstLead, lastLead;
  unsigned char length;
  unsigned char secondLow, secondHigh;
};
// clang-format off
constexpr SequenceForm kSequenceForms[] = {
    {0xC2, 0xDF, 2, 0x80, 0xBF},
    {0xE0, 0xE0, 3, 0xA0, 0xBF},  // no overlong forms
    {0xE1, 0xEC, 3, 0x80, 0xBF},
    {0xED, 0xED, 3, 0x80, 0x9F},  // no surrogates
    {0xEE, 0xEF, 3, 0x80, 0xBF},
    {0xF0, 0xF0, 4, 0x90, 0xBF},  // no overlong forms
    {0xF1, 0xF3, 4, 0x80, 0xBF},
    {0xF4, 0xF4, 4, 0x80, 0x8F},  // nothing beyond U+10FFFF
};
// clang-format on

// The length of the well-formed UTF-8 sequence that starts at `bytes[0]`, or 0 when none does.
std::size_t ValidSequenceLength(const unsigned char* bytes, std::size_t available) {
  if (bytes[0] < 0x80) return 1;
  for (const SequenceForm& form : kSequenceForms) {
    if (bytes[0] < form.firstLead || bytes[0] > form.lastLead) continue;
    if (available < form.length) return 0;
    if (bytes[1] < form.secondLow || bytes[1] > form.secondHigh) return 0;
    for (std::size_t k = 2; k < form.length; ++k) {
      if (bytes[k] < 0x80 || bytes[k] > 0xBF) return 0;
    }
    return form.length;
  }
  return 0;
}

// Texts from this size on keep SpareBytes after them.
constexpr std::size_t kLargeText = KOVUnicodeStringBytes::LargeText;
constexpr std::size_t SpareBytes = KOVUnicodeStringBytes::SpareBytes;

}  // namespace

KOVUnicodeString::KOVUnicodeString(const char* text) {
  inline_[0] = '\0';
  if (text != nullptr) Assign(text, std::strlen(text));
}

KOVUnicodeString::KOVUnicodeString(const KOVUnicodeString& other) {
  if (other.size_ <= InlineCapacity) {
    std::memcpy(inline_, other.data_, other.size_ + 1);
    size_ = other.size_;
    return;
  }
  inline_[0] = '\0';
  Assign(other.data_, other.size_);
}

KOVUnicodeString& KOVUnicodeString::operator=(const KOVUnicodeString& other) {
  if (this != &other) Assign(other.data_, other.size_);
  return *this;
}

KOVUnicodeString& KOVUnicodeString::operator=(KOVUnicodeString&& other) noexcept {
  if (this != &other) {
    if (data_ != inline_) Release();
    TakeFrom(other);
  }
  return *this;
}

KOVUnicodeString& KOVUnicodeString::operator=(const char* text) {
  if (text == nullptr) {
    KOVUnicodeStringBytes::Truncate(*this, 0);
  } else {
    Assign(text, std::strlen(text));
  }
  return *this;
}

void KOVUnicodeString::TakeFrom(KOVUnicodeString& other) noexcept {
  size_ = other.size_;
  if (other.data_ == other.inline_) {
    data_ = inline_;
    capacity_ = InlineCapacity;
    std::memcpy(inline_, other.inline_, other.size_ + 1);
  } else {
    data_ = std::exchange(other.data_, other.inline_);
    capacity_ = std::exchange(other.capacity_, InlineCapacity);
  }
  other.size_ = 0;
  other.inline_[0] = '\0';
}

void KOVUnicodeString::Release() noexcept {
  std::free(data_);
  data_ = inline_;
  capacity_ = InlineCapacity;
  size_ = 0;
  inline_[0] = '\0';
}

void KOVUnicodeString::Grow(std::size_t byteCount) {
  Reallocate(byteCount < 2 * capacity_ ? 2 * capacity_ : byteCount);
}

void KOVUnicodeString::Reallocate(std::size_t byteCount) {
  std::size_t capacity = byteCount;
  if (byteCount >= kLargeText) capacity += SpareBytes;
  // A plain malloc: the new bytes are written by the caller, never zero-filled here.
  auto* block = static_cast<char*>(std::malloc(capacity + 1));
  if (block == nullptr) throw std::bad_alloc();
  std::memcpy(block, data_, size_ + 1);
  if (data_ != inline_) std::free(data_);
  data_ = block;
  capacity_ = capacity;
}

KOVUnicodeString& KOVUnicodeString::AppendGrowing(const char* bytes, std::size_t byteCount) {
  // `bytes` may lie in this very string: the old block is released only after the copy.
  const std::size_t size = size_;
  std::size_t capacity = size + byteCount;
  if (capacity < 2 * capacity_) capacity = 2 * capacity_;
  if (size + byteCount >= kLargeText && capacity < size + byteCount + SpareBytes) {
    capacity = size + byteCount + SpareBytes;
  }
  auto* block = static_cast<char*>(std::malloc(capacity + 1));
  if (block == nullptr) throw std::bad_alloc();
  std::memcpy(block, data_, size);
  std::memcpy(block + size, bytes, byteCount);
  block[size + byteCount] = '\0';
  if (data_ != inline_) std::free(data_);
  data_ = block;
  capacity_ = capacity;
  size_ = size + byteCount;
  return *this;
}

void KOVUnicodeString::Assign(const char* bytes, std::size_t byteCount) {
  const bool large = byteCount >= kLargeText;
  if (byteCount > capacity_ || (large && byteCount + SpareBytes > capacity_)) {
    // A new block of the exact size; `bytes` may lie in the old one, released only afterwards.
    const std::size_t capacity = large ? byteCount + SpareBytes : byteCount;
    auto* block = static_cast<char*>(std::malloc(capacity + 1));
    if (block == nullptr) throw std::bad_alloc();
    std::memcpy(block, bytes, byteCount);
    block[byteCount] = '\0';
    if (data_ != inline_) std::free(data_);
    data_ = block;
    capacity_ = capacity;
    size_ = byteCount;
    return;
  }
  std::memmove(data_, bytes, byteCount);  // copes with `bytes` inside this very string
  size_ = byteCount;
  data_[size_] = '\0';
}

KOVUnicodeString& KOVUnicodeString::Append(const KOVUnicodeString& text) {
  return AppendBytes(text.data_, text.size_);
}

int KOVUnicodeString::GetLengthInChar() const {
  const auto* const bytes = reinterpret_cast<const unsigned char*>(data_);
  int characters = 0;
  for (std::size_t i = 0; i < size_; ++characters) {
    const std::size_t length = ValidSequenceLength(bytes + i, size_ - i);
    i += length != 0 ? length : 1;  // a stray byte is a character of its own
  }
  return characters;
}

int KOVUnicodeString::BuildFromNum(int number, const char* format) {
  if (format == nullptr) return -1;
  // The commonest format, written without printf.
  if (std::strcmp(format, "%d") == 0) {
    char digits[16];
    char* const end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    Assign(digits, static_cast<std::size_t>(end - digits));
    return 0;
  }
  if (!IsSingleIntFormat(format)) return -1;
  char buffer[128];
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
  const int length = std::snprintf(buffer, sizeof buffer, format, number);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
  if (length < 0) return -1;
  if (static_cast<std::size_t>(length) < sizeof buffer) {
    Assign(buffer, static_cast<std::size_t>(length));
    return 0;
  }
  // A long plain-text part: format again into a buffer of the exact size.
  KOVUnicodeString formatted;
  formatted.Grow(static_cast<std::size_t>(length));
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
  std::snprintf(formatted.data_, static_cast<std::size_t>(length) + 1, format, number);
  formatted.size_ = static_cast<std::size_t>(length);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
  *this = std::move(formatted);
  return 0;
}

KOVUnicodeString operator+(const KOVUnicodeString& left, const char* right) {
  KOVUnicodeString result(left);
  if (right != nullptr) KOVUnicodeStringBytes::Append(result, right, std::strlen(right));
  return result;
}

KOVUnicodeString operator+(const KOVUnicodeString& left, const KOVUnicodeString& right) {
  KOVUnicodeString result(left);
  result.Append(right);
  return result;
}

KOVUnicodeString operator+(const char* left, const KOVUnicodeString& right) {
  KOVUnicodeString result(left);
  result.Append(right);
  return result;
}
