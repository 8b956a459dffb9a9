// qorppr-ws: the library's operations from a shell, one subcommand per family of operations.
//
// Answers go to stdout byte for byte; errors go to stderr with the status in hex and what it
// means. Exit status: 0 success, 1 the operation failed, 2 a usage error. The security token is
// taken only from the environment or a file, and is never written anywhere.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "KOVIAdpPLMIdentificator_var.h"
#include "KOVListValKOVBaseUnknown_var.h"
#include "KOVListValKOVUnicodeString.h"
#include "KOVOmxJson.h"
#include "KOVOmxUTF8String.h"
#include "KOVUnicodeString.h"
#include "PairFormats.h"
#include "QORPPRMultiModelServices.h"
#include "QORPPRWebServicesCalls.h"
#include "Statuses.h"
#include "ZKWSysTSGetArg.h"

namespace {

using qorppr::ws::DescribeHresult;
using qorppr::ws::DescribeTransportStatus;
using qorppr::ws::HresultFromErrno;
using qorppr::ws::StatusHex;

constexpr int kExitSuccess = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr char kReplayDirectoryVariable[] = "QORPPR_ODT_JSONRESPONSE_FILEPATH";
constexpr char kTokenVariable[] = "QORPPR_SECURITY_TOKEN";
constexpr char kDefaultRolesReplayFile[] = "roles-layout.json";

// Put in the preference document's output before the call: the operation reports success in
// server mode whatever happens, so only an output that still holds this text shows a failure.
constexpr char kNoAnswerMarker[] = "\x01qorppr-ws: no preference document came back\x01";

// Configuration shared by every subcommand.
struct GlobalOptions {
  std::string url;
  std::string ctx;
  std::string tokenFile;
  std::string replayDirectory;
  bool replayDirectoryGiven = false;
};

int Failure(std::string_view context, std::string_view description) {
  std::fprintf(stderr, "qorppr-ws: %.*s: %.*s\n", static_cast<int>(context.size()), context.data(),
               static_cast<int>(description.size()), description.data());
  return kExitFailed;
}

int UsageError(std::string_view message) {
  std::fprintf(stderr, "qorppr-ws: %.*s\nRun with --help for more information.\n",
               static_cast<int>(message.size()), message.data());
  return kExitUsage;
}

// Writes `bytes` to stdout unchanged.
int WriteAnswer(std::string_view bytes) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
      std::fflush(stdout) != 0) {
    return Failure("stdout", DescribeHresult(HresultFromErrno(errno != 0 ? errno : EIO)));
  }
  return kExitSuccess;
}

int WriteAnswer(const KOVUnicodeString& text) {
  return WriteAnswer(std::string_view(text.ConvertToChar(), text.GetLengthInByte()));
}

// Every byte of the file `path`, or of stdin for "-".
HRESULT ReadInput(const std::string& path, std::string& bytes) {
  const bool fromStdin = path == "-";
  std::FILE* file = fromStdin ? stdin : std::fopen(path.c_str(), "rb");
  if (file == nullptr) return HresultFromErrno(errno);
  char buffer[1 << 16];
  std::size_t count = 0;
  errno = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, count);
  const int error = std::ferror(file) != 0 ? (errno != 0 ? errno : EIO) : 0;
  if (!fromStdin) std::fclose(file);
  return error != 0 ? HresultFromErrno(error) : S_OK;
}

KOVListValKOVUnicodeString ListOf(const std::vector<std::string>& texts) {
  KOVListValKOVUnicodeString list;
  for (const std::string& text : texts) list.Append(KOVUnicodeString(text.data(), text.size()));
  return list;
}

KOVUnicodeString StringOf(const std::string& text) {
  return {text.data(), text.size()};
}

bool InReplayMode() {
  const char* directory = std::getenv(kReplayDirectoryVariable);
  return directory != nullptr && *directory != '\0';
}

