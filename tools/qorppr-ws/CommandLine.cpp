/*
 * Defines the global options on the CLI11 parser, composes the help texts and explains words that
 * the parser does not know. The help joins fixed texts with the HTTP client's own defaults, asked
 * for while the help is built. FindUnknownWord walks the raw arguments against the parser's
 * definition, so options and subcommands must be defined before it is called. It keeps the
 * subcommands entered so far and hands an unmatched word to UnknownOption or UnknownSubcommand,
 * which look for a near name first. MillisecondsOf stands apart and turns a text of seconds into a
 * number.
 */
#include "CommandLine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Inputs.h"
#include "KOVHttpSettingValue.h"
#include "Messages.h"

namespace qorppr::ws {
namespace {

// Goes under a subcommand's own options through SubcommandFooter. It is kept by hand, so an option
// added in DefineGlobalOptions needs its line here too.
constexpr char kGlobalOptionsHelp[] =
    "Global options (before or after the subcommand; each may be repeated, the last one counts):\n"
    "  --url URL                  server base address, e.g. https://plm.example:8443 (one\n"
    "                             trailing / is taken off)\n"
    "  --ctx TEXT                 security context of every request; --ctx '' sends an empty one\n"
    "  --token-file FILE          file holding the security token, - for stdin\n"
    "  --replay-dir DIR           answer roles and prefs from the files of DIR\n"
    "  -o, --output FILE          write the answer to FILE instead of stdout, whole or not at all\n"
    "  --max-bytes N              fail an answer longer than N bytes (default: any length)\n"
    "  --timeout SECONDS          longest a request may take\n"
    "  --connect-timeout SECONDS  longest a connection may take to open\n"
    "  --retry N                  further tries of a request that may be repeated\n"
    "  --cacert FILE              CA certificates that HTTPS trusts instead of the system's\n"
    "  -v, --verbose              each exchange on stderr: method, address, status, bytes, times\n"
    "  --silent                   no progress line for a slow answer\n"
    "  --version                  the tool's version\n";

// For the top-level help, where the parser lists the global options itself and kGlobalOptionsHelp
// would repeat them.
constexpr char kTopLevelOptionsNote[] =
    "The options above are taken before or after the subcommand; each may be repeated, the last\n"
    "one counts.\n";

// The HTTP client's settings that the help lists, each with the option that sets it; the default
// shown is the client's own.
struct SettingHelp {
  const char* variable;
  const char* text;
  // Null when no option sets the variable; the help then has no "(set by ...)" for it.
  const char* option = nullptr;
};

constexpr SettingHelp kSettingsHelp[] = {
    {"KOV_HTTP_TIMEOUT_MS", "longest a request may take, in ms", "--timeout"},
    {"KOV_HTTP_CONNECT_TIMEOUT_MS", "longest a connection may take to open, in ms",
     "--connect-timeout"},
    {"KOV_HTTP_LOW_SPEED_LIMIT", "bytes per second below which an answer is too slow"},
    {"KOV_HTTP_LOW_SPEED_TIME", "seconds an answer may stay too slow"},
    {"KOV_HTTP_CAINFO", "CA certificates that HTTPS trusts", "--cacert"},
    {"KOV_HTTP_RETRIES", "further tries of a GET that got no answer or 429, 502-504", "--retry"},
    {"KOV_HTTP_RETRY_MAX_WAIT_MS", "longest wait before a retry, in ms"},
    {"KOV_HTTP_COMPRESSION", "0 asks for answers without compression"},
    {"KOV_HTTP_MAX_ANSWER_BYTES", "largest answer held in memory, after decoding"},
    {"KOV_HTTP_TRACE", "a file (or - for stderr) to append a JSON line per attempt to"},
};

constexpr char kServerEnvironmentHelp[] =
    "  QORPPR_URL                   server base address (default of --url)\n"
    "  QORPPR_CTX                   security context (default of --ctx)\n"
    "  QORPPR_SECURITY_TOKEN        security token (--token-file takes precedence)\n";

constexpr char kProxyEnvironmentHelp[] =
    "  http_proxy, https_proxy, no_proxy  the proxies, and the hosts reached without one\n";

constexpr char kReplayEnvironmentHelp[] =
    "  QORPPR_ODT_JSONRESPONSE_FILEPATH  replay directory (set by --replay-dir): with it set,\n"
    "                               the answers are read from its files and nothing is sent\n";

constexpr char kExitStatusHelp[] =
    "Exit status: 0 success, 1 the operation failed, 2 the command line or an input is refused\n"
    "(nothing was sent).\n";

// The client's default of the numeric setting `variable`, as it would take it with the variable
// unset; nothing for a setting that is not a number.
std::optional<std::int64_t> ClientDefault(const char* variable) {
  // The pointer from getenv may not survive a change of the environment, so the text is copied
  // before unsetenv. Null is kept apart from an empty value, which is put back as empty.
  const char* set = std::getenv(variable);
  const std::optional<std::string> saved =
      set != nullptr ? std::optional<std::string>(set) : std::nullopt;
  ::unsetenv(variable);
  // With the variable gone this gives the built-in default, even when the user has set another
  // value. A negative result is taken to mean that the setting has no number to show.
  const std::int64_t value = KOVHttpSettingValue(variable);
  if (saved) ::setenv(variable, saved->c_str(), 1);
  if (value < 0) return std::nullopt;
  return value;
}

std::string ClientSettingsHelp() {
  constexpr std::size_t kNameColumn = 29;
  constexpr std::size_t kWidth = 100;
  std::string text;
  for (const SettingHelp& setting : kSettingsHelp) {
    std::string line = std::string("  ") + setting.variable;
    // Pads to 31 characters so that the texts start in one column; a name too long for that still
    // gets one blank. KOV_HTTP_TIMEOUT_MS takes 21 with its indent and gets 10 more.
    line.resize(std::max(line.size() + 1, kNameColumn + 2), ' ');
    line += setting.text;
    if (const auto value = ClientDefault(setting.variable)) {
      line += ", " + std::to_string(*value) + " by default";
    }
    if (setting.option != nullptr) {
      const std::string setBy = std::string(" (set by ") + setting.option + ")";
      // The added text begins with a blank of its own, so 30 blanks put its bracket in column 31,
      // under the descriptions.
      if (line.size() + setBy.size() > kWidth) line.append("\n").append(kNameColumn + 1, ' ');
      line += setBy;
    }
    text += line + "\n";
  }
  return text;
}

// Edits (insertion, deletion, substitution, swap of two neighbours) that turn `a` into `b`.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  // d[i][j] is the distance between the first i characters of `a` and the first j of `b`. Row 0
  // and column 0 stand for an empty text, reached by inserting or deleting everything.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // Without this case a swap would cost two edits; with it "gte" is at distance 1 from "get".
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The name of `names` closest to `word`, when it is close enough to be a slip.
std::optional<std::string> ClosestName(const std::vector<std::string>& names,
                                       std::string_view word) {
  // Leading dashes do not count towards the word's length. For a word of dashes alone the search
  // gives npos, which the minimum turns into the size, so substr gives an empty text instead of
  // throwing.
  const std::string_view bare = word.substr(std::min(word.find_first_not_of('-'), word.size()));
  // Up to three characters allow one edit, longer words two, since two edits in a three-letter
  // word would match unrelated names. The best distance starts one above the limit, so the strict
  // comparison below accepts distances up to the limit and keeps the earlier name on a tie.
  const std::size_t slip = bare.size() <= 3 ? 1 : 2;
  std::optional<std::string> best;
  std::size_t bestDistance = slip + 1;
  for (const std::string& name : names) {
    std::size_t distance = EditDistance(word, name);
    // The beginning of a name counts as one edit at most, however much is missing: "--time" is
    // three letters short of "--timeout" and would otherwise be past the limit of 2.
    if (bare.size() >= 3 && name.starts_with(word)) distance = std::min<std::size_t>(distance, 1);
    if (distance < bestDistance) {
      best = name;
      bestDistance = distance;
    }
  }
  return best;
}

std::vector<const CLI::App*> SubcommandsOf(const CLI::App& app) {
  std::vector<const CLI::App*> commands;
  // Given a filter, CLI11 returns the subcommands that are defined; without one it returns those
  // already parsed, which would be none before parsing.
  for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
    commands.push_back(command);
  }
  return commands;
}

// The names of an option as they are written: "--url", "-o", "--output".
std::vector<std::string> WrittenNames(const CLI::Option& option) {
  // A purely positional argument has neither kind of name and gives an empty list, so OptionNamed
  // never matches it.
  std::vector<std::string> names;
  for (const std::string& name : option.get_snames()) names.push_back("-" + name);
  for (const std::string& name : option.get_lnames()) names.push_back("--" + name);
  return names;
}

// The option written `name` on one of `levels`, or null.
const CLI::Option* OptionNamed(const std::vector<const CLI::App*>& levels, std::string_view name) {
  // The order of `levels` decides: with the innermost first, a subcommand's option is found before
  // a global one of the same name.
  for (const CLI::App* level : levels) {
    for (const CLI::Option* option : level->get_options()) {
      const std::vector<std::string> names = WrittenNames(*option);
      if (std::find(names.begin(), names.end(), name) != names.end()) return option;
    }
  }
  return nullptr;
}

// "get" or "payload ecosystem": the subcommand as it is written after the tool's name.
std::string CommandPath(const CLI::App& command) {
  std::string path = command.get_name();
  // The walk stops below the root, the one command without a parent, so the tool's name stays out
  // of the path. For the root itself the result is its own name, which UnknownSubcommand avoids by
  // a test.
  for (const CLI::App* parent = command.get_parent();
       parent != nullptr && parent->get_parent() != nullptr; parent = parent->get_parent()) {
    path.insert(0, parent->get_name() + " ");
  }
  return path;
}

// The subcommands, at any depth, with an option written `name`.
std::vector<std::string> CommandsWithOption(const CLI::App& app, std::string_view name) {
  std::vector<std::string> holders;
  for (const CLI::App* command : SubcommandsOf(app)) {
    // Each command is looked at without the levels above it, so the list names just those that
    // define the option themselves.
    if (OptionNamed({command}, name) != nullptr) holders.push_back(CommandPath(*command));
    for (const std::string& deeper : CommandsWithOption(*command, name)) holders.push_back(deeper);
  }
  return holders;
}

std::string UnknownOption(const CLI::App& app, const std::vector<const CLI::App*>& levels,
                          std::string_view name) {
  std::string text = "unknown option " + std::string(name);
  std::vector<std::string> known;
  for (const CLI::App* level : levels) {
    for (const CLI::Option* option : level->get_options()) {
      for (const std::string& written : WrittenNames(*option)) known.push_back(written);
    }
  }
  // A near name among the options valid here comes before an exact match in another subcommand;
  // that one is looked for only when nothing here is close.
  if (const std::optional<std::string> closest = ClosestName(known, name)) {
    return text + "; did you mean " + *closest + "?";
  }
  const std::vector<std::string> holders = CommandsWithOption(app, name);
  if (!holders.empty()) {
    std::string list;
    for (std::size_t k = 0; k < holders.size(); ++k) {
      // Three holders read "a, b and c", two read "a and b".
      list += (k == 0 ? "" : k + 1 == holders.size() ? " and " : ", ") + holders[k];
    }
    return text + " here; it is an option of " + list + ", given after the subcommand's name";
  }
  // The front is the innermost subcommand, so the hint leads to its help; with the root alone
  // there is no path to add.
  const std::string help = levels.size() > 1 ? " " + CommandPath(*levels.front()) : std::string();
  return text + "; qorppr-ws" + help + " --help lists the options";
}

std::string UnknownSubcommand(const CLI::App& level, std::string_view word) {
  const std::string path = level.get_parent() == nullptr ? std::string() : CommandPath(level) + " ";
  const std::string unknown = "unknown subcommand \"" + path + std::string(word) + "\"";
  std::vector<std::string> names;
  for (const CLI::App* command : SubcommandsOf(level)) names.push_back(command->get_name());
  if (const std::optional<std::string> name = ClosestName(names, word)) {
    return unknown + "; did you mean \"" + path + *name + "\"?";
  }
  // Reached when no name is close enough; the list holds the subcommands of this level, not those
  // nested deeper.
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
  return unknown + "; the subcommands are " + list;
}

}  // namespace

