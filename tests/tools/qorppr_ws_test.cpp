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

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "HttpClientCalls.h"
#include "KOVOmxJson.h"
#include "KOVOmxKeyString.h"
#include "KOVOmxUTF8String.h"
#include "KOVUnicodeStringBytes.h"
#include "LoopbackServer.h"
#include "PlmSimulatorProcess.h"
#include "ServicePaths.h"
#include "TemporaryDirectory.h"
#include "TestCertificates.h"

// Starts real child processes and compares their exit code, stdout and stderr with what a test
// expects. RunChild carries a run from spawn to exit under one deadline, and the Tool helpers of
// the two fixtures wrap it with an environment built from CleanEnvironment, so settings of the
// calling shell do not reach the tool. The tests fall into three groups: one against a simulator
// started per test over HTTP and HTTPS, one with no server address at all, and one against an
// in-process loopback server whose recorded requests are checked too. A server has to be up before
// the environment is built, because its address contains the port it got.
extern char** environ;

namespace {

using qorppr::test::ClosedPort;
using qorppr::test::kEcosystemPath;
using qorppr::test::kRolesLayoutPage;
using qorppr::test::TemporaryDirectory;
using qorppr::test::TestCertificates;
using Clock = std::chrono::steady_clock;

// The paths come from the build as macros. RunChild hands the program to posix_spawn, which does
// not search PATH, so kTool has to be a path to the file and not a bare command name.
const std::string kTool = QORPPR_WS_TOOL;
const std::string kSimulator = QORPPR_PLM_SIM;
const std::filesystem::path kExamples = QORPPR_EXAMPLES_DIR;

// Longest a child may take; generous for sanitizer builds, and still a bound.
constexpr auto kChildDeadline = std::chrono::seconds(60);

// The leak checks search stdout, stderr and the simulator's log for this whole text. It must
// therefore be something that neither program would print for another reason; a short or common
// word would make those checks fail without a leak.
constexpr char kToken[] = "tok-5f1c9e7a-never-shown";

// Binary mode keeps the bytes as they are, since the result is compared with what the child
// printed. A file that cannot be opened throws, so a wrong fixture path is not mistaken for an
// empty document. For an empty file the insertion sets failbit on `text`, which does not matter
// because str() still gives "".
std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The pointers lead into the strings of `texts` and own nothing. The vector must stay alive and
// unchanged while they are used: adding an element could move the strings, and short ones hold
// their characters inside the string object. The closing null is how posix_spawn finds the end of
// the list.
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
    // An entry without '=' makes find give npos, and substr then takes the whole entry as the
    // name.
    const std::string_view name = text.substr(0, text.find('='));
    // Proxy variables are in use in both spellings, http_proxy as well as HTTPS_PROXY, so the
    // suffix is compared in lower case: "HTTPS_PROXY" becomes "https_proxy" and is dropped. One
    // that slipped through could divert requests meant for 127.0.0.1. The QORPPR_ and KOV_HTTP_
    // prefixes are compared as written.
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
  // The '=' belongs to the prefix, so setting QORPPR_URL leaves a variable such as QORPPR_URL_X
  // alone. Erasing comes before adding because with two entries for one name it is not settled
  // which of them the child would see.
  const std::string prefix = std::string(name) + "=";
  std::erase_if(environment,
                [&prefix](const std::string& entry) { return entry.starts_with(prefix); });
  environment.push_back(prefix + value);
}

// The flags already set are read first and kept. RunChild uses this on its own ends only; the ends
// the child gets are separate open files and stay blocking, as a command-line program expects.
void SetNonBlocking(int descriptor) {
  ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
}

