// qorppr-ws: the library's operations from a shell, one subcommand per family of operations.
//
// Answers go to stdout (or --output) byte for byte; errors go to stderr with the status in hex,
// what it means and what changes it. Exit status: 0 success, 1 the operation failed, 2 the command
// line or an input is refused, before anything is sent. The security token is taken only from the
// environment or a file, and is never written anywhere.
//
// Each subcommand lives in the source named after it (see Subcommands.h); this file puts them on
// one command line and runs the one given.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "CommandLine.h"
#include "Exchanges.h"
#include "FailedRequests.h"
#include "Messages.h"
#include "Preparation.h"
#include "Subcommands.h"

namespace {

using qorppr::ws::CommandLine;
using qorppr::ws::kExitFailed;
using qorppr::ws::kExitSuccess;
using qorppr::ws::kExitUsage;
using qorppr::ws::Reads;
using qorppr::ws::Subcommand;
using qorppr::ws::UsageError;

// In the order of the help.
const Subcommand* const kSubcommands[] = {
    &qorppr::ws::kGet,
    &qorppr::ws::kPost,
    &qorppr::ws::kEcosystem,
    &qorppr::ws::kPayloadEcosystem,
    &qorppr::ws::kPayloadResultingProduct,
    &qorppr::ws::kFlatten,
    &qorppr::ws::kRead,
    &qorppr::ws::kRoles,
    &qorppr::ws::kPrefs,
    &qorppr::ws::kAdpId,
};

// The subcommands that only group others, each of which needs one of its own.
struct Group {
  const char* name;
  const char* summary;
};

const Group kGroups[] = {{"payload", "Print a request body without sending it"}};

// The group `name` of `app`, added at its first use so that the help lists it in the table's order.
CLI::App& GroupCommand(CLI::App& app, std::string_view name) {
  for (const Group& group : kGroups) {
    if (group.name != name) continue;
    try {
      return *app.get_subcommand(group.name);
    } catch (const CLI::OptionNotFound&) {
      CLI::App& command = *app.add_subcommand(group.name, group.summary);
      command.require_subcommand(1);
      command.footer([] { return qorppr::ws::SubcommandFooter(Reads::Nothing); });
      return command;
    }
  }
  return app;
}

// Adds every subcommand of the table to `app`; gives them in the table's order.
std::vector<CLI::App*> DefineSubcommands(CLI::App& app, CommandLine& line) {
  std::vector<CLI::App*> commands;
  for (const Subcommand* subcommand : kSubcommands) {
    CLI::App& parent = subcommand->group != nullptr ? GroupCommand(app, subcommand->group) : app;
    CLI::App* command = parent.add_subcommand(subcommand->name, subcommand->summary);
    subcommand->define(*command, line);
    command->footer([subcommand] {
      return subcommand->moreHelp + qorppr::ws::SubcommandFooter(subcommand->reads);
    });
    commands.push_back(command);
  }
  return commands;
}

int ParseAndRun(int argc, char** argv) {
  if (std::getenv("QORPPR_SECURITY_TOKEN") != nullptr) qorppr::ws::KeepTokenOutOfCoreDumps();
  if (qorppr::ws::HasTokenOnCommandLine(argc, argv)) {
    return UsageError(
        "the security token is not taken on the command line: set QORPPR_SECURITY_TOKEN or "
        "give --token-file FILE");
  }

  CLI::App app{"Calls the PLM server's REST services through the QORPPRWebServicesTools library.",
               "qorppr-ws"};
  app.require_subcommand(1);
  // The global options are accepted after the subcommand too; each takes one value, and when one
  // is repeated the last one counts.
  app.fallthrough();
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  CommandLine line;
  qorppr::ws::DefineGlobalOptions(app, line.global);
  const std::vector<CLI::App*> commands = DefineSubcommands(app, line);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return app.exit(error) == 0 ? kExitSuccess : kExitUsage;
    if (const auto unknown = qorppr::ws::FindUnknownWord(app, argc, argv)) {
      return UsageError(*unknown);
    }
    return UsageError(error.what());
  }
  line.global.url = qorppr::ws::BaseAddressOf(line.global.url);

  for (std::size_t k = 0; k < commands.size(); ++k) {
    if (!commands[k]->parsed()) continue;
    const Subcommand& subcommand = *kSubcommands[k];
    if (const int refused = qorppr::ws::Prepare(line, *commands[k], subcommand.reads);
        refused >= 0) {
      return refused;
    }
    const bool progress = !line.global.silent && ::isatty(STDERR_FILENO) == 1;
    const qorppr::ws::ExchangeLog exchanges(line.global.verbose, progress);
    qorppr::ws::UseExchangeLog(&exchanges);
    return subcommand.run(line);
  }
  return UsageError("a subcommand is required");
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return ParseAndRun(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("qorppr-ws: out of memory\n", stderr);
  } catch (const std::length_error&) {
    std::fputs("qorppr-ws: out of memory (a text or list too long to hold)\n", stderr);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "qorppr-ws: %s\n", qorppr::ws::ShownText(error.what()).c_str());
  } catch (...) {
    std::fputs("qorppr-ws: stopped by an unexpected error\n", stderr);
  }
  return kExitFailed;
}
