#include "Preparation.h"

#include <sys/prctl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "Failures.h"
#include "Inputs.h"
#include "KOVGetEnv.h"
#include "KOVHttpSettingValue.h"
#include "Messages.h"
#include "ZKWSysTSGetArg.h"

namespace qorppr::ws {
namespace {

constexpr char kReplayDirectoryVariable[] = "QORPPR_ODT_JSONRESPONSE_FILEPATH";
constexpr char kTokenVariable[] = "QORPPR_SECURITY_TOKEN";
constexpr char kContextVariable[] = "QORPPR_CTX";

// The replay directory as the library reads it, through the platform's lookup of the
// environment; empty when none is set.
std::string ReplayDirectory() {
  const char* directory = KOVGetEnv(kReplayDirectoryVariable);
  return directory != nullptr ? directory : "";
}

// Whether the HTTP client takes `value` for its setting `variable`, which is set to it.
bool ClientTakes(const char* variable, std::int64_t value) {
  ::setenv(variable, std::to_string(value).c_str(), 1);
  return KOVHttpSettingValue(variable) == value;
}

// The largest value the HTTP client takes for its setting `variable`, as the client itself
// answers; it takes every value from its default up to there.
std::int64_t LargestTaken(const char* variable) {
  ::unsetenv(variable);
  std::int64_t taken = KOVHttpSettingValue(variable);
  std::int64_t refused = std::int64_t{1} << 53;
  while (refused - taken > 1) {
    const std::int64_t middle = taken + (refused - taken) / 2;
    (ClientTakes(variable, middle) ? taken : refused) = middle;
  }
  return taken;
}

// Sets the HTTP client's setting `variable` from the option `option` given in seconds. Returns
// the exit code of a refusal, or -1.
int SetMilliseconds(const char* option, const std::string& seconds, const char* variable) {
  if (seconds.empty()) return -1;
  const std::optional<long long> milliseconds = MillisecondsOf(seconds);
  if (!milliseconds || !ClientTakes(variable, *milliseconds)) {
    const std::int64_t longest = LargestTaken(variable) / 1000;
    return UsageError(std::string(option) + " " + seconds +
                      ": give a number of seconds greater than 0 and at most " +
                      std::to_string(longest) + ", e.g. 30 or 2.5");
  }
  return -1;
}

// Sets KOV_HTTP_RETRIES from --retry. Returns the exit code of a refusal, or -1.
int SetRetries(const std::string& retries) {
  constexpr char kVariable[] = "KOV_HTTP_RETRIES";
  if (retries.empty()) return -1;
  const bool digits =
      retries.size() <= 9 && retries.find_first_not_of("0123456789") == std::string::npos;
  if (!digits || !ClientTakes(kVariable, std::atoll(retries.c_str()))) {
    const std::string least = ClientTakes(kVariable, 0) ? "0" : "1";
    return UsageError("--retry " + retries + ": give a whole number from " + least + " to " +
                      std::to_string(LargestTaken(kVariable)));
  }
  return -1;
}

// The HTTP client's settings from the options. Returns the exit code of a refusal, or -1.
int ApplyClientSettings(const GlobalOptions& global) {
  if (const int refused = SetMilliseconds("--timeout", global.timeout, "KOV_HTTP_TIMEOUT_MS");
      refused >= 0) {
    return refused;
  }
  if (const int refused = SetMilliseconds("--connect-timeout", global.connectTimeout,
                                          "KOV_HTTP_CONNECT_TIMEOUT_MS");
      refused >= 0) {
    return refused;
  }
  if (const int refused = SetRetries(global.retries); refused >= 0) return refused;
  if (!global.caFile.empty()) ::setenv("KOV_HTTP_CAINFO", global.caFile.c_str(), 1);
  return -1;
}

// The token of QORPPR_SECURITY_TOKEN, taken out of the environment: the variable's bytes are
// overwritten where they lie, so that the process holds no other copy than the one it hands
// over.
std::string TakeTokenFromEnvironment() {
  char* value = std::getenv(kTokenVariable);
  if (value == nullptr) return {};
  std::string token = value;
  ::explicit_bzero(value, std::strlen(value));
  ::unsetenv(kTokenVariable);
  return token;
}

// The security context and token into the library's runtime arguments, each refused when it
// cannot go into a header line; a POST --with-token is refused without a token. Returns the
// exit code of a refusal, or -1.
int ApplySecurityArguments(const CommandLine& line, const CLI::App& command) {
  const GlobalOptions& global = line.global;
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

  std::string token = TakeTokenFromEnvironment();
  if (!global.tokenFile.empty()) {
    WipeSecret(token);  // the file's token takes precedence
    KeepTokenOutOfCoreDumps();
    if (auto refused = ReadTokenFile(global.tokenFile, token)) {
      WipeSecret(token);
      return Refusal(*refused);
    }
  } else {
    if (auto refused = CheckHeaderText("the token of QORPPR_SECURITY_TOKEN", token)) {
      WipeSecret(token);
      return Refusal(*refused);
    }
  }
  if (token.empty() && command.get_name() == "post" && line.withToken) {
    return UsageError(
        "--with-token: there is no token to send; set QORPPR_SECURITY_TOKEN or give "
        "--token-file FILE");
  }
  ZKWSysTSSetArg("Ctx", context.c_str());
  if (!token.empty()) ZKWSysTSSetArg("SecurityToken", token.c_str());
  WipeSecret(token);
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

// The replay directory of roles and prefs, set by --replay-dir, refused when it is not a folder;
// a --replay-file is refused when there is no replay directory to read it from. Returns the exit
// code of a refusal, or -1.
int ApplyReplaySettings(const CommandLine& line, const CLI::App& command) {
  const GlobalOptions& global = line.global;
  if (global.replayDirectoryGiven) {
    ::setenv(kReplayDirectoryVariable, global.replayDirectory.c_str(), 1);
  }
  if (const std::string directory = ReplayDirectory(); !directory.empty()) {
    const std::string named = global.replayDirectoryGiven
                                  ? "--replay-dir " + directory
                                  : std::string(kReplayDirectoryVariable) + " (" + directory + ")";
    struct stat status {};
    if (::stat(directory.c_str(), &status) != 0) {
      return Refusal(named + ": no such folder; name the folder of the replay files");
    }
    if (!S_ISDIR(status.st_mode)) {
      return Refusal(named + ": not a folder; name the folder of the replay files");
    }
    return -1;
  }
  const CLI::Option* replayFile = command.get_option_no_throw("--replay-file");
  if (replayFile != nullptr && replayFile->count() > 0) {
    return UsageError(
        "--replay-file is read in replay mode only: give --replay-dir DIR too (or set "
        "QORPPR_ODT_JSONRESPONSE_FILEPATH)");
  }
  return -1;
}

// A service path of get and post is put after the base address as it stands, so it starts with
// "/": without it the path would run on from the address's port or host.
int CheckServicePath(const CLI::App& command, const std::string& path) {
  if (path.starts_with('/')) return -1;
  return Refusal(command.get_name() + " \"" + path +
                 R"(": a service path starts with "/", e.g. /resources/v1/modeler/documents)");
}

}  // namespace

bool InReplayMode() {
  return !ReplayDirectory().empty();
}

bool HasTokenOnCommandLine(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--") return false;
    if (argument == "--token" || argument.starts_with("--token=")) return true;
  }
  return false;
}

void KeepTokenOutOfCoreDumps() {
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

std::string BaseAddressOf(std::string url) {
  if (url.ends_with('/') && !url.ends_with("//")) url.pop_back();
  return url;
}

int Prepare(const CommandLine& line, const CLI::App& command, Reads reads) {
  if (reads == Reads::ServerOrReplay) {
    // The replay directory decides whether roles and prefs need a server, so it is set first.
    if (const int refused = ApplyReplaySettings(line, command); refused >= 0) return refused;
  }
  const bool sends = reads == Reads::Server || (reads == Reads::ServerOrReplay && !InReplayMode());
  if (const int refused = CheckStdinUses(line, command, sends); refused >= 0) return refused;
  if (const int refused = ApplyClientSettings(line.global); refused >= 0) return refused;
  if (!sends) return -1;
  // A path is given to get and post only; the other subcommands' paths are the library's own.
  const bool givesPath = command.get_name() == "get" || command.get_name() == "post";
  if (givesPath) {
    if (const int refused = CheckServicePath(command, line.path); refused >= 0) return refused;
  }
  if (line.global.url.empty()) {
    return UsageError("no server address: give --url URL or set QORPPR_URL");
  }
  if (auto fault = FindAddressFault(line.global.url + (givesPath ? line.path : ""))) {
    return Refusal(*fault);
  }
  ZKWSysTSSetArg("Url", line.global.url.c_str());
  return ApplySecurityArguments(line, command);
}

}  // namespace qorppr::ws
