// qorppr-ws run as a child process against qorppr-plm-sim on loopback, over HTTP and HTTPS: what
// a user sees on stdout, stderr and in the exit status, and that the token shows nowhere.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "KOVOmxJson.h"
#include "KOVOmxKeyString.h"
#include "KOVOmxUTF8String.h"
#include "TemporaryDirectory.h"
#include "TestCertificates.h"

extern char** environ;

namespace {

using qorppr::test::TemporaryDirectory;
using qorppr::test::TestCertificates;
using Clock = std::chrono::steady_clock;

const std::string kTool = QORPPR_WS_TOOL;
const std::string kSimulator = QORPPR_PLM_SIM;
const std::filesystem::path kExamples = QORPPR_EXAMPLES_DIR;

// Longest a child may take; generous for sanitizer builds, and still a bound.
constexpr auto kChildDeadline = std::chrono::seconds(60);

constexpr char kRolesLayoutPath[] =
    "/resources/qorvane/param/configuration/getParameters?domainID=DigitalManufacturing"
    "&familyID=OOTBRolesLayoutView&paramID=OOTBRolesLayoutTreeListView"
    "&argID=OOTBRolesLayoutTreeListViewArg";
constexpr char kEcosystemPath[] = "/resources/tulrelnav/navigate/getecosystem";
constexpr char kToken[] = "tok-5f1c9e7a-never-shown";

std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// This process's environment without what configures the tool or its HTTP client, so that only
// what a test names reaches the child; sanitizer settings and the like pass through.
std::vector<std::string> CleanEnvironment() {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    const std::string_view name = text.substr(0, text.find('='));
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name.starts_with("QORPPR_") || name.starts_with("KOV_HTTP_") || lower.ends_with("_proxy")) {
      continue;
    }
    environment.emplace_back(text);
  }
  return environment;
}

// Sets `name` to `value` in `environment`, replacing an earlier value.
void SetVariable(std::vector<std::string>& environment, std::string_view name,
                 const std::string& value) {
  const std::string prefix = std::string(name) + "=";
  std::erase_if(environment,
                [&prefix](const std::string& entry) { return entry.starts_with(prefix); });
  environment.push_back(prefix + value);
}

void SetNonBlocking(int descriptor) {
  ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
}

