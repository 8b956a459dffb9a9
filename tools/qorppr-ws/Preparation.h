#pragma once

// What is checked and set before a subcommand runs: the refusals of what cannot be sent, and the
// HTTP client's settings and the library's runtime arguments from the options.

#include <string>

#include <CLI/CLI.hpp>

#include "CommandLine.h"

namespace qorppr::ws {

// Whether the customization reads answer from replay files: the replay directory is set, as the
// library reads it, through the platform's lookup of the environment.
bool InReplayMode();

// A value for the token on the command line would show in the process list and in the shell's
// history; it is refused without echoing it.
bool HasTokenOnCommandLine(int argc, char** argv);

// Keeps the process out of core dumps (and its memory from other processes of the user) from
// the moment it may hold a token: the token from the environment is there from the start.
void KeepTokenOutOfCoreDumps();

// The base address as it is set for the library: one trailing "/" taken off, since every service
// path starts with one ("http://host:8080/" + "/x" would ask for "//x").
std::string BaseAddressOf(std::string url);

// Checks and applies everything the subcommand `command` needs before it runs. Returns the exit
// code of a refusal, or -1 when the subcommand can run.
int Prepare(const CommandLine& line, const CLI::App& command, Reads reads);

}  // namespace qorppr::ws