// Waits for `pid` until `deadline`, then kills it; gives its wait status.
int WaitBounded(pid_t pid, Clock::time_point deadline) {
  // The result is a status for WIFEXITED and WEXITSTATUS, or -1 when waiting failed or the
  // deadline passed. Callers must check for the negative value before they apply the macros.
  int status = 0;
  while (true) {
    // WNOHANG makes waitpid return 0 at once while the child still runs, which lets the loop look
    // at the clock. The clock is read after this call, so a child that has already ended is
    // reported with its real status even if the deadline has passed meanwhile.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return -1;
    // SIGKILL cannot be caught, so the blocking waitpid after it ends soon and collects the child,
    // leaving no zombie. The status it stores is dropped: a killed child counts as -1, not as an
    // exit.
    if (Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// What one run left behind. After a timeout `out` and `err` hold what had arrived by then, so a
// failure message still shows how far the child got.
struct Outcome {
  int exitCode = -1;  // -1 when the child did not exit by itself in time
  std::string out;
  std::string err;
};

// Lets a test append `<< outcome` to an assertion, so that a wrong exit code is shown together
// with both streams. It sits in the namespace of Outcome, where the lookup by argument type finds
// it.
std::ostream& operator<<(std::ostream& stream, const Outcome& outcome) {
  return stream << "exit " << outcome.exitCode << "\n--- stdout\n"
                << outcome.out << "\n--- stderr\n"
                << outcome.err;
}

// A pseudo-terminal as a pair like pipe2's: [0] the side the test reads, [1] the terminal the
// child writes to.
void OpenTerminal(int ends[2]) {
  // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
  // grantpt and unlockpt have to succeed before the other side can be opened by name. A fresh
  // terminal on Linux turns a line feed into CR LF on output, so text read through it is not byte
  // for byte what the child wrote; compare fragments of a line, not whole lines.
  ends[0] = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (ends[0] < 0 || ::grantpt(ends[0]) != 0 || ::unlockpt(ends[0]) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  ends[1] = ::open(::ptsname(ends[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (ends[1] < 0) throw std::runtime_error("no pseudo-terminal");
}

// Runs `program` with `arguments` and exactly `environment`, feeding it `input`; bounded by
// kChildDeadline, after which the child is killed. Its stderr is a pipe, or a terminal with
// `stderrOnTerminal`.
Outcome RunChild(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment, const std::string& input = "",
                 bool stderrOnTerminal = false) {
  // This holds for the whole test process and stays in force after the call. A write to a pipe
  // nobody reads then fails with EPIPE, which the loop below handles by closing its end. Ignored
  // signals stay ignored in a spawned program, so the child starts with SIGPIPE ignored as well.
  std::signal(SIGPIPE, SIG_IGN);  // a child may exit without reading its stdin
  int in[2], out[2], err[2];
  // O_CLOEXEC matters when several runs overlap, as in the terminal test. Without it another child
  // would inherit the write end of this run's stdout pipe, and the read here would see no end of
  // file until that child had ended too.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe2 failed");
  }
  if (stderrOnTerminal) {
    OpenTerminal(err);
  } else if (::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe2 failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The descriptors made by dup2 do not carry the close-on-exec flag, so the child keeps exactly
  // these copies as 0, 1 and 2 while the originals close when the program starts.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);

  // By convention argv[0] is the program itself, so the first real argument is at index 1. Both
  // lists are copied into local vectors because posix_spawn takes pointers to non-const
  // characters, which the const parameters cannot give.
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<std::string> envp = environment;
  std::vector<char*> argvPointers = Pointers(argv);
  std::vector<char*> envpPointers = Pointers(envp);
  pid_t pid = 0;
  // posix_spawn returns the error number itself, with 0 for success, so `spawned` and not errno
  // tells whether the child was started.
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argvPointers.data(),
                                    envpPointers.data());
  // The child's ends are closed here right after the spawn. While this process still held out[1]
  // or err[1], the pipes would keep a writer, the reads would not come to an end of file, and the
  // loop below would run until the deadline.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (spawned != 0) throw std::runtime_error("cannot start " + program);

  // With blocking ends a large input could lock both sides: the child waits for room in its stdout
  // pipe while this process waits for room in the stdin pipe. Non-blocking calls let one loop
  // serve all three streams in whatever order they become ready.
  SetNonBlocking(in[1]);
  SetNonBlocking(out[0]);
  SetNonBlocking(err[0]);
  int inFd = in[1];
  // With nothing to feed, stdin is closed at once, so a child that reads it gets end of file
  // instead of waiting. An empty `input` and no `input` are thus the same to the child. The value
  // -1 marks the descriptor as done for the code below.
  if (input.empty()) {
    ::close(inFd);
    inFd = -1;
  }
  std::size_t written = 0;
  Outcome outcome;
  // One deadline covers both the exchange of data and the wait for the exit, so the two together
  // cannot take twice kChildDeadline.
  const Clock::time_point deadline = Clock::now() + kChildDeadline;
  bool outOpen = true;
  bool errOpen = true;
  // Only the two output streams keep the loop going. Input the child has not read by the time it
  // closes both of them is given up.
  while ((outOpen || errOpen) && Clock::now() < deadline) {
    // poll skips an entry whose descriptor is negative and reports no events for it. That is how a
    // finished stream is left out without changing the positions in the array: 0 is stdout, 1 is
    // stderr, 2 is stdin.
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
    if (!outOpen) fds[0].fd = -1;
    if (!errOpen) fds[1].fd = -1;
    // The 100 ms limit makes the loop look at the deadline again even when the child prints
    // nothing. An interrupted call just leads to another round.
    if (::poll(fds, 3, 100) < 0 && errno != EINTR) break;
    char buffer[4096];
    for (int k = 0; k < 2; ++k) {
      // Any event leads to a read, not just POLLIN: a hang-up or an error is reported in revents
      // as well, and only the read tells whether data is still left or the stream has ended.
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      const ssize_t count = ::read(fds[k].fd, buffer, sizeof buffer);
      // A pipe signals its end with a count of 0. A terminal whose last writer has gone makes the
      // read fail with EIO on Linux instead, so any error other than EAGAIN and EINTR also counts
      // as the end of the stream.
      if (count > 0) {
        (k == 0 ? outcome.out : outcome.err).append(buffer, static_cast<std::size_t>(count));
      } else if (count == 0 || (errno != EAGAIN && errno != EINTR)) {
        (k == 0 ? outOpen : errOpen) = false;
      }
    }
    // A write may take only part of the text. With 100,000 bytes and an empty pipe of 64 KiB the
    // first write takes 65,536, `written` moves there, and the remaining 34,464 follow as the
    // child reads. Closing after the last byte is what gives the child its end of file. If the
    // child has closed its stdin, the write fails with EPIPE and the rest is dropped.
    if (inFd >= 0 && fds[2].revents != 0) {
      const ssize_t count = ::write(inFd, input.data() + written, input.size() - written);
      if (count > 0) written += static_cast<std::size_t>(count);
      if ((count < 0 && errno != EAGAIN) || written == input.size()) {
        ::close(inFd);
        inFd = -1;
      }
    }
  }
  // Still open when the child closed its outputs, or the deadline came, before all input was
  // taken. It is closed before the wait so that a child still reading stdin sees the end and can
  // exit.
  if (inFd >= 0) ::close(inFd);
  ::close(out[0]);
  ::close(err[0]);
  const int status = WaitBounded(pid, deadline);
  // A child ended by a signal fails WIFEXITED, and a timeout gives -1, so in both cases exitCode
  // keeps its initial -1. A crash can therefore not be confused with the tool's own exit codes 0,
  // 1 and 2.
  if (status >= 0 && WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  return outcome;
}

// qorppr-plm-sim on 127.0.0.1 and a port it picks, over HTTPS when `identity` names a certificate.
class Simulator {
 public:
  // The process is started in the initialiser list, and its port is asked for afterwards, because
  // the URL can be built only once the simulator has picked one. `identity` is read during
  // construction and not kept, so the caller may pass the address of a local.
  explicit Simulator(const qorppr::test::TlsIdentity* identity)
      : process_(kSimulator, Arguments(identity)) {
    const int port = process_.Port();
    // The simulator's log goes into the exception because a failed start would otherwise leave no
    // trace of its reason in the test report.
    if (port <= 0) throw std::runtime_error("the simulator gave no port; its log:\n" + Log());
    url_ = std::string(identity != nullptr ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(port);
  }

  const std::string& Url() const { return url_; }
  std::string Log() const { return process_.Log(); }

 private:
  // Static because it runs while process_ is being initialised, before the object is complete.
  // Port "0" asks for a free port, so tests running side by side do not collide. The two TLS
  // options are added together or not at all.
  static std::vector<std::string> Arguments(const qorppr::test::TlsIdentity* identity) {
    std::vector<std::string> arguments{"--port", "0", "--fixtures",
                                       (kExamples / "plm-sim").string()};
    if (identity != nullptr) {
      arguments.insert(arguments.end(), {"--tls-cert", identity->certificateChainFile, "--tls-key",
                                         identity->privateKeyFile});
    }
    return arguments;
  }

  qorppr::test::PlmSimulatorProcess process_;
  std::string url_;
};

// The physical identifiers of the first `count` objects of the fixtures, in their order.
std::vector<std::string> SampleObjectIds(int count) {
  const KOVUnicodeString text(ReadWhole(kExamples / "plm-sim" / "objects.json").c_str());
  KOVOmxJson parser;
  KOVOmxAny root;
  parser.parse(KOVOmxUTF8String(text), root);
  std::vector<std::string> ids;
  // A KOVOmxAny array counts from 1, so the loop runs from 1 up to and including Size(). When the
  // fixtures hold fewer objects than asked for, the result is shorter, which is why the test that
  // needs exactly three asserts the size first.
  for (int k = 1; k <= count && k <= root.Size(); ++k) {
    KOVOmxAny id;
    root[k].MapGetValue(KOVOmxKeyString("id"), id);
    ids.emplace_back(static_cast<KOVUnicodeString>(id).ConvertToChar());
  }
  return ids;
}

KOVOmxAny ParseJson(const std::string& bytes) {
  // The length is passed along with the bytes, so the text handed to the parser does not depend on
  // a terminating zero.
  const KOVUnicodeString text = KOVUnicodeStringBytes::Make(bytes.data(), bytes.size());
  KOVOmxJson parser;
  KOVOmxAny root;
  // A negative result means the text did not parse. EXPECT is used because ASSERT returns from the
  // function without a value and so does not compile in one that returns something. The test goes
  // on after a failure, and callers assert the kind or size of the result before they rely on it.
  EXPECT_GE(parser.parse(KOVOmxUTF8String(text), root), 0) << bytes;
  return root;
}

// An absent member gives "<missing>", which a comparison shows plainly and which differs from a
// member that is there but empty. Other values are turned into text, so the boolean `found` is
// compared with "true".
std::string Member(const KOVOmxAny& object, const char* name) {
  KOVOmxAny value;
  if (object.MapGetValue(KOVOmxKeyString(name), value) < 0) return "<missing>";
  return static_cast<KOVUnicodeString>(value).ConvertToChar();
}

// A line feed at the very end does not add an empty last line: "a\nb\n" gives two lines. Empty
// lines in between are kept, so "a\n\nb" gives three. Tests rely on this when they check the exact
// number of lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// `first` is taken by value, so the caller's list stays as it was and a braced list can be passed
// directly. The order is kept, which matters for command lines: the subcommand and its options go
// in `first`, the identifiers in `second`.
std::vector<std::string> Concat(std::vector<std::string> first,
                                const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// One simulator per test, over HTTP or HTTPS; the tool's environment names it.
class QorpprWsTest : public testing::TestWithParam<bool> {
 protected:
  // The certificates are made once and shared by the HTTP and HTTPS runs of all tests in this
  // suite. They are released when the suite ends, before the destruction of static objects at
  // process exit.
  static void SetUpTestSuite() { certificates_ = std::make_unique<TestCertificates>(); }
  static void TearDownTestSuite() { certificates_.reset(); }

  void SetUp() override {
    // A local is enough here, since the simulator's constructor copies the file paths into the
    // argument list and does not keep the pointer. Every test gets a new simulator, so a count
    // taken from its log covers that test's requests only.
    const qorppr::test::TlsIdentity identity = certificates_->Server();
    simulator_ = std::make_unique<Simulator>(Https() ? &identity : nullptr);
  }

  bool Https() const { return GetParam(); }

  // The tool's environment: the simulator's address, a context, and over HTTPS the test CA.
  std::vector<std::string> Environment(bool withContext = true) const {
    std::vector<std::string> environment = CleanEnvironment();
    environment.push_back("QORPPR_URL=" + simulator_->Url());
    // Left out when a test passes its own --ctx and must be sure that the value does not come from
    // the environment.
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

// Runs each TEST_P of the fixture twice. The function turns the parameter into the end of the test
// name, false into "Http" and true into "Https", so a report or a filter can name the transport.
INSTANTIATE_TEST_SUITE_P(Transport, QorpprWsTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& param) {
                           return param.param ? "Https" : "Http";
                         });

TEST_P(QorpprWsTest, EcosystemOfThreeObjectsFlattensIntoPairs) {
  const std::vector<std::string> ids = SampleObjectIds(3);
  ASSERT_EQ(ids.size(), 3u);

  // The output of this run is used again below: as the reference for identifiers and names, as the
  // input of flatten, and as proof of what a plain answer lacks.
  const Outcome plain = Tool(Concat({"ecosystem"}, ids));
  ASSERT_EQ(plain.exitCode, 0) << plain;
  EXPECT_EQ(plain.err, "");
  const KOVOmxAny answer = ParseJson(plain.out);
  ASSERT_EQ(answer.GetKind(), KOVOmxKindArray) << plain.out;
  ASSERT_EQ(answer.Size(), 3);
  for (int k = 1; k <= 3; ++k) {
    // The answer must keep the order of the command line. The JSON array counts from 1 and the
    // vector from 0, so answer[1] belongs to ids[0].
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
  // The first --key leads into the array "relations" of an object and the second picks "relation"
  // inside its entries, so the pairs come from one level further down than in the run above.
  const Outcome json =
      Tool({"flatten", answerFile, "--key", "relations", "--key", "relation", "--format", "json"});
  ASSERT_EQ(json.exitCode, 0) << json;
  const KOVOmxAny pairs = ParseJson(json.out);
  ASSERT_EQ(pairs.GetKind(), KOVOmxKindArray) << json.out;
  // Without this check an empty array would skip the loop, and the test would pass without having
  // seen a single relation.
  ASSERT_GT(pairs.Size(), 0);
  for (int k = 1; k <= pairs.Size(); ++k) {
    // A pair is written as an array of two, the key at 1 and the value at 2. Every value must be
    // the one relation asked for, or the --relation filter has let something else through.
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
  // The plain answer must lack the attribute. Otherwise finding it in the detailed answer would
  // not show that --detail had any effect.
  EXPECT_EQ(plain.out.find("\"revision\""), std::string::npos) << plain.out;
}

TEST_P(QorpprWsTest, GetAndPostPrintTheAnswerUnchanged) {
  const std::string rolesLayout = ReadWhole(kExamples / "plm-sim" / "roles-layout.json");

  const Outcome get = Tool({"get", kRolesLayoutPage});
  ASSERT_EQ(get.exitCode, 0) << get;
  // The comparison is byte for byte with the fixture, so an added line feed or reformatted JSON
  // would fail here.
  EXPECT_EQ(get.out, rolesLayout);
  EXPECT_EQ(get.err, "");

  // The global options are taken after the subcommand as well.
  const Outcome late =
      RunChild(kTool, {"get", kRolesLayoutPage, "--url", simulator_->Url(), "--ctx", "c"},
               Environment(false) /* its QORPPR_URL is overridden */);
  ASSERT_EQ(late.exitCode, 0) << late;
  EXPECT_EQ(late.out, rolesLayout);

  // The body the ecosystem subcommand sends, built by payload and posted by hand, gets the same
  // answer; the body comes from stdin.
  const std::vector<std::string> ids = SampleObjectIds(2);
  // `payload` prints the request body instead of sending it. The printed text then goes unchanged
  // into the stdin of `post`, so the two subcommands must agree on the format.
  const Outcome body = Tool(Concat({"payload", "ecosystem", "--relation", "ProductHasPart"}, ids));
  ASSERT_EQ(body.exitCode, 0) << body;
  const Outcome posted = Tool({"post", kEcosystemPath, "--body-file", "-"}, body.out);
  ASSERT_EQ(posted.exitCode, 0) << posted;
  const Outcome ecosystem = Tool(Concat({"ecosystem", "--relation", "ProductHasPart"}, ids));
  ASSERT_EQ(ecosystem.exitCode, 0) << ecosystem;
  // Equal answers show that the printed body asks for the same thing as the request ecosystem
  // sends by itself. This also needs the simulator to answer two equal requests with the same
  // text.
  EXPECT_EQ(posted.out, ecosystem.out);

  // A body the service cannot read: the HTTP status, and nothing on stdout.
  TemporaryDirectory folder;
  const std::string badBody = folder.Write("bad.json", "not json").string();
  const Outcome refused = Tool({"post", kEcosystemPath, "--body-file", badBody});
  EXPECT_EQ(refused.exitCode, 1) << refused;
  EXPECT_EQ(refused.out, "");
  // The status is printed in hexadecimal before its meaning: 0x190 is 1 * 256 + 9 * 16 = 400. In
  // the same way 0x194 below is 404, and 0x191 in the test of the empty context is 401.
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
  // Nothing listens on this port, so a request would end in "connection refused" and exit code 1.
  // An exit code of 0 in the two replay runs is the proof that none was needed.
  offline.push_back("QORPPR_URL=http://127.0.0.1:" + std::to_string(ClosedPort()));
  const Outcome replayedRoles = RunChild(kTool, {"roles", "--replay-dir", replay}, offline);
  ASSERT_EQ(replayedRoles.exitCode, 0) << replayedRoles;
  EXPECT_EQ(replayedRoles.out, ReadWhole(kExamples / "replay" / "roles-layout.json"));

  // Added only after the run with --replay-dir, so that the first run shows the option working
  // alone and the second the variable working alone.
  offline.push_back("QORPPR_ODT_JSONRESPONSE_FILEPATH=" + replay);
  const Outcome replayedPrefs =
      RunChild(kTool, {"prefs", "AnySet", "AssemblyPreferences.json"}, offline);
  ASSERT_EQ(replayedPrefs.exitCode, 0) << replayedPrefs;
  EXPECT_EQ(replayedPrefs.out, ReadWhole(kExamples / "replay" / "AssemblyPreferences.json"));

  // --replay-dir wins over the environment; an empty file gives no document, not the marker.
  TemporaryDirectory emptyReplay;
  emptyReplay.Write("AssemblyPreferences.json", "");
  // `offline` still names the replay folder that holds a good document. If the variable won over
  // the option, this run would succeed, so the failure itself shows which of the two counts.
  const Outcome empty = RunChild(
      kTool,
      {"prefs", "AnySet", "AssemblyPreferences.json", "--replay-dir", emptyReplay.Path().string()},
      offline);
  EXPECT_EQ(empty.exitCode, 1) << empty;
  EXPECT_EQ(empty.out, "") << empty;
  EXPECT_NE(empty.err.find("is empty"), std::string::npos) << empty;

  const Outcome noFile = RunChild(kTool, {"roles", "--replay-file", "absent.json"}, offline);
  EXPECT_EQ(noFile.exitCode, 1) << noFile;
  // 0x80070002 is the Windows form of the error "file not found": the 0x8007 part marks a system
  // error and 2 is its number.
  EXPECT_NE(noFile.err.find("0x80070002 no such file"), std::string::npos) << noFile;
}

TEST_P(QorpprWsTest, FailuresSayWhatWentWrong) {
  // Nothing listens: exit 1 and the client's status with its meaning.
  std::vector<std::string> refusedEnvironment = Environment();
  // SetVariable replaces the simulator's address in place. Simply appending a second QORPPR_URL
  // could leave the child with the working one.
  SetVariable(refusedEnvironment, "QORPPR_URL", "http://127.0.0.1:" + std::to_string(ClosedPort()));
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"get", kRolesLayoutPage},
        std::vector<std::string>{"ecosystem", "C10BDEE0FE3CA3E11A48C942BBD2623E"}}) {
    const Outcome refused = RunChild(kTool, arguments, refusedEnvironment);
    EXPECT_EQ(refused.exitCode, 1) << refused;
    EXPECT_EQ(refused.out, "");
    // 7 is libcurl's code for a failed connection. The client's own codes and HTTP statuses are
    // shown in the same eight-digit form, so the words after the number are what tells a reader
    // which kind it is.
    EXPECT_NE(refused.err.find("0x00000007 connection refused"), std::string::npos) << refused;
  }
  // Operations that report no transport status say that no request got an answer.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"roles"},
        std::vector<std::string>{"prefs", "DU250FinalAssembly", "AssemblyPreferences.json"}}) {
    const Outcome refused = RunChild(kTool, arguments, refusedEnvironment);
    EXPECT_EQ(refused.exitCode, 1) << refused;
    EXPECT_NE(refused.err.find("no request got an answer"), std::string::npos) << refused;
    EXPECT_NE(refused.err.find("connection refused"), std::string::npos) << refused;
    // These operations have no transport status of their own to report, so the test makes sure
    // that a leftover "success" does not turn up in a message about a failure.
    EXPECT_EQ(refused.err.find("success"), std::string::npos) << refused;
  }

  // An explicitly empty security context is sent, and the server answers 401.
  const Outcome noContext =
      RunChild(kTool, {"get", kRolesLayoutPage, "--ctx", ""}, Environment(false));
  EXPECT_EQ(noContext.exitCode, 1) << noContext;
  EXPECT_EQ(noContext.out, "");
  EXPECT_NE(noContext.err.find("0x00000191 HTTP 401"), std::string::npos) << noContext;

  if (Https()) {
    // A server certificate that nothing trusts.
    std::vector<std::string> untrusted = CleanEnvironment();
    untrusted.push_back("QORPPR_URL=" + simulator_->Url());
    untrusted.push_back("QORPPR_CTX=c");
    // The CA file is a real certificate, just not one that the server's chain leads to. The run
    // therefore gets as far as the handshake and fails in the verification, not in reading the
    // file.
    untrusted.push_back("KOV_HTTP_CAINFO=" + certificates_->SelfSigned().certificateChainFile);
    const Outcome tls = RunChild(kTool, {"get", kRolesLayoutPage}, untrusted);
    EXPECT_EQ(tls.exitCode, 1) << tls;
    EXPECT_NE(tls.err.find("certificate not verified"), std::string::npos) << tls;
    EXPECT_NE(tls.err.find("--cacert"), std::string::npos) << tls;
  }
}

TEST_P(QorpprWsTest, TheTokenIsSentAndNeverShown) {
  TemporaryDirectory folder;
  // The file ends with a line feed, as an editor or echo would leave it. A line feed kept in the
  // token would end up inside a header, so the tool has to strip it before sending.
  const std::string tokenFile = folder.Write("token", std::string(kToken) + "\n").string();
  const std::string bodyFile =
      folder.Write("body.json", R"({"ids":["C10BDEE0FE3CA3E11A48C942BBD2623E"]})").string();
  // Only this copy carries the token. The runs with --token-file use a fresh Environment() without
  // it, so a token that reaches the server there can have come from the file alone.
  std::vector<std::string> fromEnvironment = Environment();
  fromEnvironment.push_back(std::string("QORPPR_SECURITY_TOKEN=") + kToken);

  // Successes and failures alike, with the token from the environment and from a file.
  const std::vector<std::vector<std::string>> commands = {
      {"get", kRolesLayoutPage},
      {"get", "/resources/no/such/service"},
      {"roles"},
      {"prefs", "DU250FinalAssembly", "AssemblyPreferences.json"},
      {"prefs", "NoSuchSet", "AssemblyPreferences.json"},
      {"post", kEcosystemPath, "--with-token", "--body-file", bodyFile},
      {"--url", "http://127.0.0.1:" + std::to_string(ClosedPort()), "get", kRolesLayoutPage},
  };
  // Seven commands, each with both token sources, make 14 runs. Failures are among them on
  // purpose, because error messages and echoed addresses are where a token could slip into the
  // output.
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
  // The simulator's log must not hold the token either. It names the headers it received without
  // their values, so the loop below can look for "SecurityToken" as a sign that one arrived.
  EXPECT_EQ(log.find(kToken), std::string::npos) << log;
  std::size_t rolesWithToken = 0;
  for (const std::string& line : Lines(log)) {
    // All three texts have to be on the same line: the service that was called, the header name
    // and the success status at the end. A request that failed, or one that came without the
    // token, is not counted.
    if (line.find("getParameters") != std::string::npos &&
        line.find("SecurityToken") != std::string::npos && line.ends_with("-> 200")) {
      ++rolesWithToken;
    }
  }
  // The count takes both token sources together, since each command ran once with each. A lower
  // number means that one of them did not get its token through or was turned down by the server.
  EXPECT_EQ(rolesWithToken, 4u) << log;

  // A token offered on the command line is refused, and not echoed.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--token", kToken, "roles"},
        std::vector<std::string>{"roles", std::string("--token=") + kToken}}) {
    // Tool sets no token of its own, so the text could only come from the arguments. Both
    // spellings, "--token value" and "--token=value", must end with the usage code 2 and a message
    // that does not repeat the argument.
    const Outcome refused = Tool(arguments);
    EXPECT_EQ(refused.exitCode, 2) << refused;
    EXPECT_EQ(refused.out.find(kToken), std::string::npos) << refused;
    EXPECT_EQ(refused.err.find(kToken), std::string::npos) << refused;
  }
}

TEST_P(QorpprWsTest, VerboseShowsTheSecondRequestOnTheKeptConnection) {
  const Outcome prefs = Tool({"prefs", "DU250FinalAssembly", "AssemblyPreferences.json", "-v"});
  ASSERT_EQ(prefs.exitCode, 0) << prefs;
  std::vector<std::string> exchanges;
  for (const std::string& line : Lines(prefs.err)) {
    // Verbose lines share stderr with other messages, so they are picked by their prefix: a star
    // and the method.
    if (line.starts_with("* GET ")) exchanges.push_back(line);
  }
  // The subcommand needs two GET requests. The first has to open a connection and the second has
  // to use the same one, which would fail if the tool made a new client for each request.
  ASSERT_EQ(exchanges.size(), 2u) << prefs;
  EXPECT_NE(exchanges[0].find(" reused=no "), std::string::npos) << exchanges[0];
  EXPECT_NE(exchanges[1].find(" reused=yes "), std::string::npos) << exchanges[1];
  EXPECT_NE(exchanges[0].find(simulator_->Url() + "/resources/"), std::string::npos)
      << exchanges[0];
  // The query's names only: neither the parameter set's name nor the document's.
  EXPECT_EQ(prefs.err.find("DU250FinalAssembly"), std::string::npos) << prefs.err;
}

// The Graphviz layout program, when it is installed.
std::string DotProgram() {
  // Fixed places are tried because RunChild needs a full path. The result is empty when none of
  // them can be executed, and callers then leave out the layout step but keep their checks of the
  // graph's text.
  for (const char* candidate : {"/usr/bin/dot", "/usr/local/bin/dot"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  return {};
}

TEST_P(QorpprWsTest, EcosystemAsAGraphvizGraph) {
  const std::vector<std::string> ids = SampleObjectIds(2);
  const std::string unknown = "00000000000000000000000000000000";
  // The same identifiers are asked for twice, as JSON and as a graph. The JSON answer is the
  // source for the expected nodes and edges, so the test does not repeat the fixtures' contents.
  const Outcome json = Tool(Concat({"ecosystem"}, Concat(ids, {unknown})));
  ASSERT_EQ(json.exitCode, 0) << json;
  const Outcome dot = Tool(Concat({"ecosystem", "--format", "dot"}, Concat(ids, {unknown})));
  ASSERT_EQ(dot.exitCode, 0) << dot;
  ASSERT_TRUE(dot.out.starts_with("digraph ecosystem {\n")) << dot.out;
  ASSERT_TRUE(dot.out.ends_with("}\n")) << dot.out;

  // Each requested object a node labelled with its type and name; each relation of the answer an
  // edge, once, from the object it goes out of.
  const KOVOmxAny answer = ParseJson(json.out);
  // A relation between two requested objects is listed with both of them, once as outgoing and
  // once as incoming. Both entries give the same text, and the set keeps one. If A has a part B,
  // the entry at A gives "A" -> "B"; the entry at B is incoming with A as the other end and gives
  // "A" -> "B" again.
  std::set<std::string> edges;
  for (int k = 1; k <= 2; ++k) {
    const std::string id = Member(answer[k], "id");
    EXPECT_NE(dot.out.find("\"" + id + "\" [label=\"" + Member(answer[k], "type") + "\\n" +
                           Member(answer[k], "name") + "\"]"),
              std::string::npos)
        << id << "\n"
        << dot.out;
    KOVOmxAny relations;
    ASSERT_GE(answer[k].MapGetValue(KOVOmxKeyString("relations"), relations), 0);
    for (int r = 1; r <= relations.Size(); ++r) {
      const std::string other = Member(relations[r], "id");
      const bool incoming = Member(relations[r], "direction") == "incoming";
      edges.insert("\"" + (incoming ? other : id) + "\" -> \"" + (incoming ? id : other) +
                   "\" [label=\"" + Member(relations[r], "relation") + "\"];");
    }
  }
  // With no relations in the answer the loop below would have nothing to compare.
  ASSERT_FALSE(edges.empty());
  std::size_t edgeLines = 0;
  for (const std::string& line : Lines(dot.out)) {
    if (line.find(" -> ") == std::string::npos) continue;
    ++edgeLines;
    // Edge lines are indented by two spaces, which substr(2) takes off. A line that contains " ->
    // " has at least four characters, so the call stays within the text.
    EXPECT_TRUE(edges.contains(line.substr(2))) << line;
  }
  // Together with the check inside the loop this catches an edge that is missing as well as one
  // printed twice: a repeated line is in the set and passes above, but makes the count too high.
  EXPECT_EQ(edgeLines, edges.size()) << dot.out;
  EXPECT_NE(
      dot.out.find("\"" + unknown + "\" [label=\"not found\\n" + unknown + "\", style=dashed]"),
      std::string::npos)
      << dot.out;

  const std::string layout = DotProgram();
  if (layout.empty()) {
    std::cout << "Graphviz is not installed: the graph is not laid out\n";
    return;
  }
  // The graph goes into the layout program through stdin. An accepted graph gives SVG on stdout
  // and nothing on stderr, so a mere warning about the syntax fails the test too.
  const Outcome svg = RunChild(layout, {"-Tsvg"}, CleanEnvironment(), dot.out);
  EXPECT_EQ(svg.exitCode, 0) << svg;
  EXPECT_NE(svg.out.find("<svg"), std::string::npos) << svg;
  EXPECT_EQ(svg.err, "") << svg;
}

// --- Without a server -------------------------------------------------------------------------

std::vector<std::string> NoServer() {
  // CleanEnvironment has already removed QORPPR_URL and the other settings, so a subcommand that
  // needs a server finds no address here.
  return CleanEnvironment();
}

TEST(QorpprWsLocalTest, UsageErrorsExitWithTwo) {
  // Each case is wrong in the command line itself: nothing given, a missing argument, an unknown
  // name or format, a token file that is not there. Exit code 2 stands for this kind of error,
  // while 1 is used in these tests for an operation that was tried and failed.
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
    // Usage errors leave stdout empty, so a script that pipes the output onwards does not take an
    // error text for an answer.
    EXPECT_EQ(outcome.out, "") << outcome;
    EXPECT_NE(outcome.err, "") << outcome;
  }

  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{"get", "--help"},
        std::vector<std::string>{"payload", "resulting-product", "--help"},
        std::vector<std::string>{"flatten", "--help"}}) {
    // Help that was asked for is a success: it goes to stdout with exit code 0, unlike the message
    // about a wrong command line.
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

  const Outcome absent = RunChild(kTool, {"read", (folder.Path() / "absent").string()}, NoServer());
  EXPECT_EQ(absent.exitCode, 1) << absent;
  EXPECT_NE(absent.err.find("0x80070002 no such file"), std::string::npos) << absent;

  const Outcome product = RunChild(
      kTool, {"payload", "resulting-product", "C10BDEE0FE3CA3E11A48C942BBD2623E", "X"}, NoServer());
  ASSERT_EQ(product.exitCode, 0) << product;
  KOVOmxAny ids;
  ASSERT_GE(ParseJson(product.out).MapGetValue(KOVOmxKeyString("input_physical_ids"), ids), 0);
  // Two arguments follow the subcommand, but only the first is an entry of input_physical_ids. A
  // size of 2 would mean that "X" had been taken for another object.
  ASSERT_EQ(ids.Size(), 1);
  EXPECT_EQ(static_cast<KOVUnicodeString>(ids[1]), "C10BDEE0FE3CA3E11A48C942BBD2623E");

  const Outcome body =
      RunChild(kTool, {"payload", "ecosystem", "A", "B", "--relation", "R"}, NoServer());
  ASSERT_EQ(body.exitCode, 0) << body;
  // The exact text is compared, including the order of the members, the line feed after the
  // opening brace and the one before the closing brace. There is no line feed after the last
  // brace.
  EXPECT_EQ(body.out,
            "{\n\"relations\":[\"R\"],\"excludedRelations\":[],\"ids\":[\"A\",\"B\"],"
            "\"ecoSystemWithDetail\":false,\"trueREST\":true,\"displayTime\":true\n}");

  // Tabs, line feeds and backslashes stay inside their line in tsv; json escapes what it must.
  const std::string tricky = R"([{"k":"a\tb\nc\\d"},{"k":"quote \" and \u0001"}])";
  const Outcome tsv = RunChild(kTool, {"flatten", "--key", "k"}, NoServer(), tricky);
  ASSERT_EQ(tsv.exitCode, 0) << tsv;
  // In tsv the real tab stands only between key and value. A tab inside the value becomes
  // backslash and t, a line feed backslash and n, and a backslash is doubled, so one pair stays on
  // one line. Quotes and the control byte 1 pass through as they are; the JSON form below escapes
  // both.
  EXPECT_EQ(tsv.out, "k\ta\\tb\\nc\\\\d\nk\tquote \" and \x01\n");
  const Outcome json =
      RunChild(kTool, {"flatten", "--key", "k", "--format", "json"}, NoServer(), tricky);
  ASSERT_EQ(json.exitCode, 0) << json;
  EXPECT_EQ(json.out,
            "[\n  [\"k\", \"a\\tb\\nc\\\\d\"],\n  [\"k\", \"quote \\\" and \\u0001\"]\n]\n");
}

TEST(QorpprWsLocalTest, FlattenTellsATextItCannotWalkFromOneWithoutPairs) {
  struct Case {
    std::string text;
    int exitCode;
    std::string out;
    std::string words;
  };
  // Exit code 1 goes to a text that is not an array with elements or not JSON at all. An array
  // that can be walked but yields no pair is a success with empty output. The last case shows that
  // an empty value counts as no pair.
  const std::vector<Case> cases = {
      {R"({"k":"v"})", 1, "", "not an array with elements"},
      {"[]", 1, "", "not an array with elements"},
      {R"([{"k":)", 1, "", "not valid JSON"},
      {"", 1, "", "not valid JSON"},
      // The last element lacks the last key: the operation's status is negative, yet all is well.
      {R"([{"k":"v"},{"other":"w"}])", 0, "k\tv\n", ""},
      {R"([{"other":"w"}])", 0, "", ""},
      {R"([{"k":""}])", 0, "", ""},
  };
  TemporaryDirectory folder;
  for (const Case& flattened : cases) {
    const std::string file = folder.Write("input.json", flattened.text).string();
    // The same text goes in through stdin and through a file, and both must give the same result.
    // For the empty text RunChild closes stdin at once, so the tool reads zero bytes in both ways.
    for (const bool fromStdin : {true, false}) {
      const Outcome outcome =
          fromStdin ? RunChild(kTool, {"flatten", "--key", "k"}, NoServer(), flattened.text)
                    : RunChild(kTool, {"flatten", file, "--key", "k"}, NoServer());
      EXPECT_EQ(outcome.exitCode, flattened.exitCode) << flattened.text << "\n" << outcome;
      EXPECT_EQ(outcome.out, flattened.out) << flattened.text << "\n" << outcome;
      EXPECT_NE(outcome.err.find(flattened.words), std::string::npos) << outcome;
      // When `words` is empty the search above finds it at position 0 whatever stderr holds. This
      // check is the one that requires silence on success.
      if (flattened.exitCode == 0) {
        EXPECT_EQ(outcome.err, "") << outcome;
      }
    }
  }
}

TEST(QorpprWsLocalTest, FlattenStreamsLongOutputWhole) {
  // Far more than one block of output, with escapes across the blocks' edges.
  constexpr int kElements = 20000;
  std::string text = "[";
  std::string tsv;
  for (int k = 0; k < kElements; ++k) {
    // The two characters backslash and t are a JSON escape, which the tool reads as a tab and
    // writes as backslash and t again in tsv. That is why the same spelling appears in the input
    // and in the expected output.
    const std::string value = "value\\t" + std::to_string(k);  // a JSON escape of a tab
    text += (k == 0 ? "" : ",") + std::string(R"({"k":")") + value + "\"}";
    // A line has 10 characters besides the digits of its number. The numbers 0 to 19999 have
    // 88,890 digits in all, so the expected text is 20,000 * 10 + 88,890 = 288,890 bytes, far more
    // than one read in RunChild takes.
    tsv += "k\tvalue\\t" + std::to_string(k) + "\n";
  }
  text += "]";
  TemporaryDirectory folder;
  const std::string file = folder.Write("long.json", text).string();
  const std::string output = (folder.Path() / "pairs.tsv").string();
  const Outcome toStdout = RunChild(kTool, {"flatten", file, "--key", "k"}, NoServer());
  ASSERT_EQ(toStdout.exitCode, 0) << toStdout.err;
  // EXPECT_TRUE with == is used instead of EXPECT_EQ so that a failure prints two sizes and not
  // both long texts. The assertions around it show only stderr for the same reason.
  EXPECT_TRUE(toStdout.out == tsv) << toStdout.out.size() << " bytes, not " << tsv.size();
  // The input is about 400 KB and goes through stdin, more than a pipe of 64 KiB holds, so it
  // reaches the tool in several writes while the tool is already running.
  const Outcome toFile =
      RunChild(kTool, {"flatten", "-", "--key", "k", "-o", output}, NoServer(), text);
  ASSERT_EQ(toFile.exitCode, 0) << toFile.err;
  EXPECT_TRUE(ReadWhole(output) == tsv);
  const Outcome json =
      RunChild(kTool, {"flatten", file, "--key", "k", "--format", "json"}, NoServer());
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_EQ(ParseJson(json.out).Size(), kElements);
  // The last pair and the closing bracket are checked because output cut off at the end of a block
  // would lose exactly these.
  EXPECT_TRUE(json.out.ends_with("\"value\\t" + std::to_string(kElements - 1) + "\"]\n]\n"))
      << json.out.substr(json.out.size() - 100);
}

TEST(QorpprWsLocalTest, AdpIdLoadsTheObjectAndConverts) {
  const Outcome known = RunChild(kTool, {"adp-id", "c10bdee0fe3ca3e11a48c942bbd2623e"}, NoServer());
  ASSERT_EQ(known.exitCode, 0) << known;
  // The identifier goes in with lower-case letters and comes back in upper case, which shows that
  // it was converted and not just echoed.
  EXPECT_EQ(known.out, "C10BDEE0FE3CA3E11A48C942BBD2623E\n");

  const Outcome malformed = RunChild(kTool, {"adp-id", "not-an-identifier"}, NoServer());
  // The command line is well formed here, so the failed conversion gives 1 and not the usage code
  // 2. 0x80070057 is the well-known Windows code for an invalid argument.
  EXPECT_EQ(malformed.exitCode, 1) << malformed;
  EXPECT_NE(malformed.err.find("0x80070057 invalid argument"), std::string::npos) << malformed;
}

// --- Against a loopback server that records what arrives ---------------------------------------

// Whether every word of `words` is in `text`.
bool HasAll(const std::string& text, const std::vector<std::string>& words) {
  // The words may appear in any order and may overlap. An empty list gives true, so a case without
  // words checks nothing here.
  return std::all_of(words.begin(), words.end(), [&text](const std::string& word) {
    return text.find(word) != std::string::npos;
  });
}

// Applies "NAME=value" entries to `environment`; a bare "NAME" removes the variable.
std::vector<std::string> With(std::vector<std::string> environment,
                              const std::vector<std::string>& changes) {
  for (const std::string& change : changes) {
    // "NAME=" has an equals sign and sets the variable to an empty text, while a bare "NAME" makes
    // find give npos: the name is then the whole entry, and nothing is added after the erase.
    // Changes apply from left to right, so the last one for a name counts.
    const std::size_t equals = change.find('=');
    const std::string name = change.substr(0, equals);
    std::erase_if(environment,
                  [&name](const std::string& entry) { return entry.starts_with(name + "="); });
    if (equals != std::string::npos) environment.push_back(change);
  }
  return environment;
}

class QorpprWsLoopbackTest : public testing::Test {
 protected:
  std::vector<std::string> Environment() const {
    return With(CleanEnvironment(), {"QORPPR_URL=" + server_.Url(), "QORPPR_CTX=ctx::Line3"});
  }

  // `changes` is applied on top of the fixture's environment, so a test can send the tool to
  // another server or take the context away without building the whole environment again.
  Outcome Tool(const std::vector<std::string>& arguments, const std::string& input = "",
               const std::vector<std::string>& changes = {}) const {
    return RunChild(kTool, arguments, With(Environment(), changes), input);
  }

  // Each test has its own server, so request and connection counts start from zero. Unless a test
  // names another address, the tool is pointed at this one.
  qorppr::test::LoopbackServer server_;
  TemporaryDirectory folder_;
};

// libcurl, OpenSSL and their dependencies are mapped only by a run that sends a request, as the
// dynamic linker's account of the files it loads (LD_DEBUG=files) shows.
TEST_F(QorpprWsLoopbackTest, OnlyARunThatSendsLoadsTheHttpStack) {
  const std::string answer = folder_.Write("answer.json", R"([{"id":"A"}])").string();
  struct Case {
    std::vector<std::string> arguments;
    bool sends;
  };
  const std::vector<Case> cases = {
      {{"--version"}, false},
      {{"flatten", answer, "--key", "id"}, false},
      {{"payload", "ecosystem", "A", "--relation", "R"}, false},
      {{"adp-id", "C10BDEE0FE3CA3E11A48C942BBD2623E"}, false},
      {{"get", "/first"}, true},
  };
  for (const Case& row : cases) {
    // LD_DEBUG=files makes the dynamic linker write to stderr which libraries it loads.
    // LD_DEBUG_OUTPUT would send that account to a file instead, so it is removed in case the
    // calling shell has set it.
    const Outcome outcome = Tool(row.arguments, "", {"LD_DEBUG=files", "LD_DEBUG_OUTPUT"});
    EXPECT_EQ(outcome.exitCode, 0) << outcome;
    // The C library is loaded in every run. Finding it proves that the account is there at all;
    // without this check a missing libcurl line could just as well mean that nothing was written.
    EXPECT_NE(outcome.err.find("file=libc.so"), std::string::npos) << "the account was written";
    EXPECT_EQ(outcome.err.find("file=libcurl.so") != std::string::npos, row.sends)
        << row.arguments[0] << "\n"
        << outcome;
  }
  // Of the five cases one sends a request, so the server must have seen exactly one.
  EXPECT_EQ(server_.RequestCount(), 1);
}

// A libKOVPlatform whose folder holds no usable HTTP module sends nothing and fails with a named
// status that says why; the module is looked for nowhere else (the build folder's stays unused).
TEST_F(QorpprWsLoopbackTest, WithoutItsHttpModuleNothingIsSent) {
  const std::filesystem::path platform = QORPPR_PLATFORM_FILE;
  struct Case {
    const char* folder;
    const char* moduleText;  // null: no module file
    const char* why;
  };
  const std::vector<Case> cases = {
      {"missing", nullptr, "libKOVPlatformHttp.so: cannot open shared object file"},
      {"not-a-module", "a text where the module should be, long enough to have an ELF header\n",
       "libKOVPlatformHttp.so: invalid ELF header"},
  };
  for (const Case& row : cases) {
    const std::filesystem::path folder = folder_.Path() / row.folder;
    std::filesystem::create_directory(folder);
    // The platform library is copied under its soname into a folder of its own, and
    // LD_LIBRARY_PATH then points the dynamic linker at that folder. The HTTP module is expected
    // next to the library, so the folder decides what is found.
    std::filesystem::copy_file(platform, folder / QORPPR_PLATFORM_SONAME);
    // Writing the text gives a file that exists but is no library. The linker then names a wrong
    // header as the reason, where the case without a file gets "cannot open".
    if (row.moduleText != nullptr) {
      folder_.Write(std::string(row.folder) + "/libKOVPlatformHttp.so", row.moduleText);
    }
    const Outcome outcome = Tool({"get", "/never"}, "", {"LD_LIBRARY_PATH=" + folder.string()});
    EXPECT_EQ(outcome.exitCode, 1) << outcome;
    EXPECT_EQ(outcome.out, "") << outcome;
    EXPECT_TRUE(HasAll(outcome.err, {"0x00000063 transport failure",
                                     "the HTTP client cannot send requests", row.why}))
        << outcome;
  }
  EXPECT_EQ(server_.ConnectionCount(), 0);
}

TEST_F(QorpprWsLoopbackTest, InputsAreRefusedBeforeAnythingIsSent) {
  // Opening a FIFO for reading waits until somebody writes to it. The tool has to look at the kind
  // of the file first; if it did not, the run would hang until the deadline and end with -1
  // instead of 2.
  const std::string fifo = (folder_.Path() / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string directory = folder_.Path().string();
  const std::string secret = "s3cr3t-token";
  const auto tokenFile = [this](const char* name, const std::string& text) {
    const std::string path = folder_.Write(name, text).string();
    // Only the owner may read the file, so the warning about readable token files does not mix
    // into the messages checked below.
    std::filesystem::permissions(
        path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return path;
  };
  // The line breaks at the end of a token file are trimmed, but one inside remains and would let
  // the file add a header of its own. For this text the first forbidden byte is the carriage
  // return, hence 0x0D in the message; for `lfInside` it is 0x0A.
  const std::string crlfInside = tokenFile("crlf", secret + "\r\nInjected: 1\n");
  const std::string lfInside = tokenFile("lf", secret + "\nmore\n");
  const std::string blank = tokenFile("blank", " \t\r\n\n");
  // 64 * 1024 + 1 = 65,537 bytes, one more than the limit, so the boundary itself is tested.
  const std::string large = tokenFile("large", std::string(64 * 1024 + 1, 'a'));
  const std::string absent = (folder_.Path() / "absent").string();
  const std::string body = folder_.Write("body.json", "{}").string();

  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::vector<std::string> words;  // in the message
  };
  // The second list changes the environment: "QORPPR_CTX" removes the variable and "QORPPR_CTX="
  // empties it, and both count as no context. Positions in messages count from 1, so the line feed
  // in "a\nb" is "byte 2". The value 3601 is one above the longest time allowed. Devices, FIFOs
  // and directories are tried with each option or subcommand that reads a file.
  const std::vector<Case> cases = {
      {{"get", "/p"}, {"QORPPR_CTX"}, {"no security context", "--ctx", "QORPPR_CTX"}},
      {{"get", "/p"}, {"QORPPR_CTX="}, {"no security context"}},
      {{"post", "/p"}, {"QORPPR_CTX"}, {"no security context"}},
      {{"roles"}, {"QORPPR_CTX"}, {"no security context"}},
      {{"get", "/p"}, {"QORPPR_URL"}, {"no server address", "--url", "QORPPR_URL"}},
      {{"get", "/p", "--ctx", "a\nb"}, {}, {"security context", "0x0A", "byte 2"}},
      {{"get", "/p", "--ctx", "a\rb"}, {}, {"security context", "0x0D"}},
      {{"get", "/p", "--ctx", "a\tb"}, {}, {"security context", "0x09"}},
      {{"get", "/p"}, {"QORPPR_CTX=a\x7f"}, {"security context", "0x7F"}},
      {{"get", "/p"},
       {"QORPPR_SECURITY_TOKEN=" + secret + "\r\nX: 1"},
       {"QORPPR_SECURITY_TOKEN", "0x0D"}},
      {{"get", "/p", "--token-file", crlfInside}, {}, {"--token-file", crlfInside, "0x0D"}},
      {{"get", "/p", "--token-file", lfInside}, {}, {"--token-file", "0x0A"}},
      {{"get", "/p", "--token-file", blank}, {}, {"--token-file", "holds no token"}},
      {{"get", "/p", "--token-file", large}, {}, {"--token-file", "larger than 64 KiB"}},
      {{"get", "/p", "--token-file", absent}, {}, {"--token-file", "no such file"}},
      {{"get", "/p", "--token-file", fifo}, {}, {"--token-file", "a FIFO", "regular file"}},
      {{"get", "/p", "--token-file", "/dev/zero"}, {}, {"--token-file", "character device"}},
      {{"get", "/p", "--token-file", directory}, {}, {"--token-file", "a directory"}},
      {{"post", "/p", "--body-file", "/dev/zero"}, {}, {"--body-file", "character device"}},
      {{"post", "/p", "--body-file", fifo}, {}, {"--body-file", "a FIFO"}},
      {{"post", "/p", "--body-file", directory}, {}, {"--body-file", "a directory"}},
      {{"post", "/p", "--body-file", absent}, {}, {"--body-file", "no such file"}},
      {{"flatten", "--key", "k", "/dev/zero"}, {}, {"flatten", "character device"}},
      {{"flatten", "--key", "k", fifo}, {}, {"flatten", "a FIFO"}},
      {{"flatten", "--key", "k", directory}, {}, {"flatten", "a directory"}},
      {{"read", "/dev/zero"}, {}, {"read", "character device"}},
      {{"read", fifo}, {}, {"read", "a FIFO"}},
      {{"read", directory}, {}, {"read", "a directory"}},
      {{"--token-file", "-", "post", "/p", "--body-file", "-"}, {}, {"standard input"}},
      {{"--timeout", "soon", "get", "/p"}, {}, {"--timeout soon", "seconds"}},
      {{"--timeout", "0", "get", "/p"}, {}, {"--timeout 0"}},
      {{"--timeout", "-1", "get", "/p"}, {}, {"--timeout -1"}},
      {{"--connect-timeout", "1e9", "get", "/p"}, {}, {"--connect-timeout 1e9"}},
      {{"--connect-timeout", "3601", "get", "/p"}, {}, {"--connect-timeout 3601", "at most 3600"}},
      {{"get", "/p"}, {"QORPPR_URL=http://127.0.0.1:80x"}, {"the port \"80x\"", "1 to 65535"}},
      {{"get", "/p"}, {"QORPPR_URL=http://127.0.0.1:0"}, {"the port \"0\""}},
      {{"get", "/p"}, {"QORPPR_URL=ftp://127.0.0.1"}, {"scheme \"ftp\"", "http and https"}},
      {{"ecosystem", "ID"}, {"QORPPR_URL=127.0.0.1"}, {"no scheme", "http://"}},
      {{"roles"}, {"QORPPR_URL=http://"}, {"names no host"}},
      {{"get", "/a#b"}, {}, {"\"#\"", "%23"}},
      {{"post", "/a b"}, {}, {"byte", "%20"}},
      {{"post", "/p", "--body-file", body, "--token", secret},
       {},
       {"not taken on the command line"}},
  };
  for (const Case& refused : cases) {
    const Outcome outcome = Tool(refused.arguments, "", refused.environment);
    EXPECT_EQ(outcome.exitCode, 2) << outcome;
    EXPECT_EQ(outcome.out, "") << outcome;
    EXPECT_TRUE(HasAll(outcome.err, refused.words)) << outcome;
    // Checked for all cases, though only some carry the secret: a message may name the option or
    // the file and the forbidden byte, but not quote the value.
    EXPECT_EQ(outcome.err.find(secret), std::string::npos) << outcome;
  }
  EXPECT_EQ(server_.RequestCount(), 0);
  // A request count of zero alone would also hold if the tool had connected and then given up. The
  // connection count shows that the input was judged before the network was touched.
  EXPECT_EQ(server_.ConnectionCount(), 0);
}

TEST_F(QorpprWsLoopbackTest, StandardInputFeedsEachFileInput) {
  // Here stdin holds the token, so the request has no body from there; asking for both from stdin
  // is refused, as the test above checks. The CR LF at the end has to be gone from the header.
  const Outcome token = Tool({"--token-file", "-", "post", "/p", "--with-token"}, "tok-in\r\n");
  ASSERT_EQ(token.exitCode, 0) << token;
  const Outcome body = Tool({"post", "/p", "--body-file", "-"}, "{\"from\":\"stdin\"}");
  ASSERT_EQ(body.exitCode, 0) << body;
  const std::vector<qorppr::test::RecordedRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // Header gives a pointer that is null when the request had no such header, so this must be an
  // ASSERT: the next line follows the pointer.
  ASSERT_NE(requests[0].Header("SecurityToken"), nullptr);
  // The header carries the token followed by "|preferred", so the expected text is not the bare
  // token.
  EXPECT_EQ(*requests[0].Header("SecurityToken"), "tok-in|preferred");
  EXPECT_EQ(requests[1].body, "{\"from\":\"stdin\"}");

  const std::string json = R"([{"k":"v"}])";
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"flatten", "--key", "k"},
        std::vector<std::string>{"flatten", "-", "--key", "k"}}) {
    const Outcome flattened = Tool(arguments, json);
    EXPECT_EQ(flattened.exitCode, 0) << flattened;
    EXPECT_EQ(flattened.out, "k\tv\n") << flattened;
  }
  // The length is given because the text contains a zero byte; without it the string would end
  // after "any". The count is 3 + 1 + 5 + 1 = 10.
  const std::string bytes("any\0bytes\n", 10);
  const Outcome read = Tool({"read", "-"}, bytes);
  EXPECT_EQ(read.exitCode, 0) << read;
  EXPECT_EQ(read.out, bytes);
}

