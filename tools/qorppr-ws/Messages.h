#pragma once

// What the tool tells its user on stderr, and its exit codes.

#include <string_view>

namespace qorppr::ws {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailed = 1;  // the operation ran and failed
inline constexpr int kExitUsage = 2;   // the command line or an input is refused; nothing was sent

// "qorppr-ws: CONTEXT: DESCRIPTION" on stderr; gives kExitFailed.
int Failure(std::string_view context, std::string_view description);

// "qorppr-ws: MESSAGE" on stderr, for an input refused before anything was done; gives kExitUsage.
int Refusal(std::string_view message);

// A refusal of the command line, with a pointer to --help; gives kExitUsage.
int UsageError(std::string_view message);

// "qorppr-ws: warning: MESSAGE" on stderr.
void Warning(std::string_view message);

// One more line under a failure: "qorppr-ws: LINE".
void Detail(std::string_view line);

// Whether stderr gets colour: only on a terminal, and never with NO_COLOR set or TERM=dumb.
bool ColourOnStderr();

}  // namespace qorppr::ws
