// ParseJSONFile with a fuzzed text and fuzzed requested keys.
//
// Input: the JSON text, then (optionally) a fuzzed key, then one selector byte at the very end.
// Bits 0 to 6 of the selector pick keys of kKeyPool; bit 7 adds the fuzzed key, whose length is
// the byte before the selector and whose bytes come just before that length. A plain JSON file
// with one byte appended is thus a valid seed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "KOVOmxJson.h"
#include "KOVOmxKeyString.h"
#include "KOVOmxUTF8String.h"
#include "QORPPRWebServicesCalls.h"

namespace {

using qorppr::fuzz::IsValidUtf8;
using qorppr::fuzz::TextView;
using qorppr::fuzz::Unicode;

constexpr std::array<std::string_view, 7> kKeyPool = {"name",    "value", "id",   "roles",
                                                      "columns", "a",     "label"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const qorppr::fuzz::KeyedText input = qorppr::fuzz::SplitKeyedText(data, size, kKeyPool);
  const KOVUnicodeString text = Unicode(input.text);

  KOVListValKOVUnicodeString keys;
  for (const std::string& key : input.keys) keys.Append(Unicode(key));
  KOVListValKOVUnicodeString values;

  const HRESULT result = QORPPRWebServicesCalls::ParseJSONFile(text, keys, values);

  if (input.keys.empty()) {
    QORPPR_FUZZ_CHECK(result == E_FAIL);
    QORPPR_FUZZ_CHECK(keys.Size() == 0 && values.Size() == 0);
    return 0;
  }

  // Pairs: the two lists line up, every key is a requested one and every value is text that the
  // parser validated or a number.
  QORPPR_FUZZ_CHECK(keys.Size() == values.Size());
  for (int position = 1; position <= keys.Size(); ++position) {
    bool requested = false;
    for (const std::string& key : input.keys)
      requested = requested || TextView(keys[position]) == key;
    QORPPR_FUZZ_CHECK(requested);
    QORPPR_FUZZ_CHECK(IsValidUtf8(TextView(values[position])));
  }

  // The result against the document as the project's parser reads it.
  KOVOmxJson parser;
  KOVOmxAny root;
  const HRESULT parsed = parser.parse(KOVOmxUTF8String(text), root);
  if (parsed < 0) {
    QORPPR_FUZZ_CHECK(root.GetKind() == KOVOmxKindEmpty);
  } else {
    QORPPR_FUZZ_CHECK(IsValidUtf8(input.text));
    QORPPR_FUZZ_CHECK(input.text.find('\0') == std::string_view::npos);
  }
  const int elementCount = root.Size();
  if (elementCount <= 0) {
    QORPPR_FUZZ_CHECK(result == E_FAIL);
    QORPPR_FUZZ_CHECK(keys.Size() == 0);
    return 0;
  }
  if (root.GetKind() == KOVOmxKindArray) {
    // The result is the lookup of the last requested key in the last element.
    const KOVUnicodeString lastKey = Unicode(input.keys.back());
    KOVOmxAny found;
    const bool lastFound = root[elementCount].MapGetValue(KOVOmxKeyString(lastKey), found) >= 0;
    QORPPR_FUZZ_CHECK((result >= 0) == lastFound);
  } else {
    // Any other root has no object elements to look into.
    QORPPR_FUZZ_CHECK(result < 0);
    QORPPR_FUZZ_CHECK(keys.Size() == 0);
  }
  return 0;
}
