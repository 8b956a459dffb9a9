// qorppr-bench-peak library|read FILE WARMUP: reads FILE once, with ReadFileOnDisk or with read()
// into a new std::string, in a child process, and prints that child's peak resident set before and
// after the read, in KiB, as getrusage gives it.
// qorppr-bench-peak exec COMMAND [ARGUMENT...]: runs the command in a forked child, its output
// thrown away, and prints "0 PEAK": the command's peak resident set in KiB, the whole of it. The
// small file WARMUP is read the same way before the first figure is taken, so that the code and
// data of the read are already resident and only the memory that the read itself takes counts.
//
// The read runs in a forked child, not in this process: a process started by exec inherits the
// peak of the process that started it (the benchmark, with its inputs), while a forked child's
// peak starts at its parent's current resident set, which here is small.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "KOVUnicodeString.h"
#include "QORPPRWebServicesCalls.h"

namespace {

long PeakResidentKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

bool ReadIntoString(const char* path) {
  const int descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
  struct stat status {};
  if (descriptor < 0 || ::fstat(descriptor, &status) != 0) return false;
  std::string contents;
  contents.resize(static_cast<std::size_t>(status.st_size));
  std::size_t done = 0;
  while (done < contents.size()) {
    const ssize_t got = ::read(descriptor, contents.data() + done, contents.size() - done);
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  ::close(descriptor);
  return done == contents.size();
}

// The peak of a whole command: a child forked from this small process and exec'd starts from this
// process's resident set, not from that of the benchmark that started it.
int RunCommand(char** command) {
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child < 0) return 1;
  if (child == 0) {
    const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (sink < 0 || ::dup2(sink, STDOUT_FILENO) < 0) ::_exit(127);
    ::execvp(command[0], command);
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  while (::wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) return 1;
  }
  std::printf("0 %ld\n", usage.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string_view(argv[1]) == "exec") return RunCommand(argv + 2);
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s library|read FILE WARMUP, or %s exec COMMAND...\n", argv[0],
                 argv[0]);
    return 2;
  }
  const std::string_view mode = argv[1];
  if (mode != "library" && mode != "read") {
    std::fprintf(stderr, "%s: the mode is library or read\n", argv[0]);
    return 2;
  }
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child < 0) return 1;
  if (child == 0) {
    const auto read = [mode](const char* file) {
      if (mode == "read") return ReadIntoString(file);
      KOVUnicodeString contents;
      return QORPPRWebServicesCalls::ReadFileOnDisk(KOVUnicodeString(file), contents) >= 0 &&
             !contents.IsEmpty();
    };
    read(argv[3]);
    const long baseline = PeakResidentKiB();
    const bool ok = read(argv[2]);
    const long peak = PeakResidentKiB();
    std::printf("%ld %ld\n", baseline, peak);
    std::fflush(stdout);
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
