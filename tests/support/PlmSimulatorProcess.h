#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TemporaryDirectory.h"

extern char** environ;

namespace qorppr::test {

// The PLM simulator executable `program` as a child process of the test: its stdout on a pipe, its
// stderr in a file of its own. The destructor stops it (SIGTERM, then SIGKILL after a bounded
// wait) and reaps it if the test has not done so. Only this child is ever signalled, by its pid.
// Not thread-safe: one thread starts, reads and stops it.
class PlmSimulatorProcess {
 public:
  PlmSimulatorProcess(const std::string& program, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), program);
    int pipeEnds[2] = {-1, -1};
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return;
    stdout_ = pipeEnds[0];
    const std::string errorFile = LogPath().string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
  }

  ~PlmSimulatorProcess() {
    if (pid_ > 0) Stop(SIGTERM);
    if (stdout_ >= 0) ::close(stdout_);
  }

  PlmSimulatorProcess(const PlmSimulatorProcess&) = delete;
  PlmSimulatorProcess& operator=(const PlmSimulatorProcess&) = delete;

  bool Running() const { return pid_ > 0; }

  // The port the child listens on, from the first line of its stdout, read within a bounded
  // time; -1 when none came (it could not listen, or ended).
  int Port() {
    if (port_ == 0) {
      const std::string line = ReadStdoutLine();
      port_ = line.empty() ? -1 : std::atoi(line.c_str());
    }
    return port_;
  }

  // Everything the child wrote on stdout after the port line; meant once it has exited.
  std::string RestOfStdout() {
    std::string rest = pending_;
    char buffer[4096];
    ssize_t count = 0;
    while ((count = ::read(stdout_, buffer, sizeof buffer)) > 0) {
      rest.append(buffer, static_cast<std::size_t>(count));
    }
    return rest;
  }

  // Sends `signalNumber` to the child and reaps it. Gives its exit status, or -1 when it had to be
  // killed or did not end normally.
  int Stop(int signalNumber) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, signalNumber);
    return Reap();
  }

  // Waits a bounded time for the child to end by itself, kills it after that; as Stop.
  int Reap() {
    if (pid_ <= 0) return -1;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::filesystem::path LogPath() const { return logFolder_.Path() / "stderr.log"; }

  // What the child wrote on stderr so far.
  std::string Log() const {
    std::ifstream stream(LogPath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
  }

 private:
  std::string ReadStdoutLine() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      const auto newline = pending_.find('\n');
      if (newline != std::string::npos) {
        std::string line = pending_.substr(0, newline);
        pending_.erase(0, newline + 1);
        return line;
      }
      pollfd ready{stdout_, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      char buffer[256];
      const ssize_t count = ::read(stdout_, buffer, sizeof buffer);
      if (count <= 0) break;
      pending_.append(buffer, static_cast<std::size_t>(count));
    }
    return {};
  }

  TemporaryDirectory logFolder_;
  pid_t pid_ = -1;
  int stdout_ = -1;
  int port_ = 0;
  std::string pending_;  // read from stdout, not yet handed out
};

}  // namespace qorppr::test
