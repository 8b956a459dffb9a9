// KOVOmxJsonObject over a fuzzed text: IsValidJsonObject and GetString with a fuzzed name.
//
// Input: the JSON text, then one selector byte at the very end. A selector below 0x80 names a key
// of kKeyPool; otherwise its low seven bits are the length of a fuzzed name, whose bytes come just
// before the selector. A plain JSON file with one byte appended is thus a valid seed. Every key
// of the pool is looked up as well.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "KOVOmxJson.h"
#include "KOVOmxJsonObject.h"
#include "KOVOmxKeyString.h"
#include "KOVOmxUTF8String.h"
#include "KOVUnicodeStringBytes.h"

namespace {

using qorppr::fuzz::IsValidUtf8;
using qorppr::fuzz::TextView;
using qorppr::fuzz::Unicode;

constexpr std::array<std::string_view, 8> kKeyPool = {"name", "id", "value",    "domainID",
                                                      "a",    "",   "\xC3\xA9", "custoParamSetPID"};

constexpr std::string_view kUnchanged = "value before the lookup";

// Whether the first character after JSON whitespace opens an object.
bool StartsLikeAnObject(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && text[first] == '{';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto* const bytes = reinterpret_cast<const char*>(data);
  const std::uint8_t selector = data[size - 1];
  std::size_t rest = size - 1;
  std::vector<std::string> names(kKeyPool.begin(), kKeyPool.end());
  if (selector < 0x80) {
    std::rotate(names.begin(), names.begin() + selector % names.size(), names.end());
  } else {
    const std::size_t length = selector & 0x7Fu;
    const std::size_t taken = length < rest ? length : rest;
    names.insert(names.begin(), std::string(bytes + rest - taken, taken));
    rest -= taken;
  }
  const std::string_view textBytes(bytes, rest);
  const KOVUnicodeString text = Unicode(textBytes);

  const KOVOmxJsonObject object(text);
  const bool valid = object.IsValidJsonObject();

  // The project's parser is the reference for what the object holds.
  KOVOmxJson parser;
  KOVOmxAny root;
  const bool parsed = parser.parse(KOVOmxUTF8String(text), root) >= 0;
  QORPPR_FUZZ_CHECK(valid == (parsed && root.GetKind() == KOVOmxKindObject));
  if (valid) {
    QORPPR_FUZZ_CHECK(IsValidUtf8(textBytes));
    QORPPR_FUZZ_CHECK(textBytes.find('\0') == std::string_view::npos);
    QORPPR_FUZZ_CHECK(StartsLikeAnObject(textBytes));
  }

  for (const std::string& name : names) {
    const KOVUnicodeString nameText = Unicode(name);
    KOVUnicodeString value = Unicode(kUnchanged);
    const HRESULT status = object.GetString(KOVOmxKeyString(nameText), value);

    KOVOmxAny member;
    const bool isStringMember = valid && root.MapGetValue(KOVOmxKeyString(nameText), member) >= 0 &&
                                member.GetKind() == KOVOmxKindString;
    QORPPR_FUZZ_CHECK((status >= 0) == isStringMember);
    if (status < 0) {
      QORPPR_FUZZ_CHECK(TextView(value) == kUnchanged);
    } else {
      QORPPR_FUZZ_CHECK(TextView(value) == TextView(static_cast<KOVUnicodeString>(member)));
      QORPPR_FUZZ_CHECK(static_cast<std::size_t>(member.Size()) ==
                        KOVUnicodeStringBytes::Count(value));
      QORPPR_FUZZ_CHECK(IsValidUtf8(TextView(value)));
    }
  }
  return 0;
}
