#pragma once

// The tool's command line: what every subcommand may be given, the global options and their help,
// and the settings they become.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

namespace qorppr::ws {

// Options that every subcommand takes, before or after its name.
struct GlobalOptions {
  std::string url;
  std::string ctx;
  bool ctxGiven = false;  // --ctx was given, perhaps empty
  std::string tokenFile;
  std::string replayDirectory;
  bool replayDirectoryGiven = false;
  std::string output;          // empty for stdout
  std::uint64_t maxBytes = 0;  // the longest answer taken, 0 for any
  std::string timeout;
  std::string connectTimeout;
  std::string caFile;
  std::string retries;
  bool verbose = false;
  bool silent = false;
};

struct EcosystemOptions {
  std::vector<std::string> ids;
  std::vector<std::string> relations;
  std::vector<std::string> excluded;
  bool detail = false;
  std::string format = "json";
};

// Everything the command line gives, for every subcommand.
struct CommandLine {
  GlobalOptions global;
  std::string path;
  std::string bodyFile;
  bool withToken = false;
  EcosystemOptions ecosystem;
  std::vector<std::string> productIds;
  std::string flattenInput = "-";
  std::vector<std::string> flattenKeys;
  std::string format = "tsv";
  std::string readPath;
  std::string rolesReplayFile = "roles-layout.json";
  std::string parameter;
  std::string document;
  std::string prefsReplayFile;
  std::string physicalId;
};

// What a subcommand reads from outside, for its help.
enum class Reads { Nothing, Server, ServerOrReplay };

// Adds an option that gathers values, one per occurrence, so that a positional argument after it
// is never taken for another value.
template <typename Values>
CLI::Option* AddRepeatable(CLI::App& command, const char* name, Values& values,
                           const char* description) {
  return command.add_option(name, values, description)->allow_extra_args(false);
}

// Adds the global options to `app` (--version included).
void DefineGlobalOptions(CLI::App& app, GlobalOptions& global);

// The help text of the environment variables that a subcommand reads (the HTTP client's with its
// own defaults), the limit of standard input and the exit status.
std::string EnvironmentHelp(Reads reads);

// The help text under a subcommand's own options: the global options, then EnvironmentHelp.
std::string SubcommandFooter(Reads reads);

// The first word of the command line that `app` cannot take, as a refusal: an option that is not
// one of the tool's or of the subcommand's ("unknown option --urll; did you mean --url?"), or a
// subcommand that is not one ("unknown subcommand \"gte\"; did you mean \"get\"?"); nothing
// when every word is known.
std::optional<std::string> FindUnknownWord(const CLI::App& app, int argc, char** argv);

// A number of seconds ("2", "0.5") as whole milliseconds, at least 1; nothing for a text that is
// not a number greater than 0 (or so large that it means nothing as milliseconds).
std::optional<long long> MillisecondsOf(std::string_view seconds);

}  // namespace qorppr::ws