TEST_F(QorpprWsLoopbackTest, TokenFilesAreTrimmedAndWarnedAbout) {
  struct Case {
    std::string text;
    std::filesystem::perms mode;
    bool warns;
  };
  using std::filesystem::perms;
  const perms ownerOnly = perms::owner_read | perms::owner_write;
  // Spaces, tabs and line breaks around the token are dropped, so "  tok \t\r\n" is sent as "tok"
  // like the others. The warning depends on the file mode alone: read permission for the group or
  // for others is enough, and the run still succeeds.
  const std::vector<Case> cases = {
      {"tok\n", ownerOnly, false},
      {"tok\n\n", ownerOnly, false},
      {"tok\r\n", ownerOnly, false},
      {"  tok \t\r\n", ownerOnly, false},
      {"tok", ownerOnly | perms::group_read, true},
      {"tok\n", ownerOnly | perms::others_read, true},
  };
  for (const Case& token : cases) {
    const std::string path = folder_.Write("token", token.text).string();
    // The mode is set again after each write because all cases use the same path, and the file
    // would otherwise keep the mode of the case before.
    std::filesystem::permissions(path, token.mode);
    const Outcome outcome = Tool({"get", "/p", "--token-file", path});
    EXPECT_EQ(outcome.exitCode, 0) << outcome;
    EXPECT_EQ(outcome.err.find("can be read by others") != std::string::npos, token.warns)
        << outcome;
    if (token.warns) {
      EXPECT_NE(outcome.err.find("chmod 600"), std::string::npos) << outcome;
    }
    // The search is for "tok" with a line feed, not for "tok" alone: the file is called "token",
    // and the warning may name its path, which would give a false hit.
    EXPECT_EQ(outcome.err.find("tok\n"), std::string::npos) << outcome;
  }
  const std::vector<qorppr::test::RecordedRequest> requests = server_.Requests();
  // One request per case shows that the warning did not keep the token from being sent. It also
  // makes sure the loop below covers all cases.
  ASSERT_EQ(requests.size(), cases.size());
  for (const qorppr::test::RecordedRequest& request : requests) {
    ASSERT_NE(request.Header("SecurityToken"), nullptr) << request.raw;
    EXPECT_EQ(*request.Header("SecurityToken"), "tok|preferred");
  }
}

