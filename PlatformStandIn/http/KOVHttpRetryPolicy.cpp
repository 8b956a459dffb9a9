/*
 * Turns the outcome of one attempt into either a wait in milliseconds or the end of the call.
 * WaitBeforeRetry makes the decision: IsRetriableFailure sorts the failures, and the wait is the
 * one the server asked for, else the one from BackoffMs. RetryAfterMs does its work earlier, its
 * result arriving inside the outcome. Nothing is remembered between calls, so the caller counts
 * attempts and time.
 */
#include "KOVHttpRetryPolicy.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>

#include "KOVHttpClient.h"

namespace kov::http {
namespace {

constexpr std::int64_t kFirstBackoffMs = 200;
constexpr std::int64_t kLongestWaitMs = std::numeric_limits<std::int64_t>::max();

std::string_view TrimmedSpaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool IsDigits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

std::int64_t SecondsAsMs(std::int64_t seconds) {
  // Compared before multiplying, so a huge delay saturates instead of overflowing.
  return seconds > kLongestWaitMs / 1000 ? kLongestWaitMs : seconds * 1000;
}

}  // namespace

bool IsRetriableFailure(const AttemptOutcome& outcome) {
  switch (outcome.transportStatus) {
    case KOVHttpOk:
      break;
    case KOVHttpCannotConnect:
    case KOVHttpNothingAnswered:
      return true;
    case KOVHttpSendFailed:
    case KOVHttpReceiveFailed:
      return !outcome.answerStarted;
    default:
      return false;
  }
  const int status = outcome.httpStatus;
  return status == 429 || status == 502 || status == 503 || status == 504;
}

std::optional<std::int64_t> RetryAfterMs(std::string_view value, std::time_t now) {
  value = TrimmedSpaces(value);
  if (IsDigits(value)) {
    std::int64_t seconds = 0;
    const auto [stop, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    // With digits alone, the one possible error is a number too large, read as the longest wait.
    return error == std::errc() ? SecondsAsMs(seconds) : kLongestWaitMs;
  }
  // libcurl reads the three date forms of HTTP (and, leniently, some more).
  const std::string text(value);
  const std::time_t date = curl_getdate(text.c_str(), nullptr);
  if (value.empty() || date == -1) return std::nullopt;
  return date <= now ? 0 : SecondsAsMs(static_cast<std::int64_t>(date - now));
}

std::int64_t BackoffMs(std::int64_t retry, double jitter) {
  // The cap keeps the shift within 64 bits. Retry 3 with jitter 0.5 gives 200 << 2 = 800 ms, times
  // 1.0.
  const std::int64_t doublings = std::clamp<std::int64_t>(retry - 1, 0, 40);
  const double factor = 0.5 + std::clamp(jitter, 0.0, 1.0);
  return static_cast<std::int64_t>(static_cast<double>(kFirstBackoffMs << doublings) * factor);
}

std::optional<std::int64_t> WaitBeforeRetry(const AttemptOutcome& outcome,
                                            const RetryLimits& limits, std::int64_t attemptsMade,
                                            std::int64_t elapsedMs, double jitter) {
  if (!outcome.idempotent || !IsRetriableFailure(outcome)) return std::nullopt;
  // With retries = 2, attempts 1 and 2 may be followed by another; the third ends the call.
  if (attemptsMade > limits.retries) return std::nullopt;
  std::int64_t wait = 0;
  if (outcome.retryAfterMs) {
    if (*outcome.retryAfterMs > limits.maxWaitMs) return std::nullopt;
    wait = *outcome.retryAfterMs;
  } else {
    wait = std::min(BackoffMs(attemptsMade, jitter), limits.maxWaitMs);
  }
  if (elapsedMs + wait >= limits.timeoutMs) return std::nullopt;
  return wait;
}

}  // namespace kov::http