// Waits for `pid` until `deadline`, then kills it; gives its wait status.
int WaitBounded(pid_t pid, Clock::time_point deadline) {
  int status = 0;
  while (true) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return -1;
    if (Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

struct Outcome {
  int exitCode = -1;  // -1 when the child did not exit by itself in time
  std::string out;
  std::string err;
};

std::ostream& operator<<(std::ostream& stream, const Outcome& outcome) {
  return stream << "exit " << outcome.exitCode << "\n--- stdout\n"
                << outcome.out << "\n--- stderr\n"
                << outcome.err;
}

// Runs `program` with `arguments` and exactly `environment`, feeding it `input`; bounded by
// kChildDeadline, after which the child is killed.
Outcome RunChild(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment, const std::string& input = "") {
  std::signal(SIGPIPE, SIG_IGN);  // a child may exit without reading its stdin
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe2 failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);

  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<std::string> envp = environment;
  std::vector<char*> argvPointers = Pointers(argv);
  std::vector<char*> envpPointers = Pointers(envp);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argvPointers.data(),
                                    envpPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (spawned != 0) throw std::runtime_error("cannot start " + program);

  SetNonBlocking(in[1]);
  SetNonBlocking(out[0]);
  SetNonBlocking(err[0]);
  int inFd = in[1];
  if (input.empty()) {
    ::close(inFd);
    inFd = -1;
  }
  std::size_t written = 0;
  Outcome outcome;
  const Clock::time_point deadline = Clock::now() + kChildDeadline;
  bool outOpen = true;
  bool errOpen = true;
  while ((outOpen || errOpen) && Clock::now() < deadline) {
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
    if (!outOpen) fds[0].fd = -1;
    if (!errOpen) fds[1].fd = -1;
    if (::poll(fds, 3, 100) < 0 && errno != EINTR) break;
    char buffer[4096];
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      const ssize_t count = ::read(fds[k].fd, buffer, sizeof buffer);
      if (count > 0) {
        (k == 0 ? outcome.out : outcome.err).append(buffer, static_cast<std::size_t>(count));
      } else if (count == 0 || (errno != EAGAIN && errno != EINTR)) {
        (k == 0 ? outOpen : errOpen) = false;
      }
    }
    if (inFd >= 0 && fds[2].revents != 0) {
      const ssize_t count = ::write(inFd, input.data() + written, input.size() - written);
      if (count > 0) written += static_cast<std::size_t>(count);
      if ((count < 0 && errno != EAGAIN) || written == input.size()) {
        ::close(inFd);
        inFd = -1;
      }
    }
  }
  if (inFd >= 0) ::close(inFd);
  ::close(out[0]);
  ::close(err[0]);
  const int status = WaitBounded(pid, deadline);
  if (status >= 0 && WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  return outcome;
}

// A loopback port on which nothing listens: bound, then closed again.
int ClosedPort() {
  const int socketFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(socketFd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::getsockname(socketFd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(socketFd);
  return ntohs(address.sin_port);
}

// qorppr-plm-sim as a child process on 127.0.0.1 and a port it picks, its stderr log in a file.
// The destructor stops it with SIGTERM, and kills it when it does not stop in time.
class Simulator {
 public:
  // Over HTTPS when `identity` names a certificate.
  explicit Simulator(const qorppr::test::TlsIdentity* identity) {
    logFile_ = folder_.Path() / "plm-sim.log";
    std::vector<std::string> argv{kSimulator, "--port", "0", "--fixtures",
                                  (kExamples / "plm-sim").string()};
    if (identity != nullptr) {
      argv.insert(argv.end(), {"--tls-cert", identity->certificateChainFile, "--tls-key",
                               identity->privateKeyFile});
    }
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, logFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<std::string> envp = CleanEnvironment();
    std::vector<char*> argvPointers = Pointers(argv);
    std::vector<char*> envpPointers = Pointers(envp);
    const int spawned = ::posix_spawn(&pid_, kSimulator.c_str(), &actions, nullptr,
                                      argvPointers.data(), envpPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      ::close(out[0]);
      throw std::runtime_error("cannot start " + kSimulator);
    }

    // The port is the first line on stdout.
    std::string line;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
    while (line.find('\n') == std::string::npos && Clock::now() < deadline) {
      pollfd fd{out[0], POLLIN, 0};
      if (::poll(&fd, 1, 100) <= 0) continue;
      char buffer[64];
      const ssize_t count = ::read(out[0], buffer, sizeof buffer);
      if (count <= 0) break;
      line.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(out[0]);
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) {
      Stop();
      throw std::runtime_error("the simulator gave no port; its log:\n" + Log());
    }
    url_ = std::string(identity != nullptr ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(port_);
  }
  ~Simulator() { Stop(); }
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  const std::string& Url() const { return url_; }
  std::string Log() const { return ReadWhole(logFile_); }

 private:
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    WaitBounded(pid_, Clock::now() + std::chrono::seconds(10));
    pid_ = -1;
  }

  TemporaryDirectory folder_;
  std::filesystem::path logFile_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string url_;
};

// The physical identifiers of the first `count` objects of the fixtures, in their order.
std::vector<std::string> SampleObjectIds(int count) {
  const KOVUnicodeString text(ReadWhole(kExamples / "plm-sim" / "objects.json").c_str());
  KOVOmxJson parser;
  KOVOmxAny root;
  parser.parse(KOVOmxUTF8String(text), root);
  std::vector<std::string> ids;
  for (int k = 1; k <= count && k <= root.Size(); ++k) {
    KOVOmxAny id;
    root[k].MapGetValue(KOVOmxKeyString("id"), id);
    ids.emplace_back(static_cast<KOVUnicodeString>(id).ConvertToChar());
  }
  return ids;
}

KOVOmxAny ParseJson(const std::string& bytes) {
  const KOVUnicodeString text(bytes.data(), bytes.size());
  KOVOmxJson parser;
  KOVOmxAny root;
  EXPECT_GE(parser.parse(KOVOmxUTF8String(text), root), 0) << bytes;
  return root;
}

std::string Member(const KOVOmxAny& object, const char* name) {
  KOVOmxAny value;
  if (object.MapGetValue(KOVOmxKeyString(name), value) < 0) return "<missing>";
  return static_cast<KOVUnicodeString>(value).ConvertToChar();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Concat(std::vector<std::string> first,
                                const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// One simulator per test, over HTTP or HTTPS; the tool's environment names it.
class QorpprWsTest : public testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() { certificates_ = std::make_unique<TestCertificates>(); }
  static void TearDownTestSuite() { certificates_.reset(); }

  void SetUp() override {
    const qorppr::test::TlsIdentity identity = certificates_->Server();
    simulator_ = std::make_unique<Simulator>(Https() ? &identity : nullptr);
  }

  bool Https() const { return GetParam(); }

  // The tool's environment: the simulator's address, a context, and over HTTPS the test CA.
  std::vector<std::string> Environment(bool withContext = true) const {
    std::vector<std::string> environment = CleanEnvironment();
    environment.push_back("QORPPR_URL=" + simulator_->Url());
    if (withContext) environment.push_back("QORPPR_CTX=ctx::Plant3.Line3");
    if (Https()) environment.push_back("KOV_HTTP_CAINFO=" + certificates_->CaFile());
    return environment;
  }

  Outcome Tool(const std::vector<std::string>& arguments, const std::string& input = "") const {
    return RunChild(kTool, arguments, Environment(), input);
  }

  static std::unique_ptr<TestCertificates> certificates_;
  std::unique_ptr<Simulator> simulator_;
};

std::unique_ptr<TestCertificates> QorpprWsTest::certificates_;

INSTANTIATE_TEST_SUITE_P(Transport, QorpprWsTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& param) {
                           return param.param ? "Https" : "Http";
                         });

TEST_P(QorpprWsTest, EcosystemOfThreeObjectsFlattensIntoPairs) {
  const std::vector<std::string> ids = SampleObjectIds(3);
  ASSERT_EQ(ids.size(), 3u);

  const Outcome plain = Tool(Concat({"ecosystem"}, ids));
  ASSERT_EQ(plain.exitCode, 0) << plain;
  EXPECT_EQ(plain.err, "");
  const KOVOmxAny answer = ParseJson(plain.out);
  ASSERT_EQ(answer.GetKind(), KOVOmxKindArray) << plain.out;
  ASSERT_EQ(answer.Size(), 3);
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(Member(answer[k], "id"), ids[static_cast<std::size_t>(k - 1)]);
    EXPECT_EQ(Member(answer[k], "found"), "true");
  }

  // The flattened answer: one line a pair, the objects' own pairs in their order.
  const Outcome tsv =
      Tool({"flatten", "--key", "id", "--key", "name", "--format", "tsv"}, plain.out);
  ASSERT_EQ(tsv.exitCode, 0) << tsv;
  const std::vector<std::string> lines = Lines(tsv.out);
  ASSERT_EQ(lines.size(), 6u) << tsv.out;
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(lines[2 * k], "id\t" + ids[k]);
    EXPECT_EQ(lines[2 * k + 1], "name\t" + Member(answer[static_cast<int>(k) + 1], "name"));
  }

  // Following one relation only, into the nested relation entries, as JSON pairs from a file.
  const Outcome parts = Tool(Concat({"ecosystem", "--relation", "ProductHasPart"}, ids));
  ASSERT_EQ(parts.exitCode, 0) << parts;
  TemporaryDirectory folder;
  const std::string answerFile = folder.Write("answer.json", parts.out).string();
  const Outcome json =
      Tool({"flatten", answerFile, "--key", "relations", "--key", "relation", "--format", "json"});
  ASSERT_EQ(json.exitCode, 0) << json;
  const KOVOmxAny pairs = ParseJson(json.out);
  ASSERT_EQ(pairs.GetKind(), KOVOmxKindArray) << json.out;
  ASSERT_GT(pairs.Size(), 0);
  for (int k = 1; k <= pairs.Size(); ++k) {
    ASSERT_EQ(pairs[k].Size(), 2);
    EXPECT_EQ(static_cast<KOVUnicodeString>(pairs[k][1]), "relation");
    EXPECT_EQ(static_cast<KOVUnicodeString>(pairs[k][2]), "ProductHasPart");
  }

  // Detail brings the objects' attributes; an excluded relation stays out.
  const Outcome detail =
      Tool(Concat({"ecosystem", "--detail", "--exclude", "ProductHasPart"}, {ids[0]}));
  ASSERT_EQ(detail.exitCode, 0) << detail;
  EXPECT_NE(detail.out.find("\"revision\""), std::string::npos) << detail.out;
  EXPECT_EQ(detail.out.find("ProductHasPart"), std::string::npos) << detail.out;
  EXPECT_EQ(plain.out.find("\"revision\""), std::string::npos) << plain.out;
}

TEST_P(QorpprWsTest, GetAndPostPrintTheAnswerUnchanged) {
  const std::string rolesLayout = ReadWhole(kExamples / "plm-sim" / "roles-layout.json");

  const Outcome get = Tool({"get", kRolesLayoutPath});
  ASSERT_EQ(get.exitCode, 0) << get;
  EXPECT_EQ(get.out, rolesLayout);
  EXPECT_EQ(get.err, "");

  // The global options are taken after the subcommand as well.
  const Outcome late =
      RunChild(kTool, {"get", kRolesLayoutPath, "--url", simulator_->Url(), "--ctx", "c"},
               Environment(false) /* its QORPPR_URL is overridden */);
  ASSERT_EQ(late.exitCode, 0) << late;
  EXPECT_EQ(late.out, rolesLayout);

  // The body the ecosystem subcommand sends, built by payload and posted by hand, gets the same
  // answer; the body comes from stdin.
  const std::vector<std::string> ids = SampleObjectIds(2);
  const Outcome body = Tool(Concat({"payload", "ecosystem", "--relation", "ProductHasPart"}, ids));
  ASSERT_EQ(body.exitCode, 0) << body;
  const Outcome posted = Tool({"post", kEcosystemPath, "--body-file", "-"}, body.out);
  ASSERT_EQ(posted.exitCode, 0) << posted;
  const Outcome ecosystem = Tool(Concat({"ecosystem", "--relation", "ProductHasPart"}, ids));
  ASSERT_EQ(ecosystem.exitCode, 0) << ecosystem;
  EXPECT_EQ(posted.out, ecosystem.out);

  // A body the service cannot read: the HTTP status, and nothing on stdout.
  TemporaryDirectory folder;
  const std::string badBody = folder.Write("bad.json", "not json").string();
  const Outcome refused = Tool({"post", kEcosystemPath, "--body-file", badBody});
  EXPECT_EQ(refused.exitCode, 1) << refused;
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("0x00000190 HTTP 400"), std::string::npos) << refused;

  const Outcome missing = Tool({"get", "/resources/no/such/service"});
  EXPECT_EQ(missing.exitCode, 1) << missing;
  EXPECT_NE(missing.err.find("0x00000194 HTTP 404"), std::string::npos) << missing;
}