// Turns the options into the library's runtime arguments. Returns the exit code of a usage
// error, or -1 when the call can go ahead.
int Configure(const GlobalOptions& options, bool sendsRequests) {
  std::string token;
  if (!options.tokenFile.empty()) {
    const HRESULT read = ReadInput(options.tokenFile, token);
    if (read < 0) {
      return UsageError("cannot read the token file " + options.tokenFile + ": " +
                        DescribeHresult(read));
    }
    if (!token.empty() && token.back() == '\n') token.pop_back();
    if (!token.empty() && token.back() == '\r') token.pop_back();
  } else if (const char* fromEnvironment = std::getenv(kTokenVariable)) {
    token = fromEnvironment;
  }

  if (sendsRequests && options.url.empty()) {
    return UsageError("no server address: give --url URL or set QORPPR_URL");
  }
  if (!options.url.empty()) ZKWSysTSSetArg("Url", options.url.c_str());
  if (!options.ctx.empty()) ZKWSysTSSetArg("Ctx", options.ctx.c_str());
  if (!token.empty()) ZKWSysTSSetArg("SecurityToken", token.c_str());
  return -1;
}

// --- Transport --------------------------------------------------------------------------------

int RunGet(const std::string& path) {
  KOVUnicodeString response;
  const int status = QORPPRWebServicesCalls::CallGETWebService(StringOf(path), response);
  if (status != 0) return Failure("get " + path, DescribeTransportStatus(status));
  return WriteAnswer(response);
}

int RunPost(const std::string& path, const std::string& bodyFile, bool withToken) {
  std::string body;
  if (!bodyFile.empty()) {
    const HRESULT read = ReadInput(bodyFile, body);
    if (read < 0) return Failure("post: body file " + bodyFile, DescribeHresult(read));
  }
  KOVUnicodeString response;
  const int status = QORPPRWebServicesCalls::CallPOSTWebService(StringOf(body), StringOf(path),
                                                                response, withToken ? 1 : 0);
  if (status != 0) return Failure("post " + path, DescribeTransportStatus(status));
  return WriteAnswer(response);
}

// --- Ecosystem and payloads -------------------------------------------------------------------

struct EcosystemOptions {
  std::vector<std::string> ids;
  std::vector<std::string> relations;
  std::vector<std::string> excluded;
  bool detail = false;
};

int RunEcosystem(const EcosystemOptions& options) {
  KOVListValKOVBaseUnknown_var objects;
  for (const std::string& id : options.ids) {
    objects.Append(QORPPRMultiModelServices::CreateComponent(StringOf(id)));
  }
  KOVUnicodeString response;
  const int status = QORPPRWebServicesCalls::GetRelationsFromEcoSystemService(
      objects, ListOf(options.relations), ListOf(options.excluded), response,
      options.detail ? 1 : 0);
  if (status != 0) return Failure("ecosystem", DescribeTransportStatus(status));
  return WriteAnswer(response);
}

int RunEcosystemPayload(const EcosystemOptions& options) {
  KOVUnicodeString payload;
  QORPPRWebServicesCalls::PreparePayLoadForGetEcoSystemWebService(
      ListOf(options.ids), ListOf(options.relations), ListOf(options.excluded), payload,
      options.detail ? 1 : 0);
  return WriteAnswer(payload);
}

int RunResultingProductPayload(const std::vector<std::string>& ids) {
  KOVUnicodeString payload;
  QORPPRWebServicesCalls::PreparePayLoadForResultingProduct(ListOf(ids), payload);
  return WriteAnswer(payload);
}

// --- Flattening -------------------------------------------------------------------------------

int RunFlatten(const std::string& input, const std::vector<std::string>& requestedKeys,
               const std::string& format) {
  std::string bytes;
  const HRESULT read = ReadInput(input, bytes);
  if (read < 0) return Failure("flatten " + input, DescribeHresult(read));
  const KOVUnicodeString text = StringOf(bytes);

  // The operation reports a text it cannot walk and a last element without the last key alike;
  // the text is checked first so that only the first counts as a failure.
  {
    KOVOmxJson parser;
    KOVOmxAny root;
    const HRESULT parsed = parser.parse(KOVOmxUTF8String(text), root);
    if (parsed < 0) {
      return Failure("flatten " + input, DescribeHresult(parsed) + " (not valid JSON)");
    }
    if (root.GetKind() != KOVOmxKindArray || root.Size() <= 0) {
      return Failure("flatten " + input,
                     DescribeHresult(E_FAIL) + " (the top level is not an array with elements)");
    }
  }

  KOVListValKOVUnicodeString keys = ListOf(requestedKeys);
  KOVListValKOVUnicodeString values;
  QORPPRWebServicesCalls::ParseJSONFile(text, keys, values);
  return WriteAnswer(format == "json" ? qorppr::ws::PairsAsJson(keys, values)
                                      : qorppr::ws::PairsAsTsv(keys, values));
}

