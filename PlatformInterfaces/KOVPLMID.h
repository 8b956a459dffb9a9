#pragma once

#include "KOVIAdpPLMIdentificator.h"
#include "KOVOmxBaseVector.h"
#include "KOVPlatformExport.h"
#include "KOVSysTypes.h"

// The PLM identifier of a loaded object: the bytes of its physical identifier. Empty (Size() 0)
// when it designates no object.
class KOVPLATFORM_API KOVPLMID : public KOVOmxBaseVector {
 public:
  KOVPLMID() = default;
  KOVPLMID(const KOVPLMID&) = default;
  KOVPLMID(KOVPLMID&&) noexcept = default;
  KOVPLMID& operator=(const KOVPLMID&) = default;
  KOVPLMID& operator=(KOVPLMID&&) noexcept = default;

  // The adapter identificator of the loaded object that `plmId` designates, into `identificator`:
  // S_OK. The pointer brings one reference with it, which belongs to the caller: hand it to a
  // KOVIAdpPLMIdentificator_var (which takes it over, adding none) or Release it once. The
  // registry of loaded objects keeps a reference of its own, so every call for the same loaded
  // object gives the same identificator, and it outlives the object's unloading for as long as the
  // caller holds it. An object that is not loaded, or that was loaded without an adapter
  // identificator, gives E_FAIL and a null pointer (the pointer is set to null whatever it held).
  // Thread-safe.
  static HRESULT GetAdpIdentificatorFromPLMID(const KOVPLMID& plmId,
                                              KOVIAdpPLMIdentificator*& identificator);
};
