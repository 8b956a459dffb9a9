#pragma once

// KOVPLATFORM_API marks what the platform library exports; everything else stays hidden.
#if defined(_WIN32)
#if defined(KOVPLATFORM_BUILDING)
#define KOVPLATFORM_API __declspec(dllexport)
#else
#define KOVPLATFORM_API __declspec(dllimport)
#endif
#else
#define KOVPLATFORM_API __attribute__((visibility("default")))
#endif
