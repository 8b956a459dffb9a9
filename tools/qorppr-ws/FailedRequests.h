#pragma once

// What the tool says of a request that failed, from the HTTP client's records of this run.

#include <chrono>
#include <string>

#include "CommandLine.h"
#include "Exchanges.h"

namespace qorppr::ws {

using Clock = std::chrono::steady_clock;

// The exchanges of this run; set once, before a subcommand runs.
void UseExchangeLog(const ExchangeLog* log);

// The client's record of the last exchange of this run, or null.
const KOVHttpExchangeRecord* LastExchange();

// The server's own account of a refusal, under the failure line.
void ShowAnswerHead(const KOVHttpExchangeRecord* exchange);

// Reports the transport status `status` of a request to `address` that began at `start`; gives
// kExitFailed.
int TransportFailure(const std::string& context, const std::string& address, int status,
                     Clock::time_point start);

// Why an operation that reports only E_FAIL or an unchanged output got nothing from the server,
// from the client's records; empty when there are none.
std::string WhyNothingCame(const GlobalOptions& global, Clock::time_point start);

}  // namespace qorppr::ws
