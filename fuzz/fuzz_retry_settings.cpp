// The HTTP client's readings of outside numbers: a Retry-After value and the wait before a retry,
// and the value of every numeric KOV_HTTP_* setting.
//
// Input (FuzzedDataProvider): the Retry-After text, the clock, the attempt's outcome and the
// limits within the settings' ranges; then the text given to every setting variable, one after
// the other (or the variable removed), and the suffix of a name that may be no setting.
//
// Checks: a Retry-After of delay-seconds (digits between blanks) asks for exactly that many
// seconds in ms, the longest wait past it, without overflow; any other reading is a wait of 0 or
// more. The wait before a retry is never asked of a POST or of an outcome that no retry mends,
// nor past the retries; it is the Retry-After wait when it is within the longest wait (and none
// when it is not), else a backoff of 200 ms doubled per retry times 0.5 to 1.5, cut to the longest
// wait; it never reaches the call's timeout. Every setting is its text when that is plain decimal
// digits within the range documented in KOVHttpClient.h, else the default documented there.

#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <limits>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "KOVHttpClient.h"
#include "KOVHttpRetryPolicy.h"
#include "KOVHttpSettingValue.h"

namespace {

namespace http = kov::http;

constexpr std::int64_t kLongest = std::numeric_limits<std::int64_t>::max();

// A row of the settings table of KOVHttpClient.h, the hosts' documentation.
struct DocumentedSetting {
  std::string variable;
  std::int64_t fallback;
  std::int64_t minimum;
  std::int64_t maximum;
};

std::vector<DocumentedSetting> ReadDocumentedSettings() {
  std::ifstream header(QORPPR_HTTP_CLIENT_HEADER);
  const std::regex row(R"(^//\s+(KOV_HTTP_[A-Z_]+)\s+(\d+)\s+(\d+)\.\.(\d+)\s)");
  std::vector<DocumentedSetting> settings;
  std::string line;
  while (std::getline(header, line)) {
    std::smatch match;
    if (!std::regex_search(line, match, row)) continue;
    settings.push_back(
        {match[1], std::stoll(match[2]), std::stoll(match[3]), std::stoll(match[4])});
  }
  QORPPR_FUZZ_CHECK(settings.size() >= 8);
  return settings;
}

const std::vector<DocumentedSetting>& Documented() {
  static const std::vector<DocumentedSetting> settings = ReadDocumentedSettings();
  return settings;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The decimal number of `digits`, or nothing when it exceeds `limit`.
std::optional<std::int64_t> DecimalUpTo(std::string_view digits, std::int64_t limit) {
  std::int64_t value = 0;
  for (const char digit : digits) {
    const int next = digit - '0';
    if (value > (limit - next) / 10) return std::nullopt;
    value = value * 10 + next;
  }
  return value;
}

void CheckRetryAfter(std::string_view text, std::time_t now) {
  const std::optional<std::int64_t> wait = http::RetryAfterMs(text, now);
  const std::string_view trimmed = TrimBlanks(text);
  if (AllDigits(trimmed)) {
    const std::optional<std::int64_t> seconds = DecimalUpTo(trimmed, kLongest / 1000);
    QORPPR_FUZZ_CHECK(wait.has_value());
    QORPPR_FUZZ_CHECK(*wait == (seconds ? *seconds * 1000 : kLongest));
  } else if (wait) {
    QORPPR_FUZZ_CHECK(*wait >= 0);
  }
}

void CheckWait(FuzzedDataProvider& data, std::optional<std::int64_t> retryAfterMs) {
  http::AttemptOutcome outcome;
  outcome.idempotent = data.ConsumeBool();
  outcome.transportStatus = data.ConsumeIntegralInRange(-1, 40);
  outcome.httpStatus = data.PickValueInArray({0, 200, 301, 404, 429, 500, 502, 503, 504, 999});
  outcome.answerStarted = data.ConsumeBool();
  if (data.ConsumeBool()) outcome.retryAfterMs = retryAfterMs;
  http::RetryLimits limits;
  limits.retries = data.ConsumeIntegralInRange<std::int64_t>(0, 10);
  limits.maxWaitMs = data.ConsumeIntegralInRange<std::int64_t>(0, 3'600'000);
  limits.timeoutMs = data.ConsumeIntegralInRange<std::int64_t>(1, 604'800'000);
  const std::int64_t attemptsMade = data.ConsumeIntegralInRange<std::int64_t>(1, 11);
  const std::int64_t elapsedMs = data.ConsumeIntegralInRange<std::int64_t>(0, limits.timeoutMs);
  const double jitter = data.ConsumeProbability<double>();

  const std::optional<std::int64_t> wait =
      http::WaitBeforeRetry(outcome, limits, attemptsMade, elapsedMs, jitter);
  if (!outcome.idempotent || !http::IsRetriableFailure(outcome) || attemptsMade > limits.retries) {
    QORPPR_FUZZ_CHECK(!wait);
    return;
  }
  if (outcome.retryAfterMs && *outcome.retryAfterMs > limits.maxWaitMs) {
    QORPPR_FUZZ_CHECK(!wait);
    return;
  }
  const std::int64_t base = std::int64_t{200} << (attemptsMade - 1);
  if (!wait) {
    // Only the call's timeout may end the retries here: the longest wait possible reaches it.
    const std::int64_t longestWait =
        outcome.retryAfterMs ? *outcome.retryAfterMs : std::min(base * 3 / 2, limits.maxWaitMs);
    QORPPR_FUZZ_CHECK(elapsedMs + longestWait >= limits.timeoutMs);
    return;
  }
  QORPPR_FUZZ_CHECK(*wait >= 0 && *wait <= limits.maxWaitMs);
  QORPPR_FUZZ_CHECK(elapsedMs + *wait < limits.timeoutMs);
  if (outcome.retryAfterMs) {
    QORPPR_FUZZ_CHECK(*wait == *outcome.retryAfterMs);
  } else {
    QORPPR_FUZZ_CHECK(*wait == limits.maxWaitMs || (*wait >= base / 2 && *wait <= base * 3 / 2));
  }
}

// The value a setting's text must give, as the documentation states it.
std::int64_t ExpectedSetting(const DocumentedSetting& setting,
                             const std::optional<std::string>& text) {
  if (!text || !AllDigits(*text)) return setting.fallback;
  const std::optional<std::int64_t> value = DecimalUpTo(*text, kLongest);
  if (!value || *value < setting.minimum || *value > setting.maximum) return setting.fallback;
  return *value;
}

void CheckSettings(FuzzedDataProvider& data) {
  for (const DocumentedSetting& setting : Documented()) {
    std::optional<std::string> text;
    if (data.ConsumeBool()) {
      text = data.ConsumeRandomLengthString(24);
      text = text->substr(0, text->find('\0'));
      QORPPR_FUZZ_CHECK(::setenv(setting.variable.c_str(), text->c_str(), 1) == 0);
    } else {
      QORPPR_FUZZ_CHECK(::unsetenv(setting.variable.c_str()) == 0);
    }
    QORPPR_FUZZ_CHECK(KOVHttpSettingValue(setting.variable.c_str()) ==
                      ExpectedSetting(setting, text));
  }
  // A name outside the table is no setting.
  std::string other = "KOV_HTTP_" + data.ConsumeRandomLengthString(24);
  other = other.substr(0, other.find('\0'));
  const bool documented =
      std::any_of(Documented().begin(), Documented().end(),
                  [&](const DocumentedSetting& s) { return s.variable == other; });
  if (!documented) QORPPR_FUZZ_CHECK(KOVHttpSettingValue(other.c_str()) == -1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  const std::string retryAfter = data.ConsumeRandomLengthString(64);
  // Any clock from 1970 to beyond the year 30000.
  const auto now =
      static_cast<std::time_t>(data.ConsumeIntegralInRange<std::int64_t>(0, std::int64_t{1} << 40));
  CheckRetryAfter(retryAfter, now);
  CheckWait(data, http::RetryAfterMs(retryAfter, now));
  CheckSettings(data);
  return 0;
}
