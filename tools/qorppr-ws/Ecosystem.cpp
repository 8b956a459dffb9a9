// ecosystem, payload ecosystem and payload resulting-product: the relation-navigation requests,
// sent or only built.

#include <optional>
#include <string>
#include <vector>

#include "AnswerOutput.h"
#include "EcosystemGraph.h"
#include "FailedRequests.h"
#include "KOVListValKOVBaseUnknown_var.h"
#include "KOVPLMID_Any.h"
#include "Messages.h"
#include "QORPPRMultiModelComponents.h"
#include "QORPPRWebServicesCalls.h"
#include "StreamedAnswer.h"
#include "Subcommands.h"
#include "Texts.h"

namespace qorppr::ws {
namespace {

// Refuses an identifier that is not a physical identifier, as the platform reads one, before any
// is sent: a slip would otherwise be asked for as an object. Returns the exit code of a refusal,
// or -1.
int CheckPhysicalIds(const std::vector<std::string>& ids) {
  // Stops at the first identifier that does not parse. The -1 for "no refusal" works because the
  // caller takes any result from 0 up as an exit code.
  for (const std::string& id : ids) {
    KOVPLMID_Any physicalId;
    if (physicalId.FromString(StringOf(id)) < 0) {
      return Refusal("ecosystem: \"" + id +
                     "\" is not a physical identifier (32 hexadecimal digits); a value after "
                     "--relation or --exclude is one word");
    }
  }
  return -1;
}

// Runs in two ways that share one request: json is passed through RequestStreamed, while dot
// collects the answer first and converts it. Both rely on the identifiers having been checked
// before the objects are made from them.
int Ecosystem(const CommandLine& line) {
  const EcosystemOptions& options = line.ecosystem;
  if (const int refused = CheckPhysicalIds(options.ids); refused >= 0) return refused;
  KOVListValKOVBaseUnknown_var objects;
  for (const std::string& id : options.ids) {
    objects.Append(QORPPRMultiModelComponents::Create(StringOf(id)));
  }
  // Captures by reference, so it may be called only while this function runs. The answer's
  // destination is a parameter, which lets the streaming path and the direct call below use the
  // same request.
  const auto ask = [&](KOVUnicodeString& answer) {
    return QORPPRWebServicesCalls::GetRelationsFromEcoSystemService(
        objects, ListOf(options.relations), ListOf(options.excluded), answer,
        options.detail ? 1 : 0);
  };
  // The answer as the server gave it goes out as it comes; a graph needs all of it.
  if (options.format != "dot")
    return RequestStreamed(line.global, "ecosystem", line.global.url, ask);
  KOVUnicodeString response;
  // Taken just before the request, so that TransportFailure can reckon from the moment it began.
  const Clock::time_point start = Clock::now();
  const int status = ask(response);
  if (status != 0)
    return TransportFailure(line.global, "ecosystem", line.global.url, status, start);
  const std::optional<std::string> graph = EcosystemAsDot(BytesOf(response));
  // The request itself succeeded here; the answer is refused because EcosystemAsDot found no JSON
  // array of objects in it. Nothing has been written at this point.
  if (!graph) return Failure("ecosystem --format dot", "the answer is not an array of entries");
  return WriteAnswer(line.global, *graph);
}

// Builds the request body from the same options as Ecosystem but sends nothing. The identifiers go
// in as given, without CheckPhysicalIds.
int EcosystemPayload(const CommandLine& line) {
  const EcosystemOptions& options = line.ecosystem;
  KOVUnicodeString payload;
  QORPPRWebServicesCalls::PreparePayLoadForGetEcoSystemWebService(
      ListOf(options.ids), ListOf(options.relations), ListOf(options.excluded), payload,
      options.detail ? 1 : 0);
  // The line end is added to the body, so an output file is one byte longer than the payload.
  return WriteAnswer(line.global, std::string(BytesOf(payload)) + "\n");
}

int ResultingProductPayload(const CommandLine& line) {
  KOVUnicodeString payload;
  QORPPRWebServicesCalls::PreparePayLoadForResultingProduct(ListOf(line.productIds), payload);
  return WriteAnswer(line.global, std::string(BytesOf(payload)) + "\n");
}

// Shared by the request and its payload form, so that both accept the same identifiers, relations
// and detail flag.
void DefineEcosystemOptions(CLI::App& command, EcosystemOptions& options) {
  command.add_option("ID", options.ids, "Physical identifiers of the objects")->required();
  AddRepeatable(command, "--relation", options.relations, "Relation to follow (repeatable)");
  AddRepeatable(command, "--exclude", options.excluded, "Relation to leave out (repeatable)");
  command.add_flag("--detail", options.detail, "Ask for the objects' detail attributes");
}

void DefineEcosystem(CLI::App& command, CommandLine& line) {
  DefineEcosystemOptions(command, line.ecosystem);
  // The check matters to Ecosystem, which treats every value other than "dot" as json.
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

}  // namespace

// Reads::Server leaves the replay directory out of the environment help, as opposed to
// Reads::ServerOrReplay.
const Subcommand kEcosystem{
    nullptr,         "ecosystem", "Ask the relation-navigation service for objects' ecosystem",
    DefineEcosystem, Ecosystem,   Reads::Server};
// Nothing is asked of a server here, and Reads::Nothing keeps the server, client and proxy
// variables out of the environment help.
const Subcommand kPayloadEcosystem{"payload",
                                   "ecosystem",
                                   "Body of the ecosystem navigation request",
                                   DefineEcosystemPayload,
                                   EcosystemPayload,
                                   Reads::Nothing};
const Subcommand kPayloadResultingProduct{
    "payload",
    "resulting-product",
    "Body of the resulting-product navigation request (first ID only)",
    DefineResultingProductPayload,
    ResultingProductPayload,
    Reads::Nothing};

}  // namespace qorppr::ws
