#pragma once

// The subcommands, each defined in the source named after it (GetPost.cpp, Ecosystem.cpp,
// Flatten.cpp, Read.cpp, RolesPrefs.cpp, AdpId.cpp): its options and what it runs.

#include <CLI/CLI.hpp>

#include "CommandLine.h"

namespace qorppr::ws {

struct Subcommand {
  const char* group;  // the subcommand it sits under, or null
  const char* name;
  const char* summary;
  void (*define)(CLI::App& command, CommandLine& line);
  int (*run)(const CommandLine& line);
  Reads reads;
  const char* moreHelp = "";  // put before the global options in its --help
};

extern const Subcommand kGet;
extern const Subcommand kPost;
extern const Subcommand kEcosystem;
extern const Subcommand kPayloadEcosystem;
extern const Subcommand kPayloadResultingProduct;
extern const Subcommand kFlatten;
extern const Subcommand kRead;
extern const Subcommand kRoles;
extern const Subcommand kPrefs;
extern const Subcommand kAdpId;

}  // namespace qorppr::ws
