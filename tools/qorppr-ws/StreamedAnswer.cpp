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
  const Clock::time_point start = Clock::now();
  int status = 0;
  {
    // An output that is not finished is dropped: a file of --output is not made.
    AnswerOutput output(global);
    KOVUnicodeString answer;
    bool pastMaxBytes = false;
    {
      StreamedAnswer streamed(output, global.maxBytes);
      status = request(answer);
      pastMaxBytes = streamed.PastMaxBytes();
      if (streamed.OutputFailed()) return output.Finish();
    }
    // An answer that was held (a replayed one) is bounded alike.
    const std::string_view held = BytesOf(answer);
    if (pastMaxBytes || (global.maxBytes != 0 && held.size() > global.maxBytes)) {
      return Failure(context, "the answer is longer than --max-bytes " +
                                  std::to_string(global.maxBytes) + " bytes");
    }
    if (status == 0) {
      output.Write(held);
      return output.Finish();
    }
  }
  // Once the output is dropped: the server's answer to a refusal may go to the same place.
  return TransportFailure(global, context, address, status, start);
}

}  // namespace qorppr::ws
