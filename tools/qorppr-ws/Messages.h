#pragma once

// What the tool tells its user on stderr, and its exit codes.

#include <cstddef>
#include <string>
#include <string_view>

namespace qorppr::ws {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailed = 1;  // the operation ran and failed
inline constexpr int kExitUsage = 2;   // the command line or an input is refused; nothing was sent

// "qorppr-ws: CONTEXT: DESCRIPTION" on stderr, through ShownText as every message; gives
// kExitFailed.
int Failure(std::string_view context, std::string_view description);

// "qorppr-ws: MESSAGE" on stderr, for an input refused before anything was done; gives kExitUsage.
int Refusal(std::string_view message);

// A refusal of the command line, with a pointer to --help; gives kExitUsage.
int UsageError(std::string_view message);

// "qorppr-ws: warning: MESSAGE" on stderr.
void Warning(std::string_view message);

// One more line under a failure: "qorppr-ws: LINE".
void Detail(std::string_view line);

// `text` as the tool shows it on stderr, so that no text of a server or of a file can move the
// terminal's cursor, change its colours or start a line of its own: every control byte (line
// feeds and tabs too), DEL, every C1 control, the bidirectional and the line and paragraph
// separator code points, and every byte that is not part of well-formed UTF-8 written as \xHH
// (each byte of a code point). The one escaper of everything written on stderr.
std::string ShownText(std::string_view text);

// A size as the messages write it: "1 GiB", "64 KiB", "5000 bytes".
std::string SizeText(std::size_t bytes);

// Whether stderr gets colour: only on a terminal, and never with NO_COLOR set or TERM=dumb.
bool ColourOnStderr();

}  // namespace qorppr::ws
