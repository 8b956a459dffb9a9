#pragma once

// Inside the stand-in: when the HTTP client tries a request again, and how long it waits first.
// Pure functions: the client passes in the clock and the random draw.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>

namespace kov::http {

// What one attempt of a request ended with, as far as a retry depends on it.
struct AttemptOutcome {
  bool idempotent = false;  // a GET; a POST is never tried again
  int transportStatus = 0;  // the KOVHttp status of the attempt, 0 when an HTTP answer came whole
  int httpStatus = 0;       // 0 when no answer came
  bool answerStarted = false;                // a whole line of an answer's head arrived
  std::optional<std::int64_t> retryAfterMs;  // what the answer's Retry-After asked for
};

struct RetryLimits {
  std::int64_t retries = 0;    // further attempts after the first
  std::int64_t maxWaitMs = 0;  // the longest wait between two attempts
  std::int64_t timeoutMs = 0;  // the whole call, counted from the first attempt
};

// Whether the attempt failed in a way that another attempt may mend: the connection was refused,
// or closed before an answer began; or the answer was 429, 502, 503 or 504.
bool IsRetriableFailure(const AttemptOutcome& outcome);

// The wait, in milliseconds, that a Retry-After value asks for, taken at `now`: delay-seconds or
// an HTTP date (a date in the past asks for none). Nothing when the value is neither.
std::optional<std::int64_t> RetryAfterMs(std::string_view value, std::time_t now);

// The wait before retry number `retry` (1 for the first) when the answer asked for none: 200 ms
// doubled at each retry, times a factor between 0.5 and 1.5 given by `jitter` in [0, 1).
std::int64_t BackoffMs(std::int64_t retry, double jitter);

// The wait before the next attempt once `attemptsMade` attempts have been made and the last one
// ended with `outcome`, `elapsedMs` after the first began; nothing when the call ends with this
// outcome: not retriable, no retries left, a Retry-After longer than the longest wait, or no time
// left for another attempt. A backoff is capped by the longest wait too.
std::optional<std::int64_t> WaitBeforeRetry(const AttemptOutcome& outcome,
                                            const RetryLimits& limits, std::int64_t attemptsMade,
                                            std::int64_t elapsedMs, double jitter);

}  // namespace kov::http
