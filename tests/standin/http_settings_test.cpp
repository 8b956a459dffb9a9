// The HTTP client's settings: what the reader takes from the environment, and what the client
// makes of a value that once broke every request.

#include "KOVHttpSettings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <optional>

#include "KOVHttpClient.h"
#include "KOVHttpSettingValue.h"
#include "LoopbackServer.h"

namespace {

using kov::http::ParseSettingValue;
using kov::http::RuleOf;
using kov::http::Setting;
using kov::http::SettingValue;

// The range takes in both its ends, so "1000" gives 1000 and "1001" gives nothing. Leading zeros
// do not switch to octal: "007" is 7. A sign, a blank, a hex prefix, an exponent or a fraction has
// the whole text refused, not cut down to its leading digits.
TEST(HttpSettings, OnlyPlainDecimalNumbersWithinTheRangeAreTaken) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;  // within the range [0, 1000]
  } const cases[] = {
      {"0", 0},
      {"1000", 1000},
      {"007", 7},
      {"1001", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"5x", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"5.0", std::nullopt},
      {"9223372036854776", std::nullopt},
      {"9223372036854775807", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"\xd9\xa5", std::nullopt},  // a digit of another script
  };
  for (const Case& c : cases) {
    // PrintToString puts the text in quotes, so a failure on " 5" or "5 " shows where the blank
    // is.
    EXPECT_EQ(ParseSettingValue(c.text, 0, 1000), c.value)
        << "text " << testing::PrintToString(c.text);
  }
}

TEST(HttpSettings, EachVariableHasItsDefaultWithinItsRange) {
  struct Case {
    Setting setting;
    const char* variable;
    std::int64_t fallback;
  } const cases[] = {
      {Setting::ConnectTimeoutMs, "KOV_HTTP_CONNECT_TIMEOUT_MS", 10'000},
      {Setting::TimeoutMs, "KOV_HTTP_TIMEOUT_MS", 300'000},
      {Setting::LowSpeedLimit, "KOV_HTTP_LOW_SPEED_LIMIT", 1},
      {Setting::LowSpeedTime, "KOV_HTTP_LOW_SPEED_TIME", 30},
      {Setting::Compression, "KOV_HTTP_COMPRESSION", 1},
      {Setting::MaxAnswerBytes, "KOV_HTTP_MAX_ANSWER_BYTES", std::int64_t{1} << 30},
      {Setting::Retries, "KOV_HTTP_RETRIES", 0},
      {Setting::RetryMaxWaitMs, "KOV_HTTP_RETRY_MAX_WAIT_MS", 10'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    const auto& rule = RuleOf(c.setting);
    EXPECT_STREQ(rule.variable, c.variable);
    EXPECT_EQ(rule.fallback, c.fallback);
    EXPECT_LE(rule.minimum, rule.fallback);
    EXPECT_LE(rule.fallback, rule.maximum);

    ::unsetenv(c.variable);
    // SettingValue must look at the environment on every call: the variable changes between these
    // checks and each one expects the new answer at once.
    EXPECT_EQ(SettingValue(c.setting), c.fallback) << "unset";
    ::setenv(c.variable, std::to_string(rule.maximum).c_str(), 1);
    EXPECT_EQ(SettingValue(c.setting), rule.maximum) << "the largest value";
    ::setenv(c.variable, std::to_string(rule.maximum + 1).c_str(), 1);
    // A value one past the maximum gives the default and is not pulled back to the maximum.
    EXPECT_EQ(SettingValue(c.setting), c.fallback) << "past the range";
    // With a minimum of 0 the text would be "-1", which is refused for its sign and would say
    // nothing about the range.
    if (rule.minimum > 0) {
      ::setenv(c.variable, std::to_string(rule.minimum - 1).c_str(), 1);
      EXPECT_EQ(SettingValue(c.setting), c.fallback) << "below the range";
    }
    ::setenv(c.variable, "12abc", 1);
    // The leading 12 must not be taken as the value.
    EXPECT_EQ(SettingValue(c.setting), c.fallback) << "not a number";
    ::unsetenv(c.variable);
  }
}

// Hosts read a setting by its variable's name and get what the client itself uses.
TEST(HttpSettings, HostsReadTheValueTheClientUses) {
  ::setenv("KOV_HTTP_TIMEOUT_MS", "2500", 1);
  EXPECT_EQ(KOVHttpSettingValue("KOV_HTTP_TIMEOUT_MS"), 2500);
  ::setenv("KOV_HTTP_TIMEOUT_MS", "999999999999", 1);
  // The first check ties the host's answer to the client's, the second pins both to the default.
  EXPECT_EQ(KOVHttpSettingValue("KOV_HTTP_TIMEOUT_MS"), SettingValue(Setting::TimeoutMs));
  EXPECT_EQ(KOVHttpSettingValue("KOV_HTTP_TIMEOUT_MS"), RuleOf(Setting::TimeoutMs).fallback);
  ::unsetenv("KOV_HTTP_TIMEOUT_MS");
  EXPECT_EQ(KOVHttpSettingValue("KOV_HTTP_CAINFO"), -1) << "not a numeric setting";
  EXPECT_EQ(KOVHttpSettingValue(nullptr), -1);
}

// Values that, taken as they stand, would end every request at once or never.
TEST(HttpSettings, OutOfRangeValuesLeaveRequestsWorking) {
  qorppr::test::LoopbackServer server;
  ::setenv("no_proxy", "127.0.0.1", 1);
  for (const char* variable : {"KOV_HTTP_LOW_SPEED_TIME", "KOV_HTTP_TIMEOUT_MS",
                               "KOV_HTTP_CONNECT_TIMEOUT_MS", "KOV_HTTP_LOW_SPEED_LIMIT"}) {
    // Multiplied by 1000, 9223372036854776 comes to 9223372036854776000, just past the largest
    // 64-bit signed number, 9223372036854775807.
    for (const char* value : {"9223372036854776", "9223372036854775807", "0"}) {
      ::setenv(variable, value, 1);
      // The client is made after the variable is set, so the value is in place both when it is
      // constructed and when it sends the request.
      KOVHttpClient client(nullptr, 1, 1);
      char* response = nullptr;
      int httpStatus = 0;
      int length = 0;
      EXPECT_EQ(client.Get((server.Url() + "/").c_str(), 1, &response, &httpStatus, &length),
                KOVHttpOk)
          << variable << "=" << value;
      // The caller owns the response buffer. It starts as null, which free accepts, so a request
      // that fails without setting it needs no special case.
      std::free(response);
    }
    ::unsetenv(variable);
  }
}

}  // namespace
