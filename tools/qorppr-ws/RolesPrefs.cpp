// roles and prefs: the customization reads, from the server or from replay files.

#include <string>

#include "AnswerOutput.h"
#include "FailedRequests.h"
#include "Messages.h"
#include "Preparation.h"
#include "QORPPRWebServicesCalls.h"
#include "Statuses.h"
#include "Subcommands.h"
#include "Texts.h"

namespace qorppr::ws {
namespace {

// Put in the preference document's output before the call: the operation reports success in
// server mode whatever happens, so only an output that still holds this text shows a failure.
constexpr char kNoAnswerMarker[] = "\x01qorppr-ws: no preference document came back\x01";

int Roles(const CommandLine& line) {
  KOVUnicodeString response;
  // Taken before the call, since WhyNothingCame is given this moment to explain a request made
  // after it.
  const Clock::time_point start = Clock::now();
  const HRESULT status = QORPPRWebServicesCalls::GetCustoRoleAndNLSFromDMPage(
      StringOf(line.rolesReplayFile), response);
  // E_FAIL counts as a failed request only when a server was asked. In replay mode the same status
  // falls through to the next test, whose message names the replay file instead.
  if (status == E_FAIL && !InReplayMode()) {
    const std::string why = WhyNothingCame(line.global, start);
    // The reason is optional: when WhyNothingCame gives an empty text the colon goes too, so the
    // line ends at "(E_FAIL)" before whatever PassOnRefusalAnswer adds.
    return Failure("roles", StatusHex(status) + " request failed (E_FAIL)" +
                                (why.empty() ? "" : ": ") + why + PassOnRefusalAnswer(line.global));
  }
  if (status < 0) {
    return Failure("roles: replay file " + line.rolesReplayFile, DescribeHresult(status));
  }
  return WriteAnswer(line.global, response);
}

int Prefs(const CommandLine& line) {
  // The default is settled here because it depends on another argument: without --replay-file, the
  // DOCUMENT name is also the replay file. Both branches are strings of `line`, so the reference
  // stays valid for the whole call.
  const std::string& replayFile =
      line.prefsReplayFile.empty() ? line.document : line.prefsReplayFile;
  KOVUnicodeString response(kNoAnswerMarker);
  const Clock::time_point start = Clock::now();
  const HRESULT status = QORPPRWebServicesCalls::GetJSONPreferencesFromDocumentInDatabase(
      StringOf(line.parameter), StringOf(line.document), StringOf(replayFile), response);
  // Server mode reports success even when it fails, so a negative status can only come from
  // replay, and the message can name the replay file.
  if (status < 0) return Failure("prefs: replay file " + replayFile, DescribeHresult(status));
  // The marker still being there means the call never filled the output. A document that came back
  // empty differs from the marker and is written as a normal answer.
  if (response == kNoAnswerMarker) {
    std::string why = InReplayMode() ? "the replay file " + replayFile + " is empty"
                                     : WhyNothingCame(line.global, start);
    // Reached only in server mode, as the replay text is never empty. With no failed request to
    // blame, the names that were asked for are the remaining explanation.
    if (why.empty()) {
      why = "there is no parameter set " + line.parameter + " or no document " + line.document +
            " in it";
    }
    return Failure("prefs",
                   "no document came back (" + why + ")" + PassOnRefusalAnswer(line.global));
  }
  return WriteAnswer(line.global, response);
}

void DefineRoles(CLI::App& command, CommandLine& line) {
  // The help shows the value rolesReplayFile holds at this moment, so its default must be in
  // `line` before the options are defined.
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

}  // namespace

const Subcommand kRoles{nullptr,     "roles", "Print the customization page of the roles layout",
                        DefineRoles, Roles,   Reads::ServerOrReplay};
const Subcommand kPrefs{
    nullptr,     "prefs", "Print a preference document of a customization parameter set",
    DefinePrefs, Prefs,   Reads::ServerOrReplay};

}  // namespace qorppr::ws
