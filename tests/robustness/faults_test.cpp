// Faults of the server and of the connection, met through the operations over real loopback
// sockets: a simulator that stops in the middle of a run and comes back, connections reset or cut
// mid-answer, servers that trickle or fall silent, and an answer of 1 GiB. A failed call gives a
// transport status and leaves its output as it was; nothing is left broken for the next call.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "FixtureFolder.h"
#include "KOVBaseUnknown_var.h"
#include "KOVHttpClient.h"
#include "KOVListValKOVBaseUnknown_var.h"
#include "KOVListValKOVUnicodeString.h"
#include "KOVUnicodeStringBytes.h"
#include "LoopbackServer.h"
#include "PlatformTexts.h"
#include "PlmSimulatorProcess.h"
#include "QORPPRMultiModelComponents.h"
#include "QORPPRWebServicesCalls.h"
#include "RawServer.h"
#include "Sanitizers.h"
#include "ScopedEnvironment.h"
#include "ServicePaths.h"
#include "TemporaryDirectory.h"
#include "ZKWSysTSGetArg.h"

namespace {

using qorppr::test::FixtureFolder;
using qorppr::test::HttpReply;
using qorppr::test::kEcosystemPath;
using qorppr::test::kReplayVariable;
using qorppr::test::kRolesLayoutPage;
using qorppr::test::LoopbackServer;
using qorppr::test::PauseUnlessStopping;
using qorppr::test::RawServer;
using qorppr::test::ReadRequestHead;
using qorppr::test::ResetOnClose;
using qorppr::test::ScopedEnvironment;
using qorppr::test::SendAll;
using qorppr::test::TemporaryDirectory;
using qorppr::test::Text;
using namespace std::chrono_literals;

constexpr char kRolesText[] =
    "[{\"roles\":[{\"role\":\"Planner\",\"label\":\"Process Planner\"}]}]\n";
constexpr char kPreferencesText[] = "[{\"name\":\"TaktTime\",\"value\":\"92\"}]\n";
constexpr char kProduct[] = "A0000000000000000000000000000001";
constexpr char kPart[] = "A0000000000000000000000000000002";
constexpr char kOutputBefore[] = "what the output held before";

bool IsTransportFailure(int status) {
  return status > 0 && status < 100;
}

// Every test sets the server address itself and runs in server mode.
class Faults : public ::testing::Test {
 protected:
  void SetUp() override { ZKWSysTSSetArg("Ctx", "ctx::Plant::Line3"); }
  void TearDown() override {
    for (const char* name : {"Url", "Ctx", "SecurityToken"}) ZKWSysTSSetArg(name, nullptr);
  }
  ScopedEnvironment serverMode_{kReplayVariable, nullptr};
};

// A GET and a POST to a good server, from this thread: both succeed with the server's answer.
void ExpectAGoodServerAnswersNext() {
  const LoopbackServer good(
      [](const qorppr::test::RecordedRequest&) { return HttpReply(200, "{\"fine\":true}"); });
  ZKWSysTSSetArg("Url", good.Url().c_str());
  KOVUnicodeString response;
  EXPECT_EQ(QORPPRWebServicesCalls::CallGETWebService("/after", response), 0);
  EXPECT_EQ(Text(response), "{\"fine\":true}");
  response = "";
  EXPECT_EQ(QORPPRWebServicesCalls::CallPOSTWebService("{}", "/after", response, 1), 0);
  EXPECT_EQ(Text(response), "{\"fine\":true}");
}

TEST_F(Faults, ConnectionsResetOrCutMidAnswerFailAndKeepTheOutput) {
  constexpr std::string_view kHead =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n";
  const std::string kPartOfTheBody = "[" + std::string(99, '7');
  struct Case {
    const char* name;
    std::string sent;  // what the server writes after reading the request
    bool reset;        // then closes with a reset (otherwise with an orderly end)
    int status;
  };
  const Case cases[] = {
      {"reset before any answer", "", true, KOVHttpReceiveFailed},
      {"reset inside the status line", "HTTP/1.1 20", true, KOVHttpReceiveFailed},
      {"reset after the header lines", std::string(kHead), true, KOVHttpReceiveFailed},
      {"reset in the middle of the body", std::string(kHead) + kPartOfTheBody, true,
       KOVHttpReceiveFailed},
      {"reset in the middle of a chunked body",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n64\r\n" + kPartOfTheBody, true,
       KOVHttpReceiveFailed},
      {"closed before any answer", "", false, KOVHttpNothingAnswered},
      {"closed in the middle of the body", std::string(kHead) + kPartOfTheBody, false,
       KOVHttpAnswerCutOff},
      {"closed in the middle of a chunked body",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n64\r\n" + kPartOfTheBody, false,
       KOVHttpAnswerCutOff},
  };
  // One attempt per call: what a retry makes of these is tested with the client.
  const ScopedEnvironment oneAttempt("KOV_HTTP_RETRIES", "0");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A server of its own for each case and each request, so that no kept-alive connection is
    // reused and retried by the client.
    for (const bool post : {false, true}) {
      SCOPED_TRACE(post ? "POST" : "GET");
      const RawServer server([&c](int socket, const std::atomic<bool>& stopping) {
        if (!ReadRequestHead(socket, stopping)) return;
        SendAll(socket, c.sent);
        // Lets the bytes reach the client before the reset overtakes them.
        PauseUnlessStopping(50ms, stopping);
        if (c.reset) ResetOnClose(socket);
      });
      ZKWSysTSSetArg("Url", server.Url().c_str());
      KOVUnicodeString response(kOutputBefore);
      const int status =
          post ? QORPPRWebServicesCalls::CallPOSTWebService("{\"ids\":[]}", kEcosystemPath,
                                                            response, 0)
               : QORPPRWebServicesCalls::CallGETWebService(kRolesLayoutPage, response);
      EXPECT_EQ(status, c.status);
      EXPECT_EQ(Text(response), kOutputBefore);
      EXPECT_EQ(server.Connections(), 1);
    }
  }
  ExpectAGoodServerAnswersNext();
}

