// When the HTTP client tries a request again and how long it waits: the policy's pure functions.

#include "KOVHttpRetryPolicy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <limits>
#include <optional>

#include "KOVHttpClient.h"

namespace {

using kov::http::AttemptOutcome;
using kov::http::BackoffMs;
using kov::http::IsRetriableFailure;
using kov::http::RetryAfterMs;
using kov::http::RetryLimits;
using kov::http::WaitBeforeRetry;

// The largest 64-bit value stands for a wait too long to count. A Retry-After number that
// overflows is expected to saturate here, not to be rejected as unreadable.
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

// The transport status is judged before the HTTP status: an oversized 503 is final although a
// complete 503 is retried. KOVHttpReceiveFailed appears twice because the same failure is
// retriable only while no part of the answer has arrived.
TEST(HttpRetryPolicy, OnlyFailuresAnotherAttemptMayMendAreRetried) {
  struct Case {
    const char* name;
    int transportStatus;
    int httpStatus;
    bool answerStarted;
    bool retried;
  } const cases[] = {
      {"refused", KOVHttpCannotConnect, 0, false, true},
      {"closed before answering", KOVHttpNothingAnswered, 0, false, true},
      {"reset before answering", KOVHttpReceiveFailed, 0, false, true},
      {"send failed before answering", KOVHttpSendFailed, 0, false, true},
      {"reset inside the answer", KOVHttpReceiveFailed, 200, true, false},
      {"cut inside the body", KOVHttpAnswerCutOff, 200, true, false},
      {"timed out", KOVHttpTimedOut, 0, false, false},
      {"host not found", KOVHttpHostNotFound, 0, false, false},
      {"peer not trusted", KOVHttpPeerNotTrusted, 0, false, false},
      {"answer too large", KOVHttpAnswerTooLarge, 503, true, false},
      {"429", KOVHttpOk, 429, true, true},
      {"502", KOVHttpOk, 502, true, true},
      {"503", KOVHttpOk, 503, true, true},
      {"504", KOVHttpOk, 504, true, true},
      {"200", KOVHttpOk, 200, true, false},
      {"404", KOVHttpOk, 404, true, false},
      {"500", KOVHttpOk, 500, true, false},
      {"501", KOVHttpOk, 501, true, false},
  };
  for (const Case& c : cases) {
    AttemptOutcome outcome;
    // Held true for each row, since a request that is not idempotent is refused whatever its
    // status and would hide what the table tests.
    outcome.idempotent = true;
    outcome.transportStatus = c.transportStatus;
    outcome.httpStatus = c.httpStatus;
    outcome.answerStarted = c.answerStarted;
    EXPECT_EQ(IsRetriableFailure(outcome), c.retried) << c.name;
  }
}

// The current time is passed in, so date rows give fixed results: 08:49:40 less 08:49:37 is 3
// seconds, or 3'000 ms.
TEST(HttpRetryPolicy, RetryAfterIsSecondsOrAnHttpDate) {
  // Sun, 06 Nov 1994 08:49:37 GMT
  const std::time_t now = 784111777;
  struct Case {
    const char* value;
    // Empty means the header could not be read, which differs from 0: without a value
    // WaitBeforeRetry falls back to its own backoff, while 0 asks for an immediate retry.
    std::optional<std::int64_t> waitMs;
  } const cases[] = {
      {"0", 0},
      {"1", 1'000},
      {"  120  ", 120'000},
      {"3600", 3'600'000},
      {"99999999999999999999", kNever},
      {"Sun, 06 Nov 1994 08:49:40 GMT", 3'000},    // the preferred date form
      {"Sunday, 06-Nov-94 08:50:37 GMT", 60'000},  // the obsolete RFC 850 form
      {"Sun Nov  6 08:49:47 1994", 10'000},        // asctime's form
      {"Sun, 06 Nov 1994 08:49:37 GMT", 0},        // now
      {"Sat, 05 Nov 1994 08:49:37 GMT", 0},        // a date past asks for no wait
      {"", std::nullopt},
      {"soon", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (const Case& c : cases) {
    // PrintToString quotes the value, so empty and padded strings stay visible in a failure
    // message.
    EXPECT_EQ(RetryAfterMs(c.value, now), c.waitMs)
        << "Retry-After: " << testing::PrintToString(c.value);
  }
}

TEST(HttpRetryPolicy, BackoffDoublesWithinHalfAndOneAndAHalfOfIt) {
  struct Case {
    std::int64_t retry;
    double jitter;
    std::int64_t waitMs;
  } const cases[] = {
      {1, 0.5, 200}, {1, 0.0, 100}, {1, 0.999999, 299}, {2, 0.5, 400},
      {3, 0.5, 800}, {3, 0.0, 400}, {4, 0.5, 1600},     {0, 0.5, 200},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BackoffMs(c.retry, c.jitter), c.waitMs)
        << "retry " << c.retry << ", jitter " << c.jitter;
  }
  // Doubling 999 times goes far beyond 64 bits, so the growth has to be bounded. Only the sign is
  // checked here, not the bound itself.
  EXPECT_GT(BackoffMs(1000, 0.5), 0) << "many retries do not overflow";
}

TEST(HttpRetryPolicy, TheWaitEndsRetriesPastTheLimits) {
  // In order: retries allowed, longest single wait and total time, the last two in milliseconds. A
  // Retry-After of 10'000 equals the longest wait but still exceeds the 5'000 total.
  const RetryLimits limits{2, 10'000, 5'000};
  struct Case {
    const char* name;
    bool idempotent;
    int httpStatus;
    std::optional<std::int64_t> retryAfterMs;
    // Includes the first try, so it is also the number of the next retry: 2 attempts lead to retry
    // 2 and 400 ms, and 3 attempts use up the 2 retries.
    std::int64_t attemptsMade;
    // Time already spent counts towards the total together with the coming wait: 4'500 + 1'000
    // passes 5'000, so no retry is made.
    std::int64_t elapsedMs;
    std::optional<std::int64_t> waitMs;  // with a jitter of 0.5
  } const cases[] = {
      {"first retry backs off", true, 503, std::nullopt, 1, 0, 200},
      {"second retry doubles", true, 503, std::nullopt, 2, 300, 400},
      {"no retries left", true, 503, std::nullopt, 3, 900, std::nullopt},
      {"Retry-After is followed", true, 503, 1'000, 1, 0, 1'000},
      {"Retry-After of the longest wait", true, 503, 10'000, 1, 0, std::nullopt},
      {"Retry-After past the longest wait", true, 429, 3'600'000, 1, 0, std::nullopt},
      {"a wait past the timeout", true, 503, 1'000, 1, 4'500, std::nullopt},
      {"a POST", false, 503, std::nullopt, 1, 0, std::nullopt},
      {"not retriable", true, 500, std::nullopt, 1, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    AttemptOutcome outcome;
    outcome.idempotent = c.idempotent;
    outcome.httpStatus = c.httpStatus;
    outcome.answerStarted = true;
    outcome.retryAfterMs = c.retryAfterMs;
    EXPECT_EQ(WaitBeforeRetry(outcome, limits, c.attemptsMade, c.elapsedMs, 0.5), c.waitMs)
        << c.name;
  }

  // Shared by the three checks below; retryAfterMs stays empty for the first two so that the
  // backoff applies.
  AttemptOutcome unavailable;
  unavailable.idempotent = true;
  unavailable.httpStatus = 503;
  EXPECT_EQ(WaitBeforeRetry(unavailable, RetryLimits{0, 10'000, 5'000}, 1, 0, 0.5), std::nullopt)
      << "no retries asked for";
  // Retry 5 would back off 200 * 16 = 3'200 ms and is cut to 500. A Retry-After above the limit is
  // not shortened this way but ends the retries.
  EXPECT_EQ(WaitBeforeRetry(unavailable, RetryLimits{10, 500, 60'000}, 5, 0, 0.5), 500)
      << "a backoff is capped by the longest wait";
  // Set last, because a Retry-After takes the place of the backoff and would turn the 500 expected
  // above into 0.
  unavailable.retryAfterMs = 0;
  EXPECT_EQ(WaitBeforeRetry(unavailable, RetryLimits{1, 0, 5'000}, 1, 0, 0.5), 0)
      << "Retry-After: 0 retries at once, also when no wait is allowed";
}

}  // namespace
