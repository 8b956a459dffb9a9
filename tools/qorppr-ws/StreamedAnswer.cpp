#include "StreamedAnswer.h"

#include <string_view>

#include "FailedRequests.h"
#include "KOVHttpBodySink.h"
#include "Messages.h"
#include "Texts.h"

namespace qorppr::ws {

StreamedAnswer::StreamedAnswer(AnswerOutput& output, std::uint64_t maxBytes)
    : output_(output), maxBytes_(maxBytes) {
  KOVHttpSetBodySink(&StreamedAnswer::Take, this);
}

StreamedAnswer::~StreamedAnswer() {
  KOVHttpSetBodySink(nullptr, nullptr);
}

bool StreamedAnswer::Take(const char* bytes, std::size_t count, void* self) {
  auto& answer = *static_cast<StreamedAnswer*>(self);
  if (answer.maxBytes_ != 0 && count > answer.maxBytes_ - answer.written_) {
    answer.pastMaxBytes_ = true;
    return false;
  }
  if (!answer.output_.Write(std::string_view(bytes, count))) {
    answer.outputFailed_ = true;
    return false;
  }
  answer.written_ += count;
  return true;
}

int RequestStreamed(const GlobalOptions& global, const std::string& context,
                    const std::string& address,
                    const std::function<int(KOVUnicodeString& answer)>& request) {
  AnswerOutput output(global);
  KOVUnicodeString answer;
  const Clock::time_point start = Clock::now();
  int status = 0;
  bool pastMaxBytes = false;
  bool outputFailed = false;
  {
    StreamedAnswer streamed(output, global.maxBytes);
    status = request(answer);
    pastMaxBytes = streamed.PastMaxBytes();
    outputFailed = streamed.OutputFailed();
  }
  // An answer that was held (a replayed one) is bounded alike.
  const std::string_view held = BytesOf(answer);
  pastMaxBytes = pastMaxBytes || (global.maxBytes != 0 && held.size() > global.maxBytes);
  if (outputFailed || pastMaxBytes || status != 0) {
    output.Abandon();
    if (outputFailed) return output.Finish();
    if (pastMaxBytes) {
      return Failure(context, "the answer is longer than --max-bytes " +
                                  std::to_string(global.maxBytes) + " bytes");
    }
    return TransportFailure(context, address, status, start);
  }
  // Also makes the file of an empty answer.
  output.Write(held);
  return output.Finish();
}

}  // namespace qorppr::ws