// The parser keeps references into `global` and its callbacks capture it, so `global` must live as
// long as `app` is used for parsing.
void DefineGlobalOptions(CLI::App& app, GlobalOptions& global) {
  app.set_version_flag("--version", std::string("qorppr-ws ") + QORPPR_VERSION);
  app.add_option("--url", global.url,
                 "Server base address, e.g. https://plm.example:8443; one trailing / is taken off")
      ->envname("QORPPR_URL");
  // The flag tells --ctx '' from no --ctx at all, since both leave the text empty.
  app.add_option("--ctx", global.ctx, "Security context sent with every request")
      ->each([&global](const std::string&) { global.ctxGiven = true; });
  app.add_option("--token-file", global.tokenFile,
                 "File holding the security token, - for stdin (blanks and line ends around it "
                 "are ignored; at most 64 KiB)");
  app.add_option("--replay-dir", global.replayDirectory,
                 "Answer roles and prefs from the files of this directory instead of the server")
      ->each([&global](const std::string&) { global.replayDirectoryGiven = true; });
  app.add_option("-o,--output", global.output,
                 "Write the answer to this file instead of stdout: whole, or not at all");
  // 0 cannot be given, because GlobalOptions uses it for "any length".
  app.add_option("--max-bytes", global.maxBytes, "Fail an answer longer than this many bytes")
      ->check(CLI::PositiveNumber);
  app.add_option("--timeout", global.timeout, "Longest a request may take, in seconds");
  app.add_option("--connect-timeout", global.connectTimeout,
                 "Longest a connection may take to open, in seconds");
  app.add_option("--retry", global.retries,
                 "Further tries of a request that may be repeated (KOV_HTTP_RETRIES)");
  app.add_option("--cacert", global.caFile,
                 "CA certificates (PEM) that HTTPS trusts instead of the system's");
  app.add_flag("-v,--verbose", global.verbose, "Each exchange on stderr");
  app.add_flag("--silent", global.silent, "No progress line for a slow answer");
  // A function instead of a text puts off the work until the help is shown; building it unsets and
  // restores environment variables in ClientDefault.
  app.footer([] {
    return std::string(kTopLevelOptionsNote) + "\n" + EnvironmentHelp(Reads::ServerOrReplay);
  });
}