TEST_F(QorpprWsLoopbackTest, RepeatedOptionsAndAnEmptyContext) {
  // A repeated global option: the last one counts.
  const Outcome last = Tool({"--url", "http://127.0.0.1:" + std::to_string(ClosedPort()), "get",
                             "/first", "--url", server_.Url(), "--ctx", "dropped", "--ctx", ""});
  ASSERT_EQ(last.exitCode, 0) << last;
  const std::vector<qorppr::test::RecordedRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/first");
  // Exactly one header with an empty value: the earlier "dropped" is gone, and the empty text is
  // sent rather than being taken for no context.
  ASSERT_EQ(requests[0].HeaderCount("SecurityContext"), 1) << requests[0].raw;
  EXPECT_EQ(*requests[0].Header("SecurityContext"), "");
}

TEST_F(QorpprWsLoopbackTest, OutputFileHoldsTheAnswerOnlyWhenThereIsOne) {
  const std::string output = (folder_.Path() / "answer.json").string();
  for (const char* option : {"-o", "--output"}) {
    // Removing the file first makes sure the second option is not judged by what the first one
    // wrote. Removing a file that is not there is no error.
    std::filesystem::remove(output);
    const Outcome written = Tool({"get", "/p", option, output});
    ASSERT_EQ(written.exitCode, 0) << written;
    EXPECT_EQ(written.out, "");
    EXPECT_EQ(ReadWhole(output), "{}");
  }

  std::filesystem::remove(output);
  qorppr::test::LoopbackServer missing(
      [](const qorppr::test::RecordedRequest&) { return qorppr::test::HttpReply(404, "no"); });
  const Outcome failed = Tool({"get", "/p", "-o", output}, "", {"QORPPR_URL=" + missing.Url()});
  EXPECT_EQ(failed.exitCode, 1) << failed;
  // The file must not even be created on a failure, or a later step could take an empty or partial
  // file for an answer.
  EXPECT_FALSE(std::filesystem::exists(output));
}

