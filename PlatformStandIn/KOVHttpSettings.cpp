/*
 * Resolves the HTTP client's numeric settings from one constant table of variable names, defaults
 * and ranges. A lookup by enumerator or by variable name ends in the same path: find the row, read
 * the environment, parse strictly, else use the default. No value is cached here.
 */
#include "KOVHttpSettings.h"

#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "KOVHttpSettingValue.h"

namespace kov::http {
namespace {

constexpr std::int64_t kOneGiB = std::int64_t{1} << 30;
constexpr std::int64_t kOneTiB = std::int64_t{1} << 40;

// In the order of Setting.
constexpr std::array<SettingRule, 8> kRules{{
    {"KOV_HTTP_CONNECT_TIMEOUT_MS", 10'000, 1, 3'600'000},
    {"KOV_HTTP_TIMEOUT_MS", 300'000, 1, 604'800'000},
    {"KOV_HTTP_LOW_SPEED_LIMIT", 1, 1, kOneGiB},
    {"KOV_HTTP_LOW_SPEED_TIME", 30, 1, 86'400},
    {"KOV_HTTP_COMPRESSION", 1, 0, 1},
    {"KOV_HTTP_MAX_ANSWER_BYTES", kOneGiB, 1, kOneTiB},
    {"KOV_HTTP_RETRIES", 0, 0, 10},
    {"KOV_HTTP_RETRY_MAX_WAIT_MS", 10'000, 0, 3'600'000},
}};

}  // namespace

const SettingRule& RuleOf(Setting setting) {
  // The enumerator's number is the row index, unchecked, so enum and table must change together.
  return kRules[static_cast<std::size_t>(setting)];
}

std::optional<std::int64_t> ParseSettingValue(std::string_view text, std::int64_t minimum,
                                              std::int64_t maximum) {
  // from_chars would accept a leading minus; "-5" ends here.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::int64_t value = 0;
  const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "10s" stops before the end, and a number too large for 64 bits sets error.
  if (error != std::errc() || stop != text.data() + text.size()) return std::nullopt;
  if (value < minimum || value > maximum) return std::nullopt;
  return value;
}

std::int64_t SettingValue(Setting setting) {
  const SettingRule& rule = RuleOf(setting);
  const char* text = std::getenv(rule.variable);
  if (text == nullptr) return rule.fallback;
  // Out-of-range values are not clamped: 11 for KOV_HTTP_RETRIES gives 0, not 10.
  return ParseSettingValue(text, rule.minimum, rule.maximum).value_or(rule.fallback);
}

}  // namespace kov::http

std::int64_t KOVHttpSettingValue(const char* variable) {
  if (variable == nullptr) return -1;
  for (std::size_t k = 0; k < kov::http::kRules.size(); ++k) {
    if (std::strcmp(kov::http::kRules[k].variable, variable) == 0) {
      return kov::http::SettingValue(static_cast<kov::http::Setting>(k));
    }
  }
  // Distinct from real values, since every minimum is at least 0.
  return -1;
}
