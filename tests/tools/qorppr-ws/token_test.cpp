// The security token: sent when asked for, from the environment or a file, and never shown.

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "HttpClientCalls.h"
#include "KOVOmxKeyString.h"
#include "KOVUnicodeString.h"
#include "LoopbackServer.h"
#include "ServicePaths.h"
#include "ToolRuns.h"

namespace qorppr::test {
namespace {

TEST_P(QorpprWsTest, TheTokenIsSentAndNeverShown) {
  TemporaryDirectory folder;
  const std::string tokenFile = folder.Write("token", std::string(kToken) + "\n").string();
  const std::string bodyFile =
      folder.Write("body.json", R"({"ids":["C10BDEE0FE3CA3E11A48C942BBD2623E"]})").string();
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

TEST_F(QorpprWsLoopbackTest, TokenFilesAreTrimmedAndWarnedAbout) {
  struct Case {
    std::string text;
    std::filesystem::perms mode;
    bool warns;
  };
  using std::filesystem::perms;
  const perms ownerOnly = perms::owner_read | perms::owner_write;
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
    std::filesystem::permissions(path, token.mode);
    const Outcome outcome = Tool({"get", "/p", "--token-file", path});
    EXPECT_EQ(outcome.exitCode, 0) << outcome;
    EXPECT_EQ(outcome.err.find("can be read by others") != std::string::npos, token.warns)
        << outcome;
    if (token.warns) {
      EXPECT_NE(outcome.err.find("chmod 600"), std::string::npos) << outcome;
    }
    EXPECT_EQ(outcome.err.find("tok\n"), std::string::npos) << outcome;
  }
  const std::vector<qorppr::test::RecordedRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), cases.size());
  for (const qorppr::test::RecordedRequest& request : requests) {
    ASSERT_NE(request.Header("SecurityToken"), nullptr) << request.raw;
    EXPECT_EQ(*request.Header("SecurityToken"), "tok|preferred");
  }
}

// The uid of the owner of /proc/PID/status: the process's own while it may be dumped, root's once
// it may not (PR_SET_DUMPABLE 0).
uid_t ProcOwner(pid_t pid) {
  struct stat status {};
  if (::stat(("/proc/" + std::to_string(pid) + "/status").c_str(), &status) != 0) return -1;
  return status.st_uid;
}

// Starts the tool as `user`, its standard streams on /dev/null; gives its pid.
pid_t StartToolAs(uid_t user, std::vector<std::string> arguments,
                  std::vector<std::string> environment) {
  arguments.insert(arguments.begin(), kTool);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (user != ::geteuid() &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(user, user, user) != 0 ||
         ::setresuid(user, user, user) != 0)) {
      ::_exit(126);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(null);
  return pid;
}

// A tool that holds a token cannot be dumped while it runs, with the token from the environment
// or from a file; one without a token can. Seen from outside as the kernel shows it: run as
// another user than root, the /proc files of a process that may not be dumped belong to root.
TEST_F(QorpprWsLoopbackTest, ATokenKeepsTheRunningToolOutOfCoreDumps) {
  LoopbackServer waiting([](const RecordedRequest&) {
    Reply reply;
    reply.hang = true;
    return reply;
  });
  const uid_t user = ::geteuid() == 0 ? 65534 : ::geteuid();  // nobody, when the tests run as root
  const std::string tokenFile = folder_.Write("token", std::string(kToken) + "\n").string();
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(folder_.Path().c_str(), user, user), 0);
    ASSERT_EQ(::chown(tokenFile.c_str(), user, user), 0);
  }
  ::chmod(tokenFile.c_str(), 0600);
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> changes;
    bool dumpable;
  };
  const std::vector<Case> cases = {
      {{"get", "/p"}, {std::string("QORPPR_SECURITY_TOKEN=") + kToken}, false},
      {{"--token-file", tokenFile, "get", "/p"}, {}, false},
      {{"--token-file", tokenFile, "get", "/p"},
       {std::string("QORPPR_SECURITY_TOKEN=") + kToken},
       false},
      {{"get", "/p"}, {}, true},
  };
  for (const Case& run : cases) {
    const int connections = waiting.ConnectionCount();
    const pid_t pid =
        StartToolAs(user, run.arguments,
                    With(Environment(), Concat({"QORPPR_URL=" + waiting.Url()}, run.changes)));
    ASSERT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (waiting.ConnectionCount() == connections &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const uid_t owner = ProcOwner(pid);
    // The token's bytes in the environment are wiped once handed over (root reads any process's).
    const std::string environment =
        ::geteuid() == 0 ? ReadWhole("/proc/" + std::to_string(pid) + "/environ") : "";
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_GT(waiting.ConnectionCount(), connections) << "the tool did not connect";
    EXPECT_EQ(owner, run.dumpable ? user : 0) << run.arguments[0];
    EXPECT_EQ(environment.find(kToken), std::string::npos) << run.arguments[0];
  }
}

}  // namespace
}  // namespace qorppr::test
