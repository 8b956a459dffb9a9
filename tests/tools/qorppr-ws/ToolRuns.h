#pragma once

// The tool's tests' kit: qorppr-ws run as a child process with exactly the environment a test
// names, bounded in time, and the two fixtures it runs against: qorppr-plm-sim over HTTP and
// HTTPS, and a loopback server that records what arrives.

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "KOVOmxJson.h"
#include "LoopbackServer.h"
#include "PlmSimulatorProcess.h"
#include "TemporaryDirectory.h"
#include "TestCertificates.h"

namespace qorppr::test {

inline const std::string kTool = QORPPR_WS_TOOL;
inline const std::string kSimulator = QORPPR_PLM_SIM;
inline const std::filesystem::path kExamples = QORPPR_EXAMPLES_DIR;

inline constexpr char kToken[] = "tok-5f1c9e7a-never-shown";

// Whether the tests run under a sanitizer, whose reserved address space defeats a memory limit.
inline constexpr bool kUnderSanitizer =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

struct Outcome {
  int exitCode = -1;  // -1 when the child did not exit by itself in time
  std::string out;
  std::string err;
};

std::ostream& operator<<(std::ostream& stream, const Outcome& outcome);

// Runs `program` with `arguments` and exactly `environment`, feeding it `input`; bounded in time,
// after which the child is killed. Its stderr is a pipe, or a terminal with `stderrOnTerminal`.
Outcome RunChild(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment, const std::string& input = "",
                 bool stderrOnTerminal = false);

// This process's environment without what configures the tool or its HTTP client, so that only
// what a test names reaches the child; sanitizer settings and the like pass through.
std::vector<std::string> CleanEnvironment();

// The environment of a run that needs no server.
inline std::vector<std::string> NoServer() {
  return CleanEnvironment();
}

// Applies "NAME=value" entries to `environment`; a bare "NAME" removes the variable.
std::vector<std::string> With(std::vector<std::string> environment,
                              const std::vector<std::string>& changes);

std::string ReadWhole(const std::filesystem::path& path);

// The lines of `text`, without their line feeds.
std::vector<std::string> Lines(const std::string& text);

std::vector<std::string> Concat(std::vector<std::string> first,
                                const std::vector<std::string>& second);

// Whether every word of `words` is in `text`.
bool HasAll(const std::string& text, const std::vector<std::string>& words);

KOVOmxAny ParseJson(const std::string& bytes);

// The string member `name` of `object`, or "<missing>".
std::string Member(const KOVOmxAny& object, const char* name);

// The physical identifiers of the first `count` objects of the fixtures, in their order.
std::vector<std::string> SampleObjectIds(int count);

// The Graphviz layout program, when it is installed.
std::string DotProgram();

// qorppr-plm-sim on 127.0.0.1 and a port it picks, over HTTPS when `identity` names a certificate.
class Simulator {
 public:
  explicit Simulator(const TlsIdentity* identity);

  const std::string& Url() const { return url_; }
  std::string Log() const { return process_.Log(); }

 private:
  static std::vector<std::string> Arguments(const TlsIdentity* identity);

  PlmSimulatorProcess process_;
  std::string url_;
};

// One simulator per test, over HTTP or HTTPS; the tool's environment names it.
class QorpprWsTest : public testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() { certificates_ = std::make_unique<TestCertificates>(); }
  static void TearDownTestSuite() { certificates_.reset(); }

  void SetUp() override {
    const TlsIdentity identity = certificates_->Server();
    simulator_ = std::make_unique<Simulator>(Https() ? &identity : nullptr);
  }

  bool Https() const { return GetParam(); }

  // The tool's environment: the simulator's address, a context, and over HTTPS the test CA.
  std::vector<std::string> Environment(bool withContext = true) const;

  Outcome Tool(const std::vector<std::string>& arguments, const std::string& input = "") const {
    return RunChild(kTool, arguments, Environment(), input);
  }

  static std::unique_ptr<TestCertificates> certificates_;
  std::unique_ptr<Simulator> simulator_;
};

// A loopback server that answers 200 "{}" and records what arrives; the tool's environment names
// it.
class QorpprWsLoopbackTest : public testing::Test {
 protected:
  std::vector<std::string> Environment() const {
    return With(CleanEnvironment(), {"QORPPR_URL=" + server_.Url(), "QORPPR_CTX=ctx::Line3"});
  }

  Outcome Tool(const std::vector<std::string>& arguments, const std::string& input = "",
               const std::vector<std::string>& changes = {}) const {
    return RunChild(kTool, arguments, With(Environment(), changes), input);
  }

  LoopbackServer server_;
  TemporaryDirectory folder_;
};

}  // namespace qorppr::test
