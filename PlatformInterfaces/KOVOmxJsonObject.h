#pragma once

#include "KOVOmxAny.h"
#include "KOVOmxKeyString.h"
#include "KOVPlatformExport.h"
#include "KOVSysTypes.h"
#include "KOVUnicodeString.h"

// Reader over a JSON text whose top-level value is an object.
class KOVPLATFORM_API KOVOmxJsonObject {
 public:
  explicit KOVOmxJsonObject(const KOVUnicodeString& text);
  virtual ~KOVOmxJsonObject();

  // Whether the text is valid JSON whose top-level value is an object.
  bool IsValidJsonObject() const noexcept;

  // S_OK and the member's text when the object has a string member of that name; otherwise a
  // negative status and `value` left as it was.
  HRESULT GetString(const KOVOmxKeyString& name, KOVUnicodeString& value) const;

 private:
  KOVOmxAny root_;
};
