#pragma once

// The stand-in's component factory, beyond the platform contract: hosts, tests and tools make
// with it the components that QORPPRMultiModelServices::GetPhysicalID reads.
//
// Loaded objects: the process keeps one registry of the objects loaded in it, keyed by physical
// identifier (32 hexadecimal digits, either case; see KOVPLMID_Any). An object stays loaded until
// Unload or the end of the process, whatever becomes of the components made for it. All
// operations may be called from any thread at any time; the registry is guarded by one mutex.

#include "KOVBaseUnknown_var.h"
#include "KOVPlatformExport.h"
#include "KOVSysTypes.h"
#include "KOVUnicodeString.h"

class KOVPLATFORM_API QORPPRMultiModelComponents {
 public:
  // A new component that carries `physicalId`, any text, the empty text included, and gives it
  // back exactly through GetPhysicalID; the handle holds its one reference. When the text is a
  // well-formed physical identifier, the object is also loaded with an adapter identificator (see
  // KOVAdpQueryPLMIDByPhysicalId and KOVPLMID::GetAdpIdentificatorFromPLMID). An object that is
  // already loaded is loaded again the latest way: it keeps its identificator, or gets one if it
  // had none.
  static KOVBaseUnknown_var Create(const KOVUnicodeString& physicalId);

  // As Create, but the object is loaded without an adapter identificator (one it had is dropped
  // from the registry; handles that hold it keep it alive).
  static KOVBaseUnknown_var CreateWithoutIdentificator(const KOVUnicodeString& physicalId);

  // Unloads the object of that physical identifier (either case): S_OK, or S_FALSE when none was
  // loaded, malformed text included. Identificators already handed out stay valid for as long as
  // their holders keep a reference.
  static HRESULT Unload(const KOVUnicodeString& physicalId);

  QORPPRMultiModelComponents() = delete;
};