TEST_F(Faults, TricklingOrSilentServersAreEndedByTheLowSpeedLimit) {
  // Below 1000 bytes/s for a whole second ends an exchange; the servers below would take a
  // minute or more to finish.
  const ScopedEnvironment limit("KOV_HTTP_LOW_SPEED_LIMIT", "1000");
  const ScopedEnvironment time("KOV_HTTP_LOW_SPEED_TIME", "1");
  const std::string body(2000, 'x');
  const std::string answer =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  struct Case {
    const char* name;
    std::size_t sentAtOnce;  // bytes of `answer` written at once; the rest one every 50 ms
  };
  const Case cases[] = {
      {"trickling the status line", 0},
      {"trickling the body", answer.find("\r\n\r\n") + 4 + 10},
      {"silent after the request", std::string::npos},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<std::size_t> sent{0};
    {
      const RawServer server([&](int socket, const std::atomic<bool>& stopping) {
        if (!ReadRequestHead(socket, stopping)) return;
        if (c.sentAtOnce == std::string::npos) {
          while (PauseUnlessStopping(50ms, stopping)) {
          }
          return;
        }
        if (!SendAll(socket, std::string_view(answer).substr(0, c.sentAtOnce))) return;
        sent = c.sentAtOnce;
        for (std::size_t i = c.sentAtOnce; i < answer.size(); ++i) {
          if (!PauseUnlessStopping(50ms, stopping) || !SendAll(socket, answer.substr(i, 1))) {
            return;
          }
          sent = i + 1;
        }
      });
      ZKWSysTSSetArg("Url", server.Url().c_str());
      KOVUnicodeString response(kOutputBefore);
      EXPECT_EQ(QORPPRWebServicesCalls::CallGETWebService(kRolesLayoutPage, response),
                KOVHttpTimedOut);
      EXPECT_EQ(Text(response), kOutputBefore);
      KOVUnicodeString page(kOutputBefore);
      EXPECT_EQ(QORPPRWebServicesCalls::GetCustoRoleAndNLSFromDMPage("unused.json", page), E_FAIL);
      EXPECT_EQ(Text(page), kOutputBefore);
    }
    EXPECT_LT(sent.load(), answer.size()) << "the client, not the server, ended the exchange";
  }
  ExpectAGoodServerAnswersNext();
}