// --- Files, customization and preferences -----------------------------------------------------

int RunRead(const std::string& path) {
  KOVUnicodeString contents;
  const HRESULT status = QORPPRWebServicesCalls::ReadFileOnDisk(StringOf(path), contents);
  if (status < 0) return Failure("read " + path, DescribeHresult(status));
  return WriteAnswer(contents);
}

int RunRoles(const std::string& replayFile) {
  KOVUnicodeString response;
  const HRESULT status =
      QORPPRWebServicesCalls::GetCustoRoleAndNLSFromDMPage(StringOf(replayFile), response);
  if (status == E_FAIL && !InReplayMode()) {
    return Failure("roles", StatusHex(status) + " request failed (E_FAIL)");
  }
  if (status < 0) return Failure("roles: replay file " + replayFile, DescribeHresult(status));
  return WriteAnswer(response);
}

int RunPrefs(const std::string& parameter, const std::string& document,
             const std::string& replayFile) {
  const bool replay = InReplayMode();
  KOVUnicodeString response(kNoAnswerMarker);
  const HRESULT status = QORPPRWebServicesCalls::GetJSONPreferencesFromDocumentInDatabase(
      StringOf(parameter), StringOf(document), StringOf(replayFile), response);
  if (status < 0) return Failure("prefs: replay file " + replayFile, DescribeHresult(status));
  if (response == kNoAnswerMarker) {
    const std::string why = replay ? "the replay file " + replayFile + " is empty"
                                   : "the request failed, or there is no parameter set " +
                                         parameter + " or no document " + document + " in it";
    return Failure("prefs", DescribeHresult(status) + ", but no document came back (" + why + ")");
  }
  return WriteAnswer(response);
}

// --- Identifier conversion --------------------------------------------------------------------

int RunAdpId(const std::string& physicalId) {
  const std::string context = "adp-id " + physicalId;
  // Loads the object in this process, as the application has its objects loaded.
  const KOVBaseUnknown_var component =
      QORPPRMultiModelServices::CreateComponent(StringOf(physicalId));
  KOVIAdpPLMIdentificator_var identificator;
  const HRESULT status =
      QORPPRWebServicesCalls::CreateAdpIDFromPhysicalId(StringOf(physicalId), identificator);
  if (status < 0) {
    const char* why = status == E_FAIL ? " (no loaded object has this physical identifier)"
                      : status == static_cast<HRESULT>(0x80070057u)
                          ? " (a physical identifier is 32 hexadecimal digits)"
                          : "";
    return Failure(context, DescribeHresult(status) + why);
  }
  if (identificator == nullptr) {
    return Failure(context, StatusHex(status) + " but no identificator came back");
  }
  KOVUnicodeString identificatorId;
  const HRESULT read = identificator->GetPhysicalId(identificatorId);
  if (read < 0) return Failure(context, DescribeHresult(read));
  return WriteAnswer(
      std::string(identificatorId.ConvertToChar(), identificatorId.GetLengthInByte()) + "\n");
}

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

// --- The subcommands --------------------------------------------------------------------------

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
  std::string rolesReplayFile = kDefaultRolesReplayFile;
  std::string parameter;
  std::string document;
  std::string prefsReplayFile;
  std::string physicalId;
};

// When a subcommand sends requests to the server.
enum class Sends { Never, Always, UnlessReplaying };

void AddEcosystemOptions(CLI::App& command, EcosystemOptions& options) {
  command.add_option("ID", options.ids, "Physical identifiers of the objects")->required();
  command.add_option("--relation", options.relations, "Relation to follow (repeatable)")
      ->allow_extra_args(false);
  command.add_option("--exclude", options.excluded, "Relation to leave out (repeatable)")
      ->allow_extra_args(false);
  command.add_flag("--detail", options.detail, "Ask for the objects' detail attributes");
}

