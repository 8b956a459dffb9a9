#pragma once

// The stand-in's registry of the objects loaded in the process, shared by the multi-model
// services (which load and unload) and the PLM identification (which looks up). Internal to
// libKOVPlatform: nothing here is exported.
//
// Process-wide state: one table from the physical identifier (32 upper-case hexadecimal digits)
// to the object's adapter identificator, or to none for an object loaded without one. One mutex
// guards it; every function may be called from any thread. The table holds one reference to each
// identificator and gives it back when the object is unloaded or the process ends.

#include "KOVIAdpPLMIdentificator.h"
#include "KOVPLMID.h"
#include "KOVPLMID_Any.h"

namespace KOVLoadedObjects {

// Loads the object of `physicalId` (a filled identifier), with an adapter identificator or
// without one. An object that is already loaded is loaded again the latest way: it keeps its
// identificator when it had one and one is wanted, loses it when none is wanted, and gets a new
// one when it had none.
void Load(const KOVPLMID_Any& physicalId, bool withIdentificator);

// Unloads the object of `physicalId`: whether it was loaded.
bool Unload(const KOVPLMID_Any& physicalId);

// The PLM identifier of the loaded object of `physicalId`; empty when it is not loaded.
KOVPLMID Query(const KOVPLMID_Any& physicalId);

// The identificator of the loaded object that `plmId` designates, with one reference for the
// caller; null when the object is not loaded or has no identificator.
KOVIAdpPLMIdentificator* AcquireIdentificator(const KOVPLMID& plmId);

}  // namespace KOVLoadedObjects
