// The soak run: one process that calls GET and POST against the PLM simulator over HTTPS for a
// long time, with idle gaps longer than the simulator's idle close, so that every call after the
// first finds its kept-alive connection closed by the server. It counts the calls, their failures
// and the requests the simulator logged for them (exactly one per call), and reads the process's
// resident memory once the first calls are made and at the end.
//
//   qorppr-bench-soak SIMULATOR FIXTURES SECONDS OUTPUT_JSON
//
// Exits 1 when a call failed or a call did not give exactly one logged request.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "KOVListValKOVUnicodeString.h"
#include "KOVUnicodeString.h"
#include "PlmSimulatorProcess.h"
#include "QORPPRWebServicesCalls.h"
#include "TestCertificates.h"
#include "ZKWSysTSGetArg.h"

namespace {

constexpr char kRolesLayoutPage[] =
    "/resources/qorvane/param/configuration/getParameters?domainID=DigitalManufacturing"
    "&familyID=OOTBRolesLayoutView&paramID=OOTBRolesLayoutTreeListView"
    "&argID=OOTBRolesLayoutTreeListViewArg";
constexpr char kEcosystemPath[] = "/resources/tulrelnav/navigate/getecosystem";
constexpr char kObjectId[] = "C10BDEE0FE3CA3E11A48C942BBD2623E";
// The simulator closes a connection that sends no request head for this long; the gaps between
// calls are longer.
constexpr int kIdleCloseSeconds = 1;
constexpr auto kGap = std::chrono::milliseconds(1300);

// Set by SIGTERM or SIGINT: the run ends after the call under way, and the simulator is stopped.
volatile std::sig_atomic_t stopAsked = 0;
void AskToStop(int) {
  stopAsked = 1;
}

// The process's resident memory in KiB, from /proc/self/status.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// The requests the simulator logged so far: one line "plm-sim: METHOD ... -> STATUS" each.
int LoggedRequests(const qorppr::test::PlmSimulatorProcess& simulator) {
  std::istringstream log(simulator.Log());
  int count = 0;
  for (std::string line; std::getline(log, line);) {
    if (line.rfind("plm-sim: ", 0) == 0 && line.find(" -> ") != std::string::npos) ++count;
  }
  return count;
}

KOVUnicodeString EcosystemBody() {
  KOVListValKOVUnicodeString ids;
  ids.Append(KOVUnicodeString(kObjectId));
  KOVListValKOVUnicodeString relations;
  relations.Append(KOVUnicodeString("VPMInstance"));
  const KOVListValKOVUnicodeString excluded;
  KOVUnicodeString body;
  QORPPRWebServicesCalls::PreparePayLoadForGetEcoSystemWebService(ids, relations, excluded, body,
                                                                  1);
  return body;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: qorppr-bench-soak SIMULATOR FIXTURES SECONDS OUTPUT_JSON\n";
    return 2;
  }
  const std::string simulatorProgram = argv[1];
  const std::string fixtures = argv[2];
  const auto duration = std::chrono::seconds(std::atol(argv[3]));
  const std::string output = argv[4];

  ::signal(SIGTERM, AskToStop);
  ::signal(SIGINT, AskToStop);
  const qorppr::test::TestCertificates certificates;
  const qorppr::test::TlsIdentity server = certificates.Server();
  qorppr::test::PlmSimulatorProcess simulator(
      simulatorProgram,
      {"--port", "0", "--fixtures", fixtures, "--tls-cert", server.certificateChainFile,
       "--tls-key", server.privateKeyFile, "--head-timeout", std::to_string(kIdleCloseSeconds)});
  const int port = simulator.Port();
  if (port <= 0) {
    std::cerr << "the simulator did not start:\n" << simulator.Log();
    return 1;
  }
  ::setenv("KOV_HTTP_CAINFO", certificates.CaFile().c_str(), 1);
  ZKWSysTSSetArg("Url", ("https://127.0.0.1:" + std::to_string(port)).c_str());
  ZKWSysTSSetArg("Ctx", "ctx::Plant::Line3");
  ZKWSysTSSetArg("SecurityToken", "soak-token");

  const KOVUnicodeString body = EcosystemBody();
  long calls = 0;
  long failures = 0;
  long notOneRequest = 0;
  long residentAtStart = -1;
  const auto start = std::chrono::steady_clock::now();
  while (calls == 0 || (stopAsked == 0 && std::chrono::steady_clock::now() - start < duration)) {
    for (const bool post : {false, true}) {
      const int loggedBefore = LoggedRequests(simulator);
      KOVUnicodeString response;
      const int status =
          post ? QORPPRWebServicesCalls::CallPOSTWebService(body, kEcosystemPath, response, 0)
               : QORPPRWebServicesCalls::CallGETWebService(kRolesLayoutPage, response);
      ++calls;
      if (status != 0 || response.GetLengthInChar() == 0) {
        ++failures;
        std::cerr << (post ? "POST" : "GET") << " call " << calls << ": status " << status << "\n";
      }
      if (residentAtStart < 0 && post) residentAtStart = ResidentKiB();
      // The gap lets the simulator's line for the call reach its log.
      std::this_thread::sleep_for(kGap);
      if (LoggedRequests(simulator) - loggedBefore != 1) ++notOneRequest;
    }
  }
  const long residentAtEnd = ResidentKiB();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::ostringstream json;
  json << "{\"seconds\":" << seconds << ",\"idle_close_seconds\":" << kIdleCloseSeconds
       << ",\"gap_ms\":" << kGap.count() << ",\"calls\":" << calls << ",\"failures\":" << failures
       << ",\"calls_not_logged_once\":" << notOneRequest
       << ",\"requests_logged\":" << LoggedRequests(simulator)
       << ",\"resident_kib_start\":" << residentAtStart << ",\"resident_kib_end\":" << residentAtEnd
       << "}\n";
  std::ofstream(output) << json.str();
  std::cout << json.str();
  return failures == 0 && notOneRequest == 0 ? 0 : 1;
}
