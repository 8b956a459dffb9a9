#include "FailedRequests.h"

#include <cstdio>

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

void ShowAnswerHead(const KOVHttpExchangeRecord* exchange) {
  if (exchange == nullptr || exchange->httpStatus < 300 || exchange->answerHead.empty()) return;
  const bool whole = exchange->bytesReceivedDecoded <= exchange->answerHead.size();
  Detail(whole ? "the server's answer:" : "the first 4 KiB of the server's answer:");
  std::string text = EscapeControlBytes(exchange->answerHead);
  if (!text.ends_with('\n')) text += '\n';
  std::fputs(text.c_str(), stderr);
}

int TransportFailure(const std::string& context, const std::string& address, int status,
                     Clock::time_point start) {
  RequestFacts facts;
  facts.address = address;
  facts.last = LastExchange();
  facts.elapsedMs = MillisecondsSince(start);
  Failure(context, ExplainTransportFailure(status, facts));
  if (status >= 300) ShowAnswerHead(facts.last);
  return kExitFailed;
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
