#include "CommandLine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace qorppr::ws {
namespace {

// The global options that take a value, to step over their values when looking for a
// subcommand's name.
constexpr std::string_view kValueOptions[] = {
    "--url",    "--ctx",     "--token-file",      "--replay-dir", "-o",
    "--output", "--timeout", "--connect-timeout", "--cacert",     "--max-bytes"};

constexpr char kGlobalOptionsHelp[] =
    "Global options (before or after the subcommand; each may be repeated, the last one counts):\n"
    "  --url URL                  server base address, e.g. https://plm.example:8443\n"
    "  --ctx TEXT                 security context of every request; --ctx '' sends an empty one\n"
    "  --token-file FILE          file holding the security token, - for stdin\n"
    "  --replay-dir DIR           answer roles and prefs from the files of DIR\n"
    "  -o, --output FILE          write the answer to FILE instead of stdout\n"
    "  --max-bytes N              fail an answer longer than N bytes (default: any length)\n"
    "  --timeout SECONDS          longest a request may take (default 300)\n"
    "  --connect-timeout SECONDS  longest a connection may take to open (default 10)\n"
    "  --cacert FILE              CA certificates that HTTPS trusts instead of the system's\n"
    "  -v, --verbose              each exchange on stderr: method, address, status, bytes, times\n"
    "  --silent                   no progress line for a slow answer\n"
    "  --version                  the tool's version\n";

constexpr char kServerEnvironmentHelp[] =
    "  QORPPR_URL                   server base address (default of --url)\n"
    "  QORPPR_CTX                   security context (default of --ctx)\n"
    "  QORPPR_SECURITY_TOKEN        security token (--token-file takes precedence)\n"
    "  KOV_HTTP_TIMEOUT_MS          longest a request may take, in ms (set by --timeout)\n"
    "  KOV_HTTP_CONNECT_TIMEOUT_MS  longest a connection may take to open, in ms (set by\n"
    "                               --connect-timeout)\n"
    "  KOV_HTTP_LOW_SPEED_LIMIT     bytes per second below which an answer is too slow (1)\n"
    "  KOV_HTTP_LOW_SPEED_TIME      seconds an answer may stay too slow (30)\n"
    "  KOV_HTTP_CAINFO              CA certificates that HTTPS trusts (set by --cacert)\n"
    "  KOV_HTTP_RETRIES             further tries of a GET that got no answer or 429, 502-504 (2)\n"
    "  KOV_HTTP_RETRY_MAX_WAIT_MS   longest wait before a retry, in ms (10000)\n"
    "  KOV_HTTP_COMPRESSION         0 asks for answers without compression (1)\n"
    "  KOV_HTTP_MAX_ANSWER_BYTES    largest answer taken, after decoding (1073741824)\n"
    "  KOV_HTTP_TRACE               a file (or - for stderr) to append a JSON line per attempt to\n"
    "  http_proxy, https_proxy, no_proxy  the proxies, and the hosts reached without one\n";

constexpr char kReplayEnvironmentHelp[] =
    "  QORPPR_ODT_JSONRESPONSE_FILEPATH  replay directory (set by --replay-dir): with it set,\n"
    "                               the answers are read from its files and nothing is sent\n";

constexpr char kExitStatusHelp[] =
    "Exit status: 0 success, 1 the operation failed, 2 the command line or an input is refused\n"
    "(nothing was sent).\n";

// Edits (insertion, deletion, substitution, swap of two neighbours) that turn `a` into `b`.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

bool TakesValue(std::string_view argument) {
  return std::find(std::begin(kValueOptions), std::end(kValueOptions), argument) !=
         std::end(kValueOptions);
}

// The closest name of a subcommand of `app` to `word`, when it is close enough to be a slip.
std::optional<std::string> ClosestName(const CLI::App& app, std::string_view word) {
  const std::size_t slip = word.size() <= 3 ? 1 : 2;
  std::optional<std::string> best;
  std::size_t bestDistance = slip + 1;
  for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
    const std::string& name = command->get_name();
    std::size_t distance = EditDistance(word, name);
    if (word.size() >= 3 && name.starts_with(word)) distance = std::min<std::size_t>(distance, 1);
    if (distance < bestDistance) {
      best = name;
      bestDistance = distance;
    }
  }
  return best;
}

}  // namespace

