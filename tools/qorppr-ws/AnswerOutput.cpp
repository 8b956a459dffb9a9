#include "AnswerOutput.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "Messages.h"
#include "Statuses.h"
#include "Texts.h"

namespace qorppr::ws {

AnswerOutput::AnswerOutput(const GlobalOptions& global)
    : path_(global.output == "-" ? std::string() : global.output),
      name_(path_.empty() ? "stdout" : "--output " + path_) {}

AnswerOutput::~AnswerOutput() {
  if (descriptor_ > STDERR_FILENO) ::close(descriptor_);
}

bool AnswerOutput::Write(std::string_view bytes) {
  if (error_ != 0 || !Open()) return false;
  while (!bytes.empty()) {
    const ssize_t count = ::write(descriptor_, bytes.data(), bytes.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      error_ = errno;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return true;
}

int AnswerOutput::Finish() {
  if (descriptor_ > STDERR_FILENO && ::close(std::exchange(descriptor_, -1)) != 0 && error_ == 0) {
    error_ = errno;
  }
  return error_ != 0 ? Failure(name_, DescribeHresult(HresultFromErrno(error_))) : kExitSuccess;
}

void AnswerOutput::Abandon() {
  if (descriptor_ <= STDERR_FILENO) return;
  ::close(std::exchange(descriptor_, -1));
  ::unlink(path_.c_str());
}

bool AnswerOutput::Open() {
  if (descriptor_ >= 0) return true;
  descriptor_ = path_.empty()
                    ? STDOUT_FILENO
                    : ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (descriptor_ < 0) error_ = errno;
  return descriptor_ >= 0;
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
