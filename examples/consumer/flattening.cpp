// Flattening: a JSON answer read from a file, turned into key/value pairs.
//
//   flattening FILE KEY...
//
// FILE holds a top-level array of objects, as the services answer (an ecosystem answer, or the
// simulator's objects.json). Prints one "key<TAB>value" line per pair, depth first.
#include <cstdio>
#include <cstdlib>

#include "ExampleSupport.h"
#include "KOVListValKOVUnicodeString.h"
#include "QORPPRWebServicesCalls.h"

int main(int argc, char** argv) {
  const std::vector<std::string> words = TakeRuntimeArguments(argc, argv);
  if (words.size() < 2) {
    std::fprintf(stderr, "usage: flattening FILE KEY...\n");
    return 2;
  }

  KOVUnicodeString text;
  const HRESULT read = QORPPRWebServicesCalls::ReadFileOnDisk(words[0].c_str(), text);
  if (read < 0) {
    // 0x8007xxxx: the system's error number in the low 16 bits (0x80070002: no such file).
    std::fprintf(stderr, "flattening: cannot read %s: %s\n", words[0].c_str(),
                 HexStatus(read).c_str());
    return EXIT_FAILURE;
  }

  // `keys` names the members to collect on the way in, and holds the key of each pair on the way
  // out, beside its value in `values`.
  KOVListValKOVUnicodeString keys;
  for (std::size_t i = 1; i < words.size(); ++i) keys.Append(words[i].c_str());
  KOVListValKOVUnicodeString values;
  const HRESULT parsed = QORPPRWebServicesCalls::ParseJSONFile(text, keys, values);
  if (parsed == E_FAIL) {
    std::fprintf(stderr, "flattening: %s is not a non-empty array of objects\n", words[0].c_str());
    return EXIT_FAILURE;
  }
  for (int i = 1; i <= keys.Size() && i <= values.Size(); ++i) {
    std::printf("%s\t%s\n", keys[i].ConvertToChar(), values[i].ConvertToChar());
  }
  return EXIT_SUCCESS;
}
