#pragma once

#include "KOVPLMID.h"
#include "KOVPLMID_Any.h"
#include "KOVPlatformExport.h"

// The PLM identifier of the object loaded in the process with this physical identifier; the empty
// identifier when no such object is loaded. Thread-safe.
KOVPLATFORM_API KOVPLMID KOVAdpQueryPLMIDByPhysicalId(const KOVPLMID_Any& physicalId);
