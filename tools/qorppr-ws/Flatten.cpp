// flatten: the key/value pairs of the requested keys of a JSON array of objects.

#include <malloc.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <string>

#include "AnswerOutput.h"
#include "Inputs.h"
#include "Messages.h"
#include "PairFormats.h"
#include "Statuses.h"
#include "StreamingFlatten.h"
#include "Subcommands.h"
#include "Texts.h"

namespace qorppr::ws {
namespace {

// Huge pages pay off in a process that parses answer after answer, where released ones come
// back at once; one run of the tool parses once, and clearing fresh huge pages, on a host whose
// memory other processes have been using, costs it more than the page faults they save.
void WithoutHugePages() {
#if defined(PR_SET_THP_DISABLE)
  ::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
#endif
}

// Each batch of elements takes its text, its parsed document and its pairs afresh, a few MiB in
// all: blocks kept in the heap once freed come back to the next batch without a page fault, where
// blocks mapped for each allocation would fault every page in again at every batch.
void ReuseFreedBlocks() {
#if defined(__GLIBC__)
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 128 << 20);
#endif
}

// The text is read as it comes and each batch of whole elements is written as soon as it is
// walked; a text that fails after them is told after their pairs, as a text that is cut.
int Flatten(const CommandLine& line) {
  WithoutHugePages();
  ReuseFreedBlocks();
  const std::string& input = line.flattenInput;
  int descriptor = -1;
  if (auto refused = OpenInputFile("flatten", input, descriptor)) return Refusal(*refused);

  AnswerOutput output(line.global);
  PairWriter writer(line.format == "json" ? PairFormat::Json : PairFormat::Tsv,
                    [&output](std::string_view block) { return output.Write(block); });
  // A top-level array streams whatever its size; a text walked whole is held, and standard input
  // gives at most its bound of one.
  StreamSizes sizes;
  sizes.wholeTextLimit = input == "-" ? kStdinLimit : kNoLimit;
  const StreamOutcome outcome = FlattenStream(descriptor, ListOf(line.flattenKeys), writer, sizes);
  if (descriptor != STDIN_FILENO) ::close(descriptor);

  const std::string what = "flatten " + input;
  switch (outcome.end) {
    case StreamEnd::Flattened:
      writer.Finish();
      return output.Finish();
    case StreamEnd::OutputRefused:
      return output.Finish();
    case StreamEnd::TooLarge:
      return Refusal(TooLargeInput("flatten", input, sizes.wholeTextLimit));
    case StreamEnd::NotAnArray:
    case StreamEnd::NotValidJson:
    case StreamEnd::ReadFailed:
      break;
  }
  // The pairs written so far stay on stdout; a file of --output is not made.
  writer.Abandon();
  if (!output.Problem().empty()) return output.Finish();
  if (outcome.end == StreamEnd::ReadFailed) {
    return Refusal(ReadFailure("flatten", input, outcome.error));
  }
  const bool json = outcome.end == StreamEnd::NotValidJson;
  return Failure(what, DescribeHresult(E_FAIL) + (json ? " (not valid JSON)"
                                                       : " (the top level is not an array with "
                                                         "elements)"));
}

constexpr char kFlattenHelp[] =
    "Which values give pairs depends on where their key is met:\n"
    "  in an element of the top-level array   strings that are not empty\n"
    "  in an element of an array under a key  strings (empty ones too) and integers\n"
    "  in an object under a key               strings (empty ones too) and booleans, as 1 or 0\n"
    "An array or object under a requested key is walked with the same keys; it gives no pair\n"
    "of its own. Other values (null, numbers with a fraction) give nothing.\n"
    "The pairs come element by element in the order of the text; in each object, the keys in\n"
    "the order of the --key options, whatever their order in the object, and an array or object\n"
    "under a key walked at its key's turn, before the next key (depth first).\n"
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
