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

// When the last exchange was turned down by the server (status 300 or more), its answer, as far
// as the client kept it, goes to stdout or --output, so that a script reads it there; gives what
// the failure line adds about it ("; the server's answer is on stdout"), empty when no answer
// came.
std::string PassOnRefusalAnswer(const GlobalOptions& global);

// Reports the transport status `status` of a request to `address` that began at `start`, in one
// line on stderr, the server's answer passed on. Gives the exit code: kExitUsage for a request
// that the library refused before sending it, else kExitFailed.
int TransportFailure(const GlobalOptions& global, const std::string& context,
                     const std::string& address, int status, Clock::time_point start);

// Why an operation that reports only E_FAIL or an unchanged output got nothing from the server,
// from the client's records; empty when there are none.
std::string WhyNothingCame(const GlobalOptions& global, Clock::time_point start);

}  // namespace qorppr::ws
