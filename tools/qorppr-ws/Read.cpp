// read: a file as the library reads replay files.

#include <string>

#include "AnswerOutput.h"
#include "Inputs.h"
#include "Messages.h"
#include "QORPPRWebServicesCalls.h"
#include "Statuses.h"
#include "Subcommands.h"
#include "Texts.h"

namespace qorppr::ws {
namespace {

int Read(const CommandLine& line) {
  // Stdin bypasses the library: its bytes go to the output as ReadInputFile gave them, whereas a
  // named file goes through ReadFileOnDisk into a KOVUnicodeString.
  if (line.readPath == "-") {
    std::string bytes;
    if (auto refused = ReadInputFile("read", "-", kNoLimit, bytes)) return Refusal(*refused);
    return WriteAnswer(line.global, bytes);
  }
  // This has to come before the library call: a path refused here ends the command with its own
  // message, and ReadFileOnDisk is not tried.
  if (auto refused = CheckRegularIfPresent("read", line.readPath)) return Refusal(*refused);
  KOVUnicodeString contents;
  const HRESULT status = QORPPRWebServicesCalls::ReadFileOnDisk(StringOf(line.readPath), contents);
  // A missing file that gets this far reads "0x80070002 no such file" after the path.
  if (status < 0) return Failure("read " + line.readPath, DescribeHresult(status));
  return WriteAnswer(line.global, contents);
}

void DefineRead(CLI::App& command, CommandLine& line) {
  command.add_option("FILE", line.readPath, "File to read, - for stdin")->required();
}

}  // namespace

const Subcommand kRead{nullptr,    "read", "Print a file as the library reads replay files",
                       DefineRead, Read,   Reads::Nothing};

}  // namespace qorppr::ws
