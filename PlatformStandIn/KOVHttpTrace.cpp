#include "KOVHttpTrace.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): the POSIX signal-set calls
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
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
    std::lock_guard lock(mutex_);
    if (path != path_) dropped_ = 0;  // the count is of the lines one destination missed
    if (path != path_ || descriptor_ < 0) Reopen(path);  // a failed open is tried again
    if (descriptor_ < 0) return;
    std::string text;
    if (dropped_ > 0) text = "{\"linesDropped\":" + std::to_string(dropped_) + "}\n";
    text.append(line);
    text += '\n';
    if (WriteWhole(text)) {
      dropped_ = 0;
    } else {
      ++dropped_;
    }
  }

 private:
  // False when the line was not written: a pipe whose reader does not read is not waited for.
  bool WriteWhole(std::string_view text) {
    std::optional<PipeSignalHeld> pipeSignal;
    if (mayBreak_) pipeSignal.emplace();
    if (mayBreak_ && !Writable()) return false;
    while (!text.empty()) {
      const ssize_t written = ::write(descriptor_, text.data(), text.size());
      if (written < 0 && errno == EINTR) continue;
      if (written < 0 && errno == EPIPE) {
        if (pipeSignal) pipeSignal->Raised();
        Close();  // the reader has gone; a later line opens the pipe again
      }
      if (written <= 0) return false;
      text.remove_prefix(static_cast<std::size_t>(written));
      if (!text.empty() && mayBreak_ && !Writable(kRestOfLineWaitMs)) return false;
    }
    return true;
  }

  // Whether a pipe or socket takes bytes now (or within `waitMs`).
  bool Writable(int waitMs = 0) const {
    pollfd ready{descriptor_, POLLOUT, 0};
    return ::poll(&ready, 1, waitMs) > 0 && (ready.revents & POLLOUT) != 0;
  }

  // The destination as KOV_HTTP_TRACE names it: "-" for standard error; a path that is not a
  // symbolic link, to a regular file of the process's user (made, mode 0600, when there is none)
  // or to a pipe, which is written without waiting. Anything else gets nothing.
  void Reopen(const char* path) {
    Close();
    path_ = path;
    if (path_ == "-") {
      descriptor_ = STDERR_FILENO;
      mayBreak_ = true;  // standard error may be made a pipe at any time
      return;
    }
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    descriptor_ = ::open(path, kFlags);
    if (descriptor_ < 0 && errno == ENOENT)
      descriptor_ = ::open(path, kFlags | O_CREAT | O_EXCL, 0600);
    if (descriptor_ < 0) return;
    struct stat status {};
    if (::fstat(descriptor_, &status) != 0) {
      Close();
      return;
    }
    if (S_ISREG(status.st_mode) && status.st_uid == ::geteuid()) {
      const int flags = ::fcntl(descriptor_, F_GETFL);
      mayBreak_ = false;
      if (flags < 0 || ::fcntl(descriptor_, F_SETFL, flags & ~O_NONBLOCK) < 0) Close();
      return;
    }
    if (S_ISFIFO(status.st_mode)) {
      mayBreak_ = true;
      return;
    }
    Close();
  }

  void Close() {
    if (descriptor_ > STDERR_FILENO) ::close(descriptor_);
    descriptor_ = -1;
  }

  // How long the rest of a line that a pipe took in part is waited for.
  static constexpr int kRestOfLineWaitMs = 100;

  std::mutex mutex_;
  std::string path_;
  int descriptor_ = -1;
  bool mayBreak_ = false;      // a pipe or a socket, whose reader may go or stop reading
  std::uint64_t dropped_ = 0;  // lines not written since the last one that was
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