TEST_F(QorpprWsLoopbackTest, TimeoutAndCaFileOptionsSetTheClient) {
  // This server takes the request and sends nothing back, so the connection succeeds and only the
  // overall timeout can end the run.
  qorppr::test::LoopbackServer silent([](const qorppr::test::RecordedRequest&) {
    qorppr::test::Reply reply;
    reply.hang = true;
    return reply;
  });
  const Clock::time_point start = Clock::now();
  const Outcome timedOut =
      Tool({"get", "/p", "--timeout", "0.3"}, "", {"QORPPR_URL=" + silent.Url()});
  EXPECT_EQ(timedOut.exitCode, 1) << timedOut;
  EXPECT_NE(timedOut.err.find("timed out"), std::string::npos) << timedOut;
  // The bound is wide compared with 0.3 seconds to leave room for starting the process on a slow
  // machine. It only has to show that the option was used and the run did not wait much longer.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));

  const TestCertificates certificates;
  qorppr::test::LoopbackServer secure(qorppr::test::LoopbackServer::DefaultHandler,
                                      certificates.Server());
  const std::vector<std::string> toSecure = {"QORPPR_URL=" + secure.Url(),
                                             "KOV_HTTP_CAINFO=" + certificates.CaFile()};
  const Outcome trusted = Tool({"get", "/p"}, "", toSecure);
  EXPECT_EQ(trusted.exitCode, 0) << trusted;
  const std::string other = certificates.SelfSigned().certificateChainFile;
  // Here the variable names the right CA and the option a wrong one, and the run fails. The next
  // run has them the other way round and succeeds. Only the two together show that --cacert wins
  // over KOV_HTTP_CAINFO.
  const Outcome untrusted = Tool({"get", "/p", "--cacert", other}, "", toSecure);
  EXPECT_EQ(untrusted.exitCode, 1) << untrusted;
  const Outcome given = Tool({"--cacert", certificates.CaFile(), "get", "/p"}, "",
                             {"QORPPR_URL=" + secure.Url(), "KOV_HTTP_CAINFO=" + other});
  EXPECT_EQ(given.exitCode, 0) << given;
}

