#pragma once

// An answer written to the output as it arrives, through the HTTP client's body sink, so that an
// answer of any size takes a small, fixed amount of memory.

#include <cstdint>
#include <functional>
#include <string>

#include "AnswerOutput.h"
#include "CommandLine.h"
#include "KOVUnicodeString.h"

namespace qorppr::ws {

// While it lives, the body of each 2xx answer to a request of this thread goes to `output` as it
// comes, at most `maxBytes` bytes of it (0: no bound).
class StreamedAnswer {
 public:
  StreamedAnswer(AnswerOutput& output, std::uint64_t maxBytes);
  ~StreamedAnswer();
  StreamedAnswer(const StreamedAnswer&) = delete;
  StreamedAnswer& operator=(const StreamedAnswer&) = delete;

  // The answer was stopped because it was longer than `maxBytes`.
  bool PastMaxBytes() const { return pastMaxBytes_; }
  // The answer was stopped because the output refused its bytes.
  bool OutputFailed() const { return outputFailed_; }

 private:
  static bool Take(const char* bytes, std::size_t count, void* self);

  AnswerOutput& output_;
  std::uint64_t maxBytes_;
  std::uint64_t written_ = 0;
  bool pastMaxBytes_ = false;
  bool outputFailed_ = false;
};

// Runs `request` (an operation that gives the transport status and may fill the answer it is
// given) with its answer streamed to the output of `global`; gives the exit code. A failure is
// said after what was written to stdout; a file of --output is kept only when all went well.
// `context` and `address` name the request in the messages.
int RequestStreamed(const GlobalOptions& global, const std::string& context,
                    const std::string& address,
                    const std::function<int(KOVUnicodeString& answer)>& request);

}  // namespace qorppr::ws
