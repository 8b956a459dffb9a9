#pragma once

// Inside the stand-in: the boundary between libKOVPlatform and its HTTP module,
// libKOVPlatformHttp.so, which holds everything that needs libcurl and OpenSSL. libKOVPlatform
// does not link the module: it loads it at the first request (LoadedModule), so that a process
// that sends none never maps libcurl, OpenSSL and their dependencies.
//
// The module exports one name, kModuleEntryPoint, an extern "C" function that takes the services
// libKOVPlatform lends it and returns the table of its own. Both tables start with the interface
// version and their size, and each side refuses a table of another version or size: a module
// file of another build is never called into.

#include <cstdint>
#include <vector>

#include "KOVHttpBodySink.h"
#include "KOVHttpExchangeObserver.h"
#include "KOVHttpExchangeObservers.h"
#include "KOVHttpHeaderLine.h"
#include "KOVHttpSettings.h"

namespace kov::http {

// Raised whenever a table below changes.
inline constexpr std::uint32_t kModuleInterfaceVersion = 2;

// What libKOVPlatform lends the module: the process's observers, the trace and the settings, whose
// state stays in libKOVPlatform (so that observers set before the module was loaded take effect).
struct HostServices {
  std::uint32_t interfaceVersion = kModuleInterfaceVersion;
  std::uint32_t size = sizeof(HostServices);
  const Observers& (*currentObservers)() = nullptr;
  bool (*exchangeReportsWanted)() = nullptr;
  void (*reportExchange)(const KOVHttpExchangeRecord& record) = nullptr;
  std::int64_t (*settingValue)(Setting setting) = nullptr;
};

// One request as a client hands it to the module, checked already: the address is not null and
// holds no "#", no header line was refused, a body of a non-zero length has its bytes.
struct Request {
  const char* url = nullptr;
  const char* userAgent = nullptr;
  short majorVersion = 1;
  short minorVersion = 1;
  const std::vector<HeaderLine>* headers = nullptr;
  bool post = false;
  const char* body = nullptr;
  unsigned long long bodyLength = 0;
  // The thread's body sink (KOVHttpBodySink.h), null when the answer is to be held.
  KOVHttpBodySink bodySink = nullptr;
  void* bodySinkContext = nullptr;
};

// A client's hold on its thread's kept-alive connections, made inside the module.
struct Connections;

// What the module offers. A client borrows its thread's connections at its first request and gives
// them back when it ends; `exchange` runs one Get or Post on them, with the statuses and the
// buffer of KOVHttpClient.h.
struct ModuleServices {
  std::uint32_t interfaceVersion = kModuleInterfaceVersion;
  std::uint32_t size = sizeof(ModuleServices);
  Connections* (*borrowConnections)() = nullptr;
  void (*returnConnections)(Connections* connections) = nullptr;
  int (*exchange)(Connections* connections, const Request& request, char** response,
                  int* httpStatus, int* responseLength) = nullptr;
};

// The one name the module exports: const ModuleServices* KOVPlatformHttpServices(const
// HostServices*), null when it refuses the host's table.
inline constexpr const char* kModuleEntryPoint = "KOVPlatformHttpServices";
using ModuleEntryPoint = const ModuleServices* (*)(const HostServices* host);

// In libKOVPlatform: the module's services, the module loaded at the first call (once, on any
// thread) from the folder libKOVPlatform itself was loaded from, and never unloaded; null when it
// cannot be loaded or refuses, after one line on standard error that says why (dlerror's text).
const ModuleServices* LoadedModule();

}  // namespace kov::http