// A listener on 127.0.0.1 that accepts nothing, its queue filled: a new connection to it is
// neither accepted nor refused, so connecting to it runs into the connect timeout.
class UnacceptingListener {
 public:
  UnacceptingListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, so the kernel picks one when the socket is bound.
    // getsockname then writes the chosen port back into `address`, which the fillers need for
    // their connect.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::listen(listener_, 0);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    for (int& filler : fillers_) {
      // The filling sockets must not block: once the queue is full a blocking connect would hang
      // in this constructor, just as the tool is meant to. Three of them are more than a backlog
      // of 0 lets in, so the queue is full even if the kernel admits one.
      filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      ::connect(filler, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    // The connects only start the handshakes. The pause gives loopback time to finish them, so
    // that the queue is full before the tool tries to connect.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The fillers have to stay open as long as the object is in use, since they are what occupies
  // the queue. The object must therefore outlive the runs that connect to it.
  ~UnacceptingListener() {
    for (const int filler : fillers_) ::close(filler);
    ::close(listener_);
  }
  // A copy would hold the same descriptors, and the second destructor would close them again, by
  // then perhaps belonging to something else.
  UnacceptingListener(const UnacceptingListener&) = delete;
  UnacceptingListener& operator=(const UnacceptingListener&) = delete;

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int listener_ = -1;
  int fillers_[3] = {-1, -1, -1};
  int port_ = 0;
};

qorppr::test::Reply AnswerByPath(const qorppr::test::RecordedRequest& request) {
  if (request.target == "/unauthorized") {
    return qorppr::test::HttpReply(401, R"({"error":"no such context"})");
  }
  // The text before the dots has 17 characters, so "TAIL" starts at 17 + 5000 = 5017, beyond the
  // 4096 bytes the tool shows. Its absence from the output is what proves the cut.
  if (request.target == "/broken") {
    // Control bytes that would drive a terminal, then more than 4 KiB.
    return qorppr::test::HttpReply(500,
                                   "fault \x1b[31mred\r\x07 " + std::string(5000, '.') + "TAIL");
  }
  return qorppr::test::HttpReply(200, "{}");
}

TEST_F(QorpprWsLoopbackTest, FailuresSayWhatToChange) {
  // The servers are set up side by side, each for one kind of failure, and the cases choose
  // between them through QORPPR_URL. They have to stay alive until the loop is done.
  qorppr::test::LoopbackServer answers(AnswerByPath);
  qorppr::test::LoopbackServer silent([](const qorppr::test::RecordedRequest&) {
    qorppr::test::Reply reply;
    reply.hang = true;
    return reply;
  });
  const UnacceptingListener unaccepting;
  const TestCertificates certificates;
  qorppr::test::LoopbackServer selfSigned(qorppr::test::LoopbackServer::DefaultHandler,
                                          certificates.SelfSigned());
  qorppr::test::LoopbackServer otherHost(qorppr::test::LoopbackServer::DefaultHandler,
                                         certificates.OtherHost());
  qorppr::test::LoopbackServer secure(qorppr::test::LoopbackServer::DefaultHandler,
                                      certificates.Server());
  // Given with the self-signed and wrong-host servers, so that the CA file itself is good and the
  // failure is about the server's certificate. The --cacert cases point at a broken CA file
  // instead.
  const std::string ca = "KOV_HTTP_CAINFO=" + certificates.CaFile();
  const std::string notPem = folder_.Write("not-pem.txt", "no certificate here\n").string();
  const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort());

  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::vector<std::string> words;
  };
  // The words in a case name the cause first and then the option or variable that can change it.
  // The two timeout cases differ in where the time runs out: `silent` accepts and does not answer,
  // `unaccepting` does not complete the connection, so each must lead to its own option.
  const std::vector<Case> cases = {
      {{"get", "/unauthorized"},
       {"QORPPR_URL=" + answers.Url()},
       {"HTTP 401", "--ctx", "--token-file", "the server's answer:", "no such context"}},
      {{"get", "/broken"},
       {"QORPPR_URL=" + answers.Url()},
       {"HTTP 500", "first 4 KiB", "fault \\x1B[31mred\\x0D\\x07 ...."}},
      {{"post", "/broken"}, {"QORPPR_URL=" + answers.Url()}, {"HTTP 500", "fault"}},
      {{"get", "/p"}, {"QORPPR_URL=" + closed}, {"connection refused", "--url", "server runs"}},
      {{"ecosystem", "ID"}, {"QORPPR_URL=" + closed}, {"connection refused", "--url"}},
      {{"get", "/p", "--timeout", "0.3"},
       {"QORPPR_URL=" + silent.Url()},
       {"timed out", "--timeout", "KOV_HTTP_TIMEOUT_MS"}},
      {{"get", "/p", "--connect-timeout", "0.3"},
       {"QORPPR_URL=" + unaccepting.Url()},
       {"timed out", "--connect-timeout", "KOV_HTTP_CONNECT_TIMEOUT_MS"}},
      {{"get", "/p"},
       {"QORPPR_URL=" + selfSigned.Url(), ca},
       {"certificate not verified", "no trusted CA", "--cacert", "KOV_HTTP_CAINFO"}},
      {{"get", "/p"},
       {"QORPPR_URL=" + otherHost.Url(), ca},
       {"certificate not verified", "not made out to the host name 127.0.0.1", "--url"}},
      {{"get", "/p", "--cacert", (folder_.Path() / "absent.pem").string()},
       {"QORPPR_URL=" + secure.Url()},
       {"CA file", "absent.pem", "No such file", "--cacert"}},
      {{"get", "/p", "--cacert", notPem},
       {"QORPPR_URL=" + secure.Url()},
       {"CA file", "no certificate", "--cacert"}},
      {{"get", "/p", "--cacert", "/dev/zero"},
       {"QORPPR_URL=" + secure.Url()},
       {"CA file", "not a regular file"}},
  };
  for (const Case& failing : cases) {
    const Outcome outcome = Tool(failing.arguments, "", failing.environment);
    EXPECT_EQ(outcome.exitCode, 1) << outcome;
    EXPECT_EQ(outcome.out, "") << outcome;
    EXPECT_TRUE(HasAll(outcome.err, failing.words)) << outcome;
    // The server's escape byte has to come out as the four visible characters \x1B. A raw one
    // would let an answer drive the user's terminal.
    EXPECT_EQ(outcome.err.find('\x1b'), std::string::npos) << outcome;
    EXPECT_EQ(outcome.err.find("TAIL"), std::string::npos) << outcome;
  }
}

