/*
 * Runs KOVFOpen, KOVFSize, KOVFRead and KOVFClose against real files, and KOVGetEnv against the
 * process environment. Each file test makes its own temporary directory, opens a path to get a
 * number, and hands that number to the other calls until it is closed. Failures are compared with
 * exact HRESULT values made from errno codes, and output variables start at odd values such as 77
 * or 99 so that a call that leaves them unset shows. The later tests hold many numbers open at
 * once, on one thread and on several, to check that numbers and file positions are not mixed up.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "KOVFileServices.h"
#include "KOVGetEnv.h"
#include "KOVUnicodeStringBytes.h"
#include "ScopedEnvironment.h"
#include "TemporaryDirectory.h"

namespace {

using qorppr::test::TemporaryDirectory;

// Replaces every slash, the leading one included: "/tmp/a" becomes "\tmp\a". An absolute path
// therefore no longer starts with a slash, and KOVFOpen has to cope with that too.
std::string WithBackslashes(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// Reads the whole file `number` with one KOVFRead, asking for `room` bytes.
std::string ReadAll(unsigned int number, unsigned int room, HRESULT& status) {
  // The filler shows up in the comparison if the call reports more bytes than it wrote.
  std::string bytes(room, '\xAA');
  // Larger than the small rooms the tests ask for, so a count that is never set fails the check
  // below.
  unsigned int count = 12345;
  status = KOVFRead(number, bytes.data(), room, &count);
  EXPECT_LE(count, room);
  // EXPECT_LE does not stop the function, so the minimum keeps a wrong count from growing the
  // string.
  bytes.resize(std::min(count, room));
  return bytes;
}

TEST(FileServices, BackslashPathsOpenAndReadBinaryBytes) {
  TemporaryDirectory directory;
  std::filesystem::create_directory(directory.Path() / "sub");
  // The length is given because the text holds a NUL: 6 bytes up to the first line end, 5 for the
  // next line, then NUL, 0x1A, 0xFF and 4 more make 18. Text-mode reading on some systems would
  // change CR LF or stop at 0x1A.
  const std::string bytes("line\r\nnext\n\0\x1A\xFF end", 18);
  directory.Write("sub/file.bin", bytes);

  const std::string slashPath = (directory.Path() / "sub" / "file.bin").string();
  for (const std::string& path : {slashPath, WithBackslashes(slashPath)}) {
    SCOPED_TRACE(path);
    for (const char* mode : {"r", "rb"}) {
      unsigned int number = 0;
      ASSERT_EQ(KOVFOpen(KOVUnicodeString(path.c_str()), mode, &number), S_OK);
      EXPECT_NE(number, 0u);
      unsigned int size = 99;
      EXPECT_EQ(KOVFSize(number, &size), S_OK);
      EXPECT_EQ(size, bytes.size());

      HRESULT status = E_FAIL;
      // Asks for 28 bytes of an 18-byte file: a short read is a success, and the count tells how
      // much came.
      EXPECT_EQ(ReadAll(number, size + 10, status), bytes) << "no newline translation";
      EXPECT_EQ(status, S_OK);
      // The read above used up the file, so this one gives no bytes and still S_OK; the end of the
      // file is not an error.
      EXPECT_EQ(ReadAll(number, 4, status), "") << "at the end of the file";
      EXPECT_EQ(status, S_OK);
      EXPECT_EQ(KOVFClose(number), S_OK);
    }
  }
}

TEST(FileServices, RefusesBadArgumentsAndModesOtherThanRead) {
  TemporaryDirectory directory;
  const std::string existing = directory.Write("present.txt", "text").string();
  const std::string created = (directory.Path() / "created.txt").string();

  unsigned int number = 77;
  EXPECT_EQ(KOVFOpen(KOVUnicodeString(existing.c_str()), nullptr, &number),
            HRESULTFromSystemError(EINVAL));
  EXPECT_EQ(number, 0u);
  // "r+" and "rw" begin with a valid letter, so looking at the first character alone would let
  // them through.
  for (const char* mode : {"w", "a", "r+", "rw", ""}) {
    number = 77;
    EXPECT_EQ(KOVFOpen(KOVUnicodeString(created.c_str()), mode, &number),
              HRESULTFromSystemError(EINVAL))
        << mode;
    EXPECT_EQ(number, 0u);
  }
  EXPECT_FALSE(std::filesystem::exists(created)) << "a refused mode creates nothing";
  EXPECT_EQ(KOVFOpen(KOVUnicodeString(existing.c_str()), "r", nullptr),
            HRESULTFromSystemError(EINVAL));

  // A NUL inside the path must not open the file named by the text before it.
  const std::string withNul = existing + std::string("\0.other", 7);
  number = 77;
  // Make takes the length, so the NUL and the text after it reach KOVFOpen; the constructor from a
  // C string would stop at the NUL.
  EXPECT_EQ(KOVFOpen(KOVUnicodeStringBytes::Make(withNul.data(), withNul.size()), "r", &number),
            HRESULTFromSystemError(EINVAL));
  EXPECT_EQ(number, 0u);

  ASSERT_EQ(KOVFOpen(KOVUnicodeString(existing.c_str()), "r", &number), S_OK);
  char buffer[8];
  // The number is valid from here on, so each refusal comes from the null pointer and not from the
  // number.
  EXPECT_EQ(KOVFSize(number, nullptr), HRESULTFromSystemError(EINVAL));
  EXPECT_EQ(KOVFRead(number, buffer, sizeof buffer, nullptr), HRESULTFromSystemError(EINVAL));
  unsigned int count = 5;
  EXPECT_EQ(KOVFRead(number, nullptr, 4, &count), HRESULTFromSystemError(EINVAL));
  EXPECT_EQ(count, 0u);
  // With no bytes wanted the call succeeds with a count of 0, whereas the null buffer above is
  // refused and its count still set to 0.
  EXPECT_EQ(KOVFRead(number, buffer, 0, &count), S_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(KOVFClose(number), S_OK);
}

// Binds a Unix-domain socket at `path`; the descriptor is closed by the caller.
int BindSocket(const std::string& path) {
  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return -1;
  // Copies the terminating NUL as well; the length check above leaves room for it, so in an array
  // of 108 bytes the longest path has 107 characters.
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // Binding creates the socket's entry in the file system, which is what the test then tries to
  // open.
  if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(socket);
    return -1;
  }
  return socket;
}

TEST(FileServices, OnlyRegularFilesOpenAndNothingBlocks) {
  TemporaryDirectory directory;
  const std::string fifo = (directory.Path() / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  const std::string socketPath = (directory.Path() / "socket").string();
  const int socket = BindSocket(socketPath);
  ASSERT_GE(socket, 0) << std::strerror(errno);
  const std::string folder = directory.Path().string();

  // A plain open(2) would succeed on /dev/null, so its ENXIO shows that the file type is checked.
  // The folder appears with and without a trailing separator, in both spellings.
  struct Case {
    std::string path;
    HRESULT status;
  } const cases[] = {
      {(directory.Path() / "missing.txt").string(), HRESULTFromSystemError(ENOENT)},
      {(directory.Path() / "missing" / "file.txt").string(), HRESULTFromSystemError(ENOENT)},
      {folder, HRESULTFromSystemError(EISDIR)},
      {folder + "/", HRESULTFromSystemError(EISDIR)},
      {WithBackslashes(folder) + "\\", HRESULTFromSystemError(EISDIR)},
      {fifo, HRESULTFromSystemError(ENXIO)},
      {socketPath, HRESULTFromSystemError(ENXIO)},
      {"/dev/null", HRESULTFromSystemError(ENXIO)},
      {"", HRESULTFromSystemError(ENOENT)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Opened on another thread, so that a call that waits for a FIFO's writer shows as a failure
    // instead of a hang; a writer is then opened to let it go.
    auto opening = std::async(std::launch::async, [&c] {
      unsigned int number = 77;
      const HRESULT status = KOVFOpen(KOVUnicodeString(c.path.c_str()), "r", &number);
      return std::make_pair(status, number);
    });
    if (opening.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "KOVFOpen blocked";
      // With O_NONBLOCK this open succeeds when a reader is waiting on the FIFO and fails at once
      // when none is, so the rescue cannot hang itself.
      const int writer = ::open(c.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      // The writer stays open until the blocked call has returned; then the row is given up, as
      // its failure is already recorded.
      opening.wait();
      if (writer >= 0) ::close(writer);
      continue;
    }
    const auto [status, number] = opening.get();
    EXPECT_EQ(status, c.status);
    // Guards the expected values themselves: each errno must have become a negative HRESULT.
    EXPECT_LT(status, 0);
    EXPECT_EQ(number, 0u);
  }
  ::close(socket);
}

// 0xFFFFFFFF would still fit an unsigned int, yet it is refused; 0xFFFFFFFE is the largest size
// reported.
TEST(FileServices, SizeRefusedFromFourGibibytesLessOneByte) {
  TemporaryDirectory directory;
  const std::string path = directory.Write("sparse.bin", "").string();
  struct Case {
    off_t size;
    HRESULT status;
    unsigned int reported;
  } const cases[] = {
      {off_t{0xFFFFFFFE}, S_OK, 0xFFFFFFFEu},
      {off_t{0xFFFFFFFF}, HRESULTFromSystemError(EOVERFLOW), 0},
      {off_t{0x100000000}, HRESULTFromSystemError(EOVERFLOW), 0},
      {off_t{0x100000005}, HRESULTFromSystemError(EOVERFLOW),
       0},  // would wrap to 5 if cut to 32 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // Truncating to a larger size extends the file without writing data. The rows grow the same
    // file step by step.
    if (::truncate(path.c_str(), c.size) != 0) {
      GTEST_SKIP() << "the file system refuses a sparse file of " << c.size
                   << " bytes: " << std::strerror(errno);
    }
    unsigned int number = 0;
    ASSERT_EQ(KOVFOpen(KOVUnicodeString(path.c_str()), "r", &number), S_OK);
    unsigned int size = 99;
    EXPECT_EQ(KOVFSize(number, &size), c.status);
    EXPECT_EQ(size, c.reported);
    EXPECT_EQ(KOVFClose(number), S_OK);
  }
}

TEST(FileServices, NumbersAreNeverZeroNorSharedWhileOpen) {
  TemporaryDirectory directory;
  const KOVUnicodeString path(directory.Write("shared.txt", "0123456789").string().c_str());

  std::vector<unsigned int> open;
  for (int i = 0; i < 40; ++i) {
    unsigned int number = 0;
    ASSERT_EQ(KOVFOpen(path, "r", &number), S_OK);
    open.push_back(number);
  }
  // Close every other file and open more: the new numbers differ from those still open.
  std::set<unsigned int> stillOpen;
  // Closes the 20 files at even positions and keeps the 20 at odd ones, so free and used numbers
  // lie mixed.
  for (std::size_t i = 0; i < open.size(); ++i) {
    if (i % 2 == 0) {
      EXPECT_EQ(KOVFClose(open[i]), S_OK);
    } else {
      stillOpen.insert(open[i]);
    }
  }
  for (int i = 0; i < 20; ++i) {
    unsigned int number = 0;
    ASSERT_EQ(KOVFOpen(path, "r", &number), S_OK);
    // The insert reports false when the number is already in the set, that is, when it belongs to
    // a file still open.
    EXPECT_TRUE(stillOpen.insert(number).second) << "number " << number << " given twice";
  }
  EXPECT_EQ(stillOpen.count(0), 0u);
  // 20 kept and 20 new numbers; a number given twice would make the set smaller.
  EXPECT_EQ(stillOpen.size(), 40u);

  // Each number keeps its own position in the file.
  auto first = stillOpen.begin();
  auto second = std::next(first);
  HRESULT status = E_FAIL;
  // Both numbers stand for the same file. The first reads bytes 0 to 3, the second starts at 0
  // again, and the first then goes on at byte 4.
  EXPECT_EQ(ReadAll(*first, 4, status), "0123");
  EXPECT_EQ(ReadAll(*second, 2, status), "01");
  EXPECT_EQ(ReadAll(*first, 4, status), "4567");

  // Closing an unknown number, or one already closed, touches nothing that is open.
  const unsigned int closed = open[0];
  EXPECT_LT(KOVFClose(0), 0);
  // This also requires that none of the 20 later opens was given this number again; otherwise the
  // call would close one of them.
  EXPECT_LT(KOVFClose(closed), 0);
  EXPECT_LT(KOVFClose(0xFFFFFFFFu), 0);
  unsigned int size = 0;
  EXPECT_EQ(KOVFSize(closed, &size), HRESULTFromSystemError(EBADF));
  unsigned int count = 0;
  char buffer[4];
  EXPECT_EQ(KOVFRead(closed, buffer, sizeof buffer, &count), HRESULTFromSystemError(EBADF));
  for (unsigned int number : stillOpen) {
    EXPECT_EQ(KOVFSize(number, &size), S_OK);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(KOVFClose(number), S_OK);
  }
}

TEST(FileServices, NumbersStayDistinctAcrossThreads) {
  TemporaryDirectory directory;
  const KOVUnicodeString path(directory.Write("threads.txt", "x").string().c_str());
  constexpr int kThreads = 4;
  constexpr int kRounds = 100;
  constexpr int kHeld = 8;

  std::vector<std::vector<unsigned int>> heldAtPeak(kThreads);
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread writes only its own element of heldAtPeak and failures, so no lock is needed;
    // the main thread reads them after the joins.
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        std::vector<unsigned int> held;
        for (int k = 0; k < kHeld; ++k) {
          unsigned int number = 0;
          if (KOVFOpen(path, "r", &number) != S_OK || number == 0) ++failures[t];
          held.push_back(number);
        }
        // The last round's files stay open, so once all threads have ended, 4 x 8 = 32 numbers are
        // open together and must all differ.
        if (round == kRounds - 1) heldAtPeak[t] = held;
        if (round < kRounds - 1) {
          for (unsigned int number : held) KOVFClose(number);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::set<unsigned int> all;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], 0);
    all.insert(heldAtPeak[t].begin(), heldAtPeak[t].end());
  }
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kHeld));
  for (unsigned int number : all) EXPECT_EQ(KOVFClose(number), S_OK);
}

TEST(FileServices, OneReadDeliversALargeFileWhole) {
  TemporaryDirectory directory;
  // 48 MiB, far more than a usual I/O buffer.
  std::string bytes(48u << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) >> 7);
  const std::string path = directory.Write("large.bin", bytes).string();

  unsigned int number = 0;
  ASSERT_EQ(KOVFOpen(KOVUnicodeString(path.c_str()), "r", &number), S_OK);
  unsigned int size = 0;
  ASSERT_EQ(KOVFSize(number, &size), S_OK);
  ASSERT_EQ(size, bytes.size());
  HRESULT status = E_FAIL;
  // ReadAll makes a single KOVFRead call, so a short delivery is not made good by a second one.
  const std::string read = ReadAll(number, size, status);
  EXPECT_EQ(status, S_OK);
  EXPECT_EQ(read.size(), bytes.size());
  // Compared as a plain truth value, so that a failure does not print both strings.
  EXPECT_TRUE(read == bytes);
  EXPECT_EQ(KOVFClose(number), S_OK);
}

TEST(EnvironmentLookup, GivesTheValueOrNull) {
  constexpr char kName[] = "QORPPR_FILE_SERVICES_TEST_VARIABLE";
  const qorppr::test::ScopedEnvironment variable(kName, "a value");
  ASSERT_NE(KOVGetEnv(kName), nullptr);
  EXPECT_STREQ(KOVGetEnv(kName), "a value");
  // An empty value counts as set and gives a pointer to "", while the null below removes the
  // variable and gives null.
  variable.Set("");
  ASSERT_NE(KOVGetEnv(kName), nullptr);
  EXPECT_STREQ(KOVGetEnv(kName), "");
  variable.Set(nullptr);
  EXPECT_EQ(KOVGetEnv(kName), nullptr);
  EXPECT_EQ(KOVGetEnv(nullptr), nullptr);
}

}  // namespace
