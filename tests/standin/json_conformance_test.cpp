// The JSON parser against the parsing conformance suite: every file named y_ must parse, every
// file named n_ must be refused, and no file named i_ (either is allowed) may crash it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "KOVOmxAny.h"
#include "KOVOmxJson.h"
#include "KOVOmxUTF8String.h"
#include "KOVUnicodeString.h"
#include "KOVUnicodeStringBytes.h"

namespace {

std::string ReadBytes(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// Reads every value of a parsed document through the value model; gives the number of values.
std::size_t VisitAll(const KOVOmxAny& root) {
  std::size_t visited = 0;
  std::vector<KOVOmxAny> pending{root};
  while (!pending.empty()) {
    const KOVOmxAny value = pending.back();
    pending.pop_back();
    ++visited;
    const int size = value.Size();
    static_cast<void>(static_cast<KOVUnicodeString>(value));
    if (value.GetKind() == KOVOmxKindArray) {
      for (int position = 1; position <= size; ++position) pending.push_back(value[position]);
    }
  }
  return visited;
}

TEST(JsonConformance, ParsesExactlyTheValidTexts) {
  const std::filesystem::path folder =
      std::filesystem::path(QORPPR_CONFORMANCE_DIR) / "test_parsing";
  if (!std::filesystem::is_directory(folder)) {
    // CI must not pass without the suite; elsewhere it may simply not be there.
    const char* const ci = std::getenv("CI");
    if (ci != nullptr && std::string_view(ci) == "true") {
      FAIL() << "conformance suite not found at " << folder
             << " (set the CMake cache variable QORPPR_CONFORMANCE_DIR)";
    }
    GTEST_SKIP() << "conformance suite not found at " << folder
                 << " (set the CMake cache variable QORPPR_CONFORMANCE_DIR)";
  }
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().extension() == ".json")
      files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty()) << folder;

  int accepted = 0, refused = 0, either = 0;
  for (const std::filesystem::path& file : files) {
    const std::string name = file.filename().string();
    SCOPED_TRACE(name);
    const std::string bytes = ReadBytes(file);
    const KOVUnicodeString text =
        KOVUnicodeStringBytes::Make(bytes.data(), bytes.size());  // every byte, NULs included
    KOVOmxJson parser;
    KOVOmxAny root;
    const HRESULT status = parser.parse(KOVOmxUTF8String(text), root);
    // Whatever the verdict, the status and the root agree.
    EXPECT_EQ(status >= 0, root.GetKind() != KOVOmxKindEmpty);
    if (status >= 0) {
      EXPECT_GE(VisitAll(root), 1u);
    }
    switch (name[0]) {
      case 'y':
        EXPECT_EQ(status, S_OK) << "valid JSON refused";
        ++accepted;
        break;
      case 'n':
        EXPECT_LT(status, 0) << "invalid JSON accepted";
        ++refused;
        break;
      default:
        ++either;
    }
  }
  EXPECT_GT(accepted, 0);
  EXPECT_GT(refused, 0);
  RecordProperty("files", static_cast<int>(files.size()));
  RecordProperty("implementation_defined", either);
}

}  // namespace