void DefineGlobalOptions(CLI::App& app, GlobalOptions& global) {
  app.set_version_flag("--version", std::string("qorppr-ws ") + QORPPR_VERSION);
  app.add_option("--url", global.url, "Server base address, e.g. https://plm.example:8443")
      ->envname("QORPPR_URL");
  app.add_option("--ctx", global.ctx, "Security context sent with every request")
      ->each([&global](const std::string&) { global.ctxGiven = true; });
  app.add_option("--token-file", global.tokenFile,
                 "File holding the security token, - for stdin (blanks and line ends around it "
                 "are ignored)");
  app.add_option("--replay-dir", global.replayDirectory,
                 "Answer roles and prefs from the files of this directory instead of the server")
      ->each([&global](const std::string&) { global.replayDirectoryGiven = true; });
  app.add_option("-o,--output", global.output, "Write the answer to this file instead of stdout");
  app.add_option("--max-bytes", global.maxBytes, "Fail an answer longer than this many bytes")
      ->check(CLI::PositiveNumber);
  app.add_option("--timeout", global.timeout, "Longest a request may take, in seconds (300)");
  app.add_option("--connect-timeout", global.connectTimeout,
                 "Longest a connection may take to open, in seconds (10)");
  app.add_option("--cacert", global.caFile,
                 "CA certificates (PEM) that HTTPS trusts instead of the system's");
  app.add_flag("-v,--verbose", global.verbose, "Each exchange on stderr");
  app.add_flag("--silent", global.silent, "No progress line for a slow answer");
  app.footer(SubcommandFooter(Reads::ServerOrReplay));
}

std::string SubcommandFooter(Reads reads) {
  std::string text = kGlobalOptionsHelp;
  text += "\nEnvironment:\n";
  if (reads != Reads::Nothing) text += kServerEnvironmentHelp;
  if (reads == Reads::ServerOrReplay) text += kReplayEnvironmentHelp;
  text += "  NO_COLOR                     no colour on stderr, even on a terminal\n";
  text += kExitStatusHelp;
  return text;
}

std::optional<std::string> SuggestSubcommand(const CLI::App& app, int argc, char** argv) {
  const CLI::App* level = &app;
  for (int k = 1; k < argc; ++k) {
    const std::string_view argument = argv[k];
    if (argument == "--") return std::nullopt;
    if (argument.starts_with("-")) {
      if (TakesValue(argument)) ++k;
      continue;
    }
    const CLI::App* command = nullptr;
    try {
      command = level->get_subcommand(std::string(argument));
    } catch (const CLI::OptionNotFound&) {
      const std::string path = level == &app ? std::string() : level->get_name() + " ";
      const std::string unknown = "unknown subcommand \"" + path + std::string(argument) + "\"";
      if (const std::optional<std::string> name = ClosestName(*level, argument)) {
        return unknown + "; did you mean \"" + path + *name + "\"?";
      }
      std::string names;
      for (const CLI::App* known : level->get_subcommands([](const CLI::App*) { return true; })) {
        names += (names.empty() ? "" : ", ") + known->get_name();
      }
      return unknown + "; the subcommands are " + names;
    }
    if (command->get_subcommands([](const CLI::App*) { return true; }).empty()) {
      return std::nullopt;
    }
    level = command;
  }
  return std::nullopt;
}

std::optional<long long> MillisecondsOf(std::string_view seconds, long long longest) {
  const std::string text(seconds);
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);

  if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value) || value <= 0 ||
      value > static_cast<double>(longest)) {
    return std::nullopt;
  }
  return std::max(1LL, std::llround(value * 1000));
}

}  // namespace qorppr::ws
