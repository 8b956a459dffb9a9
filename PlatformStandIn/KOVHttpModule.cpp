// libKOVPlatform's loader of its HTTP module (KOVHttpModule.h).
//
// Where from: only the folder that libKOVPlatform itself was loaded from, as the dynamic linker
// recorded it (dladdr of a function of ours), joined with the module's fixed file name. No
// environment variable, no library search path and no current directory take part, so what a
// process's surroundings hold cannot change the code that runs; a libKOVPlatform that was loaded
// through a relative path loads no module.
//
// Process-wide state: the outcome of the one load, made under std::call_once at the first request
// of the process and kept until it ends (the module is never unloaded).

#include "KOVHttpModule.h"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>
#include <string>

namespace {

const kov::http::HostServices kHostServices{
    .currentObservers = &kov::http::CurrentObservers,
    .exchangeReportsWanted = &kov::http::ExchangeReportsWanted,
    .reportExchange = &kov::http::ReportExchange,
    .settingValue = &kov::http::SettingValue,
};

// The module's path: the folder of the file this function was loaded from, and the module's file
// name. Empty, with `error` said, when that folder is not known as an absolute path.
std::string ModulePath(std::string& error) {
  Dl_info self{};
  if (::dladdr(reinterpret_cast<const void*>(&ModulePath), &self) == 0 ||
      self.dli_fname == nullptr) {
    error = "the file libKOVPlatform was loaded from is not known";
    return {};
  }
  const std::string library = self.dli_fname;
  const std::size_t slash = library.rfind('/');
  if (library.empty() || library.front() != '/' || slash == std::string::npos) {
    error = "libKOVPlatform was loaded through the relative path \"" + library + "\"";
    return {};
  }
  return library.substr(0, slash + 1) + KOVPLATFORM_HTTP_MODULE_FILE;
}

// Why a dl call failed, as dlerror says it.
std::string DlError(const char* fallback) {
  const char* text = ::dlerror();
  return text != nullptr ? text : fallback;
}

const kov::http::ModuleServices* Load(std::string& error) {
  const std::string path = ModulePath(error);
  if (path.empty()) return nullptr;
  // Never closed: clients, threads and libcurl's own state refer to it until the process ends.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (module == nullptr) {
    error = DlError("dlopen failed");
    return nullptr;
  }
  void* symbol = ::dlsym(module, kov::http::kModuleEntryPoint);
  if (symbol == nullptr) {
    error = DlError("no entry point");
    return nullptr;
  }
  const auto entry = reinterpret_cast<kov::http::ModuleEntryPoint>(symbol);
  const kov::http::ModuleServices* services = entry(&kHostServices);
  if (services == nullptr || services->interfaceVersion != kov::http::kModuleInterfaceVersion ||
      services->size != sizeof(kov::http::ModuleServices) ||
      services->borrowConnections == nullptr || services->returnConnections == nullptr ||
      services->exchange == nullptr) {
    error = path + ": a module of another interface version (this libKOVPlatform takes version " +
            std::to_string(kov::http::kModuleInterfaceVersion) + ")";
    return nullptr;
  }
  return services;
}

}  // namespace

namespace kov::http {

const ModuleServices* LoadedModule() {
  static std::once_flag once;
  static const ModuleServices* services = nullptr;
  std::call_once(once, [] {
    std::string error;
    services = Load(error);
    if (services == nullptr) {
      std::fprintf(stderr, "libKOVPlatform: the HTTP client cannot send requests: %s\n",
                   error.c_str());
    }
  });
  return services;
}

}  // namespace kov::http