// The name=value fields of one --verbose line after its method and address.
std::map<std::string, std::string> VerboseFields(const std::string& line) {
  std::map<std::string, std::string> fields;
  std::istringstream words(line);
  std::string word;
  for (int k = 0; words >> word; ++k) {
    if (k == 1) fields["method"] = word;
    if (k == 2) fields["address"] = word;
    const std::size_t equals = word.find('=');
    if (k > 2 && equals != std::string::npos)
      fields[word.substr(0, equals)] = word.substr(equals + 1);
  }
  return fields;
}

TEST_F(QorpprWsLoopbackTest, VerboseShowsEachExchangeWithoutValues) {
  const std::string secret = "s3cr3t-value";
  // The secret stands in both query values. The expected address below keeps the names domainID
  // and familyID and drops the '=' with what follows.
  const std::string path = "/resources/p?domainID=" + secret + "&familyID=" + secret;
  const Outcome outcome = Tool({"-v", "get", path}, "", {"QORPPR_SECURITY_TOKEN=" + secret});
  ASSERT_EQ(outcome.exitCode, 0) << outcome;
  const Outcome posted = Tool({"post", "/p", "--verbose", "--with-token", "--body-file", "-"},
                              "{\"k\":\"" + secret + "\"}", {"QORPPR_SECURITY_TOKEN=" + secret});
  ASSERT_EQ(posted.exitCode, 0) << posted;
  const Outcome refused = Tool({"get", "/p", "-v"}, "",
                               {"QORPPR_URL=http://127.0.0.1:" + std::to_string(ClosedPort())});
  ASSERT_EQ(refused.exitCode, 1) << refused;

  struct Expected {
    // Points at one of the locals above, which outlive the loop, and so avoids copying the
    // captured output.
    const Outcome* outcome;
    std::string method;
    std::string address;
    std::string status;
  };
  const std::string base = server_.Url();
  for (const Expected& expected :
       {Expected{&outcome, "GET", base + "/resources/p?domainID&familyID", "200"},
        Expected{&posted, "POST", base + "/p", "200"}}) {
    const std::vector<std::string> lines = Lines(expected.outcome->err);
    // A successful run with --verbose writes one line to stderr and nothing else, so the whole
    // stream can be taken as that line.
    ASSERT_EQ(lines.size(), 1u) << *expected.outcome;
    // Not const because operator[] adds missing names. An absent field reads as an empty text and
    // fails its comparison; stoull and stod would throw on it, which is why the phases are checked
    // with contains first.
    std::map<std::string, std::string> fields = VerboseFields(lines[0]);
    EXPECT_EQ(fields["method"], expected.method) << lines[0];
    EXPECT_EQ(fields["address"], expected.address) << lines[0];
    EXPECT_EQ(fields["status"], expected.status) << lines[0];
    // The loopback server answers with "{}", which is 2 bytes.
    EXPECT_EQ(fields["bytes"], "2") << lines[0];
    EXPECT_EQ(fields["reused"], "no") << lines[0];
    EXPECT_EQ(fields["attempt"], "1") << lines[0];
    EXPECT_GT(std::stoull(fields["sent"]), 0u) << lines[0];
    for (const char* phase : {"lookup_ms", "connect_ms", "tls_ms", "first_byte_ms", "total_ms"}) {
      ASSERT_TRUE(fields.contains(phase)) << phase << "\n" << lines[0];
      EXPECT_GE(std::stod(fields[phase]), 0.0) << lines[0];
    }
    // The total time includes the wait for the first byte, so it cannot be the smaller one.
    EXPECT_GE(std::stod(fields["total_ms"]), std::stod(fields["first_byte_ms"])) << lines[0];
    EXPECT_EQ(expected.outcome->err.find(secret), std::string::npos) << *expected.outcome;
  }

  // A refused GET is tried again: one line per attempt, each with the client's status.
  std::vector<std::string> attempts;
  for (const std::string& line : Lines(refused.err)) {
    // The error message follows on the same stream, so only lines with the star are counted as
    // attempts.
    if (line.starts_with("* ")) attempts.push_back(line);
  }
  // The number of attempts is left open, so a change of the retry policy does not break the test.
  // What has to hold is the numbering: line k, counted from 0, is attempt k + 1.
  ASSERT_GE(attempts.size(), 1u) << refused;
  for (std::size_t k = 0; k < attempts.size(); ++k) {
    std::map<std::string, std::string> fields = VerboseFields(attempts[k]);
    // No HTTP answer arrived, so the status is 0, and the reason is in "failure", where 7 is
    // libcurl's code for a failed connection.
    EXPECT_EQ(fields["status"], "0") << attempts[k];
    EXPECT_EQ(fields["failure"], "7") << attempts[k];
    EXPECT_EQ(fields["attempt"], std::to_string(k + 1)) << attempts[k];
  }
}

TEST_F(QorpprWsLoopbackTest, ProgressAndColourOnlyOnATerminal) {
  // An answer that takes longer than a second.
  qorppr::test::LoopbackServer slow([](const qorppr::test::RecordedRequest& request) {
    if (request.target == "/missing") return qorppr::test::HttpReply(404, "{}");
    // The delay has to be long enough for the progress line to appear. "/missing" is answered
    // before it, so those runs end too early for progress and show colour alone.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return qorppr::test::HttpReply(200, "{}");
  });
  const std::vector<std::string> environment = With(Environment(), {"QORPPR_URL=" + slow.Url()});
  struct Case {
    std::vector<std::string> arguments;
    bool terminal;
    std::vector<std::string> changes;
    bool progress;
    bool colour;
  };
  // Progress needs a terminal, a slow answer and no --silent. Colour needs a terminal, an error to
  // print and no NO_COLOR. Each of the other cases takes one of these conditions away.
  const std::vector<Case> cases = {
      {{"get", "/p"}, true, {}, true, false},
      {{"get", "/p", "--silent"}, true, {}, false, false},
      {{"get", "/p"}, false, {}, false, false},
      {{"get", "/missing"}, true, {}, false, true},
      {{"get", "/missing"}, true, {"NO_COLOR=1"}, false, false},
      {{"get", "/missing"}, false, {}, false, false},
  };
  // All at once, so that the slow answers overlap.
  std::vector<std::future<Outcome>> outcomes;
  for (const Case& run : cases) {
    // The lambda refers to elements of `cases` and to `environment`. Both are declared before
    // `outcomes`, and futures from std::async wait for their task when destroyed, so the
    // references hold even if an assertion ends the test early.
    outcomes.push_back(std::async(std::launch::async, [&run, &environment] {
      return RunChild(kTool, run.arguments, With(environment, run.changes), "", run.terminal);
    }));
  }
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Case& run = cases[k];
    const Outcome outcome = outcomes[k].get();
    // The answered runs print "{}", and the runs for "/missing" print nothing on stdout.
    EXPECT_EQ(outcome.out.empty(), run.arguments[1] == "/missing") << outcome;
    EXPECT_EQ(outcome.err.find("qorppr-ws: received 0.0 MiB") != std::string::npos, run.progress)
        << outcome;
    // The sequence switches a terminal to bold red. In cases without colour no escape byte at all
    // may appear, which also covers the progress line.
    EXPECT_EQ(outcome.err.find("\x1b[1;31m") != std::string::npos, run.colour) << outcome;
    if (!run.colour) {
      EXPECT_EQ(outcome.err.find('\x1b'), std::string::npos) << outcome;
    }
  }
}

