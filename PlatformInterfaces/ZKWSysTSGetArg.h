#pragma once

#include "KOVPlatformExport.h"
#include "KOVSysTSUnicodeString.h"
#include "KOVSysTypes.h"
#include "KOVUnicodeString.h"

// Runtime arguments: named texts of the running application ("Url", "Ctx", "SecurityToken", ...),
// held in one process-wide table. Reads and writes may come from any thread at any time; a read
// sees a value either before or after a concurrent write, never a mix.

// Reads the runtime argument `name` into `value`. `found` receives 1 when the argument is set and
// 0 otherwise; `byteCount` the value's length in bytes. An argument never set reads as the empty
// text with S_FALSE; a set one gives S_OK; a null or empty name gives E_FAIL and the empty text.
KOVPLATFORM_API HRESULT ZKWSysTSGetArg(const char* name, int& found, int& byteCount,
                                       KOVSysTSUnicodeString& value);
KOVPLATFORM_API HRESULT ZKWSysTSGetArg(const char* name, int& found, int& byteCount,
                                       KOVUnicodeString& value);

// Sets the runtime argument `name` to `value`; a null `value` removes it. A null or empty name
// gives E_FAIL and changes nothing.
KOVPLATFORM_API HRESULT ZKWSysTSSetArg(const char* name, const char* value);

// Sets runtime arguments from a command line: skips argv[0], takes each "-Name value" pair (the
// name without its dash, case kept), ignores other words, and sets the empty text for a final
// "-Name" with no value. Arguments it does not name stay as they were.
KOVPLATFORM_API HRESULT ZKWSysTSSetArgs(int argc, const char* const* argv);
