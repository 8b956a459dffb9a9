#include "KOVHttpTrace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

namespace kov::http {
namespace {

constexpr const char* kTraceVariable = "KOV_HTTP_TRACE";

class TraceFile {
 public:
  // Never destroyed: threads that end late may still write.
  static TraceFile& Instance() {
    static auto* const file = new TraceFile;
    return *file;
  }

  void Write(const char* path, std::string_view line) {
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line);
    text += '\n';
    std::lock_guard lock(mutex_);
    if (path != path_ || descriptor_ < 0) Reopen(path);  // a failed open is tried again
    if (descriptor_ < 0) return;
    std::string_view rest = text;
    while (!rest.empty()) {
      const ssize_t written = ::write(descriptor_, rest.data(), rest.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return;
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
  }

 private:
  void Reopen(const char* path) {
    if (descriptor_ > STDERR_FILENO) ::close(descriptor_);
    path_ = path;
    if (path_ == "-") {
      descriptor_ = STDERR_FILENO;
    } else {
      descriptor_ = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    }
  }

  std::mutex mutex_;
  std::string path_;
  int descriptor_ = -1;
};

}  // namespace

bool TraceWanted() {
  const char* path = std::getenv(kTraceVariable);
  return path != nullptr && *path != '\0';
}

void WriteTraceLine(std::string_view line) {
  const char* path = std::getenv(kTraceVariable);
  if (path == nullptr || *path == '\0') return;
  TraceFile::Instance().Write(path, line);
}

}  // namespace kov::http