TEST_F(QorpprWsLoopbackTest, GraphOfAnAnswerWithAwkwardTexts) {
  // The texts hold what would break a graph file if copied as is: a quote in the identifier, a
  // backslash and a line feed in the name, quotes in the relation.
  const std::string tricky =
      R"([{"id":"A\"1","name":"back\\slash\nline","type":"T","found":true,"relations":[)"
      R"({"relation":"R \"q\"","direction":"incoming","id":"B","name":"b","type":"U"}]}])";
  qorppr::test::LoopbackServer awkward([&tricky](const qorppr::test::RecordedRequest&) {
    return qorppr::test::HttpReply(200, tricky);
  });
  const Outcome dot =
      Tool({"ecosystem", "--format", "dot", "ID"}, "", {"QORPPR_URL=" + awkward.Url()});
  ASSERT_EQ(dot.exitCode, 0) << dot;
  // The quote in A"1 gets a backslash, the backslash in the name is doubled, and its line feed
  // turns into a space. The \n between "T" and the name is the label's own line break, written by
  // the tool. The relation below is incoming, so its edge starts at "B" and ends at the requested
  // object.
  EXPECT_NE(dot.out.find(R"("A\"1" [label="T\nback\\slash line"];)"), std::string::npos) << dot.out;
  EXPECT_NE(dot.out.find(R"("B" -> "A\"1" [label="R \"q\""];)"), std::string::npos) << dot.out;
  const std::string layout = DotProgram();
  if (!layout.empty()) {
    const Outcome svg = RunChild(layout, {"-Tsvg"}, CleanEnvironment(), dot.out);
    EXPECT_EQ(svg.exitCode, 0) << svg;
  }

  // An object is valid JSON and arrives with status 200, so the request itself is a success. The
  // run has to fail because there is no array to draw a graph from.
  qorppr::test::LoopbackServer notAnArray(
      [](const qorppr::test::RecordedRequest&) { return qorppr::test::HttpReply(200, "{}"); });
  const Outcome refused =
      Tool({"ecosystem", "--format", "dot", "ID"}, "", {"QORPPR_URL=" + notAnArray.Url()});
  EXPECT_EQ(refused.exitCode, 1) << refused;
  EXPECT_NE(refused.err.find("not an array"), std::string::npos) << refused;
}

// --- Command line -----------------------------------------------------------------------------

TEST(QorpprWsLocalTest, OptionsTakeOneValueEachAndNeverAPositional) {
  const std::string expected =
      "{\n\"relations\":[\"A\",\"B\"],\"excludedRelations\":[\"X\"],\"ids\":[\"ID1\",\"ID2\"],"
      "\"ecoSystemWithDetail\":false,\"trueREST\":true,\"displayTime\":true\n}";
  // The three command lines say the same thing in different orders and must give one body. Since
  // --relation takes exactly one value, the "ID1" after "--relation B" is an identifier; an option
  // that took all words up to the next one would swallow it. The form with '=' must mean the same.
  for (const std::vector<std::string>& arguments : {
           std::vector<std::string>{"payload", "ecosystem", "--relation", "A", "--relation", "B",
                                    "ID1", "--exclude", "X", "ID2"},
           std::vector<std::string>{"payload", "ecosystem", "--relation", "A", "ID1", "ID2",
                                    "--relation=B", "--exclude", "X"},
           std::vector<std::string>{"payload", "ecosystem", "ID1", "--relation", "A", "ID2",
                                    "--exclude=X", "--relation", "B"},
       }) {
    const Outcome outcome = RunChild(kTool, arguments, NoServer());
    EXPECT_EQ(outcome.exitCode, 0) << outcome;
    EXPECT_EQ(outcome.out, expected) << outcome;
  }

  TemporaryDirectory folder;
  const std::string file = folder.Write("a.json", R"([{"id":"1","name":"n"}])").string();
  // The file may stand between, after or before options, and the keys keep the order they were
  // given in. In the last command --format comes twice and the second one, tsv, decides.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"flatten", "--key", "id", file, "--key", "name"},
        std::vector<std::string>{"flatten", "--key", "id", "--key", "name", file},
        std::vector<std::string>{"flatten", "--format", "json", "--format", "tsv", "--key", "id",
                                 "--key", "name", file}}) {
    const Outcome outcome = RunChild(kTool, arguments, NoServer());
    EXPECT_EQ(outcome.exitCode, 0) << outcome;
    EXPECT_EQ(outcome.out, "id\t1\nname\tn\n") << outcome;
  }
}

TEST(QorpprWsLocalTest, VersionHelpAndSuggestions) {
  const Outcome version = RunChild(kTool, {"--version"}, NoServer());
  EXPECT_EQ(version.exitCode, 0) << version;
  EXPECT_TRUE(version.out.starts_with("qorppr-ws ") && version.out.ends_with("\n")) << version;
  // Only the presence of a digit is checked, so the test does not have to change with each new
  // version number.
  EXPECT_NE(version.out.find_first_of("0123456789"), std::string::npos) << version;

  const std::vector<std::string> global = {
      "--url",    "--ctx",     "--token-file", "--output",  "--timeout",  "--connect-timeout",
      "--cacert", "--verbose", "--silent",     "--version", "Exit status"};
  const std::vector<std::string> network = {"QORPPR_URL",
                                            "QORPPR_CTX",
                                            "QORPPR_SECURITY_TOKEN",
                                            "KOV_HTTP_TIMEOUT_MS",
                                            "KOV_HTTP_CONNECT_TIMEOUT_MS",
                                            "KOV_HTTP_CAINFO",
                                            "KOV_HTTP_LOW_SPEED_TIME"};
  // `words` must all be in the help text and `absent` must not. The second list keeps help short:
  // subcommands that send nothing do not explain network settings, and get does not mention the
  // replay variable.
  struct Help {
    std::vector<std::string> arguments;
    std::vector<std::string> words;
    std::vector<std::string> absent;
  };
  const std::vector<Help> helps = {
      {{"get", "--help"}, Concat(global, network), {"QORPPR_ODT_JSONRESPONSE_FILEPATH"}},
      {{"post", "--help"}, Concat(global, network), {}},
      {{"ecosystem", "--help"}, Concat(global, network), {}},
      {{"roles", "--help"},
       Concat(Concat(global, network), {"QORPPR_ODT_JSONRESPONSE_FILEPATH"}),
       {}},
      {{"prefs", "--help"},
       Concat(Concat(global, network), {"QORPPR_ODT_JSONRESPONSE_FILEPATH"}),
       {}},
      {{"flatten", "--help"},
       Concat(global, {"top-level array", "integers", "booleans", "Example", "id\tA"}),
       {"KOV_HTTP_TIMEOUT_MS"}},
      {{"payload", "resulting-product", "--help"}, global, {"KOV_HTTP_TIMEOUT_MS"}},
      {{"read", "--help"}, global, {}},
      {{"adp-id", "--help"}, global, {}},
  };
  for (const Help& help : helps) {
    const Outcome outcome = RunChild(kTool, help.arguments, NoServer());
    EXPECT_EQ(outcome.exitCode, 0) << outcome;
    EXPECT_TRUE(HasAll(outcome.out, help.words)) << outcome;
    for (const std::string& word : help.absent) {
      EXPECT_EQ(outcome.out.find(word), std::string::npos) << word << "\n" << outcome;
    }
  }

  // Slips of a letter or two lead to the nearest name, such as "gte" to "get", and an unfinished
  // name to the full one. Names below payload are suggested with "payload" in front, so that the
  // answer can be typed as shown. "xyzzy" is near nothing and gets the list instead.
  const std::vector<std::pair<std::vector<std::string>, std::string>> slips = {
      {{"gte", "/p"}, "did you mean \"get\""},
      {{"flaten", "--key", "k"}, "did you mean \"flatten\""},
      {{"--url", "http://x", "ecosytem", "ID"}, "did you mean \"ecosystem\""},
      {{"payload", "ecosytem", "ID"}, "did you mean \"payload ecosystem\""},
      {{"payload", "resulting", "ID"}, "did you mean \"payload resulting-product\""},
      {{"xyzzy"}, "the subcommands are get, post"},
  };
  for (const auto& [arguments, words] : slips) {
    const Outcome outcome = RunChild(kTool, arguments, NoServer());
    // A suggestion is only printed. The run still ends as a usage error, and the suggested
    // subcommand is not carried out.
    EXPECT_EQ(outcome.exitCode, 2) << outcome;
    EXPECT_NE(outcome.err.find(words), std::string::npos) << outcome;
  }
}

// Whether the tests run under a sanitizer, whose reserved address space defeats a memory limit.
constexpr bool kUnderSanitizer =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    // __has_feature is tested in an #if of its own, inside the branch where it is known to exist.
    // A compiler without it could not parse the call if it stood in the #elif line.
    true;
#else
    false;
#endif
#else
    false;
#endif

TEST(QorpprWsLocalTest, OutOfMemoryEndsWithAMessage) {
  if (kUnderSanitizer) GTEST_SKIP() << "a sanitizer's address space defeats the memory limit";
  TemporaryDirectory folder;
  // A sparse file of 4 GiB: holding it needs more than the limit below.
  const std::string huge = (folder.Path() / "huge.json").string();
  std::ofstream(huge).close();
  // 4ull << 30 is 4,294,967,296 bytes. Resizing an empty file upwards leaves a hole that reads as
  // zeros, so on most file systems the test takes hardly any disk space.
  std::filesystem::resize_file(huge, 4ull << 30);
  // ulimit -v counts in KiB, so 1048576 is 1 GiB, a quarter of the file. After "-c" and the
  // script, the next arguments become $0 and $1, here the tool and the file, which avoids quoting
  // paths inside the script. exec replaces the shell, so the exit status and stderr are the tool's
  // own.
  const Outcome outcome = RunChild(
      "/bin/sh", {"-c", "ulimit -v 1048576 && exec \"$0\" flatten --key k \"$1\"", kTool, huge},
      NoServer());
  // An allocation failure that nobody caught would end the process with a signal, and RunChild
  // would report -1. The 1 shows that the tool caught it and came to an orderly end.
  EXPECT_EQ(outcome.exitCode, 1) << outcome;
  EXPECT_NE(outcome.err.find("out of memory"), std::string::npos) << outcome;
}

}  // namespace
