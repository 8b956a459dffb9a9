#include "KOVFileServices.h"
#include "KOVUnicodeStringBytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <cerrno>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace {

// The size from which size + 1 no longer fits an unsigned 32-bit count.
constexpr off_t kFirstRefusedSize = off_t{0xFFFFFFFF};

// The largest count handed to one read(2): Linux never transfers more in one call.
constexpr std::size_t kLargestReadChunk = 0x7FFFF000;

// One open file. The descriptor is closed when the last holder lets go, so that a call still
// using it on one thread is not disturbed by KOVFClose on another.
class OpenFile {
 public:
  OpenFile() = default;
  ~OpenFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  // Takes over `descriptor`, once.
  void Hold(int descriptor) { descriptor_ = descriptor; }
  int Descriptor() const { return descriptor_; }

 private:
  int descriptor_ = -1;
};

// The process-wide table from file number to open file, guarded by its own lock. Numbers come
// from a counter that skips 0 and every number still open, so a number is never reused while its
// file is open.
class OpenFiles {
 public:
  static OpenFiles& Instance() {
    static OpenFiles instance;
    return instance;
  }

  unsigned int Add(std::shared_ptr<OpenFile> file) {
    std::lock_guard lock(mutex_);
    unsigned int number = nextNumber_++;
    while (number == 0 || files_.contains(number)) number = nextNumber_++;
    files_.emplace(number, std::move(file));
    return number;
  }

  // The file of `number`, or null when it is not open.
  std::shared_ptr<OpenFile> Find(unsigned int number) const {
    std::lock_guard lock(mutex_);
    const auto found = files_.find(number);
    return found != files_.end() ? found->second : nullptr;
  }

  // Takes the file of `number` out of the table; false when it was not open.
  bool Remove(unsigned int number) {
    std::shared_ptr<OpenFile> removed;  // released after the lock, as it may close the file
    std::lock_guard lock(mutex_);
    const auto found = files_.find(number);
    if (found == files_.end()) return false;
    removed = std::move(found->second);
    files_.erase(found);
    return true;
  }

 private:
  mutable std::mutex mutex_;
  unsigned int nextNumber_ = 1;
  std::unordered_map<unsigned int, std::shared_ptr<OpenFile>> files_;
};

bool IsReadMode(const char* mode) {
  return mode != nullptr && (std::strcmp(mode, "r") == 0 || std::strcmp(mode, "rb") == 0);
}

// The path as the system takes it: "\" becomes "/".
std::string SystemPath(const KOVUnicodeString& path) {
  std::string text(KOVUnicodeStringBytes::View(path));
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

}  // namespace

HRESULT KOVFOpen(const KOVUnicodeString& path, const char* mode, unsigned int* fileNumber) {
  if (fileNumber == nullptr) return HRESULTFromSystemError(EINVAL);
  *fileNumber = 0;
  if (!IsReadMode(mode)) return HRESULTFromSystemError(EINVAL);
  const std::string systemPath = SystemPath(path);
  // A NUL inside would name another file than the one asked for.
  if (systemPath.find('\0') != std::string::npos) return HRESULTFromSystemError(EINVAL);

  // Made first, so that the descriptor is closed on every way out, an exception included.
  auto file = std::make_shared<OpenFile>();
  // Non-blocking, so that opening a FIFO does not wait for a writer; the type is checked before
  // anything is read.
  int descriptor = -1;
  do {
    descriptor = ::open(systemPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return HRESULTFromSystemError(errno);
  file->Hold(descriptor);

  struct stat status {};
  if (::fstat(descriptor, &status) != 0) return HRESULTFromSystemError(errno);
  if (S_ISDIR(status.st_mode)) return HRESULTFromSystemError(EISDIR);
  // A FIFO, a socket or a device: ENXIO, what open(2) itself gives for a socket.
  if (!S_ISREG(status.st_mode)) return HRESULTFromSystemError(ENXIO);

  const int flags = ::fcntl(descriptor, F_GETFL);
  if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return HRESULTFromSystemError(errno);
  }

  *fileNumber = OpenFiles::Instance().Add(std::move(file));
  return S_OK;
}

HRESULT KOVFSize(unsigned int fileNumber, unsigned int* size) {
  if (size == nullptr) return HRESULTFromSystemError(EINVAL);
  *size = 0;
  const std::shared_ptr<OpenFile> file = OpenFiles::Instance().Find(fileNumber);
  if (file == nullptr) return HRESULTFromSystemError(EBADF);

  struct stat status {};
  if (::fstat(file->Descriptor(), &status) != 0) return HRESULTFromSystemError(errno);
  if (status.st_size >= kFirstRefusedSize) return HRESULTFromSystemError(EOVERFLOW);
  *size = static_cast<unsigned int>(status.st_size);
  return S_OK;
}

HRESULT KOVFRead(unsigned int fileNumber, char* buffer, unsigned int size,
                 unsigned int* bytesRead) {
  if (bytesRead == nullptr) return HRESULTFromSystemError(EINVAL);
  *bytesRead = 0;
  if (buffer == nullptr && size > 0) return HRESULTFromSystemError(EINVAL);
  const std::shared_ptr<OpenFile> file = OpenFiles::Instance().Find(fileNumber);
  if (file == nullptr) return HRESULTFromSystemError(EBADF);

  std::size_t delivered = 0;
  while (delivered < size) {
    const std::size_t wanted = std::min<std::size_t>(size - delivered, kLargestReadChunk);
    const ssize_t got = ::read(file->Descriptor(), buffer + delivered, wanted);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *bytesRead = static_cast<unsigned int>(delivered);
      return HRESULTFromSystemError(errno);
    }
    if (got == 0) break;  // end of file
    delivered += static_cast<std::size_t>(got);
  }
  *bytesRead = static_cast<unsigned int>(delivered);
  return S_OK;
}

HRESULT KOVFClose(unsigned int fileNumber) {
  return OpenFiles::Instance().Remove(fileNumber) ? S_OK : HRESULTFromSystemError(EBADF);
}
