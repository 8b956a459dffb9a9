// qorppr-ws: the library's operations from a shell, one subcommand per family of operations.
//
// Answers go to stdout (or --output) byte for byte; errors go to stderr with the status in hex,
// what it means and what changes it. Exit status: 0 success, 1 the operation failed, 2 the command
// line or an input is refused, before anything is sent. The security token is taken only from the
// environment or a file, and is never written anywhere.

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "CommandLine.h"
#include "EcosystemGraph.h"
#include "Exchanges.h"
#include "Failures.h"
#include "Inputs.h"
#include "KOVIAdpPLMIdentificator_var.h"
#include "KOVListValKOVBaseUnknown_var.h"
#include "KOVListValKOVUnicodeString.h"
#include "KOVOmxJson.h"
#include "KOVOmxUTF8String.h"
#include "KOVUnicodeString.h"
#include "KOVUnicodeStringBytes.h"
#include "Messages.h"
#include "PairFormats.h"
#include "QORPPRMultiModelComponents.h"
#include "QORPPRWebServicesCalls.h"
#include "Statuses.h"
#include "ZKWSysTSGetArg.h"

namespace {

using qorppr::ws::CommandLine;
using qorppr::ws::DescribeHresult;
using qorppr::ws::EcosystemOptions;
using qorppr::ws::Failure;
using qorppr::ws::GlobalOptions;
using qorppr::ws::kExitFailed;
using qorppr::ws::kExitSuccess;
using qorppr::ws::kExitUsage;
using qorppr::ws::Reads;
using qorppr::ws::Refusal;
using qorppr::ws::StatusHex;
using qorppr::ws::UsageError;

constexpr char kReplayDirectoryVariable[] = "QORPPR_ODT_JSONRESPONSE_FILEPATH";
constexpr char kTokenVariable[] = "QORPPR_SECURITY_TOKEN";
constexpr char kContextVariable[] = "QORPPR_CTX";
constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max() / 2;

// Put in the preference document's output before the call: the operation reports success in
// server mode whatever happens, so only an output that still holds this text shows a failure.
constexpr char kNoAnswerMarker[] = "\x01qorppr-ws: no preference document came back\x01";

std::string SystemError(int error) {
  return DescribeHresult(qorppr::ws::HresultFromErrno(error));
}

// Where an answer goes: the --output file, or stdout without one. The file is made (or emptied)
// at the first bytes written, so that a failed operation leaves no file behind.
class AnswerOutput {
 public:
  explicit AnswerOutput(const GlobalOptions& global)
      : path_(global.output == "-" ? std::string() : global.output),
        name_(path_.empty() ? "stdout" : "--output " + path_) {}
  ~AnswerOutput() {
    if (descriptor_ > STDERR_FILENO) ::close(descriptor_);
  }
  AnswerOutput(const AnswerOutput&) = delete;
  AnswerOutput& operator=(const AnswerOutput&) = delete;

  // Writes `bytes` unchanged; false once a write has failed.
  bool Write(std::string_view bytes) {
    if (error_ != 0 || !Open()) return false;
    while (!bytes.empty()) {
      const ssize_t count = ::write(descriptor_, bytes.data(), bytes.size());
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) {
        error_ = errno;
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
  }

  // Closes the file; gives the exit code, with a message when a write or the close failed.
  int Finish() {
    if (descriptor_ > STDERR_FILENO && ::close(std::exchange(descriptor_, -1)) != 0 &&
        error_ == 0) {
      error_ = errno;
    }
    return error_ != 0 ? Failure(name_, SystemError(error_)) : kExitSuccess;
  }

 private:
  bool Open() {
    if (descriptor_ >= 0) return true;
    descriptor_ = path_.empty()
                      ? STDOUT_FILENO
                      : ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor_ < 0) error_ = errno;
    return descriptor_ >= 0;
  }