TEST_P(QorpprWsTest, RolesAndPreferencesFromTheServerAndFromReplayFiles) {
  const Outcome roles = Tool({"roles"});
  ASSERT_EQ(roles.exitCode, 0) << roles;
  EXPECT_EQ(roles.out, ReadWhole(kExamples / "plm-sim" / "roles-layout.json"));

  const Outcome prefs = Tool({"prefs", "DU250FinalAssembly", "AssemblyPreferences.json"});
  ASSERT_EQ(prefs.exitCode, 0) << prefs;
  EXPECT_EQ(prefs.out, ReadWhole(kExamples / "plm-sim" / "documents" / "DU250FinalAssembly" /
                                 "AssemblyPreferences.json"));

  // The operation reports success whatever happens; the tool sees that nothing came back.
  for (const auto& [set, document] :
       {std::pair{"NoSuchSet", "AssemblyPreferences.json"},
        std::pair{"PlantLine3Defaults", "AssemblyPreferences.json"}}) {
    const Outcome none = Tool({"prefs", set, document});
    EXPECT_EQ(none.exitCode, 1) << none;
    EXPECT_EQ(none.out, "") << set;
    EXPECT_NE(none.err.find("no document came back"), std::string::npos) << none;
  }

  // Replay mode reads the files and sends nothing: a server address that refuses does no harm.
  const std::string replay = (kExamples / "replay").string();
  std::vector<std::string> offline = CleanEnvironment();
  offline.push_back("QORPPR_URL=http://127.0.0.1:" + std::to_string(ClosedPort()));
  const Outcome replayedRoles = RunChild(kTool, {"roles", "--replay-dir", replay}, offline);
  ASSERT_EQ(replayedRoles.exitCode, 0) << replayedRoles;
  EXPECT_EQ(replayedRoles.out, ReadWhole(kExamples / "replay" / "roles-layout.json"));

  offline.push_back("QORPPR_ODT_JSONRESPONSE_FILEPATH=" + replay);
  const Outcome replayedPrefs =
      RunChild(kTool, {"prefs", "AnySet", "AssemblyPreferences.json"}, offline);
  ASSERT_EQ(replayedPrefs.exitCode, 0) << replayedPrefs;
  EXPECT_EQ(replayedPrefs.out, ReadWhole(kExamples / "replay" / "AssemblyPreferences.json"));

  // --replay-dir wins over the environment; an empty file gives no document, not the marker.
  TemporaryDirectory emptyReplay;
  emptyReplay.Write("AssemblyPreferences.json", "");
  const Outcome empty = RunChild(
      kTool,
      {"prefs", "AnySet", "AssemblyPreferences.json", "--replay-dir", emptyReplay.Path().string()},
      offline);
  EXPECT_EQ(empty.exitCode, 1) << empty;
  EXPECT_EQ(empty.out, "") << empty;
  EXPECT_NE(empty.err.find("is empty"), std::string::npos) << empty;

  const Outcome noFile = RunChild(kTool, {"roles", "--replay-file", "absent.json"}, offline);
  EXPECT_EQ(noFile.exitCode, 1) << noFile;
  EXPECT_NE(noFile.err.find("0x80070002 no such file"), std::string::npos) << noFile;
}

