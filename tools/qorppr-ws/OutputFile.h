#pragma once

// A file written whole or not at all. The bytes go to a temporary file in the folder of the name,
// which Commit() flushes to the disk and renames over the name: until then the name keeps what it
// held, and a reader never sees part of the new bytes. The temporary file is removed when a write
// fails, when the object goes without a Commit(), and when SIGINT, SIGTERM or SIGHUP ends the
// process meanwhile. A symbolic link at the name is replaced by the file, its target left as it
// is; a regular file at the name keeps its permissions, a new one gets 0666 less the umask.
// A name that is (or leads to) a device, a FIFO or a socket, such as /dev/null or /dev/stdout,
// cannot be replaced: it is written to as it is. One at a time in a process, on one thread.

#include <string>
#include <string_view>

namespace qorppr::ws {

class OutputFile {
 public:
  // `what` names the file in messages ("--output answer.json"). Nothing is made yet.
  OutputFile(std::string path, std::string what);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Appends `bytes`, making the temporary file at the first call; false once anything failed.
  bool Write(std::string_view bytes);

  // Puts what was written (nothing, when nothing was) under the name; false when that failed.
  bool Commit();

  // What went wrong, as "--output answer.json: no space left on device"; empty while all is well.
  const std::string& Problem() const { return problem_; }

 private:
  bool Open();
  bool OpenTemporary();
  bool Fail(int error);
  void Discard();

  std::string path_;
  std::string what_;
  std::string temporaryPath_;
  int descriptor_ = -1;
  bool direct_ = false;  // written to where the name leads, not through a temporary file
  bool committed_ = false;
  std::string problem_;
};

}  // namespace qorppr::ws
