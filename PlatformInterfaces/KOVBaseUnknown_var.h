#pragma once

#include "KOVBaseUnknown.h"
#include "KOVHandle.h"

// Handle to any component; see KOVHandle.h for the ownership rule.
using KOVBaseUnknown_var = KOVHandle<KOVBaseUnknown>;