TEST_P(QorpprWsTest, FailuresSayWhatWentWrong) {
  // Nothing listens: exit 1 and the client's status with its meaning.
  std::vector<std::string> refusedEnvironment = Environment();
  SetVariable(refusedEnvironment, "QORPPR_URL", "http://127.0.0.1:" + std::to_string(ClosedPort()));
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"get", kRolesLayoutPath},
        std::vector<std::string>{"ecosystem", "C10BDEE0FE3CA3E11A48C942BBD2623E"}}) {
    const Outcome refused = RunChild(kTool, arguments, refusedEnvironment);
    EXPECT_EQ(refused.exitCode, 1) << refused;
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("0x00000007 connection refused"), std::string::npos) << refused;
  }
  const Outcome refusedRoles = RunChild(kTool, {"roles"}, refusedEnvironment);
  EXPECT_EQ(refusedRoles.exitCode, 1) << refusedRoles;
  EXPECT_NE(refusedRoles.err.find("request failed (E_FAIL)"), std::string::npos) << refusedRoles;

  // Without a security context the server answers 401.
  const Outcome noContext = RunChild(kTool, {"get", kRolesLayoutPath}, Environment(false));
  EXPECT_EQ(noContext.exitCode, 1) << noContext;
  EXPECT_EQ(noContext.out, "");
  EXPECT_NE(noContext.err.find("0x00000191 HTTP 401"), std::string::npos) << noContext;

  if (Https()) {
    // A server certificate that nothing trusts.
    std::vector<std::string> untrusted = CleanEnvironment();
    untrusted.push_back("QORPPR_URL=" + simulator_->Url());
    untrusted.push_back("QORPPR_CTX=c");
    untrusted.push_back("KOV_HTTP_CAINFO=" + certificates_->SelfSigned().certificateChainFile);
    const Outcome tls = RunChild(kTool, {"get", kRolesLayoutPath}, untrusted);
    EXPECT_EQ(tls.exitCode, 1) << tls;
    EXPECT_NE(tls.err.find("TLS failure"), std::string::npos) << tls;
  }
}

