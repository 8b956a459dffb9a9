// Answers of any size, as whole processes: `qorppr-ws flatten -` of a navigation answer piped in
// as it is generated, against jq on the whole document and jq --stream (the same extraction,
// element by element), and the generator alone, its floor; `qorppr-ws get -o FILE` of an answer
// that a loopback server makes as it sends it, against curl -o. Time and peak resident set of the
// reading process, at 10 MiB to 4 GiB, so that neither a file on disk nor a held answer bounds
// them. The contenders of each case run interleaved.

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "BenchEnvironment.h"
#include "Interleaved.h"
#include "NavigationAnswer.h"

namespace {

using qorppr::bench::Contender;
using qorppr::bench::Measure;

// jq holds about eight times the document: the largest it is given here.
constexpr long kLargestForJqMiB = 1024;
// jq --stream takes about a second per MiB.
constexpr long kLargestForJqStreamMiB = 100;

// The peak resident set of each contender's reading process over the calls of a case, in KiB.
using Peaks = std::map<std::string, long>;

// Runs `argv`, a command whose reading process runs under the peak probe, with the probe's report
// as its stdout; gives the reader's peak in KiB, or -1 when the command failed.
long RunProbed(const std::vector<std::string>& argv) {
  const std::filesystem::path report =
      qorppr::bench::DataDirectory() / ("peak-streaming-" + std::to_string(::getpid()) + ".txt");
  const int status = qorppr::bench::RunProcess(argv, report);
  long baseline = 0;
  long peak = -1;
  std::ifstream(report) >> baseline >> peak;
  std::filesystem::remove(report);
  return status == 0 ? peak : -1;
}

// A contender whose every call is `argv` under the probe; its largest peak is kept in `peaks`.
Contender ProbedContender(const std::string& name, std::vector<std::string> argv,
                          std::shared_ptr<Peaks> peaks, std::function<void()> afterEach = nullptr) {
  return {name, [=] {
            long peak = -1;
            const double seconds = Measure([&] {
              peak = RunProbed(argv);
              return peak >= 0;
            });
            if (afterEach) afterEach();
            long& kept = (*peaks)[name];
            if (peak > kept) kept = peak;
            return seconds;
          }};
}

void RunWithPeaks(benchmark::State& state, const std::vector<Contender>& contenders,
                  const std::shared_ptr<Peaks>& peaks, long mebibytes) {
  qorppr::bench::RunInterleaved(state, contenders, 1);
  state.counters["bytes"] = static_cast<double>(mebibytes) * 1024 * 1024;
  for (const auto& [name, kiB] : *peaks) {
    state.counters[name + "_peak_bytes"] = static_cast<double>(kiB) * 1024.0;
  }
}

// The generator's answer piped into `reader` (its arguments after the probe), as one bash line.
std::vector<std::string> Piped(long mebibytes, const std::vector<std::string>& reader) {
  std::vector<std::string> argv = {"/bin/bash",
                                   "-c",
                                   "set -o pipefail; \"$0\" \"$1\" - | \"${@:2}\"",
                                   QORPPR_BENCH_ANSWER_GENERATOR,
                                   std::to_string(mebibytes),
                                   QORPPR_BENCH_PEAK_PROBE,
                                   "exec"};
  argv.insert(argv.end(), reader.begin(), reader.end());
  return argv;
}

void RegisterFlatten(long mebibytes, bool withReferences) {
  const std::string scripts = QORPPR_BENCH_SOURCE_DIR;
  const std::vector<std::string> keys(std::begin(qorppr::bench::kFlattenKeys),
                                      std::end(qorppr::bench::kFlattenKeys));
  auto peaks = std::make_shared<Peaks>();
  std::vector<Contender> contenders;

  std::vector<std::string> tool = {QORPPR_BENCH_WS_TOOL, "flatten", "-"};
  for (const std::string& key : keys) {
    tool.push_back("--key");
    tool.push_back(key);
  }
  contenders.push_back(ProbedContender("qorppr_ws", Piped(mebibytes, tool), peaks));
  contenders.push_back(ProbedContender("generator", Piped(mebibytes, {"cat"}), peaks));
  if (withReferences && !qorppr::bench::FindProgram("jq").empty()) {
    std::vector<std::string> jq = {"jq",    "-r", "-L", scripts, "-f", scripts + "/flatten.jq",
                                   "--args"};
    jq.insert(jq.end(), keys.begin(), keys.end());
    if (mebibytes <= kLargestForJqMiB) {
      contenders.push_back(ProbedContender("jq", Piped(mebibytes, jq), peaks));
    }
    std::vector<std::string> jqStream = {
        "jq", "-nr", "--stream", "-L", scripts, "-f", scripts + "/flatten_stream.jq", "--args"};
    jqStream.insert(jqStream.end(), keys.begin(), keys.end());
    if (mebibytes <= kLargestForJqStreamMiB) {
      contenders.push_back(ProbedContender("jq_stream", Piped(mebibytes, jqStream), peaks));
    }
  }
  auto* benchmark =
      benchmark::RegisterBenchmark(("StreamedFlatten/" + std::to_string(mebibytes) + "MiB").c_str(),
                                   [contenders, peaks, mebibytes](benchmark::State& state) {
                                     RunWithPeaks(state, contenders, peaks, mebibytes);
                                   });
  benchmark->UseManualTime()->Unit(benchmark::kMillisecond);
  if (mebibytes >= 100) benchmark->Repetitions(1);
}

// A loopback HTTP server that answers GET /answer/MIB with the navigation answer of MIB MiB in
// chunks, made as they are sent from a block made once: the elements of a 1 MiB answer repeated,
// so that it sends at memory speed. One connection at a time, closed after its answer.
class GeneratingServer {
 public:
  GeneratingServer() {
    const std::string answer = qorppr::bench::GenerateNavigationAnswer(1 << 20);
    elements_ = answer.substr(1, answer.size() - 3);  // without "[" and "]\n"
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::perror("streaming_bench: the generating server cannot listen");
      std::exit(1);
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }
  ~GeneratingServer() {
    stopping_ = true;
    acceptor_.join();
    ::close(listener_);
  }
  GeneratingServer(const GeneratingServer&) = delete;
  GeneratingServer& operator=(const GeneratingServer&) = delete;

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void AcceptLoop() {
    while (!stopping_) {
      pollfd ready{listener_, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (socket < 0) continue;
      Serve(socket);
      ::close(socket);
    }
  }

  void Serve(int socket) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      head.append(buffer, static_cast<std::size_t>(got));
    }
    const std::size_t start = head.find("/answer/");
    if (start == std::string::npos) return;
    const std::uint64_t bytes = std::strtoull(head.c_str() + start + 8, nullptr, 10) << 20;
    if (!Send(socket,
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
              "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n")) {
      return;
    }
    // "[" E ("," E)* "]\n", as many blocks E as the size holds, one at least.
    bool sent = Chunk(socket, "[") && Chunk(socket, elements_);
    for (std::uint64_t done = 1 + elements_.size(); sent && done + elements_.size() + 3 <= bytes;
         done += 1 + elements_.size()) {
      sent = Chunk(socket, ",") && Chunk(socket, elements_);
    }
    if (sent && Chunk(socket, "]\n")) Send(socket, "0\r\n\r\n");
  }

