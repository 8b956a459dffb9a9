// qorppr-ws with fuzzed command lines in replay mode, in-process (its sources compiled in, its
// main as QorpprWsMain): the subcommands that need no server, or that replay mode answers from
// files, with fuzzed words after them.
//
// The run works in a temporary folder of its own (removed at exit) that holds the replay files;
// the replay variable names it, QORPPR_URL names the loopback fuzz server, standard input is
// /dev/null and standard output is discarded. An input with a word that holds "/" is skipped, so
// that no fuzzed output file lies outside the folder.
//
// Input: one byte at the very start that chooses the subcommand, then its words, separated by NUL
// bytes (at most 12).
//
// Checks: the exit status is 0, 1 or 2, and nothing reaches the server.

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "FuzzServer.h"
#include "FuzzSupport.h"

int QorpprWsMain(int argc, char** argv);

namespace {

namespace fs = std::filesystem;
using qorppr::fuzz::Server;
using namespace std::string_view_literals;

// The words that name each subcommand, NUL-separated.
constexpr std::array<std::string_view, 7> kSubcommands = {"roles"sv,
                                                          "prefs"sv,
                                                          "read"sv,
                                                          "flatten"sv,
                                                          "payload\0ecosystem"sv,
                                                          "payload\0resulting-product"sv,
                                                          "adp-id"sv};

fs::path* folder = nullptr;

void RemoveFolder() {
  std::error_code ignored;
  fs::remove_all(*folder, ignored);
}

void Write(const fs::path& file, std::string_view text) {
  std::ofstream(file, std::ios::binary)
      .write(text.data(), static_cast<std::streamsize>(text.size()));
}

// The words of `text` between NUL bytes.
std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  while (words.size() < 12) {
    const std::size_t end = text.find('\0');
    words.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return words;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (fs::temp_directory_path() / "qorppr-fuzz-tool-XXXXXX").string();
  QORPPR_FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
  folder = new fs::path(pattern);
  std::atexit(RemoveFolder);
  Write(*folder / "roles-layout.json", R"([{"name":"Planner","value":"Tree"}])");
  Write(*folder / "AssemblyPreferences.json", R"({"TorqueUnit":"Nm"})");
  Write(*folder / "answer.json", R"([{"id":"A1","name":"Frame"}])");
  Write(*folder / "token", "fuzz-token\n");
  fs::permissions(*folder / "token", fs::perms::owner_read | fs::perms::owner_write);
  QORPPR_FUZZ_CHECK(::chdir(folder->c_str()) == 0);

  qorppr::fuzz::SetClientEnvironment();
  ::setenv("QORPPR_ODT_JSONRESPONSE_FILEPATH", folder->c_str(), 1);
  ::setenv("QORPPR_URL", Server().Url().c_str(), 1);
  ::setenv("QORPPR_CTX", "ctx::fuzz", 1);
  ::unsetenv("QORPPR_SECURITY_TOKEN");
  const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  QORPPR_FUZZ_CHECK(nothing >= 0);
  QORPPR_FUZZ_CHECK(::dup2(nothing, STDIN_FILENO) >= 0 && ::dup2(nothing, STDOUT_FILENO) >= 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::string> words = Words(kSubcommands[data[0] % kSubcommands.size()]);
  for (std::string& word : Words(rest)) {
    if (word.find('/') != std::string::npos) return 0;
    words.push_back(std::move(word));
  }
  std::vector<char*> argv;
  std::string program = "qorppr-ws";
  argv.push_back(program.data());
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  Server().Answer([](const std::string&) { return qorppr::fuzz::HttpAnswer(200, "{}"); });
  const int status = QorpprWsMain(static_cast<int>(argv.size() - 1), argv.data());
  QORPPR_FUZZ_CHECK(status == 0 || status == 1 || status == 2);
  QORPPR_FUZZ_CHECK(Server().Requests().empty());
  // A --replay-dir of the command line sets the variable for the run: the next one starts again.
  ::setenv("QORPPR_ODT_JSONRESPONSE_FILEPATH", folder->c_str(), 1);
  return 0;
}