// A fixtures folder of one product with one part, the roles-layout page and one parameter set.
class SmallPlant {
 public:
  SmallPlant() {
    folder_.Object(kProduct, "Drive Unit", "Product")
        .Object(kPart, "Motor Housing", "Part")
        .Relation("ProductHasPart", kProduct, kPart)
        .ParameterSet("Line3Assembly", "B0000000000000000000000000000001",
                      {{"Preferences.json", kPreferencesText}})
        .RolesLayout(kRolesText);
  }
  const std::filesystem::path& Path() const { return folder_.Path(); }

 private:
  FixtureFolder folder_;
};

// One call of the run against the simulator, and how it ended.
struct Outcome {
  bool succeeded = false;
  std::string fault;  // a failure that is not one a caller can rely on; empty when sound
};

// Call `i` of a run: the five operations that reach the server in turn. A success must carry the
// expected answer; a failure must carry a transport status (E_FAIL for the customization page,
// S_OK for the preferences) and leave the output as it was.
Outcome CallTheSimulator(int i, const KOVBaseUnknown_var& product,
                         const std::string& ecosystemAnswer) {
  KOVUnicodeString response(kOutputBefore);
  const std::string kept = kOutputBefore;
  Outcome outcome;
  auto transport = [&](int status, const std::string& expected) {
    outcome.succeeded = status == 0;
    if (status == 0 && Text(response) != expected) outcome.fault = "answer " + Text(response);
    if (status != 0 && !IsTransportFailure(status)) {
      outcome.fault = "status " + std::to_string(status);
    }
    if (status != 0 && Text(response) != kept) outcome.fault = "output changed on a failure";
  };
  switch (i % 5) {
    case 0:
      transport(QORPPRWebServicesCalls::CallGETWebService(kRolesLayoutPage, response), kRolesText);
      break;
    case 1: {
      KOVUnicodeString body;
      KOVListValKOVUnicodeString ids;
      ids.Append(kProduct);
      QORPPRWebServicesCalls::PreparePayLoadForGetEcoSystemWebService(
          ids, KOVListValKOVUnicodeString(), KOVListValKOVUnicodeString(), body, 0);
      transport(QORPPRWebServicesCalls::CallPOSTWebService(body, kEcosystemPath, response, 0),
                ecosystemAnswer);
      break;
    }
    case 2: {
      KOVListValKOVBaseUnknown_var objects;
      objects.Append(product);
      transport(
          QORPPRWebServicesCalls::GetRelationsFromEcoSystemService(
              objects, KOVListValKOVUnicodeString(), KOVListValKOVUnicodeString(), response, 0),
          ecosystemAnswer);
      break;
    }
    case 3: {
      const HRESULT status =
          QORPPRWebServicesCalls::GetCustoRoleAndNLSFromDMPage("unused.json", response);
      outcome.succeeded = status == S_OK;
      if (status == S_OK && Text(response) != kRolesText) outcome.fault = "page " + Text(response);
      if (status != S_OK && status != E_FAIL)
        outcome.fault = "page status " + std::to_string(status);
      if (status != S_OK && Text(response) != kept) outcome.fault = "page changed on a failure";
      break;
    }
    default: {
      const HRESULT status = QORPPRWebServicesCalls::GetJSONPreferencesFromDocumentInDatabase(
          "Line3Assembly", "Preferences.json", "unused.json", response);
      outcome.succeeded = Text(response) == kPreferencesText;
      if (status != S_OK) outcome.fault = "preferences status " + std::to_string(status);
      if (!outcome.succeeded && Text(response) != kept) outcome.fault = "preferences changed";
      break;
    }
  }
  return outcome;
}

