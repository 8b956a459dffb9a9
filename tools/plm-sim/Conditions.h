#pragma once

#include <httplib.h>

#include "Answers.h"

namespace qorppr::plmsim {

// Conditions of a real network and of a server in trouble that the simulator imitates on every
// request to a service path, so that an application's resilience can be tried against it.
struct NetworkConditions {
  int latencyMs = 0;      // waited before each answer
  int bandwidthKbps = 0;  // kilobits a second that an answer's bytes travel at; 0: as fast as can
  double dropRate = 0;    // share of requests whose connection is closed before any answer
  double failRate = 0;    // share of requests answered with failStatus instead
  int failStatus = 503;
  int retryAfterSeconds = -1;  // Retry-After of those answers; none when negative
};

// Ends the waits of the conditions at once, process-wide: a latency being waited ends, and an
// answer being paced is cut off, so that stopping the server does not wait for them. Safe to call
// from any thread.
void StopWaiting();

// What the conditions make of one request.
enum class Fate { kAnswer, kDrop, kFail };

// Waits the latency, then draws the request's fate from the rates (independently per request, on
// a generator of the calling thread).
Fate DecideFate(const NetworkConditions& conditions);

// The answer that stands for a failure drawn by DecideFate.
Answer FailureAnswer(const NetworkConditions& conditions);

// Puts `answer` into `response`, encoded as the request's Accept-Encoding asks (gzip, br or zstd;
// see ChooseCoding), its bytes written at most at the bandwidth of `conditions`.
void Deliver(const Answer& answer, const httplib::Request& request, httplib::Response& response,
             const NetworkConditions& conditions);

}  // namespace qorppr::plmsim
