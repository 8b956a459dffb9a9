#pragma once

// What is checked and set before a subcommand runs: the refusals of what cannot be sent, and the
// HTTP client's settings and the library's runtime arguments from the options.

#include <CLI/CLI.hpp>

#include "CommandLine.h"

namespace qorppr::ws {

// Whether the customization reads answer from replay files (the replay directory is set).
bool InReplayMode();

// A value for the token on the command line would show in the process list and in the shell's
// history; it is refused without echoing it.
bool HasTokenOnCommandLine(int argc, char** argv);

// Checks and applies everything the subcommand `command` needs before it runs. Returns the exit
// code of a refusal, or -1 when the subcommand can run.
int Prepare(const CommandLine& line, const CLI::App& command, Reads reads);

}  // namespace qorppr::ws
