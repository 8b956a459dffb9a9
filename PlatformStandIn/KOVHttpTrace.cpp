#include "KOVHttpTrace.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): the POSIX signal-set calls
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>

namespace kov::http {
namespace {

constexpr const char* kTraceVariable = "KOV_HTTP_TRACE";

// Holds SIGPIPE back on this thread while it lives: a trace whose reader has gone must not end
// the process. A SIGPIPE that a write raised meanwhile is taken off again (`Raised`); one that was
// pending before stays for the thread to receive.
class PipeSignalHeld {
 public:
  PipeSignalHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    wasPending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    held_ = pthread_sigmask(SIG_BLOCK, &pipe_, &previous_) == 0;
  }
  ~PipeSignalHeld() {
    if (held_) pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  PipeSignalHeld(const PipeSignalHeld&) = delete;
  PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

  // A write failed with EPIPE, which raised SIGPIPE for this thread.
  void Raised() {
    if (!held_ || wasPending_) return;
    const timespec noWait{};
    while (sigtimedwait(&pipe_, nullptr, &noWait) < 0 && errno == EINTR) {
    }
  }

 private:
  sigset_t pipe_;
  sigset_t previous_;
  bool wasPending_ = false;
  bool held_ = false;
};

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
    std::optional<PipeSignalHeld> pipeSignal;
    if (mayBreak_) pipeSignal.emplace();
    std::string_view rest = text;
    while (!rest.empty()) {
      const ssize_t written = ::write(descriptor_, rest.data(), rest.size());
      if (written < 0 && errno == EINTR) continue;
      if (written < 0 && errno == EPIPE) {
        if (pipeSignal) pipeSignal->Raised();
        Close();  // the reader has gone; a later line opens the pipe again
      }
      if (written <= 0) return;
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
  }

 private:
  // A pipe that nobody reads is not waited for: it fails to open (and is tried again with the
  // next line). Once open, writes wait as they would on any file.
  void Reopen(const char* path) {
    Close();
    path_ = path;
    if (path_ == "-") {
      descriptor_ = STDERR_FILENO;
      mayBreak_ = true;  // standard error may be made a pipe at any time
      return;
    }
    descriptor_ = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0600);
    if (descriptor_ < 0) return;
    const int flags = ::fcntl(descriptor_, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor_, F_SETFL, flags & ~O_NONBLOCK) < 0) {
      Close();
      return;
    }
    struct stat status {};
    mayBreak_ =
        ::fstat(descriptor_, &status) != 0 || S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode);
  }

  void Close() {
    if (descriptor_ > STDERR_FILENO) ::close(descriptor_);
    descriptor_ = -1;
  }

  std::mutex mutex_;
  std::string path_;
  int descriptor_ = -1;
  bool mayBreak_ = false;  // a pipe or a socket, whose reader may go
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
