// The identifier conversion: a physical identifier to the platform's identificator of the object.

#include "KOVAdpQueryPLMIDByPhysicalId.h"
#include "KOVPLMID.h"
#include "KOVPLMID_Any.h"
#include "QORPPRWebServicesCalls.h"

HRESULT QORPPRWebServicesCalls::CreateAdpIDFromPhysicalId(
    const KOVUnicodeString& physicalId, KOVIAdpPLMIdentificator_var& identificator) {
  KOVPLMID_Any anyFormId;
  const HRESULT parsed = anyFormId.FromString(physicalId);
  if (parsed < 0) return parsed;

  KOVPLMID plmId;
  plmId = KOVAdpQueryPLMIDByPhysicalId(anyFormId);
  if (plmId.Size() == 0) return E_FAIL;

  // The pointer comes with a reference of its own, which the handle takes over.
  KOVIAdpPLMIdentificator* pointer = nullptr;
  const HRESULT status = KOVPLMID::GetAdpIdentificatorFromPLMID(plmId, pointer);
  identificator = pointer;
  return status;
}
