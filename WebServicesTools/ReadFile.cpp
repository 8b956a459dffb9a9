// Local response files: a file's text read into a string, as the replay mode and callers use it.

#include <cstddef>
#include <cstring>

#include "KOVFileServices.h"
#include "QORPPRWebServicesCalls.h"
#include "TextBytes.h"

namespace {

using qorppr::text::AppendBuffer;

// An open file, closed when the operation returns, whichever way, an exception included.
struct ClosedOnReturn {
  explicit ClosedOnReturn(unsigned int number) : fileNumber(number) {}
  ClosedOnReturn(const ClosedOnReturn&) = delete;
  ClosedOnReturn& operator=(const ClosedOnReturn&) = delete;
  ~ClosedOnReturn() { KOVFClose(fileNumber); }

  unsigned int fileNumber;
};

}  // namespace

HRESULT QORPPRWebServicesCalls::ReadFileOnDisk(const KOVUnicodeString& filePath,
                                               KOVUnicodeString& contents) {
  unsigned int fileNumber = 0;
  const HRESULT opened = KOVFOpen(filePath, "r", &fileNumber);
  if (opened != 0) return opened;
  if (fileNumber == 0) return S_OK;
  const ClosedOnReturn openFile(fileNumber);

  unsigned int size = 0;
  const HRESULT sized = KOVFSize(fileNumber, &size);
  if (sized < 0) return sized;

  // The read buffer is the storage of the string that will hold the text, so that the file is
  // held once: size + 1 bytes, counted in std::size_t so that the sum cannot wrap.
  KOVUnicodeString text;
  AppendBuffer out(text);
  char* const buffer = out.Begin(std::size_t{size} + 1);

  unsigned int bytesRead = 0;
  const HRESULT read = KOVFRead(fileNumber, buffer, size, &bytesRead);
  if (read < 0 || bytesRead > size) return read;
  buffer[bytesRead] = '\0';

  // The text runs up to its first zero byte.
  out.Finish(buffer + std::strlen(buffer));
  if (!text.IsEmpty()) contents = std::move(text);
  return read;
}
