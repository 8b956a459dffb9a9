#pragma once

#include "KOVBaseUnknown_var.h"
#include "KOVPlatformExport.h"
#include "KOVSysTypes.h"
#include "KOVUnicodeString.h"

// Physical-identifier services of the multi-model module, and the component factory that hosts,
// tests and tools use to make components that carry a physical identifier.
class KOVPLATFORM_API QORPPRMultiModelServices {
public:
  // The physical identifier of `component` into `physicalId`: S_OK. A handle that designates
  // nothing, or a component that carries no physical identifier, gives the empty text and E_FAIL.
  static HRESULT GetPhysicalID(KOVBaseUnknown_var& component, KOVUnicodeString& physicalId);

  // A new component that carries `physicalId`, any text, the empty text included. When the text
  // is a well-formed physical identifier, the object is also loaded into the process (see
  // KOVAdpQueryPLMIDByPhysicalId) until Unload or the end of the process.
  static KOVBaseUnknown_var CreateComponent(const KOVUnicodeString& physicalId);

  // As CreateComponent, but the object is loaded without an adapter identificator.
  static KOVBaseUnknown_var CreateComponentWithoutIdentificator(const KOVUnicodeString& physicalId);

  // Unloads the object of that physical identifier: S_OK, or S_FALSE when none was loaded.
  static HRESULT Unload(const KOVUnicodeString& physicalId);

  QORPPRMultiModelServices() = delete;
};
