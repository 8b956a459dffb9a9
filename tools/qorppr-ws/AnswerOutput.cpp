/*
 * Sends an answer either to an OutputFile or to standard output, a choice the constructor makes
 * once. The other methods follow it by testing file_. Problems stay recorded, so a caller may
 * ignore what Write returns and let Finish turn the outcome into an exit code, as WriteAnswer
 * does.
 */
#include "AnswerOutput.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Messages.h"
#include "Statuses.h"
#include "Texts.h"

namespace qorppr::ws {

AnswerOutput::AnswerOutput(const GlobalOptions& global)
    : name_(global.output.empty() || global.output == "-" ? "stdout"
                                                          : "--output " + global.output) {
  if (name_ != "stdout") file_.emplace(global.output, name_);
}

bool AnswerOutput::Write(std::string_view bytes) {
  if (file_) return file_->Write(bytes);
  // After a failure nothing more is sent, so the output never resumes past a gap.
  if (!stdoutProblem_.empty()) return false;
  while (!bytes.empty()) {
    const ssize_t count = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      stdoutProblem_ = name_ + ": " + DescribeHresult(HresultFromErrno(errno));
      return false;
    }
    // One call may take only a part: of 10 bytes with 4 taken, 6 are left for the next turn.
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return true;
}

bool AnswerOutput::Commit() {
  if (file_) return file_->Commit();
  return stdoutProblem_.empty();
}

int AnswerOutput::Finish() {
  if (Commit()) return kExitSuccess;
  return Failure(Problem(), file_ ? "nothing was written, the name keeps what it held"
                                  : "the answer is cut there");
}

const std::string& AnswerOutput::Problem() const {
  return file_ ? file_->Problem() : stdoutProblem_;
}

int WriteAnswer(const GlobalOptions& global, std::string_view bytes) {
  AnswerOutput output(global);
  output.Write(bytes);
  return output.Finish();
}

int WriteAnswer(const GlobalOptions& global, const KOVUnicodeString& text) {
  return WriteAnswer(global, BytesOf(text));
}

}  // namespace qorppr::ws
