#pragma once

#include "KOVBaseUnknown.h"
#include "KOVPlatformExport.h"
#include "KOVSysTypes.h"
#include "KOVUnicodeString.h"

class KOVPLMID;

// The adapter identificator of a loaded object: knows its PLM identifier and its physical
// identifier. A component: reference counted, see KOVBaseUnknown.
class KOVPLATFORM_API KOVIAdpPLMIdentificator : public KOVBaseUnknown {
 public:
  // The object's physical identifier (32 upper-case hexadecimal digits): S_OK.
  virtual HRESULT GetPhysicalId(KOVUnicodeString& physicalId) const = 0;
  // The object's PLM identifier.
  virtual const KOVPLMID& GetPLMID() const = 0;
};
