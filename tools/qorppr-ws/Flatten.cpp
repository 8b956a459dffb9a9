// flatten: the key/value pairs of the requested keys of a JSON array of objects.

#include <sys/prctl.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "AnswerOutput.h"
#include "Inputs.h"
#include "KOVOmxJson.h"
#include "KOVOmxUTF8String.h"
#include "Messages.h"
#include "PairFormats.h"
#include "QORPPRWebServicesCalls.h"
#include "Statuses.h"
#include "Subcommands.h"
#include "Texts.h"

namespace qorppr::ws {
namespace {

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
  if (auto refused = ReadInputFile("flatten", input, kNoLimit, text)) return Refusal(*refused);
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
      if (auto refused = ReadInputFile("flatten", input, kNoLimit, again)) {
        return Refusal(*refused);
      }
    }
    if (auto why = WhyNotFlattenable(again)) return Failure("flatten " + input, *why);
  }

  AnswerOutput output(line.global);
  WritePairs(line.format == "json" ? PairFormat::Json : PairFormat::Tsv, keys, values,
             [&output](std::string_view block) { return output.Write(block); });
  return output.Finish();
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

}  // namespace

const Subcommand kFlatten{
    nullptr,
    "flatten",
    "Print the key/value pairs of the requested keys of a JSON array of objects",
    DefineFlatten,
    Flatten,
    Reads::Nothing,
    kFlattenHelp};

}  // namespace qorppr::ws
