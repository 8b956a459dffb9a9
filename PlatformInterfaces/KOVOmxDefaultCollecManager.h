#pragma once

#include "KOVOmxAny.h"
#include "KOVPlatformExport.h"

// Element managers of the platform's collections: `manager` releases what one element holds.
template <class Element>
struct KOVOmxDefaultCollecManager;

template <>
struct KOVPLATFORM_API KOVOmxDefaultCollecManager<KOVOmxAny> {
  static void manager(KOVOmxAny& element);
};
