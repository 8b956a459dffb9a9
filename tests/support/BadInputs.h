#pragma once

// The bad inputs every operation is tried with: invalid UTF-8, NUL bytes, control characters,
// texts of 10 MB, names that are directories, FIFOs or devices; and what their tests share. Each
// operation's test holds the cases of its own (the BadInput tests): a clear status, nothing sent
// that should not be, and an output that keeps what it held wherever the call failed.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ExpectedBodies.h"
#include "KOVOmxAny.h"
#include "KOVOmxJson.h"
#include "KOVOmxKeyString.h"
#include "KOVOmxUTF8String.h"
#include "LoopbackServer.h"
#include "PlatformTexts.h"
#include "ScopedEnvironment.h"
#include "ServicePaths.h"
#include "TemporaryDirectory.h"
#include "TextChecks.h"
#include "ZKWSysTSGetArg.h"

namespace qorppr::test::bad_input {

using qorppr::test::EcosystemBody;
using qorppr::test::IsValidUtf8;
using qorppr::test::Items;
using qorppr::test::JsonQuoted;
using qorppr::test::kEcosystemPath;
using qorppr::test::List;
using qorppr::test::Text;
using qorppr::test::Unicode;

using qorppr::test::HttpReply;
using qorppr::test::kReplayVariable;
using qorppr::test::LoopbackServer;
using qorppr::test::RecordedRequest;
using qorppr::test::Reply;
using qorppr::test::ScopedEnvironment;
using qorppr::test::TemporaryDirectory;
using Texts = std::vector<std::string>;

constexpr char kHeld[] = "what the output held before";
constexpr std::size_t kTenMegabytes = std::size_t{10} << 20;

constexpr HRESULT kNoSuchFile = HRESULTFromSystemError(ENOENT);
constexpr HRESULT kNoSuchDevice = HRESULTFromSystemError(ENXIO);
constexpr HRESULT kIsADirectory = HRESULTFromSystemError(EISDIR);
constexpr HRESULT kInvalidArgument = HRESULTFromSystemError(EINVAL);
constexpr HRESULT kNameTooLong = HRESULTFromSystemError(ENAMETOOLONG);
// What identifier parsing gives for any text that is no physical identifier.
constexpr HRESULT kNotAPhysicalId = E_INVALIDARG;

// A text for the trace: bytes outside printable ASCII as \xHH, and long texts cut short.
inline std::string Printable(std::string_view bytes) {
  std::string shown;
  for (const char c : bytes.substr(0, 60)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      shown += c;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      shown += escape;
    }
  }
  if (bytes.size() > 60) shown += "... (" + std::to_string(bytes.size()) + " bytes)";
  return shown;
}

// The texts that every operation is tried with.
struct BadText {
  const char* name;
  std::string bytes;
};

// Those holding a NUL only where the library keeps NULs (see kLibraryKeepsNuls).
inline const std::vector<BadText>& BadTexts() {
  static const std::vector<BadText> texts = [] {
    std::vector<BadText> all = {
        {"invalid UTF-8: a lone continuation byte", "a\x80z"},
        {"invalid UTF-8: a truncated sequence", "a\xE2\x82"},
        {"invalid UTF-8: an overlong form", "\xC0\xAF"},
        {"invalid UTF-8: a surrogate", "\xED\xA0\x80"},
        {"invalid UTF-8: bytes FF and FE", "\xFF\xFE"},
        {"a NUL inside", std::string("ab\0cd", 5)},
        {"a NUL first", std::string("\0ab", 3)},
        {"control characters", "\x01\x1F\x7F\t\b"},
        {"CR LF and a header line", "a\r\nInjected: yes"},
        {"a double quote and backslashes", "a\"b\\c\\"},
        {"10 MB", std::string(kTenMegabytes, 'K')},
        {"the empty text", ""},
    };
    std::erase_if(all,
                  [](const BadText& text) { return !kLibraryKeepsNuls && HoldsNul(text.bytes); });
    return all;
  }();
  return texts;
}

inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of the query parameter `name` of `target`, percent-decoded; nullopt when it is
// absent or holds a byte that cannot stand in a request line.
inline std::optional<std::string> QueryValue(const std::string& target, std::string_view name) {
  const std::size_t question = target.find('?');
  if (question == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(target).substr(question + 1);
  while (!rest.empty()) {
    const std::string_view pair = rest.substr(0, rest.find('&'));
    rest.remove_prefix(std::min(rest.size(), pair.size() + 1));
    if (pair.substr(0, pair.find('=')) != name || pair.find('=') == std::string_view::npos) {
      continue;
    }
    const std::string_view raw = pair.substr(pair.find('=') + 1);
    std::string value;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      const char c = raw[i];
      if (c == '%' && i + 2 < raw.size() && HexValue(raw[i + 1]) >= 0 &&
          HexValue(raw[i + 2]) >= 0) {
        value += static_cast<char>(HexValue(raw[i + 1]) * 16 + HexValue(raw[i + 2]));
        i += 2;
      } else if (c > ' ' && c < '\x7F' && c != '#') {
        value += c;
      } else {
        return std::nullopt;
      }
    }
    return value;
  }
  return std::nullopt;
}

