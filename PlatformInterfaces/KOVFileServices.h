#pragma once

#include "KOVPlatformExport.h"
#include "KOVSysTypes.h"
#include "KOVUnicodeString.h"

// File functions. Paths may use "\" as a separator, as the application's own paths do; on POSIX
// systems it is taken as "/". Every failure status is negative: 0x80070000 | errno (a missing file
// gives 0x80070002, a directory 0x80070015); success is S_OK. A null out-pointer, a mode other
// than "r" and a path holding a NUL give the EINVAL status; a number that is not open gives EBADF.
//
// Open files are held in one process-wide table. The functions may be called from any thread; one
// open file is not to be used by two threads at once, though a KOVFClose on one thread does not
// disturb a read still running on another (the file is closed when that read ends).

// Opens `path` and gives its number in `fileNumber` (0 on failure): never 0, and never the number
// of another file that is open. Mode "r" (or "rb") reads, in binary (no newline translation). Only
// regular files open: a directory is refused with EISDIR; a FIFO, a socket or a device with ENXIO,
// without waiting for a writer or reading anything.
KOVPLATFORM_API HRESULT KOVFOpen(const KOVUnicodeString& path, const char* mode,
                                 unsigned int* fileNumber);

// The file's size in bytes. A file of 4 GiB less one byte or more gives the EOVERFLOW status, so
// that size + 1 always fits the count.
KOVPLATFORM_API HRESULT KOVFSize(unsigned int fileNumber, unsigned int* size);

// Reads up to `size` bytes into `buffer` and gives their number in `bytesRead`: all of them unless
// the end of the file or an error comes first (short reads and interruptions are resumed). On an
// error, `bytesRead` gives the bytes delivered before it.
KOVPLATFORM_API HRESULT KOVFRead(unsigned int fileNumber, char* buffer, unsigned int size,
                                 unsigned int* bytesRead);

// Closes the file and gives S_OK; an unknown number does nothing and gives the EBADF status.
KOVPLATFORM_API HRESULT KOVFClose(unsigned int fileNumber);
