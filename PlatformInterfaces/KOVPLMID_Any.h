#pragma once

#include "KOVPlatformExport.h"
#include "KOVSysTypes.h"
#include "KOVUnicodeString.h"

// A physical identifier in any form: 32 hexadecimal digits, either case, kept in upper case.
class KOVPLATFORM_API KOVPLMID_Any {
public:
  KOVPLMID_Any() = default;

  // Fills the identifier from `text`: S_OK for 32 upper-case hexadecimal digits; S_FALSE (also a
  // success) when lower-case digits had to be raised; a negative status, leaving the identifier
  // as it was, for any other text.
  HRESULT FromString(const KOVUnicodeString& text);

  // The identifier's 32 upper-case digits; empty when it was never filled.
  const KOVUnicodeString& ToString() const noexcept { return digits_; }
  bool IsEmpty() const noexcept { return digits_.IsEmpty(); }

private:
  KOVUnicodeString digits_;
};
