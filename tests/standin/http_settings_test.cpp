// The HTTP client's settings: what the reader takes from the environment, and what the client
// makes of a value that once broke every request.

#include "KOVHttpSettings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "KOVHttpClient.h"
#include "KOVHttpSettingValue.h"
#include "LoopbackServer.h"
#include "ScopedEnvironment.h"
#include "TemporaryDirectory.h"

namespace {

using kov::http::AllSettingRules;
using kov::http::ParseSettingValue;
using kov::http::RuleOf;
using kov::http::Setting;
using kov::http::SettingRule;
using kov::http::SettingValue;
using qorppr::test::ReadWholeFile;
using qorppr::test::ScopedEnvironment;

const std::filesystem::path kSourceDir = QORPPR_SOURCE_DIR;

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// The lines that `row` matches, keyed by the variable each names (its first group); a variable
// named on two such lines is kept twice.
std::multimap<std::string, std::vector<std::string>> RowsOf(const std::string& text,
                                                            const std::regex& row) {
  std::multimap<std::string, std::vector<std::string>> rows;
  for (const std::string& line : LinesOf(text)) {
    std::smatch match;
    if (!std::regex_search(line, match, row)) continue;
    rows.emplace(match[1].str(), std::vector<std::string>(match.begin(), match.end()));
  }
  return rows;
}

// The defaults of the README's table of settings by variable. A row names one or more settings,
// then gives their defaults in the same order:
// "| `KOV_HTTP_A`, `KOV_HTTP_B` | environment | ... (default 1) ... (default 30) |".
std::multimap<std::string, std::string> ReadmeDefaults(const std::string& readme) {
  static constexpr std::string_view kSource = " | environment | ";
  const std::regex variable(R"(`(KOV_HTTP_\w+)`)");
  const std::regex fallback(R"(default (\d+))");
  std::multimap<std::string, std::string> defaults;
  for (const std::string& line : LinesOf(readme)) {
    const std::size_t source = line.find(kSource);
    if (line.rfind("| `KOV_HTTP_", 0) != 0 || source == std::string::npos) continue;
    const std::string names = line.substr(0, source);
    std::sregex_iterator name(names.begin(), names.end(), variable);
    std::sregex_iterator figure(line.begin() + static_cast<std::ptrdiff_t>(source), line.end(),
                                fallback);
    for (const std::sregex_iterator end; name != end && figure != end; ++name, ++figure) {
      defaults.emplace((*name)[1].str(), (*figure)[1].str());
    }
  }
  return defaults;
}

// What the tool prints for --help; nothing when the tool is not built.
std::string ToolHelp() {
#ifndef QORPPR_WS_TOOL
  return {};
#else
  const std::string command = std::string("'") + QORPPR_WS_TOOL + "' --help";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  if (!pipe) return out;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe.get())) > 0;)
    out.append(chunk, n);
  return out;
#endif
}

#ifdef QORPPR_WS_TOOL
constexpr bool kToolBuilt = true;
#else
constexpr bool kToolBuilt = false;
#endif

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

    const ScopedEnvironment variable(c.variable, nullptr);
    EXPECT_EQ(SettingValue(c.setting), c.fallback) << "unset";
    variable.Set(std::to_string(rule.maximum));
    EXPECT_EQ(SettingValue(c.setting), rule.maximum) << "the largest value";
    variable.Set(std::to_string(rule.maximum + 1));
    EXPECT_EQ(SettingValue(c.setting), c.fallback) << "past the range";
    if (rule.minimum > 0) {
      variable.Set(std::to_string(rule.minimum - 1));
      EXPECT_EQ(SettingValue(c.setting), c.fallback) << "below the range";
    }
    variable.Set("12abc");
    EXPECT_EQ(SettingValue(c.setting), c.fallback) << "not a number";
  }
}

// Hosts read a setting by its variable's name and get what the client itself uses.
TEST(HttpSettings, HostsReadTheValueTheClientUses) {
  {
    const ScopedEnvironment timeout("KOV_HTTP_TIMEOUT_MS", "2500");
    EXPECT_EQ(KOVHttpSettingValue("KOV_HTTP_TIMEOUT_MS"), 2500);
    timeout.Set("999999999999");
    EXPECT_EQ(KOVHttpSettingValue("KOV_HTTP_TIMEOUT_MS"), SettingValue(Setting::TimeoutMs));
    EXPECT_EQ(KOVHttpSettingValue("KOV_HTTP_TIMEOUT_MS"), RuleOf(Setting::TimeoutMs).fallback);
  }
  EXPECT_EQ(KOVHttpSettingValue("KOV_HTTP_CAINFO"), -1) << "not a numeric setting";
  EXPECT_EQ(KOVHttpSettingValue(nullptr), -1);
}

