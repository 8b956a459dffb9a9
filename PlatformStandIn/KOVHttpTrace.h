#pragma once

// Inside the stand-in: the exchange trace that KOV_HTTP_TRACE asks for, one JSON object per line
// for every attempt, in the file it names ("-" for standard error).
//
// Process-wide state: the open trace file and the path it was opened for, guarded by one lock;
// kept until the process ends, reopened when the variable names another file. The path is opened
// without following a symbolic link; it is taken when it names a regular file of the process's
// user, appended to, or a pipe; a missing file is made with mode 0600 (and never where one has
// appeared meanwhile). Each line goes out in one write under the lock, so lines of different
// threads never interleave (nor those of processes appending to the same file). A pipe (or
// standard error made one) is never waited for: a line it cannot take now is dropped, and the next
// line that goes out is preceded by {"linesDropped":N}. A pipe without a reader is tried again at
// the next line, and SIGPIPE is held back on the writing thread while it writes.

#include <string_view>

namespace kov::http {

// Whether KOV_HTTP_TRACE names a destination now.
bool TraceWanted();

// Appends `line` and a line feed to the destination that KOV_HTTP_TRACE names now. A file that
// cannot be opened or written gets nothing; the exchange goes on.
void WriteTraceLine(std::string_view line);

}  // namespace kov::http
