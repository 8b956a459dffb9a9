#include "KOVUnicodeString.h"

#include <charconv>
#include <cstdio>
#include <cstring>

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

}  // namespace

namespace {
// Texts from this size on keep SpareBytes after them.
constexpr std::size_t kLargeText = 4096;
}  // namespace

KOVUnicodeString::KOVUnicodeString(const char* text) {
  if (text != nullptr) Assign(text, std::strlen(text));
}

KOVUnicodeString::KOVUnicodeString(const char* bytes, std::size_t byteCount) {
  if (bytes != nullptr) Assign(bytes, byteCount);
}

KOVUnicodeString::KOVUnicodeString(const KOVUnicodeString& other) {
  Assign(other.text_.data(), other.text_.size());
}

KOVUnicodeString& KOVUnicodeString::operator=(const KOVUnicodeString& other) {
  if (this != &other) Assign(other.text_.data(), other.text_.size());
  return *this;
}

KOVUnicodeString& KOVUnicodeString::operator=(const char* text) {
  if (text == nullptr) {
    text_.clear();
  } else {
    Assign(text, std::strlen(text));
  }
  return *this;
}

void KOVUnicodeString::KeepSpare(std::size_t byteCount) {
  if (byteCount >= kLargeText) byteCount += SpareBytes;
  if (byteCount > text_.capacity()) text_.reserve(byteCount);
}

void KOVUnicodeString::Assign(const char* bytes, std::size_t byteCount) {
  if (byteCount >= kLargeText && byteCount + SpareBytes > text_.capacity()) {
    // A new block with the spare bytes; `bytes` may lie in the old one, released only afterwards.
    std::string grown;
    grown.reserve(byteCount + SpareBytes);
    grown.assign(bytes, byteCount);
    text_.swap(grown);
    return;
  }
  text_.assign(bytes, byteCount);  // copes with `bytes` inside this very string
}

KOVUnicodeString& KOVUnicodeString::Append(const KOVUnicodeString& text) {
  text_.append(text.text_);
  return *this;
}

int KOVUnicodeString::GetLengthInChar() const {
  int characters = 0;
  for (const char byte : text_) {
    // Every byte but a UTF-8 continuation byte starts a character.
    if ((static_cast<unsigned char>(byte) & 0xC0u) != 0x80u) ++characters;
  }
  return characters;
}

int KOVUnicodeString::BuildFromNum(int number, const char* format) {
  if (format == nullptr) return -1;
  // The format of every number the flattening records: formatted without printf.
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
  std::string formatted(static_cast<std::size_t>(length), '\0');
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
  std::snprintf(formatted.data(), formatted.size() + 1, format, number);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
  text_ = std::move(formatted);
  return 0;
}

KOVUnicodeString operator+(const KOVUnicodeString& left, const char* right) {
  KOVUnicodeString result(left);
  if (right != nullptr) result.Append(right, std::strlen(right));
  return result;
}

KOVUnicodeString operator+(const KOVUnicodeString& left, const KOVUnicodeString& right) {
  KOVUnicodeString result(left);
  return result.Append(right), result;
}

KOVUnicodeString operator+(const char* left, const KOVUnicodeString& right) {
  KOVUnicodeString result(left);
  return result.Append(right), result;
}
