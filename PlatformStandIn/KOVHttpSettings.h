#pragma once

// Inside the stand-in: the HTTP client's numeric settings, read from the environment at every
// request, so that a change takes effect with the next one. Their variables, defaults and ranges
// are documented for hosts in KOVHttpClient.h; the rules below hold the same figures.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kov::http {

enum class Setting {
  ConnectTimeoutMs,
  TimeoutMs,
  LowSpeedLimit,
  LowSpeedTime,
  Compression,
  MaxAnswerBytes,
  Retries,
  RetryMaxWaitMs,
};

struct SettingRule {
  const char* variable;
  std::int64_t fallback;
  std::int64_t minimum;
  std::int64_t maximum;
};

// The variable, default and range of `setting`, as in the table above.
const SettingRule& RuleOf(Setting setting);

// Every setting's rule, in the order of Setting: the one table of names, defaults and ranges.
std::span<const SettingRule> AllSettingRules();

// `text` as a number within [minimum, maximum], or nothing when it is not a plain decimal number
// or lies outside.
std::optional<std::int64_t> ParseSettingValue(std::string_view text, std::int64_t minimum,
                                              std::int64_t maximum);

// The setting's value from the environment now.
std::int64_t SettingValue(Setting setting);

}  // namespace kov::http
