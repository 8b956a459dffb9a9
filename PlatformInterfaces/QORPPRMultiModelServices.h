#pragma once

#include "KOVBaseUnknown_var.h"
#include "KOVPlatformExport.h"
#include "KOVSysTypes.h"
#include "KOVUnicodeString.h"

// Physical-identifier services of the multi-model module. May be called from any thread.
class KOVPLATFORM_API QORPPRMultiModelServices {
 public:
  // The physical identifier of `component` into `physicalId`: S_OK. A handle that designates
  // nothing, or a component that carries no physical identifier, gives the empty text and E_FAIL.
  // The handle is not changed.
  static HRESULT GetPhysicalID(KOVBaseUnknown_var& component, KOVUnicodeString& physicalId);

  QORPPRMultiModelServices() = delete;
};
