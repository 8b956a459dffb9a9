#pragma once

#include <cstddef>

#include "KOVPlatformExport.h"
#include "KOVUnicodeString.h"

// The UTF-8 form of a text, as KOVOmxJson::parse takes it: every byte of the text, NULs included,
// and how many allocated bytes follow it. It refers to the string it was made from, which must
// outlive it and stay unchanged meanwhile.
class KOVPLATFORM_API KOVOmxUTF8String {
 public:
  explicit KOVOmxUTF8String(const KOVUnicodeString& text) noexcept
      : bytes_(text.ConvertToChar()),
        byteCount_(text.GetLengthInByte()),
        spareBytes_(text.GetCapacityInByte() - text.GetLengthInByte()) {}

  const char* Bytes() const noexcept { return bytes_; }
  std::size_t ByteCount() const noexcept { return byteCount_; }
  // Allocated bytes after the text, which may be read but hold anything.
  std::size_t SpareBytes() const noexcept { return spareBytes_; }

 private:
  const char* bytes_;
  std::size_t byteCount_;
  std::size_t spareBytes_;
};