#ifdef QORPPR_PLM_SIM
TEST_F(Faults, SimulatorStoppedMidRunFailsTheCallsUntilItIsBackOnTheSamePort) {
  constexpr int kThreads = 4;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  // GETs are still tried again while the simulator is down, with short waits.
  const ScopedEnvironment shortRetryWaits("KOV_HTTP_RETRY_MAX_WAIT_MS", "5");
  const SmallPlant plant;
  auto simulator = std::make_unique<qorppr::test::PlmSimulatorProcess>(
      QORPPR_PLM_SIM, std::vector<std::string>{"--port", "0", "--fixtures", plant.Path().string()});
  const int port = simulator->Port();
  ASSERT_GT(port, 0) << simulator->Log();
  ZKWSysTSSetArg("Url", ("http://127.0.0.1:" + std::to_string(port)).c_str());
  const KOVBaseUnknown_var product = QORPPRMultiModelComponents::Create(kProduct);

  // The ecosystem answer as the running simulator gives it.
  std::string ecosystemAnswer;
  {
    KOVListValKOVBaseUnknown_var objects;
    objects.Append(product);
    KOVUnicodeString response;
    ASSERT_EQ(QORPPRWebServicesCalls::GetRelationsFromEcoSystemService(
                  objects, KOVListValKOVUnicodeString(), KOVListValKOVUnicodeString(), response, 0),
              0);
    ecosystemAnswer = Text(response);
    ASSERT_NE(ecosystemAnswer.find("Motor Housing"), std::string::npos) << ecosystemAnswer;
  }

  // Phases, set by this thread only: the workers read the phase before each call.
  enum Phase { kUp, kDown, kPause, kBack };
  std::atomic<int> phase{kUp};
  std::atomic<int> callsWhileUp{0};
  std::atomic<int> paused{0};
  struct Tally {
    int whileDown = 0;
    int afterRestart = 0;
    std::vector<std::string> faults;
  };
  std::vector<Tally> tallies(kThreads);
  std::vector<std::atomic<int>> downCalls(kThreads);
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      Tally& tally = tallies[t];
      auto fault = [&tally](const std::string& what) {
        if (tally.faults.size() < 5) tally.faults.push_back(what);
      };
      bool pauseSeen = false;
      for (int i = t; std::chrono::steady_clock::now() < deadline; ++i) {
        const int current = phase.load();
        if (current == kPause) {
          if (!pauseSeen) ++paused;
          pauseSeen = true;
          std::this_thread::sleep_for(1ms);
          continue;
        }
        const Outcome outcome = CallTheSimulator(i, product, ecosystemAnswer);
        if (!outcome.fault.empty()) fault("call " + std::to_string(i) + ": " + outcome.fault);
        if (current == kUp) ++callsWhileUp;
        if (current == kDown) {
          if (outcome.succeeded) fault("call " + std::to_string(i) + " succeeded while down");
          ++tally.whileDown;
          ++downCalls[t];
        }
        if (current == kBack) {
          if (!outcome.succeeded) {
            fault("call " + std::to_string(i) + " after the restart failed (" +
                  std::to_string(tally.afterRestart) + " before it)");
          }
          if (++tally.afterRestart == 10) break;
        }
      }
    });
  }
  auto waitFor = [&deadline](const std::function<bool()>& condition) {
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
  };

  // Stopped while the workers are calling: calls in flight may still succeed or fail soundly.
  waitFor([&] { return callsWhileUp >= 100; });
  EXPECT_EQ(simulator->Stop(SIGTERM), 0) << simulator->Log();
  phase = kDown;
  waitFor([&] {
    for (const std::atomic<int>& count : downCalls) {
      if (count < 10) return false;
    }
    return true;
  });
  // Started again with nobody calling, so that each worker's next call is its first after it.
  phase = kPause;
  waitFor([&] { return paused == kThreads; });
  simulator = std::make_unique<qorppr::test::PlmSimulatorProcess>(
      QORPPR_PLM_SIM, std::vector<std::string>{"--port", std::to_string(port), "--fixtures",
                                               plant.Path().string()});
  int newPort = simulator->Port();
  if (newPort != port) {
    // The port was taken meanwhile: a fresh one, and the address changes with it.
    simulator = std::make_unique<qorppr::test::PlmSimulatorProcess>(
        QORPPR_PLM_SIM,
        std::vector<std::string>{"--port", "0", "--fixtures", plant.Path().string()});
    newPort = simulator->Port();
    ZKWSysTSSetArg("Url", ("http://127.0.0.1:" + std::to_string(newPort)).c_str());
    RecordProperty("restart", "on a fresh port");
  }
  ASSERT_GT(newPort, 0) << simulator->Log();
  phase = kBack;
  for (std::thread& worker : workers) worker.join();

  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE("worker " + std::to_string(t));
    EXPECT_EQ(tallies[t].faults, std::vector<std::string>());
    EXPECT_GE(tallies[t].whileDown, 10);
    EXPECT_EQ(tallies[t].afterRestart, 10);
  }
  EXPECT_EQ(simulator->Stop(SIGTERM), 0) << simulator->Log();
  QORPPRMultiModelComponents::Unload(kProduct);
}
#endif

