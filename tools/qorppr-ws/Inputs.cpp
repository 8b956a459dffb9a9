#include "Inputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "KOVUnicodeStringBytes.h"
#include "Messages.h"

namespace qorppr::ws {
namespace {

std::string SystemError(int error) {
  std::string text = std::strerror(error);
  // Lowers an ASCII capital so that the text reads on after a colon: "no such file or directory".
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

const char* KindOfFile(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

std::string Named(std::string_view what, const std::string& path) {
  return std::string(what) + " " + (path == "-" ? std::string("- (standard input)") : path);
}

std::string NotRegular(std::string_view what, const std::string& path, mode_t mode) {
  return Named(what, path) + ": " + KindOfFile(mode) +
         ", not a regular file; give a regular file, or - for standard input";
}

std::string TooLarge(std::string_view what, const std::string& path, std::size_t limit) {
  if (path == "-" && limit == kStdinLimit) {
    return Named(what, path) + ": larger than " + SizeText(limit) +
           ", the most read from standard input; give a file instead";
  }
  return Named(what, path) + ": larger than " + SizeText(limit);
}

// The bytes of a read as a std::string holds them.
struct StringTarget {
  // A reference, so copies of the target passed by value all work on the caller's string.
  std::string& bytes;
  std::size_t Size() const { return bytes.size(); }
  char* Resize(std::size_t size) {
    bytes.resize(size);
    return bytes.data();
  }
};

// The bytes of a read straight in the platform's string that is then parsed, with the spare
// bytes after them that let the parser read the text where it lies.
struct PlatformStringTarget {
  KOVUnicodeString& text;
  std::size_t Size() const { return KOVUnicodeStringBytes::Count(text); }
  char* Resize(std::size_t size) {
    const std::size_t length = Size();
    if (size > length) {
      // Reserved before the text grows, so that the spare bytes fit behind it. This can move the
      // text, which is why the pointer is taken last.
      KOVUnicodeStringBytes::Reserve(text, size + KOVUnicodeStringBytes::SpareBytes);
      KOVUnicodeStringBytes::AppendUnfilled(text, size - length);
    } else {
      KOVUnicodeStringBytes::Truncate(text, size);
    }
    return const_cast<char*>(KOVUnicodeStringBytes::View(text).data());
  }
};

// Appends what `descriptor` holds until its end, reading at most `limit` + 1 bytes; gives the
// errno of a failed read, or 0.
template <typename Target>
int ReadAll(int descriptor, std::size_t limit, std::size_t expected, Target target) {
  std::size_t length = target.Size();
  // The one byte beyond the expected size leaves room for the read that finds the end: a 100-byte
  // file fills 100 of 101 bytes, and the next read gives 0 without another resize.
  std::size_t size = length + (expected < limit ? expected : limit) + 1;
  char* data = target.Resize(size);
  while (true) {
    if (length == size) {
      // Being over the limit is not an error here; ReadInto sees it from the length.
      if (length > limit) break;
      // Doubling keeps resizes few, and the test against half the limit keeps it from overflowing.
      // Standard input with a limit of 65536 goes through 1, 4098, 12292, 28680, 61456 and 65537
      // bytes.
      size = size < limit / 2 ? size * 2 + 4096 : limit + 1;
      data = target.Resize(size);
    }
    const ssize_t count = ::read(descriptor, data + length, size - length);
    if (count == 0) break;
    if (count < 0) {
      // A signal interrupted the read before any byte came, so it is simply repeated.
      if (errno == EINTR) continue;
      // Saved first, because resizing may change errno.
      const int error = errno;
      target.Resize(length);
      return error;
    }
    length += static_cast<std::size_t>(count);
  }
  // Cuts off the part of the buffer that no read has filled.
  target.Resize(length);
  return 0;
}

// Opens `path` as OpenInputFile does, and gives the size of a regular file in `expected`, standard
// input that is one included (0 for any other).
std::optional<std::string> OpenSized(std::string_view what, const std::string& path,
                                     int& descriptor, std::size_t& expected) {
  const bool fromStdin = path == "-";
  expected = 0;
  // Without O_NONBLOCK, opening a FIFO would wait for a writer before it could be refused.
  descriptor =
      fromStdin ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) return Named(what, path) + ": " + SystemError(errno);
  struct stat status {};
  if (fromStdin) {
    // Standard input that is a regular file is measured before it is read, as a named file is.
    if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
      expected = static_cast<std::size_t>(status.st_size);
    }
    return std::nullopt;
  }
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    const mode_t mode = status.st_mode;
    ::close(std::exchange(descriptor, -1));
    return NotRegular(what, path, mode);
  }
  expected = static_cast<std::size_t>(status.st_size);
  return std::nullopt;
}

template <typename Target>
std::optional<std::string> ReadInto(std::string_view what, const std::string& path,
                                    std::size_t limit, Target target) {
  const bool fromStdin = path == "-";
  if (fromStdin) limit = std::min(limit, kStdinLimit);
  int descriptor = -1;
  std::size_t expected = 0;
  if (auto refused = OpenSized(what, path, descriptor, expected)) return refused;
  if (expected > limit) {
    if (!fromStdin) ::close(descriptor);
    return TooLarge(what, path, limit);
  }
  const std::size_t start = target.Size();
  const int error = ReadAll(descriptor, limit, expected, target);
  if (!fromStdin) ::close(descriptor);
  if (error != 0) return ReadFailure(what, path, error);
  if (target.Size() - start > limit) return TooLarge(what, path, limit);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ReadInputFile(std::string_view what, const std::string& path,
                                         std::size_t limit, std::string& bytes) {
  return ReadInto(what, path, limit, StringTarget{bytes});
}

std::optional<std::string> ReadInputFile(std::string_view what, const std::string& path,
                                         std::size_t limit, KOVUnicodeString& text) {
  return ReadInto(what, path, limit, PlatformStringTarget{text});
}

std::optional<std::string> OpenInputFile(std::string_view what, const std::string& path,
                                         int& descriptor) {
  std::size_t expected = 0;
  return OpenSized(what, path, descriptor, expected);
}

int ReadToEnd(int descriptor, KOVUnicodeString& text) {
  return ReadAll(descriptor, std::numeric_limits<std::size_t>::max() / 2, 0,
                 PlatformStringTarget{text});
}

std::string TooLargeInput(std::string_view what, const std::string& path, std::size_t limit) {
  return TooLarge(what, path, limit);
}

std::string ReadFailure(std::string_view what, const std::string& path, int error) {
  return Named(what, path) + ": " + SystemError(error);
}

std::optional<std::string> CheckRegularIfPresent(std::string_view what, const std::string& path) {
  struct stat status {};
  // stat follows symbolic links, so a link to a regular file passes. Any failure of stat, not just
  // a missing file, is left to the reader.
  if (::stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode)) return std::nullopt;
  return NotRegular(what, path, status.st_mode);
}

std::optional<std::string> ReadTokenFile(const std::string& path, std::string& token) {
  constexpr std::string_view kWhat = "--token-file";
  token.reserve(kTokenFileLimit + 2);  // the read never grows it past this
  if (auto refused = ReadInputFile(kWhat, path, kTokenFileLimit, token)) return refused;
  const std::size_t end = token.find_last_not_of(" \t\r\n");
  token.erase(end == std::string::npos ? 0 : end + 1);
  token.erase(0, token.find_first_not_of(" \t"));
  if (token.empty()) return Named(kWhat, path) + ": holds no token";
  if (auto refused = CheckHeaderText("the token of " + Named(kWhat, path), token)) return refused;

  struct stat status {};
  if (path != "-" && ::stat(path.c_str(), &status) == 0 &&
      (status.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    Warning(Named(kWhat, path) + " can be read by others (mode " + mode + "); chmod 600 " + path);
  }
  return std::nullopt;
}

void WipeSecret(std::string& secret) {
  ::explicit_bzero(secret.data(), secret.capacity());
  secret.clear();
}

std::optional<std::string> CheckHeaderText(std::string_view what, std::string_view text) {
  for (std::size_t k = 0; k < text.size(); ++k) {
    const auto byte = static_cast<unsigned char>(text[k]);
    // TAB is refused as well, while bytes from 0x80 up pass.
    if (byte >= 0x20 && byte != 0x7F) continue;
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", byte);
    return std::string(what) + " holds the control byte " + code + " at byte " +
           std::to_string(k + 1) + "; a header line cannot carry it";
  }
  return std::nullopt;
}

}  // namespace qorppr::ws