void DefineGet(CLI::App& command, CommandLine& line) {
  command.add_option("PATH", line.path, "Service path, appended to the server address")->required();
}

int Get(const CommandLine& line) {
  return RunGet(line.path);
}

void DefinePost(CLI::App& command, CommandLine& line) {
  command.add_option("PATH", line.path, "Service path, appended to the server address")->required();
  command.add_option("--body-file", line.bodyFile,
                     "File holding the body, - for stdin (default: empty)");
  command.add_flag("--with-token", line.withToken, "Send the security token header");
}

int Post(const CommandLine& line) {
  return RunPost(line.path, line.bodyFile, line.withToken);
}

void DefineEcosystem(CLI::App& command, CommandLine& line) {
  AddEcosystemOptions(command, line.ecosystem);
}

int Ecosystem(const CommandLine& line) {
  return RunEcosystem(line.ecosystem);
}

int EcosystemPayload(const CommandLine& line) {
  return RunEcosystemPayload(line.ecosystem);
}

void DefineResultingProductPayload(CLI::App& command, CommandLine& line) {
  command.add_option("ID", line.productIds, "Physical identifiers")->required();
}

int ResultingProductPayload(const CommandLine& line) {
  return RunResultingProductPayload(line.productIds);
}

void DefineFlatten(CLI::App& command, CommandLine& line) {
  command.add_option("FILE", line.flattenInput, "JSON file, - for stdin (default)");
  command
      .add_option("--key", line.flattenKeys,
                  "Key to collect, at any depth; one or more, so give FILE before --key")
      ->required();
  command
      .add_option("--format", line.format, "tsv: key<TAB>value lines; json: [[key, value], ...]")
      ->check(CLI::IsMember({"tsv", "json"}))
      ->capture_default_str();
}

int Flatten(const CommandLine& line) {
  return RunFlatten(line.flattenInput, line.flattenKeys, line.format);
}

void DefineRead(CLI::App& command, CommandLine& line) {
  command.add_option("FILE", line.readPath, "File to read")->required();
}

int Read(const CommandLine& line) {
  return RunRead(line.readPath);
}

void DefineRoles(CLI::App& command, CommandLine& line) {
  command.add_option("--replay-file", line.rolesReplayFile, "File read in replay mode")
      ->capture_default_str();
}

int Roles(const CommandLine& line) {
  return RunRoles(line.rolesReplayFile);
}

void DefinePrefs(CLI::App& command, CommandLine& line) {
  command.add_option("PARAMETER", line.parameter, "Name of the customization parameter set")
      ->required();
  command.add_option("DOCUMENT", line.document, "File name of the document in that set")
      ->required();
  command.add_option("--replay-file", line.prefsReplayFile,
                     "File read in replay mode (default: DOCUMENT)");
}

int Prefs(const CommandLine& line) {
  return RunPrefs(line.parameter, line.document,
                  line.prefsReplayFile.empty() ? line.document : line.prefsReplayFile);
}

void DefineAdpId(CLI::App& command, CommandLine& line) {
  command.add_option("ID", line.physicalId, "Physical identifier, 32 hexadecimal digits")
      ->required();
}

int AdpId(const CommandLine& line) {
  return RunAdpId(line.physicalId);
}

struct Subcommand {
  const char* group;  // the subcommand it sits under, or null
  const char* name;
  const char* summary;
  void (*define)(CLI::App& command, CommandLine& line);
  int (*run)(const CommandLine& line);
  Sends sends;
};

