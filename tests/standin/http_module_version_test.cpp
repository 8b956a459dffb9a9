// Each side of the boundary between libKOVPlatform and its HTTP module refuses the other's table
// when it is of another interface version or size, so that a module file of another build is
// never called into.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "KOVHttpClient.h"
#include "KOVHttpModule.h"
#include "LoopbackServer.h"
#include "TemporaryDirectory.h"

namespace {

using qorppr::test::LoopbackServer;
using qorppr::test::ReadWholeFile;
using qorppr::test::TemporaryDirectory;

TEST(HttpModuleVersion, TheModuleRefusesAHostTableOfAnotherVersionOrSize) {
  void* module = ::dlopen(QORPPR_HTTP_MODULE_FILE, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  ASSERT_NE(module, nullptr) << ::dlerror();
  const auto entry =
      reinterpret_cast<kov::http::ModuleEntryPoint>(::dlsym(module, kov::http::kModuleEntryPoint));
  ASSERT_NE(entry, nullptr) << ::dlerror();
  kov::http::HostServices otherVersion;
  otherVersion.interfaceVersion = kov::http::kModuleInterfaceVersion + 1;
  EXPECT_EQ(entry(&otherVersion), nullptr);
  kov::http::HostServices otherSize;
  otherSize.size = sizeof(kov::http::HostServices) - sizeof(void*);
  EXPECT_EQ(entry(&otherSize), nullptr);
  EXPECT_EQ(entry(nullptr), nullptr);
}

// A process whose libKOVPlatform lies in a folder with a module beside it: the real module sends
// the request, one of another version is refused with a line that says so, and nothing is sent.
TEST(HttpModuleVersion, LibKOVPlatformRefusesAModuleOfAnotherVersion) {
  struct Case {
    const char* module;
    const char* printed;  // the status and the HTTP status
    const char* why;      // on standard error; null: nothing
    int requests;
  } const cases[] = {
      {QORPPR_HTTP_MODULE_FILE, "0 200\n", nullptr, 1},
      {QORPPR_OTHER_VERSION_MODULE_FILE, "99 0\n", "a module of another interface version", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    const TemporaryDirectory folder;
    std::filesystem::copy_file(QORPPR_PLATFORM_FILE, folder.Path() / QORPPR_PLATFORM_SONAME);
    std::filesystem::copy_file(c.module, folder.Path() / QORPPR_HTTP_MODULE_NAME);
    LoopbackServer server;
    const std::filesystem::path out = folder.Path() / "out";
    const std::filesystem::path err = folder.Path() / "err";
    const std::string command = "LD_LIBRARY_PATH='" + folder.Path().string() +
                                "' KOV_HTTP_TIMEOUT_MS=30000 no_proxy=127.0.0.1 '" +
                                QORPPR_MODULE_SENDER + "' '" + server.Url() + "/one' >'" +
                                out.string() + "' 2>'" + err.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(ReadWholeFile(out), c.printed);
    const std::string why = ReadWholeFile(err);
    if (c.why != nullptr) {
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
      EXPECT_NE(why.find((folder.Path() / QORPPR_HTTP_MODULE_NAME).string()), std::string::npos)
          << "it names the file";
    } else {
      EXPECT_EQ(why, "");
    }
    EXPECT_EQ(server.RequestCount(), c.requests);
  }
}

}  // namespace
