#include "OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace qorppr::ws {
namespace {

constexpr std::array<int, 3> kEndingSignals = {SIGINT, SIGTERM, SIGHUP};

// The temporary file to remove when a signal ends the process; read by the signal handler only.
char pendingFile[4096];
volatile std::sig_atomic_t hasPendingFile = 0;

extern "C" void RemovePendingFileAndEnd(int signal) {
  if (hasPendingFile != 0) ::unlink(pendingFile);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void ArmSignalCleanup(const std::string& path) {
  if (path.size() >= sizeof pendingFile) return;
  std::memcpy(pendingFile, path.c_str(), path.size() + 1);
  hasPendingFile = 1;
  struct sigaction action {};
  action.sa_handler = RemovePendingFileAndEnd;
  sigemptyset(&action.sa_mask);
  for (const int signal : kEndingSignals) ::sigaction(signal, &action, nullptr);
}

void DisarmSignalCleanup() {
  hasPendingFile = 0;
  for (const int signal : kEndingSignals) std::signal(signal, SIG_DFL);
}

std::string SystemError(int error) {
  std::string text = std::strerror(error);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

// The folder of `path` with its last "/", or "" for a name in the current folder.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The permissions the file gets: those of a regular file already at `path`, else 0666 less the
// umask, as open() would give a new file.
mode_t ModeFor(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
    return status.st_mode & 07777;
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

OutputFile::OutputFile(std::string path, std::string what)
    : path_(std::move(path)), what_(std::move(what)) {}

OutputFile::~OutputFile() {
  if (!committed_) Discard();
}

bool OutputFile::Write(std::string_view bytes) {
  if (!problem_.empty() || !Open()) return false;
  while (!bytes.empty()) {
    const ssize_t count = ::write(descriptor_, bytes.data(), bytes.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return Fail(errno);
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return true;
}

bool OutputFile::Commit() {
  if (!problem_.empty() || !Open()) return false;
  if (direct_) {
    committed_ = true;
    return ::close(std::exchange(descriptor_, -1)) == 0 || Fail(errno);
  }
  // No fsync: the name takes the whole answer or nothing when the tool fails or is stopped, as
  // promised; flushing to the disk first would double the time of a large answer.
  if (::close(std::exchange(descriptor_, -1)) != 0) return Fail(errno);
  if (::rename(temporaryPath_.c_str(), path_.c_str()) != 0) return Fail(errno);
  DisarmSignalCleanup();
  committed_ = true;
  return true;
}

bool OutputFile::Open() {
  if (descriptor_ >= 0) return true;
  struct stat status {};
  const bool special =
      ::stat(path_.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
  if (!special) return OpenTemporary();
  direct_ = true;
  descriptor_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  return descriptor_ >= 0 || Fail(errno);
}

bool OutputFile::OpenTemporary() {
  const mode_t mode = ModeFor(path_);
  const std::size_t slash = path_.rfind('/');
  const std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  std::string pattern = FolderOf(path_) + "." + name + ".XXXXXX";
  descriptor_ = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (descriptor_ < 0) return Fail(errno);
  temporaryPath_ = pattern;
  ArmSignalCleanup(temporaryPath_);
  if (::fchmod(descriptor_, mode) != 0) return Fail(errno);
  return true;
}

bool OutputFile::Fail(int error) {
  if (problem_.empty()) problem_ = what_ + ": " + SystemError(error);
  Discard();
  return false;
}

void OutputFile::Discard() {
  if (descriptor_ >= 0) ::close(std::exchange(descriptor_, -1));
  if (temporaryPath_.empty()) return;
  ::unlink(temporaryPath_.c_str());
  temporaryPath_.clear();
  DisarmSignalCleanup();
}

}  // namespace qorppr::ws
