#include <gtest/gtest.h>

#include <errno.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "BadInputs.h"
#include "KOVFileServices.h"
#include "KOVUnicodeStringBytes.h"
#include "PlatformTexts.h"
#include "QORPPRWebServicesCalls.h"
#include "TemporaryDirectory.h"

namespace {

using qorppr::test::TemporaryDirectory;
using qorppr::test::Text;

// Derived from the errno values, so the tests name the system error and not a number.
constexpr HRESULT kMissingFile = HRESULTFromSystemError(ENOENT);
constexpr HRESULT kIsADirectory = HRESULTFromSystemError(EISDIR);

TEST(ReadFileOnDisk, ReplacesContentsWithTheTextUpToTheFirstZeroByte) {
  TemporaryDirectory directory;
  struct Case {
    const char* name;
    std::string bytes;
    // `before` is what the caller's string holds and `after` what it must hold. Every case returns
    // S_OK, so the status alone does not tell whether the contents were replaced.
    std::string before;
    std::string after;
  } const cases[] = {
      {"empty file keeps the contents", "", "held before", "held before"},
      {"first byte zero keeps the contents", std::string("\0later", 6), "held", "held"},
      {"a zero byte ends the text", std::string("front\0back", 10), "", "front"},
      {"older, longer contents replaced whole", "new", "much longer older contents", "new"},
      {"bytes kept as they are", "{\"k\": \"caf\xC3\xA9\"}\r\n\t\xFF", "x",
       "{\"k\": \"caf\xC3\xA9\"}\r\n\t\xFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = directory.Write("file.txt", c.bytes).string();
    KOVUnicodeString contents(c.before.c_str());
    EXPECT_EQ(QORPPRWebServicesCalls::ReadFileOnDisk(KOVUnicodeString(path.c_str()), contents),
              S_OK);
    EXPECT_EQ(Text(contents), c.after);
  }
}

TEST(ReadFileOnDisk, AFileThatCannotBeOpenedLeavesTheContents) {
  TemporaryDirectory directory;
  std::filesystem::create_directory(directory.Path() / "folder");
  const std::string base = directory.Path().string();
  struct Case {
    std::string path;
    HRESULT status;
  } const cases[] = {
      {base + "/missing.json", kMissingFile},
      {base + "\\missing.json", kMissingFile},
      {base + "/folder", kIsADirectory},
      {base + "\\folder\\", kIsADirectory},
  };
  // The paths with backslashes must give the same statuses as those with slashes. Were a backslash
  // taken as part of a name, the last path would count as missing and not as a directory.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    KOVUnicodeString contents("held");
    EXPECT_EQ(QORPPRWebServicesCalls::ReadFileOnDisk(KOVUnicodeString(c.path.c_str()), contents),
              c.status);
    EXPECT_EQ(contents, "held");
  }
}

TEST(ReadFileOnDisk, ReadsALargeFileWhole) {
  TemporaryDirectory directory;
  std::string bytes(24u << 20, 'a');
  // The letters repeat every 26 bytes, which does not divide a power of two, so a block lost or
  // read twice would shift the pattern.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
  const std::string path = directory.Write("large.json", bytes).string();
  KOVUnicodeString contents("held");
  EXPECT_EQ(QORPPRWebServicesCalls::ReadFileOnDisk(KOVUnicodeString(path.c_str()), contents), S_OK);
  EXPECT_EQ(KOVUnicodeStringBytes::Count(contents), bytes.size());
  // A plain comparison, so a failure does not print 24 MiB of text.
  EXPECT_TRUE(Text(contents) == bytes);
}

// The address space in use now, in bytes (sanitizers reserve a great deal of it up front).
std::uint64_t AddressSpaceInUse() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == "VmSize:") {
      std::uint64_t kibibytes = 0;
      status >> kibibytes;
      // The kernel gives this figure in units of 1024 bytes.
      return kibibytes * 1024;
    }
  }
  return 0;
}

