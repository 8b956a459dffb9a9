// qorppr-plm-sim: a small PLM server on loopback that answers the service paths of the
// web-services toolbox from a folder of fixtures, for trying the tools and for integration tests.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <pthread.h>

#include <httplib.h>
#include <CLI/CLI.hpp>

#include "Conditions.h"
#include "Connections.h"
#include "Fixtures.h"
#include "Server.h"

#if !defined(QORPPR_PLM_SIM_BUILD_FIXTURES) || !defined(QORPPR_PLM_SIM_BUILD_DIR) || \
    !defined(QORPPR_PLM_SIM_INSTALLED_FIXTURES)
#error "the build names the fixtures folders of the build tree and of an installation"
#endif

namespace {

// Connections waiting to be accepted; the kernel caps it at its own limit.
constexpr int kListenBacklog = 1024;

// The fixtures the simulator answers from without --fixtures: those of the source tree for the
// binary in its build folder, otherwise those installed with it, in
// <prefix>/share/QORPPRWebServicesTools/plm-sim (the path relative to the binary's folder).
std::string DefaultFixturesFolder() {
  std::error_code error;
  const std::filesystem::path binary = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return QORPPR_PLM_SIM_BUILD_FIXTURES;
  const std::filesystem::path folder = binary.parent_path();
  if (std::filesystem::equivalent(folder, QORPPR_PLM_SIM_BUILD_DIR, error)) {
    return QORPPR_PLM_SIM_BUILD_FIXTURES;
  }
  return (folder / QORPPR_PLM_SIM_INSTALLED_FIXTURES).lexically_normal().string();
}

struct Options {
  int port = 0;
  std::string bind = "127.0.0.1";
  std::string tlsCertificate;
  std::string tlsKey;
  std::string fixtures = DefaultFixturesFolder();
  std::size_t threads = 128;
  int headTimeoutSeconds = 10;
  std::size_t maximumAnswerMebibytes = 128;
  qorppr::plmsim::NetworkConditions conditions;
};

bool IsLoopback(const std::string& address) {
  return address == "localhost" || address == "::1" || address.rfind("127.", 0) == 0;
}

std::string HostForUrl(const std::string& address) {
  return address.find(':') == std::string::npos ? address : "[" + address + "]";
}

// The options that imitate a real network and a server in trouble, in their own group of the help.
void AddNetworkConditions(CLI::App& app, qorppr::plmsim::NetworkConditions& conditions) {
  const std::string group = "Network conditions (on every request to a service path)";
  app.add_option("--latency-ms", conditions.latencyMs, "milliseconds waited before each answer")
      ->check(CLI::Range(0, 600000))
      ->capture_default_str()
      ->group(group);
  app.add_option("--bandwidth-kbps", conditions.bandwidthKbps,
                 "kilobits a second that the bytes of each answer travel at (as sent, so "
                 "compressed when compression was asked for); 0 for no limit")
      ->check(CLI::Range(0, 100000000))
      ->capture_default_str()
      ->group(group);
  app.add_option("--fail-rate", conditions.failRate,
                 "share of requests (0 to 1) answered with --fail-status and a JSON error "
                 "instead of their answer")
      ->check(CLI::Range(0.0, 1.0))
      ->capture_default_str()
      ->group(group);
  app.add_option("--fail-status", conditions.failStatus, "the HTTP status of those failures")
      ->check(CLI::Range(400, 599))
      ->capture_default_str()
      ->group(group);
  app.add_option("--retry-after", conditions.retryAfterSeconds,
                 "seconds sent in a Retry-After header with those failures; none by default")
      ->check(CLI::Range(0, 86400))
      ->group(group);
  app.add_option("--drop-rate", conditions.dropRate,
                 "share of requests (0 to 1) whose connection is closed before any byte of "
                 "an answer")
      ->check(CLI::Range(0.0, 1.0))
      ->capture_default_str()
      ->group(group);
}

// Reads the command line into `options`. The exit status when the process should end now (usage
// shown or refused), nothing when it should go on.
std::optional<int> ParseCommandLine(int argc, char** argv, Options& options) {
  CLI::App app{
      "Loopback PLM simulator: answers the ecosystem navigation, the roles-layout page, the "
      "parameter-set lookup and the preference documents from a folder of fixtures.\n"
      "Prints the port it listens on as the first line of stdout; logs every request on stderr "
      "(header names only, never their values); stops on SIGINT or SIGTERM.\n"
      "Answers are compressed when the request's Accept-Encoding asks for gzip, br or zstd.",
      "qorppr-plm-sim"};
  app.add_option("--port", options.port, "TCP port to listen on; 0 picks a free one")
      ->check(CLI::Range(0, 65535))
      ->capture_default_str();
  app.add_option("--bind", options.bind, "address to listen on")->capture_default_str();
  CLI::Option* certificate =
      app.add_option("--tls-cert", options.tlsCertificate, "PEM certificate: serve HTTPS")
          ->check(CLI::ExistingFile);
  CLI::Option* key =
      app.add_option("--tls-key", options.tlsKey, "PEM private key of the certificate")
          ->check(CLI::ExistingFile);
  certificate->needs(key);
  key->needs(certificate);
  app.add_option("--fixtures", options.fixtures, "folder of the fixtures to answer from")
      ->capture_default_str();
  app.add_option("--threads", options.threads, "worker threads, one per open connection")
      ->check(CLI::Range(1, 1024))
      ->capture_default_str();
  app.add_option("--head-timeout", options.headTimeoutSeconds,
                 "seconds a connection has to send a whole request head, once accepted or "
                 "answered; closed after that")
      ->check(CLI::Range(1, 3600))
      ->capture_default_str();
  app.add_option("--max-answer-mib", options.maximumAnswerMebibytes,
                 "largest ecosystem answer in MiB; a request whose answer would be larger gets 413")
      ->check(CLI::Range(1, 2048))
      ->capture_default_str();
  AddNetworkConditions(app, options.conditions);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? 0 : 2;
  }
  return std::nullopt;
}

