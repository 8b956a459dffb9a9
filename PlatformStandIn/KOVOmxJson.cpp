#include "KOVOmxJson.h"

#include "KOVOmxDefaultCollecManager.h"

void KOVOmxDefaultCollecManager<KOVOmxAny>::manager(KOVOmxAny& element) { element = KOVOmxAny(); }
