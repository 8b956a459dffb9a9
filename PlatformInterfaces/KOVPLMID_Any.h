#pragma once

#include "KOVPlatformExport.h"
#include "KOVSysTypes.h"
#include "KOVUnicodeString.h"

// A physical identifier in any form: 32 hexadecimal digits, either case, kept in upper case.
// A value: copies are independent. Not thread-safe: one identifier is not to be filled by two
// threads at once.
class KOVPLATFORM_API KOVPLMID_Any {
 public:
  KOVPLMID_Any() = default;

  // Fills the identifier from `text`: S_OK for 32 upper-case hexadecimal digits; S_FALSE (also a
  // success) when lower-case digits had to be raised; E_INVALIDARG (0x80070057), leaving the
  // identifier as it was, for any other text (empty, another length, any other byte).
  HRESULT FromString(const KOVUnicodeString& text);

 private:
  friend struct KOVPLMIDBytes;  // the stand-in's additions

  KOVUnicodeString digits_;
};
