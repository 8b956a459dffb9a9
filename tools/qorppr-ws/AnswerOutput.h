#pragma once

// Where an answer goes: the --output file, or stdout without one.

#include <string>
#include <string_view>

#include "CommandLine.h"
#include "KOVUnicodeString.h"

namespace qorppr::ws {

// The file is made (or emptied) at the first bytes written, so that a failed operation leaves no
// file behind.
class AnswerOutput {
 public:
  explicit AnswerOutput(const GlobalOptions& global);
  ~AnswerOutput();
  AnswerOutput(const AnswerOutput&) = delete;
  AnswerOutput& operator=(const AnswerOutput&) = delete;

  // Writes `bytes` unchanged; false once a write has failed.
  bool Write(std::string_view bytes);

  // Closes the file; gives the exit code, with a message when a write or the close failed.
  int Finish();

  // The output of an operation that failed after writing some of it: a file made for it is
  // removed; what went to stdout stays.
  void Abandon();

 private:
  bool Open();

  std::string path_;
  std::string name_;
  int descriptor_ = -1;
  int error_ = 0;
};

// Writes the whole answer `bytes`; gives the exit code.
int WriteAnswer(const GlobalOptions& global, std::string_view bytes);
int WriteAnswer(const GlobalOptions& global, const KOVUnicodeString& text);

}  // namespace qorppr::ws