// Values that, taken as they stand, would end every request at once or never.
TEST(HttpSettings, OutOfRangeValuesLeaveRequestsWorking) {
  qorppr::test::LoopbackServer server;
  const ScopedEnvironment noProxy("no_proxy", "127.0.0.1");
  for (const char* name : {"KOV_HTTP_LOW_SPEED_TIME", "KOV_HTTP_TIMEOUT_MS",
                           "KOV_HTTP_CONNECT_TIMEOUT_MS", "KOV_HTTP_LOW_SPEED_LIMIT"}) {
    const ScopedEnvironment variable(name, nullptr);
    for (const char* value : {"9223372036854776", "9223372036854775807", "0"}) {
      variable.Set(value);
      KOVHttpClient client(nullptr, 1, 1);
      char* response = nullptr;
      int httpStatus = 0;
      int length = 0;
      EXPECT_EQ(client.Get((server.Url() + "/").c_str(), 1, &response, &httpStatus, &length),
                KOVHttpOk)
          << name << "=" << value;
      std::free(response);
    }
  }
}

// The numeric settings as documented for hosts (KOVHttpClient.h), for users of the library
// (README.md) and for users of the tool (qorppr-ws --help) have the names, defaults and ranges of
// the client's one table, and the documentation names no numeric setting that the table lacks.
TEST(HttpSettings, DocumentationGivesTheFiguresOfTheTable) {
  const std::string header = ReadWholeFile(kSourceDir / "PlatformInterfaces" / "KOVHttpClient.h");
  const std::string readme = ReadWholeFile(kSourceDir / "README.md");
  const std::string help = ToolHelp();
  ASSERT_NE(header.find("KOV_HTTP_"), std::string::npos);
  ASSERT_NE(readme.find("KOV_HTTP_"), std::string::npos);
  if (kToolBuilt) {
    ASSERT_NE(help.find("KOV_HTTP_"), std::string::npos);
  }

  // "//   KOV_HTTP_TIMEOUT_MS   300000   1..604800000   what it sets"
  const auto headerRows =
      RowsOf(header, std::regex(R"(^//\s+(KOV_HTTP_\w+)\s+(\d+)\s+(\d+)\.\.(\d+)\s)"));
  // "  KOV_HTTP_RETRIES   what it sets, 0 by default"; a line may go on with "(set by --option)".
  const auto helpRows = RowsOf(help, std::regex(R"(^  (KOV_HTTP_\w+)\s+(.*)$)"));
  const auto readmeDefaults = ReadmeDefaults(readme);

  std::set<std::string> tableNames;
  for (const SettingRule& rule : AllSettingRules()) {
    SCOPED_TRACE(rule.variable);
    tableNames.insert(rule.variable);

    ASSERT_EQ(headerRows.count(rule.variable), 1u) << "one row in KOVHttpClient.h's table";
    const std::vector<std::string>& headerRow = headerRows.find(rule.variable)->second;
    EXPECT_EQ(headerRow[2], std::to_string(rule.fallback)) << "KOVHttpClient.h: default";
    EXPECT_EQ(headerRow[3], std::to_string(rule.minimum)) << "KOVHttpClient.h: minimum";
    EXPECT_EQ(headerRow[4], std::to_string(rule.maximum)) << "KOVHttpClient.h: maximum";

    ASSERT_EQ(readmeDefaults.count(rule.variable), 1u) << "one default in the README's table";
    EXPECT_EQ(readmeDefaults.find(rule.variable)->second, std::to_string(rule.fallback))
        << "README.md: default";

    if (!kToolBuilt) continue;
    ASSERT_EQ(helpRows.count(rule.variable), 1u) << "one line in --help";
    const std::string helpText = helpRows.find(rule.variable)->second[2];
    std::smatch shownDefault;
    ASSERT_TRUE(std::regex_search(helpText, shownDefault, std::regex(R"(\b(\d+) by default$)")))
        << "--help gives no default: " << helpText;
    EXPECT_EQ(shownDefault[1].str(), std::to_string(rule.fallback)) << "--help: default";
  }
  for (const auto& [variable, row] : headerRows) {
    EXPECT_TRUE(tableNames.contains(variable)) << "KOVHttpClient.h documents " << variable;
  }
  for (const auto& [variable, row] : helpRows) {
    const std::string& text = row[2];
    if (std::regex_search(text, std::regex(R"(\b\d+ by default$)"))) {
      EXPECT_TRUE(tableNames.contains(variable)) << "--help gives a default of " << variable;
    }
  }
  for (const auto& [variable, fallback] : readmeDefaults) {
    EXPECT_TRUE(tableNames.contains(variable)) << "the README gives a default of " << variable;
  }
}

}  // namespace
