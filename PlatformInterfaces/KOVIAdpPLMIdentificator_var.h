#pragma once

#include "KOVHandle.h"
#include "KOVIAdpPLMIdentificator.h"

// Handle to an adapter identificator; see KOVHandle.h for the ownership rule.
using KOVIAdpPLMIdentificator_var = KOVHandle<KOVIAdpPLMIdentificator>;