TEST_P(QorpprWsTest, TheTokenIsSentAndNeverShown) {
  TemporaryDirectory folder;
  const std::string tokenFile = folder.Write("token", std::string(kToken) + "\n").string();
  const std::string bodyFile =
      folder.Write("body.json", R"({"ids":["C10BDEE0FE3CA3E11A48C942BBD2623E"]})").string();
  std::vector<std::string> fromEnvironment = Environment();
  fromEnvironment.push_back(std::string("QORPPR_SECURITY_TOKEN=") + kToken);

  // Successes and failures alike, with the token from the environment and from a file.
  const std::vector<std::vector<std::string>> commands = {
      {"get", kRolesLayoutPath},
      {"get", "/resources/no/such/service"},
      {"roles"},
      {"prefs", "DU250FinalAssembly", "AssemblyPreferences.json"},
      {"prefs", "NoSuchSet", "AssemblyPreferences.json"},
      {"post", kEcosystemPath, "--with-token", "--body-file", bodyFile},
      {"--url", "http://127.0.0.1:" + std::to_string(ClosedPort()), "get", kRolesLayoutPath},
  };
  for (const std::vector<std::string>& command : commands) {
    for (const bool viaFile : {false, true}) {
      const Outcome outcome =
          viaFile ? RunChild(kTool, Concat({"--token-file", tokenFile}, command), Environment())
                  : RunChild(kTool, command, fromEnvironment);
      EXPECT_EQ(outcome.out.find(kToken), std::string::npos) << outcome;
      EXPECT_EQ(outcome.err.find(kToken), std::string::npos) << outcome;
    }
  }

  // The token header reached the server in both ways, so the file's newline was not part of it.
  const std::string log = simulator_->Log();
  EXPECT_EQ(log.find(kToken), std::string::npos) << log;
  std::size_t rolesWithToken = 0;
  for (const std::string& line : Lines(log)) {
    if (line.find("getParameters") != std::string::npos &&
        line.find("SecurityToken") != std::string::npos && line.ends_with("-> 200")) {
      ++rolesWithToken;
    }
  }
  EXPECT_EQ(rolesWithToken, 4u) << log;

  // A token offered on the command line is refused, and not echoed.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--token", kToken, "roles"},
        std::vector<std::string>{"roles", std::string("--token=") + kToken}}) {
    const Outcome refused = Tool(arguments);
    EXPECT_EQ(refused.exitCode, 2) << refused;
    EXPECT_EQ(refused.out.find(kToken), std::string::npos) << refused;
    EXPECT_EQ(refused.err.find(kToken), std::string::npos) << refused;
  }
}

