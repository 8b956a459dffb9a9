#include "FailedRequests.h"

#include "AnswerOutput.h"
#include "Failures.h"
#include "Messages.h"

namespace qorppr::ws {
namespace {

const ExchangeLog* exchangeLog = nullptr;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

void UseExchangeLog(const ExchangeLog* log) {
  exchangeLog = log;
}

const KOVHttpExchangeRecord* LastExchange() {
  return exchangeLog != nullptr ? exchangeLog->Last() : nullptr;
}

std::string PassOnRefusalAnswer(const GlobalOptions& global) {
  const KOVHttpExchangeRecord* exchange = LastExchange();
  if (exchange == nullptr || exchange->httpStatus < 300) return {};
  AnswerOutput output(global);
  output.Write(exchange->answerHead);
  if (!output.Commit())
    return "; the server's answer could not be passed on (" + output.Problem() + ")";
  if (exchange->answerHead.empty()) return "; the server's answer was empty";
  const bool whole = exchange->bytesReceivedDecoded <= exchange->answerHead.size();
  if (whole) return "; the server's answer is on " + output.Name();
  return "; the first " + SizeText(exchange->answerHead.size()) + " of the server's answer (" +
         SizeText(exchange->bytesReceivedDecoded) + ") are on " + output.Name();
}

int TransportFailure(const GlobalOptions& global, const std::string& context,
                     const std::string& address, int status, Clock::time_point start) {
  RequestFacts facts;
  facts.address = address;
  facts.last = LastExchange();
  facts.elapsedMs = MillisecondsSince(start);
  const std::string explained = ExplainTransportFailure(status, facts);
  if (status == -1) return Refusal(context + ": " + explained);
  const std::string answer = status >= 300 ? PassOnRefusalAnswer(global) : std::string();
  return Failure(context, explained + answer);
}

std::string WhyNothingCame(const GlobalOptions& global, Clock::time_point start) {
  const KOVHttpExchangeRecord* last = LastExchange();
  if (last == nullptr) return {};
  RequestFacts facts;
  facts.address = global.url;
  facts.last = last;
  facts.elapsedMs = MillisecondsSince(start);
  if (last->httpStatus == 0) {
    return "no request got an answer: " + ExplainTransportFailure(last->transportStatus, facts);
  }
  if (last->httpStatus >= 300) {
    return "the server answered " + ExplainTransportFailure(last->httpStatus, facts);
  }
  return {};
}

}  // namespace qorppr::ws
