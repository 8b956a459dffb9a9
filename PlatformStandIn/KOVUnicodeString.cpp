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

KOVUnicodeString::KOVUnicodeString(const char* text) : text_(text != nullptr ? text : "") {}

KOVUnicodeString::KOVUnicodeString(const char* bytes, std::size_t byteCount)
    : text_(bytes != nullptr ? std::string(bytes, byteCount) : std::string()) {}

KOVUnicodeString& KOVUnicodeString::operator=(const char* text) {
  text_.assign(text != nullptr ? text : "");
  return *this;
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
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    text_.assign(digits, static_cast<std::size_t>(end - digits));
    return 0;
  }
  if (!IsSingleIntFormat(format)) return -1;
  char buffer[128];
#if defined(__GNUC__)
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
  const int length = std::snprintf(buffer, sizeof buffer, format, number);
#if defined(__GNUC__)
#  pragma GCC diagnostic pop
#endif
  if (length < 0) return -1;
  if (static_cast<std::size_t>(length) < sizeof buffer) {
    text_.assign(buffer, static_cast<std::size_t>(length));
    return 0;
  }
  // A long plain-text part: format again into a buffer of the exact size.
  std::string formatted(static_cast<std::size_t>(length), '\0');
#if defined(__GNUC__)
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
  std::snprintf(formatted.data(), formatted.size() + 1, format, number);
#if defined(__GNUC__)
#  pragma GCC diagnostic pop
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
