#pragma once

// An addition of the stand-in platform, not part of the contract the library is built against:
// the value of one of the HTTP client's numeric KOV_HTTP_* settings as the client would use it
// now, for hosts that explain a failure in its terms (which timeout ran out, and how long it was).

#include <cstdint>

#include "KOVPlatformExport.h"

// The variable's value when it is a plain decimal number within its documented range, else its
// default; -1 for a name that is not one of the client's numeric settings.
KOVPLATFORM_API std::int64_t KOVHttpSettingValue(const char* variable);