  bool Chunk(int socket, std::string_view bytes) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    return Send(socket, size) && Send(socket, bytes) && Send(socket, "\r\n");
  }

  bool Send(int socket, std::string_view bytes) {
    while (!bytes.empty() && !stopping_) {
      const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return bytes.empty();
  }

  std::string elements_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
};

void RegisterGet(long mebibytes, const GeneratingServer& server) {
  auto peaks = std::make_shared<Peaks>();
  const std::filesystem::path output =
      qorppr::bench::DataDirectory() / ("streamed-answer-" + std::to_string(::getpid()) + ".json");
  const auto removeOutput = [output] { std::filesystem::remove(output); };
  const std::string path = "/answer/" + std::to_string(mebibytes);
  std::vector<Contender> contenders;
  contenders.push_back(
      ProbedContender("qorppr_ws",
                      {QORPPR_BENCH_PEAK_PROBE, "exec", QORPPR_BENCH_WS_TOOL, "--url", server.Url(),
                       "--ctx", "bench", "--silent", "get", path, "-o", output.string()},
                      peaks, removeOutput));
  if (!qorppr::bench::FindProgram("curl").empty()) {
    contenders.push_back(ProbedContender("curl",
                                         {QORPPR_BENCH_PEAK_PROBE, "exec", "curl", "-sSf", "-o",
                                          output.string(), server.Url() + path},
                                         peaks, removeOutput));
  }
  auto* benchmark =
      benchmark::RegisterBenchmark(("StreamedGet/" + std::to_string(mebibytes) + "MiB").c_str(),
                                   [contenders, peaks, mebibytes](benchmark::State& state) {
                                     RunWithPeaks(state, contenders, peaks, mebibytes);
                                   });
  benchmark->UseManualTime()->Unit(benchmark::kMillisecond);
  if (mebibytes >= 1024) benchmark->Repetitions(1);
}

}  // namespace

int main(int argc, char** argv) {
  qorppr::bench::PinAllocatorThresholds();
  const std::vector<long> sizes =
      qorppr::bench::SizesInMiB("QORPPR_BENCH_STREAM_SIZES_MB", {10, 100, 1024, 4096}, {1});
  const bool withReferences = !qorppr::bench::SmokeRun();
  std::filesystem::create_directories(qorppr::bench::DataDirectory());
  const GeneratingServer server;
  for (const long mebibytes : sizes) {
    RegisterFlatten(mebibytes, withReferences);
    RegisterGet(mebibytes, server);
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
