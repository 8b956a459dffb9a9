// adp-id: the physical identifier of a loaded object's adapter identificator.

#include <string>

#include "AnswerOutput.h"
#include "KOVIAdpPLMIdentificator_var.h"
#include "Messages.h"
#include "QORPPRMultiModelComponents.h"
#include "QORPPRWebServicesCalls.h"
#include "Statuses.h"
#include "Subcommands.h"
#include "Texts.h"

namespace qorppr::ws {
namespace {

// The printed identifier is read back from the identificator, not echoed from the command line.
// Each step that is checked returns through Failure at once, so an answer is written only after
// the last read succeeds.
int AdpId(const CommandLine& line) {
  const std::string context = "adp-id " + line.physicalId;
  // Loads the object in this process, as the application has its objects loaded.
  const KOVBaseUnknown_var component =
      QORPPRMultiModelComponents::Create(StringOf(line.physicalId));
  KOVIAdpPLMIdentificator_var identificator;
  const HRESULT status =
      QORPPRWebServicesCalls::CreateAdpIDFromPhysicalId(StringOf(line.physicalId), identificator);
  // Only negative values are failures: S_FALSE, which is 1, passes here and leaves the outcome to
  // the null check below.
  if (status < 0) {
    // Two codes get a hint in words; for any other failure the suffix is empty and the described
    // status stands alone.
    const char* why = status == E_FAIL         ? " (no loaded object has this physical identifier)"
                      : status == E_INVALIDARG ? " (a physical identifier is 32 hexadecimal digits)"
                                               : "";
    return Failure(context, DescribeHresult(status) + why);
  }
  // A success status alone does not prove that the pointer was set, and GetPhysicalId is called
  // through it next.
  if (identificator == nullptr) {
    return Failure(context, StatusHex(status) + " but no identificator came back");
  }
  KOVUnicodeString identificatorId;
  const HRESULT read = identificator->GetPhysicalId(identificatorId);
  if (read < 0) return Failure(context, DescribeHresult(read));
  return WriteAnswer(line.global, std::string(BytesOf(identificatorId)) + "\n");
}

void DefineAdpId(CLI::App& command, CommandLine& line) {
  // Parsing fails without an ID, but its form is not checked here, so a malformed one reaches
  // AdpId.
  command.add_option("ID", line.physicalId, "Physical identifier, 32 hexadecimal digits")
      ->required();
}

}  // namespace

const Subcommand kAdpId{nullptr,
                        "adp-id",
                        "Load an object and print the physical identifier of its adapter "
                        "identificator",
                        DefineAdpId,
                        AdpId,
                        Reads::Nothing};

}  // namespace qorppr::ws
