#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "PrintableText.h"

namespace qorppr::plmsim {

// Writes one whole line (ending in "\n") on stderr; lines of different threads never interleave.
inline void WriteLogLine(const std::string& line) {
  static std::mutex logMutex;
  const std::lock_guard<std::mutex> lock(logMutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Texts from a client go into a log line through AppendPrintable.
using qorppr::AppendPrintable;

}  // namespace qorppr::plmsim
