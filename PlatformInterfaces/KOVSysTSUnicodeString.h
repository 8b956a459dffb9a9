#pragma once

#include <string>

#include "KOVPlatformExport.h"

// String form of the runtime-argument lookup: the value as NUL-terminated 8-bit text.
class KOVPLATFORM_API KOVSysTSUnicodeString {
 public:
  KOVSysTSUnicodeString() = default;

  const char* ConvertToChar() const noexcept { return text_.c_str(); }
  void Assign(const char* bytes, std::size_t byteCount) { text_.assign(bytes, byteCount); }

 private:
  std::string text_;
};