// The string items of the array member `name` of the JSON object `body`; nullopt when the body is
// not such an object.
inline std::optional<Texts> StringArray(const KOVUnicodeString& body, const char* name) {
  KOVOmxAny root;
  if (KOVOmxJson().parse(KOVOmxUTF8String(body), root) < 0) return std::nullopt;
  const KOVUnicodeString key(name);
  KOVOmxAny array;
  if (root.MapGetValue(KOVOmxKeyString(key), array) < 0 || array.GetKind() != KOVOmxKindArray) {
    return std::nullopt;
  }
  Texts items;
  items.reserve(static_cast<std::size_t>(array.Size()));
  for (int position = 1; position <= array.Size(); ++position) {
    items.push_back(Text(static_cast<KOVUnicodeString>(array[position])));
  }
  return items;
}

// Every test runs in server mode, with the runtime arguments cleared afterwards.
class BadInput : public ::testing::Test {
 protected:
  void SetUp() override {
    ZKWSysTSSetArg("Ctx", "ctx::Plant::Line3");
    ZKWSysTSSetArg("SecurityToken", "token");
  }
  void TearDown() override {
    for (const char* name : {"Url", "Ctx", "SecurityToken"}) ZKWSysTSSetArg(name, nullptr);
  }

 private:
  ScopedEnvironment serverMode_{kReplayVariable, nullptr};
};

// A folder of files with awkward names, a FIFO and a folder.
class AwkwardFolder {
 public:
  AwkwardFolder() {
    folder_.Write("plain.json", "plain");
    folder_.Write("\x01\x1F\x7F\t\n name", "control");
    folder_.Write("\xFF\xFE.json", "bytes");
    folder_.Write("x\\y", "a name with a backslash in it");
    std::filesystem::create_directories(folder_.Path() / "sub");
    folder_.Write("sub/inner.json", "inner");
    std::filesystem::create_directories(folder_.Path() / "dir");
    fifo_ = ::mkfifo((folder_.Path() / "fifo").c_str(), 0600) == 0;
  }
  std::string Path() const { return folder_.Path().string(); }
  bool HasFifo() const { return fifo_; }

 private:
  TemporaryDirectory folder_;
  bool fifo_ = false;
};

struct FileCase {
  const char* name;
  std::string fileName;  // in the folder
  HRESULT status;
  const char* contents;  // after the call; kHeld when it is unchanged
};

inline std::vector<FileCase> FileCases() {
  return {
      {"control characters in the name", "\x01\x1F\x7F\t\n name", S_OK, "control"},
      {"invalid UTF-8 in the name", "\xFF\xFE.json", S_OK, "bytes"},
      {"a backslash as the separator", "sub\\inner.json", S_OK, "inner"},
      {"a backslash and a slash", "sub\\..\\sub/inner.json", S_OK, "inner"},
      {"a backslash that is part of a file's name", "x\\y", kNoSuchFile, kHeld},
      {"a NUL after a file's name", std::string("plain.json\0.txt", 15), kInvalidArgument, kHeld},
      {"a NUL inside", std::string("pla\0in.json", 11), kInvalidArgument, kHeld},
      {"a name of 10 MB", std::string(kTenMegabytes, 'n'), kNameTooLong, kHeld},
      {"a folder", "dir", kIsADirectory, kHeld},
      {"the folder itself", "", kIsADirectory, kHeld},
      {"a FIFO with no writer", "fifo", kNoSuchDevice, kHeld},
      {"a missing file", "missing.json", kNoSuchFile, kHeld},
  };
}

// Runs `read` on a thread of its own; when it has not returned within a bounded time (a FIFO that
// waits for a writer), gives the FIFO of `folder` a writer so that it ends, and fails.
inline HRESULT ReadWithoutBlocking(const std::function<HRESULT()>& read,
                                   const AwkwardFolder& folder) {
  auto call = std::async(std::launch::async, read);
  if (call.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    const int writer = ::open((folder.Path() + "/fifo").c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    ADD_FAILURE() << "the read did not return";
  }
  return call.get();
}

}  // namespace qorppr::test::bad_input
