#pragma once

#include <string>

#include "KOVPlatformExport.h"

// String form of the runtime-argument lookup: the value as NUL-terminated 8-bit text.
class KOVPLATFORM_API KOVSysTSUnicodeString {
 public:
  KOVSysTSUnicodeString() = default;

  const char* ConvertToChar() const noexcept { return text_.c_str(); }

 private:
  friend struct KOVSysTSUnicodeStringAccess;  // the stand-in's runtime-argument lookup

  std::string text_;
};
