// The replay path and file reading with fuzzed file names, inside a temporary replay folder.
//
// One folder is made for the whole run and removed when it ends (a run that libFuzzer ends on a
// crash or a timeout leaves it in the temporary directory): <base>/replay holds a few answer files,
// a folder and a FIFO, and <base>/outside a file that only names with ".." reach. The replay
// variable names <base>/replay, with or without a trailing backslash.
//
// Input: the file name (cut at its first NUL, as a file name cannot hold one), then one byte at
// the very end: bits 0-1 choose the operation (GetCustoRoleAndNLSFromDMPage,
// GetJSONPreferencesFromDocumentInDatabase, ReadFileOnDisk), bit 2 the trailing backslash.
//
// Checks: a negative status leaves the response unchanged; a read inside the folder gives exactly
// the file's text up to its first NUL and succeeds for every regular file there; and nothing is
// ever written: a name that named nothing still names nothing, and an inotify watch on every
// folder of the base sees no entry made, changed, moved or removed.

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

#include "FuzzSupport.h"
#include "QORPPRWebServicesCalls.h"

namespace {

namespace fs = std::filesystem;
using qorppr::fuzz::TextView;
using qorppr::fuzz::Unicode;

constexpr std::string_view kUnchanged = "response before the call";

class ReplayFolder {
 public:
  ReplayFolder() {
    std::string pattern = (fs::temp_directory_path() / "qorppr-fuzz-replay-XXXXXX").string();
    QORPPR_FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
    base_ = fs::canonical(pattern);
    replay_ = base_ / "replay";
    fs::create_directories(replay_ / "folder");
    fs::create_directories(base_ / "outside");
    Write(replay_ / "roles-layout.json", "[{\"name\":\"Planner\",\"value\":\"Tree\"}]");
    Write(replay_ / "AssemblyPreferences.json", "{\"TorqueUnit\":\"Nm\"}\n");
    Write(replay_ / "empty.json", "");
    Write(replay_ / "nul-first.json", std::string_view("\0after", 6));
    Write(replay_ / "nul-inside.json", std::string_view("before\0after", 12));
    Write(replay_ / "sp ace.json", "spaced");
    Write(replay_ / "folder" / "inner.json", "inner");
    Write(base_ / "outside" / "secret.json", "outside the replay folder");
    QORPPR_FUZZ_CHECK(::mkfifo((replay_ / "fifo").c_str(), 0600) == 0);
    Watch();
  }
  ~ReplayFolder() {
    if (watch_ >= 0) ::close(watch_);
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }
  ReplayFolder(const ReplayFolder&) = delete;
  ReplayFolder& operator=(const ReplayFolder&) = delete;

  const fs::path& Base() const { return base_; }
  const fs::path& Replay() const { return replay_; }

  // True when nothing in the folders was written since the watch began: no event is waiting.
  bool Unchanged() const {
    alignas(inotify_event) char events[4096];
    return ::read(watch_, events, sizeof events) < 0 && errno == EAGAIN;
  }

 private:
  static void Write(const fs::path& file, std::string_view bytes) {
    std::ofstream(file, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  // Every change of content, metadata or name in each folder of the base; reads give no event.
  void Watch() {
    watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QORPPR_FUZZ_CHECK(watch_ >= 0);
    constexpr std::uint32_t kWritten = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE |
                                       IN_DELETE | IN_DELETE_SELF | IN_MOVE | IN_MOVE_SELF;
    for (const fs::path& watched : {base_, replay_, replay_ / "folder", base_ / "outside"}) {
      QORPPR_FUZZ_CHECK(::inotify_add_watch(watch_, watched.c_str(), kWritten) >= 0);
    }
  }

  fs::path base_;
  fs::path replay_;
  int watch_ = -1;
};

ReplayFolder* folder = nullptr;

void RemoveFolder() {
  delete folder;
  folder = nullptr;
}

// The file's bytes up to its first NUL.
std::string TextOf(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return bytes.substr(0, bytes.find('\0'));
}

bool Exists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  folder = new ReplayFolder();
  std::atexit(RemoveFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned choice = data[size - 1];
  std::string_view name(reinterpret_cast<const char*>(data), size - 1);
  name = name.substr(0, name.find('\0'));

  // The replay variable names the folder; the library joins it to the name with a backslash,
  // which the file functions take as "/".
  std::string directory = folder->Replay().string();
  if ((choice & 4u) != 0) directory += "\\";
  QORPPR_FUZZ_CHECK(::setenv("QORPPR_ODT_JSONRESPONSE_FILEPATH", directory.c_str(), 1) == 0);
  std::string path = directory + "\\" + std::string(name);
  const unsigned operation = (choice & 3u) % 3u;
  if (operation == 2) path = folder->Replay().string() + "/" + std::string(name);
  std::string systemPath = path;
  for (char& byte : systemPath) {
    if (byte == '\\') byte = '/';
  }

  // What the name reaches before the call, and whether that lies inside the folder.
  const bool existed = Exists(systemPath);
  char resolved[PATH_MAX];
  const bool inside = ::realpath(systemPath.c_str(), resolved) != nullptr &&
                      std::string_view(resolved).starts_with(folder->Base().string() + "/");
  struct stat status {};
  const bool regular = ::stat(systemPath.c_str(), &status) == 0 && S_ISREG(status.st_mode);

  KOVUnicodeString response = Unicode(kUnchanged);
  HRESULT result = 0;
  switch (operation) {
    case 0:
      result = QORPPRWebServicesCalls::GetCustoRoleAndNLSFromDMPage(Unicode(name), response);
      break;
    case 1:
      result = QORPPRWebServicesCalls::GetJSONPreferencesFromDocumentInDatabase(
          "UnusedInReplay", "UnusedInReplay", Unicode(name), response);
      break;
    default:
      result = QORPPRWebServicesCalls::ReadFileOnDisk(Unicode(path), response);
      break;
  }

  if (result < 0) {
    QORPPR_FUZZ_CHECK(TextView(response) == kUnchanged);
    // Every regular file of the folder is readable.
    QORPPR_FUZZ_CHECK(!(inside && regular));
  } else {
    QORPPR_FUZZ_CHECK(regular);
    if (inside) {
      const std::string text = TextOf(systemPath);
      QORPPR_FUZZ_CHECK(TextView(response) == (text.empty() ? std::string(kUnchanged) : text));
    }
  }

  // Reading writes nothing.
  QORPPR_FUZZ_CHECK(existed || !Exists(systemPath));
  QORPPR_FUZZ_CHECK(folder->Unchanged());
  return 0;
}
