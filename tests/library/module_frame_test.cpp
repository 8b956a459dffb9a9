#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "QORPPRWebServicesCalls.h"

namespace {

using Calls = QORPPRWebServicesCalls;
using StringList = KOVListValKOVUnicodeString;

// The exact signatures other modules are compiled against.
static_assert(std::is_same_v<decltype(&Calls::CallGETWebService),
                             int (*)(KOVUnicodeString, KOVUnicodeString&)>);
// is_same_v allows no conversion, so a dropped const, reference or flag fails here. The plain
// function pointer type also requires the operation to be static: a non-static member would give a
// pointer to member.
static_assert(
    std::is_same_v<decltype(&Calls::CallPOSTWebService),
                   int (*)(KOVUnicodeString, KOVUnicodeString, KOVUnicodeString&, unsigned char)>);
static_assert(std::is_same_v<decltype(&Calls::PreparePayLoadForGetEcoSystemWebService),
                             HRESULT (*)(const StringList&, const StringList&, const StringList&,
                                         KOVUnicodeString&, unsigned char)>);
static_assert(std::is_same_v<decltype(&Calls::PreparePayLoadForResultingProduct),
                             HRESULT (*)(const StringList&, KOVUnicodeString&)>);
static_assert(std::is_same_v<decltype(&Calls::ParseJSONFile),
                             HRESULT (*)(KOVUnicodeString, StringList&, StringList&)>);
static_assert(std::is_same_v<decltype(&Calls::GetMapValue),
                             void (*)(KOVOmxAny&, const StringList&, StringList&, StringList&)>);
static_assert(std::is_same_v<decltype(&Calls::GetArrayValue),
                             void (*)(KOVOmxAny&, const StringList&, StringList&, StringList&)>);
static_assert(
    std::is_same_v<decltype(&Calls::GetStringValue),
                   void (*)(KOVOmxAny&, const KOVUnicodeString&, StringList&, StringList&)>);
static_assert(std::is_same_v<decltype(&Calls::ReadFileOnDisk),
                             HRESULT (*)(const KOVUnicodeString&, KOVUnicodeString&)>);
static_assert(std::is_same_v<decltype(&Calls::GetCustoRoleAndNLSFromDMPage),
                             HRESULT (*)(const KOVUnicodeString&, KOVUnicodeString&)>);
static_assert(std::is_same_v<decltype(&Calls::GetJSONPreferencesFromDocumentInDatabase),
                             HRESULT (*)(const KOVUnicodeString&, const KOVUnicodeString&,
                                         const KOVUnicodeString&, KOVUnicodeString&)>);
static_assert(std::is_same_v<decltype(&Calls::GetRelationsFromEcoSystemService),
                             int (*)(const KOVListValKOVBaseUnknown_var&, const StringList&,
                                     const StringList&, KOVUnicodeString&, unsigned char)>);
static_assert(std::is_same_v<decltype(&Calls::CreateAdpIDFromPhysicalId),
                             HRESULT (*)(const KOVUnicodeString&, KOVIAdpPLMIdentificator_var&)>);

// Nobody makes an instance: the operations are reached through the class name.
static_assert(!std::is_default_constructible_v<Calls>);
static_assert(std::is_base_of_v<KOVBaseUnknown, Calls>);
static_assert(std::has_virtual_destructor_v<Calls>);
static_assert(sizeof(Calls) == sizeof(KOVBaseUnknown), "no data members of its own");

static_assert(std::is_same_v<HRESULT, std::int32_t>);
// Failures are negative and S_FALSE is positive, so a test for `< 0` counts S_FALSE as success
// while a comparison with S_OK does not.
static_assert(E_FAIL < 0 && S_OK == 0 && S_FALSE == 1);

TEST(ModuleFrame, MarkerFoundByItsBareNameReturnsOne) {
  // RTLD_NOW resolves every undefined function while loading, so an unresolved one shows up here
  // and not at some later call.
  void* library = ::dlopen(QORPPR_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  using Marker = int (*)();
  // dlsym compares the exact exported name; a C++ mangled marker would not be found under this
  // text.
  auto marker =
      reinterpret_cast<Marker>(::dlsym(library, "ARBELON_PRX2_INTERNAL_QORPPRWebServicesTools"));
  ASSERT_NE(marker, nullptr) << ::dlerror();
  EXPECT_EQ(marker(), 1);
  EXPECT_EQ(marker(), 1);
  ::dlclose(library);
  // Bound when the test program is linked, so it does not depend on the handle just closed.
  EXPECT_EQ(ARBELON_PRX2_INTERNAL_QORPPRWebServicesTools(), 1);
}

TEST(ModuleFrame, LibraryExportsOnlyTheClassAndTheMarker) {
  // -D reads the dynamic symbol table, --defined-only leaves out imported symbols, and --demangle
  // makes the class name searchable.
  const std::string command =
      std::string("nm -D --defined-only --demangle '") + QORPPR_LIBRARY_FILE + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  ASSERT_NE(pipe, nullptr);
  char line[4096];
  int exported = 0;
  while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
    std::string symbol(line);
    // In "0000000000001139 T name" the second space is at 18, so the name starts at 19. Later
    // spaces, as in a demangled parameter list, stay in the symbol.
    symbol = symbol.substr(symbol.find(' ', symbol.find(' ') + 1) + 1);  // drop address and type
    symbol.erase(symbol.find_last_not_of("\r\n") + 1);
    // A substring match, because the class also exports names such as "vtable for ...".
    const bool ofTheClass = symbol.find("QORPPRWebServicesCalls") != std::string::npos;
    const bool theMarker = symbol == "ARBELON_PRX2_INTERNAL_QORPPRWebServicesTools";
    EXPECT_TRUE(ofTheClass || theMarker) << "unexpected export: " << symbol;
    ++exported;
  }
  // Also catches an nm that printed nothing: the loop would then have checked no symbol and
  // passed.
  EXPECT_GE(exported, 14) << "thirteen operations and the marker at least";
}

// The folders that `file` names for the loader to search, in order ("" for an empty entry);
// nothing when readelf did not show the file's dynamic section, so that a missing or failing
// readelf cannot pass for a file without a search path.
std::optional<std::vector<std::string>> SearchFoldersOf(const std::string& file) {
  const std::string command = "readelf --dynamic '" + file + "' 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (pipe == nullptr) return std::nullopt;
  std::vector<std::string> folders;
  bool dynamicSectionShown = false;
  char line[8192];
  while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
    const std::string entry(line);
    if (entry.starts_with("Dynamic section at offset")) dynamicSectionShown = true;
    if (entry.find("(RUNPATH)") == std::string::npos &&
        entry.find("(RPATH)") == std::string::npos) {
      continue;
    }
    const std::size_t open = entry.find('[');
    const std::size_t close = entry.rfind(']');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::stringstream paths(entry.substr(open + 1, close - open - 1) + ":");
    for (std::string folder; std::getline(paths, folder, ':');) folders.push_back(folder);
  }
  if (::pclose(pipe.release()) != 0 || !dynamicSectionShown) return std::nullopt;
  return folders;
}

TEST(ModuleFrame, BuiltFilesSendTheLoaderOnlyToFixedFolders) {
  // An empty or relative entry is searched from the working folder, where anybody may have put a
  // library of the same name.
  for (const char* file : {QORPPR_BUILT_FILES}) {
    const auto folders = SearchFoldersOf(file);
    ASSERT_TRUE(folders.has_value()) << "readelf shows no dynamic section of " << file;
    for (const std::string& folder : *folders) {
      EXPECT_TRUE(folder.starts_with('/') || folder.starts_with("$ORIGIN"))
          << file << " searches \"" << folder << "\"";
    }
  }
  EXPECT_EQ(SearchFoldersOf(QORPPR_LIBRARY_FILE), std::vector<std::string>{"$ORIGIN"})
      << "the library finds the stand-in beside it";
  EXPECT_EQ(SearchFoldersOf(QORPPR_PLATFORM_FILE), std::vector<std::string>{})
      << "the stand-in needs the system's libraries alone";
}

}  // namespace