  std::string path_;
  std::string name_;
  int descriptor_ = -1;
  int error_ = 0;
};

int WriteAnswer(const GlobalOptions& global, std::string_view bytes) {
  AnswerOutput output(global);
  output.Write(bytes);
  return output.Finish();
}

// --- Failed requests --------------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

// The exchanges of this run, as the HTTP client reports them.
const qorppr::ws::ExchangeLog* exchangeLog = nullptr;

const KOVHttpExchangeRecord* LastExchange() {
  return exchangeLog != nullptr ? exchangeLog->Last() : nullptr;
}

// The server's own account of a refusal, under the failure line.
void ShowAnswerHead(const KOVHttpExchangeRecord* exchange) {
  if (exchange == nullptr || exchange->httpStatus < 300 || exchange->answerHead.empty()) return;
  const bool whole = exchange->bytesReceivedDecoded <= exchange->answerHead.size();
  qorppr::ws::Detail(whole ? "the server's answer:" : "the first 4 KiB of the server's answer:");
  std::string text = qorppr::ws::EscapeControlBytes(exchange->answerHead);
  if (!text.ends_with('\n')) text += '\n';
  std::fputs(text.c_str(), stderr);
}

// Reports the transport status `status` of a request to `address` that began at `start`.
int TransportFailure(const std::string& context, const std::string& address, int status,
                     Clock::time_point start) {
  qorppr::ws::RequestFacts facts;
  facts.address = address;
  facts.last = LastExchange();
  facts.elapsedMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  Failure(context, qorppr::ws::ExplainTransportFailure(status, facts));
  if (status >= 300) ShowAnswerHead(facts.last);
  return kExitFailed;
}

// Why an operation that reports only E_FAIL or an unchanged output got nothing from the server,
// from the client's records; empty when there are none.
std::string WhyNothingCame(const GlobalOptions& global, Clock::time_point start) {
  const KOVHttpExchangeRecord* last = LastExchange();
  if (last == nullptr) return {};
  qorppr::ws::RequestFacts facts;
  facts.address = global.url;
  facts.last = last;
  facts.elapsedMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (last->httpStatus == 0) {
    return "no request got an answer: " +
           qorppr::ws::ExplainTransportFailure(last->transportStatus, facts);
  }
  if (last->httpStatus >= 300) {
    return "the server answered " + qorppr::ws::ExplainTransportFailure(last->httpStatus, facts);
  }
  return {};
}

int WriteAnswer(const GlobalOptions& global, const KOVUnicodeString& text) {
  return WriteAnswer(global, KOVUnicodeStringBytes::View(text));
}

KOVListValKOVUnicodeString ListOf(const std::vector<std::string>& texts) {
  KOVListValKOVUnicodeString list;
  for (const std::string& text : texts)
    list.Append(KOVUnicodeStringBytes::Make(text.data(), text.size()));
  return list;
}

KOVUnicodeString StringOf(const std::string& text) {
  return KOVUnicodeStringBytes::Make(text.data(), text.size());
}

bool InReplayMode() {
  const char* directory = std::getenv(kReplayDirectoryVariable);
  return directory != nullptr && *directory != '\0';
}

// --- Transport --------------------------------------------------------------------------------

int Get(const CommandLine& line) {
  KOVUnicodeString response;
  const Clock::time_point start = Clock::now();
  const int status = QORPPRWebServicesCalls::CallGETWebService(StringOf(line.path), response);
  if (status != 0) {
    return TransportFailure("get " + line.path, line.global.url + line.path, status, start);
  }
  return WriteAnswer(line.global, response);
}

int Post(const CommandLine& line) {
  std::string body;
  if (!line.bodyFile.empty()) {
    if (auto refused = qorppr::ws::ReadInputFile("--body-file", line.bodyFile, kNoLimit, body)) {
      return Refusal(*refused);
    }
  }
  KOVUnicodeString response;
  const Clock::time_point start = Clock::now();
  const int status = QORPPRWebServicesCalls::CallPOSTWebService(StringOf(body), StringOf(line.path),
                                                                response, line.withToken ? 1 : 0);
  if (status != 0) {
    return TransportFailure("post " + line.path, line.global.url + line.path, status, start);
  }
  return WriteAnswer(line.global, response);
}

// --- Ecosystem and payloads -------------------------------------------------------------------

int Ecosystem(const CommandLine& line) {
  const EcosystemOptions& options = line.ecosystem;
  KOVListValKOVBaseUnknown_var objects;
  for (const std::string& id : options.ids) {
    objects.Append(QORPPRMultiModelComponents::Create(StringOf(id)));
  }
  KOVUnicodeString response;
  const Clock::time_point start = Clock::now();
  const int status = QORPPRWebServicesCalls::GetRelationsFromEcoSystemService(
      objects, ListOf(options.relations), ListOf(options.excluded), response,
      options.detail ? 1 : 0);
  if (status != 0) return TransportFailure("ecosystem", line.global.url, status, start);
  if (options.format != "dot") return WriteAnswer(line.global, response);
  const std::optional<std::string> graph =
      qorppr::ws::EcosystemAsDot(KOVUnicodeStringBytes::View(response));
  if (!graph) return Failure("ecosystem --format dot", "the answer is not an array of entries");
  return WriteAnswer(line.global, *graph);
}

int EcosystemPayload(const CommandLine& line) {
  const EcosystemOptions& options = line.ecosystem;
  KOVUnicodeString payload;
  QORPPRWebServicesCalls::PreparePayLoadForGetEcoSystemWebService(
      ListOf(options.ids), ListOf(options.relations), ListOf(options.excluded), payload,
      options.detail ? 1 : 0);
  return WriteAnswer(line.global, payload);
}

int ResultingProductPayload(const CommandLine& line) {
  KOVUnicodeString payload;
  QORPPRWebServicesCalls::PreparePayLoadForResultingProduct(ListOf(line.productIds), payload);
  return WriteAnswer(line.global, payload);
}

// --- Flattening -------------------------------------------------------------------------------

// Why `text` cannot be flattened: not JSON, or its top level is not an array with elements;
// nothing when it can.
std::optional<std::string> WhyNotFlattenable(const KOVUnicodeString& text) {
  KOVOmxJson parser;
  KOVOmxAny root;
  const HRESULT parsed = parser.parse(KOVOmxUTF8String(text), root);
  if (parsed < 0) return DescribeHresult(parsed) + " (not valid JSON)";
  if (root.GetKind() != KOVOmxKindArray || root.Size() <= 0) {
    return DescribeHresult(E_FAIL) + " (the top level is not an array with elements)";
  }
  return std::nullopt;
}

// Lists that live until the process ends: releasing millions of strings one by one would cost
// more than the rest of a run, and the process is about to give all of its memory back.
KOVListValKOVUnicodeString& KeptUntilExit(KOVListValKOVUnicodeString list) {
  // Never destroyed, so that what it holds stays reachable to a leak checker at exit.
  static auto* const kept = new std::vector<KOVListValKOVUnicodeString*>;
  kept->push_back(new KOVListValKOVUnicodeString(std::move(list)));
  return *kept->back();
}

// Huge pages pay off in a process that parses answer after answer, where released ones come
// back at once; one run of the tool parses once, and clearing fresh huge pages, on a host whose
// memory other processes have been using, costs it more than the page faults they save.
void WithoutHugePages() {
#if defined(PR_SET_THP_DISABLE)
  ::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
#endif
}

int Flatten(const CommandLine& line) {
  WithoutHugePages();
  const std::string& input = line.flattenInput;
  KOVUnicodeString text;
  if (auto refused = qorppr::ws::ReadInputFile("flatten", input, kNoLimit, text)) {
    return Refusal(*refused);
  }
  // The operation reports a text it cannot walk and a last element without the last key alike.
  // Only a walk that found no pair leaves the two apart, by reading the text again; standard
  // input cannot be read again, so its text is kept for that.
  const bool fromStdin = input == "-";
  const KOVUnicodeString keptText = fromStdin ? text : KOVUnicodeString();

  KOVListValKOVUnicodeString& keys = KeptUntilExit(ListOf(line.flattenKeys));
  KOVListValKOVUnicodeString& values = KeptUntilExit({});
  const HRESULT status = QORPPRWebServicesCalls::ParseJSONFile(std::move(text), keys, values);
  if (status < 0 && values.Size() == 0) {
    KOVUnicodeString again = keptText;
    if (!fromStdin) {
      if (auto refused = qorppr::ws::ReadInputFile("flatten", input, kNoLimit, again)) {
        return Refusal(*refused);
      }
    }
    if (auto why = WhyNotFlattenable(again)) return Failure("flatten " + input, *why);
  }

  AnswerOutput output(line.global);
  qorppr::ws::WritePairs(
      line.format == "json" ? qorppr::ws::PairFormat::Json : qorppr::ws::PairFormat::Tsv, keys,
      values, [&output](std::string_view block) { return output.Write(block); });
  return output.Finish();
}

// --- Files, customization and preferences -----------------------------------------------------

int Read(const CommandLine& line) {
  if (line.readPath == "-") {
    std::string bytes;
    if (auto refused = qorppr::ws::ReadInputFile("read", "-", kNoLimit, bytes)) {
      return Refusal(*refused);
    }
    return WriteAnswer(line.global, bytes);
  }
  if (auto refused = qorppr::ws::CheckRegularIfPresent("read", line.readPath)) {
    return Refusal(*refused);
  }
  KOVUnicodeString contents;
  const HRESULT status = QORPPRWebServicesCalls::ReadFileOnDisk(StringOf(line.readPath), contents);
  if (status < 0) return Failure("read " + line.readPath, DescribeHresult(status));
  return WriteAnswer(line.global, contents);
}

int Roles(const CommandLine& line) {
  KOVUnicodeString response;
  const Clock::time_point start = Clock::now();
  const HRESULT status = QORPPRWebServicesCalls::GetCustoRoleAndNLSFromDMPage(
      StringOf(line.rolesReplayFile), response);
  if (status == E_FAIL && !InReplayMode()) {
    const std::string why = WhyNothingCame(line.global, start);
    Failure("roles",
            StatusHex(status) + " request failed (E_FAIL)" + (why.empty() ? "" : ": ") + why);
    ShowAnswerHead(LastExchange());
    return kExitFailed;
  }
  if (status < 0) {
    return Failure("roles: replay file " + line.rolesReplayFile, DescribeHresult(status));
  }
  return WriteAnswer(line.global, response);
}

int Prefs(const CommandLine& line) {
  const std::string& replayFile =
      line.prefsReplayFile.empty() ? line.document : line.prefsReplayFile;
  KOVUnicodeString response(kNoAnswerMarker);
  const Clock::time_point start = Clock::now();
  const HRESULT status = QORPPRWebServicesCalls::GetJSONPreferencesFromDocumentInDatabase(
      StringOf(line.parameter), StringOf(line.document), StringOf(replayFile), response);
  if (status < 0) return Failure("prefs: replay file " + replayFile, DescribeHresult(status));
  if (response == kNoAnswerMarker) {
    std::string why = InReplayMode() ? "the replay file " + replayFile + " is empty"
                                     : WhyNothingCame(line.global, start);
    if (why.empty()) {
      why = "there is no parameter set " + line.parameter + " or no document " + line.document +
            " in it";
    }
    Failure("prefs", "no document came back (" + why + ")");
    ShowAnswerHead(LastExchange());
    return kExitFailed;
  }
  return WriteAnswer(line.global, response);
}

// --- Identifier conversion --------------------------------------------------------------------

int AdpId(const CommandLine& line) {
  const std::string context = "adp-id " + line.physicalId;
  // Loads the object in this process, as the application has its objects loaded.
  const KOVBaseUnknown_var component =
      QORPPRMultiModelComponents::Create(StringOf(line.physicalId));
  KOVIAdpPLMIdentificator_var identificator;
  const HRESULT status =
      QORPPRWebServicesCalls::CreateAdpIDFromPhysicalId(StringOf(line.physicalId), identificator);
  if (status < 0) {
    const char* why = status == E_FAIL         ? " (no loaded object has this physical identifier)"
                      : status == E_INVALIDARG ? " (a physical identifier is 32 hexadecimal digits)"
                                               : "";
    return Failure(context, DescribeHresult(status) + why);
  }
  if (identificator == nullptr) {
    return Failure(context, StatusHex(status) + " but no identificator came back");
  }
  KOVUnicodeString identificatorId;
  const HRESULT read = identificator->GetPhysicalId(identificatorId);
  if (read < 0) return Failure(context, DescribeHresult(read));
  return WriteAnswer(line.global, std::string(identificatorId.ConvertToChar(),
                                              KOVUnicodeStringBytes::Count(identificatorId)) +
                                      "\n");
}

// --- The subcommands --------------------------------------------------------------------------

// Every option that gathers values takes one value per occurrence, so that a positional argument
// after it is never taken for another value.
template <typename Values>
CLI::Option* AddRepeatable(CLI::App& command, const char* name, Values& values,
                           const char* description) {
  return command.add_option(name, values, description)->allow_extra_args(false);
}

void DefineEcosystemOptions(CLI::App& command, EcosystemOptions& options) {
  command.add_option("ID", options.ids, "Physical identifiers of the objects")->required();
  AddRepeatable(command, "--relation", options.relations, "Relation to follow (repeatable)");
  AddRepeatable(command, "--exclude", options.excluded, "Relation to leave out (repeatable)");
  command.add_flag("--detail", options.detail, "Ask for the objects' detail attributes");
}

void DefineGet(CLI::App& command, CommandLine& line) {
  command.add_option("PATH", line.path, "Service path, appended to the server address")->required();
}

void DefinePost(CLI::App& command, CommandLine& line) {
  command.add_option("PATH", line.path, "Service path, appended to the server address")->required();
  command.add_option("--body-file", line.bodyFile,
                     "File holding the body, - for stdin (default: empty)");
  command.add_flag("--with-token", line.withToken, "Send the security token header");
}

void DefineEcosystem(CLI::App& command, CommandLine& line) {
  DefineEcosystemOptions(command, line.ecosystem);
  command
      .add_option("--format", line.ecosystem.format,
                  "json: the answer as the server gave it; dot: a Graphviz graph of the objects "
                  "and their relations")
      ->check(CLI::IsMember({"json", "dot"}))
      ->capture_default_str();
}

void DefineEcosystemPayload(CLI::App& command, CommandLine& line) {
  DefineEcosystemOptions(command, line.ecosystem);
}

void DefineResultingProductPayload(CLI::App& command, CommandLine& line) {
  command.add_option("ID", line.productIds, "Physical identifiers")->required();
}

constexpr char kFlattenHelp[] =
    "Which values give pairs depends on where their key is met:\n"
    "  in an element of the top-level array   strings that are not empty\n"
    "  in an element of an array under a key  strings (empty ones too) and integers\n"
    "  in an object under a key               strings (empty ones too) and booleans, as 1 or 0\n"
    "An array or object under a requested key is walked with the same keys; it gives no pair\n"
    "of its own. Other values (null, numbers with a fraction) give nothing.\n"
    "Example:\n"
    "  $ echo '[{\"id\":\"A\",\"n\":7,\"kids\":[{\"n\":8}],\"info\":{\"ok\":true}}]' |\n"
    "      qorppr-ws flatten --key id --key n --key kids --key info --key ok\n"
    "  id\tA\n"
    "  n\t8\n"
    "  ok\t1\n\n";

void DefineFlatten(CLI::App& command, CommandLine& line) {
  command.add_option("FILE", line.flattenInput, "JSON file, - for stdin (default)");
  AddRepeatable(command, "--key", line.flattenKeys, "Key to collect, at any depth (repeatable)")
      ->required();
  command
      .add_option("--format", line.format, "tsv: key<TAB>value lines; json: [[key, value], ...]")
      ->check(CLI::IsMember({"tsv", "json"}))
      ->capture_default_str();
}

void DefineRead(CLI::App& command, CommandLine& line) {
  command.add_option("FILE", line.readPath, "File to read, - for stdin")->required();
}

void DefineRoles(CLI::App& command, CommandLine& line) {
  command.add_option("--replay-file", line.rolesReplayFile, "File read in replay mode")
      ->capture_default_str();
}

void DefinePrefs(CLI::App& command, CommandLine& line) {
  command.add_option("PARAMETER", line.parameter, "Name of the customization parameter set")
      ->required();
  command.add_option("DOCUMENT", line.document, "File name of the document in that set")
      ->required();
  command.add_option("--replay-file", line.prefsReplayFile,
                     "File read in replay mode (default: DOCUMENT)");
}

void DefineAdpId(CLI::App& command, CommandLine& line) {
  command.add_option("ID", line.physicalId, "Physical identifier, 32 hexadecimal digits")
      ->required();
}

struct Subcommand {
  const char* group;  // the subcommand it sits under, or null
  const char* name;
  const char* summary;
  void (*define)(CLI::App& command, CommandLine& line);
  int (*run)(const CommandLine& line);
  Reads reads;
  const char* moreHelp = "";  // put before the global options in its --help
};

const Subcommand kSubcommands[] = {
    {nullptr, "get", "GET a service path and print the answer", DefineGet, Get, Reads::Server},
    {nullptr, "post", "POST a body to a service path and print the answer", DefinePost, Post,
     Reads::Server},
    {nullptr, "ecosystem", "Ask the relation-navigation service for objects' ecosystem",
     DefineEcosystem, Ecosystem, Reads::Server},
    {"payload", "ecosystem", "Body of the ecosystem navigation request", DefineEcosystemPayload,
     EcosystemPayload, Reads::Nothing},
    {"payload", "resulting-product",
     "Body of the resulting-product navigation request (first ID only)",
     DefineResultingProductPayload, ResultingProductPayload, Reads::Nothing},
    {nullptr, "flatten",
     "Print the key/value pairs of the requested keys of a JSON array of objects", DefineFlatten,
     Flatten, Reads::Nothing, kFlattenHelp},
    {nullptr, "read", "Print a file as the library reads replay files", DefineRead, Read,
     Reads::Nothing},
    {nullptr, "roles", "Print the customization page of the roles layout", DefineRoles, Roles,
     Reads::ServerOrReplay},
    {nullptr, "prefs", "Print a preference document of a customization parameter set", DefinePrefs,
     Prefs, Reads::ServerOrReplay},
    {nullptr, "adp-id",
     "Load an object and print the physical identifier of its adapter identificator", DefineAdpId,
     AdpId, Reads::Nothing},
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
      command.footer(qorppr::ws::SubcommandFooter(Reads::Nothing));
      return command;
    }
  }
  return app;
}

