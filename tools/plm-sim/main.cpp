// qorppr-plm-sim: a small PLM server on loopback that answers the service paths of the
// web-services toolbox from a folder of fixtures, for trying the tools and for integration tests.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <pthread.h>
#include <signal.h>

#include <httplib.h>
#include <CLI/CLI.hpp>

#include "Fixtures.h"
#include "Server.h"

#ifndef QORPPR_PLM_SIM_FIXTURES_DIR
#error "QORPPR_PLM_SIM_FIXTURES_DIR names the default fixtures folder"
#endif

namespace {

using qorppr::plmsim::WideBacklogServer;

// Connections waiting to be accepted; the kernel caps it at its own limit.
constexpr int kListenBacklog = 1024;

// The fixtures of the source tree when it is there; otherwise those installed beside the binary,
// in <prefix>/share/QORPPRWebServicesTools/plm-sim.
std::string DefaultFixturesFolder() {
  std::error_code error;
  if (std::filesystem::is_directory(QORPPR_PLM_SIM_FIXTURES_DIR, error)) {
    return QORPPR_PLM_SIM_FIXTURES_DIR;
  }
  const std::filesystem::path binary = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return QORPPR_PLM_SIM_FIXTURES_DIR;
  return (binary.parent_path().parent_path() / "share" / "QORPPRWebServicesTools" / "plm-sim")
      .string();
}

struct Options {
  int port = 0;
  std::string bind = "127.0.0.1";
  std::string tlsCertificate;
  std::string tlsKey;
  std::string fixtures = DefaultFixturesFolder();
  std::size_t threads = 32;
};

bool IsLoopback(const std::string& address) {
  return address == "localhost" || address == "::1" || address.rfind("127.", 0) == 0;
}

std::string HostForUrl(const std::string& address) {
  return address.find(':') == std::string::npos ? address : "[" + address + "]";
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  CLI::App app{
      "Loopback PLM simulator: answers the ecosystem navigation, the roles-layout page, the "
      "parameter-set lookup and the preference documents from a folder of fixtures.\n"
      "Prints the port it listens on as the first line of stdout; logs every request on stderr "
      "(header names only, never their values); stops on SIGINT or SIGTERM.",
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
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? 0 : 2;
  }

  qorppr::plmsim::Fixtures fixtures;
  try {
    fixtures = qorppr::plmsim::LoadFixtures(options.fixtures);
  } catch (const qorppr::plmsim::FixtureError& error) {
    std::fprintf(stderr, "qorppr-plm-sim: fixtures: %s\n", error.what());
    return 1;
  }

  // SIGINT and SIGTERM are taken by one waiting thread rather than by a handler, so that stopping
  // the server happens outside signal context. The mask is set before any thread starts, so that
  // every worker inherits it.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A client that goes away mid-answer must not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  const bool tls = !options.tlsCertificate.empty();
  std::unique_ptr<httplib::Server> server;
  std::function<bool(int)> raiseListenBacklog;
  if (tls) {
    auto https = std::make_unique<WideBacklogServer<httplib::SSLServer>>(
        options.tlsCertificate.c_str(), options.tlsKey.c_str());
    raiseListenBacklog = [raw = https.get()](int backlog) {
      return raw->RaiseListenBacklog(backlog);
    };
    server = std::move(https);
  } else {
    auto http = std::make_unique<WideBacklogServer<httplib::Server>>();
    raiseListenBacklog = [raw = http.get()](int backlog) {
      return raw->RaiseListenBacklog(backlog);
    };
    server = std::move(http);
  }
  if (!server->is_valid()) {
    std::fprintf(stderr, "qorppr-plm-sim: the certificate or its key cannot be used\n");
    return 1;
  }
  qorppr::plmsim::ConfigureServer(*server, fixtures, options.threads);

  int port = options.port;
  if (port == 0) {
    port = server->bind_to_any_port(options.bind);
  } else if (!server->bind_to_port(options.bind, port)) {
    port = -1;
  }
  if (port <= 0 || !raiseListenBacklog(kListenBacklog)) {
    std::fprintf(stderr, "qorppr-plm-sim: cannot listen on %s port %d\n", options.bind.c_str(),
                 options.port);
    return 1;
  }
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
               options.fixtures.c_str(), tls ? "https" : "http", HostForUrl(options.bind).c_str(),
               port);

  std::atomic<bool> listeningOver{false};
  std::thread signalWaiter([&] {
    int signalNumber = 0;
    sigwait(&stopSignals, &signalNumber);
    if (listeningOver) return;
    // A signal that comes between binding and listening waits for the listening to start, since
    // stopping a server that is not yet running does nothing.
    while (!server->is_running() && !listeningOver) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (listeningOver) return;
    std::fprintf(stderr, "qorppr-plm-sim: stopping on signal %d\n", signalNumber);
    server->stop();
  });

  const bool served = server->listen_after_bind();
  listeningOver = true;
  // Wakes the waiter if no signal came; harmless when it has already returned.
  pthread_kill(signalWaiter.native_handle(), SIGTERM);
  signalWaiter.join();
  if (!served) {
    std::fprintf(stderr, "qorppr-plm-sim: the server stopped on an error\n");
    return 1;
  }
  return 0;
}