// Runs ReadFileOnDisk on `path` in a child that cannot take more than 1 GiB of address space
// beyond what it holds, and gives the child's status (or a note of what went wrong).
std::string ReadInAChildWithLittleMemory(const std::string& path, HRESULT& status) {
  // An empty result means success, and `status` is set in that case alone.
  int channel[2];
  if (::pipe(channel) != 0) return std::string("pipe: ") + std::strerror(errno);
  // Measured before the fork, since the child starts with a copy of this address space.
  const std::uint64_t inUse = AddressSpaceInUse();
  if (inUse == 0) return "no VmSize in /proc/self/status";

  const pid_t child = ::fork();
  if (child < 0) return std::string("fork: ") + std::strerror(errno);
  if (child == 0) {
    ::close(channel[0]);
    const rlimit limit{inUse + (std::uint64_t{1} << 30), inUse + (std::uint64_t{1} << 30)};
    // _exit skips the exit handlers and buffered output inherited from the parent. Code 3 means
    // the limit was not set, code 4 that the result was not sent.
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
    KOVUnicodeString contents("held");
    const HRESULT read = QORPPRWebServicesCalls::ReadFileOnDisk(path.c_str(), contents);
    const char unchanged = contents == "held" ? 1 : 0;
    const bool written = ::write(channel[1], &read, sizeof read) == sizeof read &&
                         ::write(channel[1], &unchanged, 1) == 1;
    ::_exit(written ? 0 : 4);
  }
  ::close(channel[1]);
  HRESULT read = 0;
  char unchanged = 0;
  // The parent has closed its own write end by now. Otherwise this read would wait forever for a
  // child that ended without writing.
  const bool received = ::read(channel[0], &read, sizeof read) == sizeof read &&
                        ::read(channel[0], &unchanged, 1) == 1;
  ::close(channel[0]);
  int exit = 0;
  ::waitpid(child, &exit, 0);
  if (!WIFEXITED(exit) || WEXITSTATUS(exit) != 0 || !received) {
    // The raw wait status: on Linux exit code 3 shows as 3 * 256 = 768.
    return "the child ended with wait status " + std::to_string(exit);
  }
  if (unchanged == 0) return "the contents changed";
  status = read;
  return "";
}

TEST(ReadFileOnDisk, RefusesAFileOfFourGibibytesWithoutAllocatingIt) {
  TemporaryDirectory directory;
  const std::string path = directory.Write("sparse.json", "").string();
  // From 4 GiB less one byte, size + 1 no longer fits the count; the last one would wrap to a
  // small size if it were cut to 32 bits.
  for (const off_t size : {off_t{0xFFFFFFFF}, off_t{0x100000000}, off_t{0x100000010}}) {
    SCOPED_TRACE(size);
    // Extending a file this way normally takes no disk blocks, so gigabytes of size cost almost
    // nothing.
    if (::truncate(path.c_str(), size) != 0) {
      GTEST_SKIP() << "the file system refuses a sparse file of " << size
                   << " bytes: " << std::strerror(errno);
    }
    // The refusal is the size's own status, not the failure of an allocation.
    unsigned int number = 0;
    ASSERT_EQ(KOVFOpen(KOVUnicodeString(path.c_str()), "r", &number), S_OK);
    unsigned int ignored = 0;
    const HRESULT sizeStatus = KOVFSize(number, &ignored);
    KOVFClose(number);
    EXPECT_LT(sizeStatus, 0);

    // Starts as S_OK, so a child that reported nothing cannot match the negative status expected
    // below.
    HRESULT status = S_OK;
    EXPECT_EQ(ReadInAChildWithLittleMemory(path, status), "");
    EXPECT_EQ(status, sizeStatus);
  }
}

// Bad input, from the table every operation is tried with.

using namespace qorppr::test::bad_input;

TEST_F(BadInput, FileNamesAndPathsGiveTheFileStatusAndKeepTheContents) {
  const AwkwardFolder folder;
  ASSERT_TRUE(folder.HasFifo());
  std::vector<std::pair<FileCase, std::string>> cases;  // with the path read
  for (const FileCase& c : FileCases()) cases.emplace_back(c, folder.Path() + "/" + c.fileName);
  cases.push_back({{"a character device that never ends", "", kNoSuchDevice, kHeld}, "/dev/zero"});
  cases.push_back({{"the empty path", "", kNoSuchFile, kHeld}, ""});
  for (const auto& [c, path] : cases) {
    SCOPED_TRACE(c.name);
    KOVUnicodeString contents(kHeld);
    const HRESULT status = ReadWithoutBlocking(
        [&, &path = path] {
          return QORPPRWebServicesCalls::ReadFileOnDisk(Unicode(path), contents);
        },
        folder);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(Text(contents), c.contents);
  }
}

}  // namespace