// --- Without a server -------------------------------------------------------------------------

std::vector<std::string> NoServer() {
  return CleanEnvironment();
}

TEST(QorpprWsLocalTest, UsageErrorsExitWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"no-such-subcommand"},
      {"get"},
      {"ecosystem"},
      {"payload"},
      {"flatten", "--format", "xml", "--key", "id"},
      {"flatten", "-"},
      {"prefs", "OnlyTheSet"},
      {"--token-file", "/nonexistent/token", "roles"},
      {"get", "/path"},  // no server address anywhere
      {"get", "/path", "--no-such-option"},
  };
  for (const std::vector<std::string>& arguments : cases) {
    const Outcome outcome = RunChild(kTool, arguments, NoServer());
    EXPECT_EQ(outcome.exitCode, 2) << outcome;
    EXPECT_EQ(outcome.out, "") << outcome;
    EXPECT_NE(outcome.err, "") << outcome;
  }

  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{"get", "--help"},
        std::vector<std::string>{"payload", "resulting-product", "--help"},
        std::vector<std::string>{"flatten", "--help"}}) {
    const Outcome help = RunChild(kTool, arguments, NoServer());
    EXPECT_EQ(help.exitCode, 0) << help;
    EXPECT_NE(help.out.find("Usage:"), std::string::npos) << help;
  }
}