const Subcommand kSubcommands[] = {
    {nullptr, "get", "GET a service path and print the answer", DefineGet, Get, Sends::Always},
    {nullptr, "post", "POST a body to a service path and print the answer", DefinePost, Post,
     Sends::Always},
    {nullptr, "ecosystem", "Ask the relation-navigation service for objects' ecosystem",
     DefineEcosystem, Ecosystem, Sends::Always},
    {"payload", "ecosystem", "Body of the ecosystem navigation request", DefineEcosystem,
     EcosystemPayload, Sends::Never},
    {"payload", "resulting-product",
     "Body of the resulting-product navigation request (first ID only)",
     DefineResultingProductPayload, ResultingProductPayload, Sends::Never},
    {nullptr, "flatten",
     "Print the key/value pairs of the requested keys of a JSON array of objects", DefineFlatten,
     Flatten, Sends::Never},
    {nullptr, "read", "Print a file as the library reads replay files", DefineRead, Read,
     Sends::Never},
    {nullptr, "roles", "Print the customization page of the roles layout", DefineRoles, Roles,
     Sends::UnlessReplaying},
    {nullptr, "prefs", "Print a preference document of a customization parameter set", DefinePrefs,
     Prefs, Sends::UnlessReplaying},
    {nullptr, "adp-id",
     "Load an object and print the physical identifier of its adapter identificator", DefineAdpId,
     AdpId, Sends::Never},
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
      return command;
    }
  }
  return app;
}

void DefineGlobalOptions(CLI::App& app, GlobalOptions& global) {
  app.footer(
      "Environment:\n"
      "  QORPPR_URL                        server base address (default of --url)\n"
      "  QORPPR_CTX                        security context (default of --ctx)\n"
      "  QORPPR_SECURITY_TOKEN             security token (--token-file takes precedence)\n"
      "  QORPPR_ODT_JSONRESPONSE_FILEPATH  replay directory (set by --replay-dir)\n"
      "  KOV_HTTP_CAINFO                   CA bundle that HTTPS trusts instead of the system's\n"
      "Exit status: 0 success, 1 the operation failed, 2 usage error.");
  app.add_option("--url", global.url, "Server base address, e.g. https://plm.example:8443")
      ->envname("QORPPR_URL");
  app.add_option("--ctx", global.ctx, "Security context sent with every request")
      ->envname("QORPPR_CTX");
  app.add_option("--token-file", global.tokenFile,
                 "File holding the security token (one trailing newline is ignored)")
      ->check(CLI::ExistingFile);
  app.add_option("--replay-dir", global.replayDirectory,
                 "Answer roles and prefs from the files of this directory instead of the server")
      ->each([&global](const std::string&) { global.replayDirectoryGiven = true; });
}

// Adds every subcommand of the table to `app`; gives them in the table's order.
std::vector<CLI::App*> DefineSubcommands(CLI::App& app, CommandLine& line) {
  std::vector<CLI::App*> commands;
  for (const Subcommand& subcommand : kSubcommands) {
    CLI::App& parent = subcommand.group != nullptr ? GroupCommand(app, subcommand.group) : app;
    CLI::App* command = parent.add_subcommand(subcommand.name, subcommand.summary);
    subcommand.define(*command, line);
    commands.push_back(command);
  }
  return commands;
}

bool SendsRequests(Sends sends) {
  return sends == Sends::Always || (sends == Sends::UnlessReplaying && !InReplayMode());
}

}  // namespace

int main(int argc, char** argv) {
  if (HasTokenOnCommandLine(argc, argv)) {
    return UsageError(
        "the security token is not taken on the command line: set QORPPR_SECURITY_TOKEN or "
        "give --token-file FILE");
  }

  CLI::App app{"Calls the PLM server's REST services through the QORPPRWebServicesTools library.",
               "qorppr-ws"};
  app.require_subcommand(1);
  // The global options are accepted after the subcommand too.
  app.fallthrough();
  CommandLine line;
  DefineGlobalOptions(app, line.global);
  const std::vector<CLI::App*> commands = DefineSubcommands(app, line);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? kExitSuccess : kExitUsage;
  }

  // The replay directory decides whether roles and prefs need a server, so it is set first.
  if (line.global.replayDirectoryGiven) {
    ::setenv(kReplayDirectoryVariable, line.global.replayDirectory.c_str(), 1);
  }
  for (std::size_t k = 0; k < commands.size(); ++k) {
    if (!commands[k]->parsed()) continue;
    const Subcommand& subcommand = kSubcommands[k];
    if (const int usage = Configure(line.global, SendsRequests(subcommand.sends)); usage >= 0) {
      return usage;
    }
    return subcommand.run(line);
  }
  return UsageError("a subcommand is required");
}