// Adds every subcommand of the table to `app`; gives them in the table's order.
std::vector<CLI::App*> DefineSubcommands(CLI::App& app, CommandLine& line) {
  std::vector<CLI::App*> commands;
  for (const Subcommand& subcommand : kSubcommands) {
    CLI::App& parent = subcommand.group != nullptr ? GroupCommand(app, subcommand.group) : app;
    CLI::App* command = parent.add_subcommand(subcommand.name, subcommand.summary);
    subcommand.define(*command, line);
    command->footer(subcommand.moreHelp + qorppr::ws::SubcommandFooter(subcommand.reads));
    commands.push_back(command);
  }
  return commands;
}

// --- Settings and refusals before anything is sent --------------------------------------------

// A value for the token on the command line would show in the process list and in the shell's
// history; it is refused without echoing it.
bool HasTokenOnCommandLine(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--") return false;
    if (argument == "--token" || argument.starts_with("--token=")) return true;
  }
  return false;
}

// The longest values the HTTP client takes for its timeouts; it ignores longer ones.
constexpr long long kLongestTimeoutSeconds = 7 * 24 * 3600;
constexpr long long kLongestConnectTimeoutSeconds = 3600;

// Sets the HTTP client's setting `variable` from the option `option` given in seconds.
int SetMilliseconds(const char* option, const std::string& seconds, long long longestSeconds,
                    const char* variable) {
  if (seconds.empty()) return -1;
  const std::optional<long long> milliseconds = qorppr::ws::MillisecondsOf(seconds, longestSeconds);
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
  if (auto refused =
          qorppr::ws::CheckHeaderText("the security context (--ctx, QORPPR_CTX)", context)) {
    return Refusal(*refused);
  }

  std::string token;
  if (!global.tokenFile.empty()) {
    if (auto refused = qorppr::ws::ReadTokenFile(global.tokenFile, token)) {
      return Refusal(*refused);
    }
  } else if (const char* fromEnvironment = std::getenv(kTokenVariable)) {
    token = fromEnvironment;
    if (auto refused = qorppr::ws::CheckHeaderText("the token of QORPPR_SECURITY_TOKEN", token)) {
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

// Checks and applies everything the subcommand needs before it runs. Returns the exit code of a
// refusal, or -1 when the subcommand can run.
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
  if (auto fault = qorppr::ws::FindAddressFault(line.global.url + (givesPath ? line.path : ""))) {
    return Refusal(*fault);
  }
  ZKWSysTSSetArg("Url", line.global.url.c_str());
  return ApplySecurityArguments(line.global);
}

int ParseAndRun(int argc, char** argv) {
  if (HasTokenOnCommandLine(argc, argv)) {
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
    if (error.get_exit_code() != 0) {
      if (const auto suggestion = qorppr::ws::SuggestSubcommand(app, argc, argv)) {
        return UsageError(*suggestion);
      }
    }
    return app.exit(error) == 0 ? kExitSuccess : kExitUsage;
  }

  for (std::size_t k = 0; k < commands.size(); ++k) {
    if (!commands[k]->parsed()) continue;
    const Subcommand& subcommand = kSubcommands[k];
    if (const int refused = Prepare(line, *commands[k], subcommand.reads); refused >= 0) {
      return refused;
    }
    const bool progress = !line.global.silent && ::isatty(STDERR_FILENO) == 1;
    const qorppr::ws::ExchangeLog exchanges(line.global.verbose, progress);
    exchangeLog = &exchanges;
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
  }
  return kExitFailed;
}