TEST(QorpprWsLocalTest, ReadPayloadAndFlattenWorkOnLocalData) {
  TemporaryDirectory folder;
  const std::string file = folder.Write("answer.txt", "line one\nline two\n").string();
  const Outcome read = RunChild(kTool, {"read", file}, NoServer());
  ASSERT_EQ(read.exitCode, 0) << read;
  EXPECT_EQ(read.out, "line one\nline two\n");

  const std::pair<std::string, const char*> readFailures[] = {
      {(folder.Path() / "absent").string(), "0x80070002 no such file"},
      {folder.Path().string(), "0x80070015 is a directory"},
  };
  for (const auto& [path, message] : readFailures) {
    const Outcome failed = RunChild(kTool, {"read", path}, NoServer());
    EXPECT_EQ(failed.exitCode, 1) << failed;
    EXPECT_NE(failed.err.find(message), std::string::npos) << failed;
  }

  const Outcome product = RunChild(
      kTool, {"payload", "resulting-product", "C10BDEE0FE3CA3E11A48C942BBD2623E", "X"}, NoServer());
  ASSERT_EQ(product.exitCode, 0) << product;
  KOVOmxAny ids;
  ASSERT_GE(ParseJson(product.out).MapGetValue(KOVOmxKeyString("input_physical_ids"), ids), 0);
  ASSERT_EQ(ids.Size(), 1);
  EXPECT_EQ(static_cast<KOVUnicodeString>(ids[1]), "C10BDEE0FE3CA3E11A48C942BBD2623E");

  const Outcome body =
      RunChild(kTool, {"payload", "ecosystem", "A", "B", "--relation", "R"}, NoServer());
  ASSERT_EQ(body.exitCode, 0) << body;
  EXPECT_EQ(body.out,
            "{\n\"relations\":[\"R\"],\"excludedRelations\":[],\"ids\":[\"A\",\"B\"],"
            "\"ecoSystemWithDetail\":false,\"trueREST\":true,\"displayTime\":true\n}");

  // Tabs, line feeds and backslashes stay inside their line in tsv; json escapes what it must.
  const std::string tricky = R"([{"k":"a\tb\nc\\d"},{"k":"quote \" and \u0001"}])";
  const Outcome tsv = RunChild(kTool, {"flatten", "--key", "k"}, NoServer(), tricky);
  ASSERT_EQ(tsv.exitCode, 0) << tsv;
  EXPECT_EQ(tsv.out, "k\ta\\tb\\nc\\\\d\nk\tquote \" and \x01\n");
  const Outcome json =
      RunChild(kTool, {"flatten", "--key", "k", "--format", "json"}, NoServer(), tricky);
  ASSERT_EQ(json.exitCode, 0) << json;
  EXPECT_EQ(json.out,
            "[\n  [\"k\", \"a\\tb\\nc\\\\d\"],\n  [\"k\", \"quote \\\" and \\u0001\"]\n]\n");

  for (const std::string& notAnArray : {std::string("{\"k\":\"v\"}"), std::string("[]"),
                                        std::string("[{\"k\":"), std::string("")}) {
    const Outcome failed = RunChild(kTool, {"flatten", "--key", "k"}, NoServer(), notAnArray);
    EXPECT_EQ(failed.exitCode, 1) << notAnArray << "\n" << failed;
    EXPECT_EQ(failed.out, "") << notAnArray;
  }
}

TEST(QorpprWsLocalTest, AdpIdLoadsTheObjectAndConverts) {
  const Outcome known = RunChild(kTool, {"adp-id", "c10bdee0fe3ca3e11a48c942bbd2623e"}, NoServer());
  ASSERT_EQ(known.exitCode, 0) << known;
  EXPECT_EQ(known.out, "C10BDEE0FE3CA3E11A48C942BBD2623E\n");

  const Outcome malformed = RunChild(kTool, {"adp-id", "not-an-identifier"}, NoServer());
  EXPECT_EQ(malformed.exitCode, 1) << malformed;
  EXPECT_NE(malformed.err.find("0x80070057 invalid argument"), std::string::npos) << malformed;
}

}  // namespace
