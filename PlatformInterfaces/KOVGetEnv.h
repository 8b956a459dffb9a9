#pragma once

#include "KOVPlatformExport.h"

// The value of the environment variable `name` as NUL-terminated 8-bit text, or null when it is
// not set (or `name` is null). The text belongs to the environment: copy it at once, and do not
// release it. Safe on any thread, except while another thread changes the environment.
KOVPLATFORM_API const char* KOVGetEnv(const char* name);
