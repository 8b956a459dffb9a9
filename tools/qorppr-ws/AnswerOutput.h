#pragma once

// Where an answer goes: the --output file, written whole or not at all, or stdout without one.

#include <optional>
#include <string>
#include <string_view>

#include "CommandLine.h"
#include "KOVUnicodeString.h"
#include "OutputFile.h"

namespace qorppr::ws {

class AnswerOutput {
 public:
  explicit AnswerOutput(const GlobalOptions& global);

  // Writes `bytes` unchanged; false once a write has failed.
  bool Write(std::string_view bytes);

  // Ends the answer: the --output file takes its name (an empty answer makes an empty file).
  // False when that or a write failed; Problem() says why.
  bool Commit();

  // Commit(), and the exit code: kExitSuccess, or kExitFailed with the problem on stderr.
  int Finish();

  const std::string& Problem() const;

  // "stdout" or "--output FILE".
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
  std::optional<OutputFile> file_;  // none for stdout
  std::string stdoutProblem_;
};

// Writes the whole answer `bytes`; gives the exit code.
int WriteAnswer(const GlobalOptions& global, std::string_view bytes);
int WriteAnswer(const GlobalOptions& global, const KOVUnicodeString& text);

}  // namespace qorppr::ws
