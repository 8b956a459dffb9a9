#pragma once

// QORPPR_WEBSERVICESTOOLS_API marks what the library exports: the class QORPPRWebServicesCalls and
// the module marker, nothing else.
#if defined(_WIN32)
#if defined(QORPPR_WEBSERVICESTOOLS_BUILDING)
#define QORPPR_WEBSERVICESTOOLS_API __declspec(dllexport)
#else
#define QORPPR_WEBSERVICESTOOLS_API __declspec(dllimport)
#endif
#else
#define QORPPR_WEBSERVICESTOOLS_API __attribute__((visibility("default")))
#endif
