// What the examples share: the runtime arguments taken from the command line as a host takes
// them, and printing a platform string.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "KOVSysTypes.h"
#include "KOVUnicodeString.h"
#include "KOVUnicodeStringBytes.h"
#include "ZKWSysTSGetArg.h"

// Sets the runtime arguments from "-Name value" pairs of the command line ("-Url https://...
// -Ctx ..."), as the host application does, and returns the other words, in order.
inline std::vector<std::string> TakeRuntimeArguments(int argc, char** argv) {
  ZKWSysTSSetArgs(argc, argv);
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-' && argv[i][1] != '\0') {
      ++i;  // the value of "-Name"
      continue;
    }
    words.emplace_back(argv[i]);
  }
  return words;
}

// Writes the whole text (its bytes, not only up to a NUL) and a line end.
inline void PrintLine(const KOVUnicodeString& text) {
  std::fwrite(text.ConvertToChar(), 1, KOVUnicodeStringBytes::Count(text), stdout);
  std::fputc('\n', stdout);
}

// The status of an HRESULT operation as its 8 hexadecimal digits.
inline std::string HexStatus(HRESULT status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
  return text;
}