std::unique_ptr<httplib::Server> MakeServer(const Options& options) {
  if (options.tlsCertificate.empty()) return std::make_unique<httplib::Server>();
  return std::make_unique<httplib::SSLServer>(options.tlsCertificate.c_str(),
                                              options.tlsKey.c_str());
}

// Binds `server` as the options ask; the port it listens on, or -1 after a message.
int Bind(httplib::Server& server, const qorppr::plmsim::ListeningSocket& listening,
         const Options& options) {
  int port = options.port;
  if (port == 0) {
    port = server.bind_to_any_port(options.bind);
  } else if (!server.bind_to_port(options.bind, port)) {
    port = -1;
  }
  if (port <= 0 || !listening.RaiseBacklog(kListenBacklog)) {
    std::fprintf(stderr, "qorppr-plm-sim: cannot listen on %s port %d: %s\n", options.bind.c_str(),
                 options.port,
                 options.port == 0 ? "no free port" : "the port is in use or not allowed");
    return -1;
  }
  return port;
}

// Serves until SIGINT or SIGTERM. The signals are taken by one waiting thread rather than by a
// handler, so that stopping the server happens outside signal context; they are blocked before
// any thread starts, so that every worker inherits the mask. False when the server stopped on an
// error of its own.
bool ServeUntilStopped(httplib::Server& server, const sigset_t& stopSignals) {
  std::atomic<bool> listeningOver{false};
  std::thread signalWaiter([&] {
    int signalNumber = 0;
    sigwait(&stopSignals, &signalNumber);
    if (listeningOver) return;
    // A signal that comes between binding and listening waits for the listening to start, since
    // stopping a server that is not yet running does nothing.
    while (!server.is_running() && !listeningOver) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (listeningOver) return;
    std::fprintf(stderr, "qorppr-plm-sim: stopping on signal %d\n", signalNumber);
    qorppr::plmsim::StopWaiting();
    server.stop();
  });
  const bool served = server.listen_after_bind();
  listeningOver = true;
  // Wakes the waiter if no signal came; harmless when it has already returned.
  // NOLINTNEXTLINE(bugprone-bad-signal-to-kill-thread): the waiter takes SIGTERM with sigwait
  pthread_kill(signalWaiter.native_handle(), SIGTERM);
  signalWaiter.join();
  return served;
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): an exception ends the test server with its message
int main(int argc, char** argv) {
  Options options;
  if (const auto exitStatus = ParseCommandLine(argc, argv, options)) return *exitStatus;

  qorppr::plmsim::Fixtures fixtures;
  try {
    fixtures = qorppr::plmsim::LoadFixtures(options.fixtures);
  } catch (const qorppr::plmsim::FixtureError& error) {
    std::fprintf(stderr, "qorppr-plm-sim: fixtures: %s\n", error.what());
    return 1;
  }

  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A client that goes away mid-answer must not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  const std::unique_ptr<httplib::Server> server = MakeServer(options);
  if (!server->is_valid()) {
    std::fprintf(stderr, "qorppr-plm-sim: the certificate or its key cannot be used\n");
    return 1;
  }
  qorppr::plmsim::ListeningSocket listening;
  listening.InstallOn(*server);
  qorppr::plmsim::HeadDeadline headDeadline{std::chrono::seconds(options.headTimeoutSeconds)};
  qorppr::plmsim::ServerSettings settings;
  settings.threads = options.threads;
  settings.headDeadline = &headDeadline;
  settings.ecosystemLimits.maximumAnswerBytes = options.maximumAnswerMebibytes << 20;
  settings.conditions = options.conditions;
  qorppr::plmsim::ConfigureServer(*server, fixtures, settings);
  const int port = Bind(*server, listening, options);
  if (port < 0) return 1;
  headDeadline.Watch(port);
  std::printf("%d\n", port);
  std::fflush(stdout);

  if (!IsLoopback(options.bind)) {
    std::fprintf(stderr, "qorppr-plm-sim: warning: listening beyond loopback on %s\n",
                 options.bind.c_str());
  }
  std::fprintf(stderr,
               "qorppr-plm-sim: %zu objects, %zu relations, %zu parameter sets from %s; "
               "listening on %s://%s:%d\n",
               fixtures.objects.size(), fixtures.relations.size(), fixtures.parameterSets.size(),
               options.fixtures.c_str(), options.tlsCertificate.empty() ? "http" : "https",
               HostForUrl(options.bind).c_str(), port);

  if (!ServeUntilStopped(*server, stopSignals)) {
    std::fprintf(stderr, "qorppr-plm-sim: the server stopped on an error\n");
    return 1;
  }
  return 0;
}
