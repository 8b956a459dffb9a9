/*
 * Runs programs as child processes for the tool's tests and prepares what they need: environments,
 * sample identifiers, parsed JSON and a running simulator. A test builds an environment from a
 * cleaned copy of its own, passes it to RunChild with arguments and input, and inspects the
 * Outcome. RunChild feeds the input and drains both outputs in one poll loop, then collects the
 * exit status under the same deadline. The fixture's certificates are shared by its whole suite,
 * while each test has its own simulator, whose address goes into the environment.
 */
#include "ToolRuns.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "KOVOmxKeyString.h"
#include "KOVOmxUTF8String.h"
#include "KOVUnicodeStringBytes.h"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace qorppr::test {
namespace {

using Clock = std::chrono::steady_clock;

// Longest a child may take; generous for sanitizer builds, and still a bound.
constexpr auto kChildDeadline = std::chrono::seconds(60);

// The pointers lead into the strings themselves, so `texts` must outlive them and stay unchanged
// while they are in use. The closing null marks the end of the list for posix_spawn.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

void SetNonBlocking(int descriptor) {
  ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
}

// Waits for `pid` until `deadline`, then kills it; gives its wait status.
int WaitBounded(pid_t pid, Clock::time_point deadline) {
  int status = 0;
  while (true) {
    // WNOHANG gives 0 while the child still runs. The status is asked for before the clock is
    // checked, so a child that has already exited is reported properly even when the deadline has
    // passed.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return -1;
    if (Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      // A killed child gives -1 and not its wait status, which leaves the caller's exit code at
      // its default of -1.
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A pseudo-terminal as a pair like pipe2's: [0] the side the test reads, [1] the terminal the
// child writes to.
void OpenTerminal(int ends[2]) {
  ends[0] = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  // The terminal side can be opened only after access has been granted and the pair unlocked, so
  // these calls come before ptsname and open. O_NOCTTY keeps either side from becoming the test's
  // controlling terminal.
  if (ends[0] < 0 || ::grantpt(ends[0]) != 0 || ::unlockpt(ends[0]) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  ends[1] = ::open(::ptsname(ends[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (ends[1] < 0) throw std::runtime_error("no pseudo-terminal");
}
}  // namespace

std::ostream& operator<<(std::ostream& stream, const Outcome& outcome) {
  return stream << "exit " << outcome.exitCode << "\n--- stdout\n"
                << outcome.out << "\n--- stderr\n"
                << outcome.err;
}

Outcome RunChild(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment, const std::string& input,
                 bool stderrOnTerminal) {
  // With the signal ignored, writing to a closed pipe fails with EPIPE and the loop below can
  // handle it. The setting holds for the whole process and stays after the return.
  std::signal(SIGPIPE, SIG_IGN);  // a child may exit without reading its stdin
  int in[2], out[2], err[2];
  // Close-on-exec keeps the parent's ends out of the child. If the child inherited the write end
  // of its own stdin, it would never see the end of its input. The copies made by dup2 below do
  // not carry the flag and stay open.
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
  // The parent gives up its copies of the child's ends: as long as one write end stayed open here,
  // the outputs would not reach end of file and the loop would run to the deadline.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (spawned != 0) throw std::runtime_error("cannot start " + program);

  // Non-blocking ends prevent a deadlock in which the parent waits to write input while the child
  // waits for its full output pipe to be drained.
  SetNonBlocking(in[1]);
  SetNonBlocking(out[0]);
  SetNonBlocking(err[0]);
  int inFd = in[1];
  // Closing at once gives the child an immediate end of file instead of a read that waits.
  if (input.empty()) {
    ::close(inFd);
    inFd = -1;
  }
  std::size_t written = 0;
  Outcome outcome;
  const Clock::time_point deadline = Clock::now() + kChildDeadline;
  bool outOpen = true;
  bool errOpen = true;
  // The loop ends when both outputs are closed, whether or not all the input was taken. The 100 ms
  // poll limit makes sure the deadline is looked at even when the child is silent.
  while ((outOpen || errOpen) && Clock::now() < deadline) {
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
    // poll skips negative descriptors and reports no events for them, so a finished stream needs
    // no other handling.
    if (!outOpen) fds[0].fd = -1;
    if (!errOpen) fds[1].fd = -1;
    if (::poll(fds, 3, 100) < 0 && errno != EINTR) break;
    char buffer[4096];
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      // Any event leads to a read, a hang-up included, so remaining output is collected before the
      // stream counts as closed. A pipe ends with a count of 0; on Linux a terminal ends with the
      // error EIO, which closes the stream as well.
      const ssize_t count = ::read(fds[k].fd, buffer, sizeof buffer);
      if (count > 0) {
        (k == 0 ? outcome.out : outcome.err).append(buffer, static_cast<std::size_t>(count));
      } else if (count == 0 || (errno != EAGAIN && errno != EINTR)) {
        (k == 0 ? outOpen : errOpen) = false;
      }
    }
    if (inFd >= 0 && fds[2].revents != 0) {
      // A write may take only part of the input. With 100000 bytes and a pipe that holds 65536,
      // `written` becomes 65536 and a later round sends the other 34464.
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
  // The deadline is the one the loop used, so a child that closes its outputs and runs on gets
  // only what is left of the 60 seconds.
  const int status = WaitBounded(pid, deadline);
  if (status >= 0 && WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  return outcome;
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
    // Proxy variables occur in both cases, so that suffix is compared in lower case: http_proxy
    // and HTTPS_PROXY are both dropped. The two prefixes must match exactly.
    if (name.starts_with("QORPPR_") || name.starts_with("KOV_HTTP_") || lower.ends_with("_proxy")) {
      continue;
    }
    environment.emplace_back(text);
  }
  return environment;
}

// Applies "NAME=value" entries to `environment`; a bare "NAME" removes the variable.
std::vector<std::string> With(std::vector<std::string> environment,
                              const std::vector<std::string>& changes) {
  for (const std::string& change : changes) {
    // Only the first equals sign splits, so "A=b=c" sets A to "b=c".
    const std::size_t equals = change.find('=');
    const std::string name = change.substr(0, equals);
    // Old entries go first, so a name does not end up twice. The equals sign in the comparison
    // keeps a change to QORPPR_URL from removing a longer name that starts the same way.
    std::erase_if(environment,
                  [&name](const std::string& entry) { return entry.starts_with(name + "="); });
    if (equals != std::string::npos) environment.push_back(change);
  }
  return environment;
}

std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  // A final line feed adds no empty line, but empty lines in between are kept: "a\n\nb\n" gives
  // "a", "" and "b".
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Concat(std::vector<std::string> first,
                                const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Whether every word of `words` is in `text`.
bool HasAll(const std::string& text, const std::vector<std::string>& words) {
  // Words match as substrings, so "Line3" is also found in "Line30"; an empty list gives true.
  return std::all_of(words.begin(), words.end(), [&text](const std::string& word) {
    return text.find(word) != std::string::npos;
  });
}

KOVOmxAny ParseJson(const std::string& bytes) {
  const KOVUnicodeString text = KOVUnicodeStringBytes::Make(bytes.data(), bytes.size());
  KOVOmxJson parser;
  KOVOmxAny root;
  // EXPECT is used because ASSERT needs a function that returns void. After a failure the caller
  // still gets `root`.
  EXPECT_GE(parser.parse(KOVOmxUTF8String(text), root), 0) << bytes;
  return root;
}

std::string Member(const KOVOmxAny& object, const char* name) {
  KOVOmxAny value;
  if (object.MapGetValue(KOVOmxKeyString(name), value) < 0) return "<missing>";
  return static_cast<KOVUnicodeString>(value).ConvertToChar();
}

// The physical identifiers of the first `count` objects of the fixtures, in their order.
std::vector<std::string> SampleObjectIds(int count) {
  const KOVUnicodeString text(ReadWhole(kExamples / "plm-sim" / "objects.json").c_str());
  KOVOmxJson parser;
  KOVOmxAny root;
  parser.parse(KOVOmxUTF8String(text), root);
  std::vector<std::string> ids;
  // Elements are numbered from 1, hence the inclusive bound. A count above the number of objects
  // gives all of them.
  for (int k = 1; k <= count && k <= root.Size(); ++k) {
    KOVOmxAny id;
    root[k].MapGetValue(KOVOmxKeyString("id"), id);
    ids.emplace_back(static_cast<KOVUnicodeString>(id).ConvertToChar());
  }
  return ids;
}

// The Graphviz layout program, when it is installed.
std::string DotProgram() {
  for (const char* candidate : {"/usr/bin/dot", "/usr/local/bin/dot"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  return {};
}

// The process starts in the initializer list, so its port and log are available in the body.
Simulator::Simulator(const TlsIdentity* identity) : process_(kSimulator, Arguments(identity)) {
  const int port = process_.Port();
  if (port <= 0) throw std::runtime_error("the simulator gave no port; its log:\n" + Log());
  url_ =
      std::string(identity != nullptr ? "https" : "http") + "://127.0.0.1:" + std::to_string(port);
}

std::vector<std::string> Simulator::Arguments(const TlsIdentity* identity) {
  // Port 0 lets the system pick a free port, so simulators can run side by side.
  std::vector<std::string> arguments{"--port", "0", "--fixtures", (kExamples / "plm-sim").string()};
  if (identity != nullptr) {
    arguments.insert(arguments.end(), {"--tls-cert", identity->certificateChainFile, "--tls-key",
                                       identity->privateKeyFile});
  }
  return arguments;
}

std::vector<std::string> QorpprWsTest::Environment(bool withContext) const {
  std::vector<std::string> environment = CleanEnvironment();
  // Appending is enough here, because the cleaned environment holds no QORPPR_ or KOV_HTTP_
  // entries that could clash.
  environment.push_back("QORPPR_URL=" + simulator_->Url());
  if (withContext) environment.push_back("QORPPR_CTX=ctx::Plant3.Line3");
  if (Https()) environment.push_back("KOV_HTTP_CAINFO=" + certificates_->CaFile());
  return environment;
}

std::unique_ptr<TestCertificates> QorpprWsTest::certificates_;

// The parameter is what Https() returns, so each parameterized test runs once over HTTP and once
// over HTTPS, with the transport in its name.
INSTANTIATE_TEST_SUITE_P(Transport, QorpprWsTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& param) {
                           return param.param ? "Https" : "Http";
                         });

}  // namespace qorppr::test
