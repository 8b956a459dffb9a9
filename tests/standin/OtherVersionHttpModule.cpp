// An HTTP module of another interface version, as a module file left from another build would
// be: libKOVPlatform must refuse it and never call into it. Were it called, every request would
// seem answered with 200 and an empty body.

#include "KOVHttpClient.h"
#include "KOVHttpModule.h"

namespace {

kov::http::Connections* BorrowConnections() {
  return nullptr;
}

void ReturnConnections(kov::http::Connections*) {}

int Exchange(kov::http::Connections*, const kov::http::Request&, char** response, int* httpStatus,
             int* responseLength) {
  *response = nullptr;
  *httpStatus = 200;
  *responseLength = 0;
  return KOVHttpOk;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const kov::http::ModuleServices*
KOVPlatformHttpServices(const kov::http::HostServices*) {
  static const kov::http::ModuleServices services{
      .interfaceVersion = kov::http::kModuleInterfaceVersion + 1,
      .borrowConnections = &BorrowConnections,
      .returnConnections = &ReturnConnections,
      .exchange = &Exchange,
  };
  return &services;
}