// A digest of `bytes` (a multiple of 8 long) continued from `hash`: FNV-1a taken over 64-bit
// words rather than bytes, eight times fewer steps for the same sensitivity to any changed, lost,
// added or moved word.
std::uint64_t Digest(std::string_view bytes, std::uint64_t hash = 0xcbf29ce484222325ull) {
  for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + i, sizeof word);
    hash ^= word;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// The answer's bytes, made on the fly: pseudo-random and never zero, since the operation's text
// ends at the first NUL.
class AnswerBytes {
 public:
  // Fills `block`, a multiple of 8 long.
  void Fill(std::string& block) {
    for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
      state_ ^= state_ << 13;
      state_ ^= state_ >> 7;
      state_ ^= state_ << 17;
      const std::uint64_t word = state_ | 0x0101010101010101ull;  // no byte is zero
      std::memcpy(block.data() + i, &word, sizeof word);
    }
  }

 private:
  std::uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

TEST(FaultsLarge, OneGibibyteAnswerArrivesWhole) {
  if (qorppr::test::kUnderAddressSanitizer) GTEST_SKIP() << "too slow under the address sanitizer";
  constexpr std::size_t kAnswerSize = std::size_t{1} << 30;
  const ScopedEnvironment serverMode(kReplayVariable, nullptr);
  // Streamed in blocks, never held whole by the server; its digest is taken as it goes.
  std::atomic<std::uint64_t> sentDigest{0};
  std::atomic<std::size_t> sentBytes{0};
  const RawServer server([&](int socket, const std::atomic<bool>& stopping) {
    if (!ReadRequestHead(socket, stopping)) return;
    if (!SendAll(socket, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(kAnswerSize) + "\r\n\r\n")) {
      return;
    }
    AnswerBytes bytes;
    std::string block(1 << 20, '\0');
    std::uint64_t digest = 0xcbf29ce484222325ull;
    std::size_t total = 0;
    while (total < kAnswerSize && !stopping) {
      bytes.Fill(block);
      digest = Digest(block, digest);
      if (!SendAll(socket, block)) return;
      total += block.size();
    }
    sentDigest = digest;
    sentBytes = total;
  });
  ZKWSysTSSetArg("Url", server.Url().c_str());

  KOVUnicodeString response(kOutputBefore);
  ASSERT_EQ(QORPPRWebServicesCalls::CallGETWebService("/large", response), 0);
  ASSERT_EQ(sentBytes.load(), kAnswerSize);
  EXPECT_EQ(KOVUnicodeStringBytes::Count(response), kAnswerSize);
  EXPECT_EQ(
      Digest(std::string_view(response.ConvertToChar(), KOVUnicodeStringBytes::Count(response))),
      sentDigest.load());
  ZKWSysTSSetArg("Url", nullptr);
}

}  // namespace
