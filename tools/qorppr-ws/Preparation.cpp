#include "Preparation.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "Failures.h"
#include "Inputs.h"
#include "Messages.h"
#include "ZKWSysTSGetArg.h"

namespace qorppr::ws {
namespace {

constexpr char kReplayDirectoryVariable[] = "QORPPR_ODT_JSONRESPONSE_FILEPATH";
constexpr char kTokenVariable[] = "QORPPR_SECURITY_TOKEN";
constexpr char kContextVariable[] = "QORPPR_CTX";

// The longest values the HTTP client takes for its timeouts; it ignores longer ones.
constexpr long long kLongestTimeoutSeconds = 7 * 24 * 3600;
constexpr long long kLongestConnectTimeoutSeconds = 3600;

// Sets the HTTP client's setting `variable` from the option `option` given in seconds.
int SetMilliseconds(const char* option, const std::string& seconds, long long longestSeconds,
                    const char* variable) {
  if (seconds.empty()) return -1;
  const std::optional<long long> milliseconds = MillisecondsOf(seconds, longestSeconds);
  if (!milliseconds) {
    return UsageError(std::string(option) + " " + seconds +
                      ": give a number of seconds greater than 0 and at most " +
                      std::to_string(longestSeconds) + ", e.g. 30 or 2.5");
  }
  ::setenv(variable, std::to_string(*milliseconds).c_str(), 1);
  return -1;
}

// The HTTP client's settings from the options. Returns the exit code of a refusal, or -1.
int ApplyClientSettings(const GlobalOptions& global) {
  if (const int refused = SetMilliseconds("--timeout", global.timeout, kLongestTimeoutSeconds,
                                          "KOV_HTTP_TIMEOUT_MS");
      refused >= 0) {
    return refused;
  }
  if (const int refused =
          SetMilliseconds("--connect-timeout", global.connectTimeout, kLongestConnectTimeoutSeconds,
                          "KOV_HTTP_CONNECT_TIMEOUT_MS");
      refused >= 0) {
    return refused;
  }
  if (!global.caFile.empty()) ::setenv("KOV_HTTP_CAINFO", global.caFile.c_str(), 1);
  return -1;
}

// The security context and token into the library's runtime arguments, each refused when it
// cannot go into a header line. Returns the exit code of a refusal, or -1.
int ApplySecurityArguments(const GlobalOptions& global) {
  std::string context = global.ctx;
  if (!global.ctxGiven) {
    const char* fromEnvironment = std::getenv(kContextVariable);
    if (fromEnvironment == nullptr || *fromEnvironment == '\0') {
      return UsageError(
          "no security context: give --ctx CONTEXT or set QORPPR_CTX (--ctx '' sends an empty "
          "one)");
    }
    context = fromEnvironment;
  }
  if (auto refused = CheckHeaderText("the security context (--ctx, QORPPR_CTX)", context)) {
    return Refusal(*refused);
  }

  std::string token;
  if (!global.tokenFile.empty()) {
    if (auto refused = ReadTokenFile(global.tokenFile, token)) return Refusal(*refused);
  } else if (const char* fromEnvironment = std::getenv(kTokenVariable)) {
    token = fromEnvironment;
    if (auto refused = CheckHeaderText("the token of QORPPR_SECURITY_TOKEN", token)) {
      return Refusal(*refused);
    }
  }
  ZKWSysTSSetArg("Ctx", context.c_str());
  if (!token.empty()) ZKWSysTSSetArg("SecurityToken", token.c_str());
  return -1;
}

// Standard input can feed one input only.
int CheckStdinUses(const CommandLine& line, const CLI::App& command, bool sends) {
  std::vector<std::string> readers;
  if (sends && line.global.tokenFile == "-") readers.emplace_back("--token-file -");
  if (command.get_name() == "post" && line.bodyFile == "-") readers.emplace_back("--body-file -");
  if (command.get_name() == "flatten" && line.flattenInput == "-") readers.emplace_back("flatten");
  if (command.get_name() == "read" && line.readPath == "-") readers.emplace_back("read -");
  if (readers.size() <= 1) return -1;
  return UsageError("standard input can feed only one input, not both " + readers[0] + " and " +
                    readers[1]);
}

}  // namespace

bool InReplayMode() {
  const char* directory = std::getenv(kReplayDirectoryVariable);
  return directory != nullptr && *directory != '\0';
}

bool HasTokenOnCommandLine(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--") return false;
    if (argument == "--token" || argument.starts_with("--token=")) return true;
  }
  return false;
}

int Prepare(const CommandLine& line, const CLI::App& command, Reads reads) {
  // The replay directory decides whether roles and prefs need a server, so it is set first.
  if (line.global.replayDirectoryGiven) {
    ::setenv(kReplayDirectoryVariable, line.global.replayDirectory.c_str(), 1);
  }
  const bool sends = reads == Reads::Server || (reads == Reads::ServerOrReplay && !InReplayMode());
  if (const int refused = CheckStdinUses(line, command, sends); refused >= 0) return refused;
  if (const int refused = ApplyClientSettings(line.global); refused >= 0) return refused;
  if (!sends) return -1;
  if (line.global.url.empty()) {
    return UsageError("no server address: give --url URL or set QORPPR_URL");
  }
  // A path is given to get and post only; the other subcommands' paths are the library's own.
  const bool givesPath = command.get_name() == "get" || command.get_name() == "post";
  if (auto fault = FindAddressFault(line.global.url + (givesPath ? line.path : ""))) {
    return Refusal(*fault);
  }
  ZKWSysTSSetArg("Url", line.global.url.c_str());
  return ApplySecurityArguments(line.global);
}

}  // namespace qorppr::ws