std::string EnvironmentHelp(Reads reads) {
  std::string text = "Environment:\n";
  if (reads != Reads::Nothing) {
    text += kServerEnvironmentHelp + ClientSettingsHelp() + kProxyEnvironmentHelp;
  }
  if (reads == Reads::ServerOrReplay) text += kReplayEnvironmentHelp;
  text += "  NO_COLOR                     no colour on stderr, even on a terminal\n";
  text += "Standard input is read up to " + SizeText(kStdinLimit) + ".\n";
  text += kExitStatusHelp;
  return text;
}

std::string SubcommandFooter(Reads reads) {
  return std::string(kGlobalOptionsHelp) + "\n" + EnvironmentHelp(reads);
}

std::optional<std::string> FindUnknownWord(const CLI::App& app, int argc, char** argv) {
  std::vector<const CLI::App*> levels{&app};  // the innermost first
  for (int k = 1; k < argc; ++k) {
    const std::string_view argument = argv[k];
    if (argument == "--") return std::nullopt;
    // A lone "-" is not an option but a word of its own, such as a name for stdin.
    if (argument.size() > 1 && argument.starts_with("-")) {
      const bool isLong = argument.starts_with("--");
      // Cuts off an attached value: "--url=x" is looked up as "--url" and "-ofile" as "-o". Of
      // grouped short flags only the first is looked up.
      const std::string_view name =
          isLong ? argument.substr(0, argument.find('=')) : argument.substr(0, 2);
      const CLI::Option* option = OptionNamed(levels, name);
      if (option == nullptr) return UnknownOption(app, levels, name);
      const bool valueAttached = isLong ? name.size() < argument.size() : argument.size() > 2;
      // Steps over the value in the next word, so that "get" in "--output get" is not taken for a
      // subcommand. Flags have a type size of 0 and take no word.
      if (option->get_type_size() > 0 && !valueAttached) ++k;
      continue;
    }
    const CLI::App& level = *levels.front();
    if (SubcommandsOf(level).empty()) continue;  // a positional argument of the subcommand
    const CLI::App* command = nullptr;
    try {
      command = level.get_subcommand(std::string(argument));
    } catch (const CLI::OptionNotFound&) {
      return UnknownSubcommand(level, argument);
    }
    // Later words are matched against this subcommand, while the outer levels stay in the list,
    // which is what lets global options follow the subcommand's name.
    levels.insert(levels.begin(), command);
  }
  return std::nullopt;
}

std::optional<long long> MillisecondsOf(std::string_view seconds) {
  const std::string text(seconds);
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // At this limit the result is 1e18 milliseconds, which still fits in a long long, so llround
  // below cannot overflow.
  constexpr double kLongestMeaningful = 1e15;  // far past any timeout a client takes
  // strtod stops at the first character it cannot use, so "2s" leaves `end` short of the text's
  // end and is refused. It also reads "inf" and "nan"; the finite test is needed for "nan", which
  // passes both comparisons.
  if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value) || value <= 0 ||
      value > kLongestMeaningful) {
    return std::nullopt;
  }
  // "0.5" gives 500. "0.0001" is a tenth of a millisecond and rounds to 0, so it is raised to 1 to
  // stay a positive time.
  return std::max(1LL, std::llround(value * 1000));
}

}  // namespace qorppr::ws
