// KOVUnicodeString's byte-level operations against a model of plain bytes, and the runtime
// arguments from fuzzed argument vectors.
//
// Input (FuzzedDataProvider): a first byte that chooses the part; then, for the strings, up to 64
// operations on four strings, each with its operands (texts, slots, counts, a format); for the
// arguments, an argument vector of up to 12 words, some of them null.
//
// Checks, after every operation on a string: its bytes, NULs included, are the model's, with a NUL
// after them; IsEmpty and GetLengthInChar agree with the model (a character is a UTF-8 sequence,
// or a byte that starts none, by the table of well-formed sequences); == agrees with the bytes'
// equality; a large text made or copied into a new string has its spare bytes; BuildFromNum gives
// printf's text for the formats of one int, and -1 with the text unchanged for any other. For the
// arguments: every "-Name value" pair of the vector (after its first word) reads back as its last
// value with S_OK, found 1 and its length, a final "-Name" reads as the empty text, and names never
// set read as unset with S_FALSE.

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "KOVSysTSUnicodeString.h"
#include "ZKWSysTSGetArg.h"

namespace {

using qorppr::fuzz::TextView;
using qorppr::fuzz::Unicode;
using StringBytes = KOVUnicodeStringBytes;

// The length of the UTF-8 sequence that starts at `bytes[i]` by the table of well-formed sequences
// (RFC 3629: no overlong form, no surrogate, nothing above U+10FFFF), 0 when none does. Left out
// of the coverage feedback: the model is not what is fuzzed.
__attribute__((no_sanitize("coverage"))) std::size_t SequenceLength(const unsigned char* bytes,
                                                                    std::size_t size) {
  const unsigned lead = bytes[0];
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned low = 0x80;
  unsigned high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (size < length || bytes[1] < low || bytes[1] > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (bytes[i] < 0x80 || bytes[i] > 0xBF) return 0;
  }
  return length;
}

// Characters as the string counts them: a sequence, or a byte that starts none.
__attribute__((no_sanitize("coverage"))) int ModelCharacters(const std::string& text) {
  const auto* const bytes = reinterpret_cast<const unsigned char*>(text.data());
  int characters = 0;
  for (std::size_t i = 0; i < text.size(); ++characters) {
    const std::size_t length = SequenceLength(bytes + i, text.size() - i);
    i += length != 0 ? length : 1;
  }
  return characters;
}

struct Format {
  const char* text;
  bool singleInt;
};
constexpr std::array<Format, 14> kFormats{{
    {"%d", true},
    {"%5d", true},
    {"%x", true},
    {"%%%d", true},
    {"id %d!", true},
    {"%-4d|", true},
    {"%+d", true},
    {"%s", false},
    {"%d%d", false},
    {"", false},
    {"%", false},
    {"%n", false},
    {"abc", false},
    {"%d %", false},
}};

void CheckSlot(const KOVUnicodeString& text, const std::string& model) {
  QORPPR_FUZZ_CHECK(TextView(text) == model);
  QORPPR_FUZZ_CHECK(StringBytes::Count(text) == model.size());
  QORPPR_FUZZ_CHECK(text.ConvertToChar()[model.size()] == '\0');
  QORPPR_FUZZ_CHECK(StringBytes::Capacity(text) >= model.size());
  QORPPR_FUZZ_CHECK(text.IsEmpty() == model.empty());
}

// Counting characters walks the whole text: done once per input for each string.
void CheckCharacters(const KOVUnicodeString& text, const std::string& model) {
  const int characters = text.GetLengthInChar();
  QORPPR_FUZZ_CHECK(characters == ModelCharacters(model));
  QORPPR_FUZZ_CHECK((characters == 0) == model.empty());
}

void CheckLargeSpare(const KOVUnicodeString& text) {
  if (StringBytes::Count(text) >= StringBytes::LargeText) {
    QORPPR_FUZZ_CHECK(StringBytes::Spare(text) >= StringBytes::SpareBytes);
  }
}

std::string UpToNul(std::string text) {
  return text.substr(0, text.find('\0'));
}

// Appending a string to itself doubles it: texts stay below this.
constexpr std::size_t kLongestText = 3 * KOVUnicodeStringBytes::LargeText;

void FuzzStrings(FuzzedDataProvider& data) {
  std::array<KOVUnicodeString, 4> slots;
  std::array<std::string, 4> models;
  for (int step = 0; step < 64 && data.remaining_bytes() > 0; ++step) {
    const std::size_t a = data.ConsumeIntegralInRange<std::size_t>(0, 3);
    const std::size_t b = data.ConsumeIntegralInRange<std::size_t>(0, 3);
    switch (data.ConsumeIntegralInRange(0, 13)) {
      case 0: {  // made from bytes, NULs included
        const std::string bytes = data.ConsumeRandomLengthString(5000);
        slots[a] = Unicode(bytes);
        models[a] = bytes;
        CheckLargeSpare(slots[a]);
        break;
      }
      case 1: {  // assigned a C string: up to its first NUL
        const std::string bytes = data.ConsumeRandomLengthString(64);
        slots[a] = bytes.c_str();
        models[a] = UpToNul(bytes);
        break;
      }
      case 2: {  // copied into a new string, and assigned
        const KOVUnicodeString copy(slots[b]);
        CheckLargeSpare(copy);
        slots[a] = slots[b];
        models[a] = models[b];
        break;
      }
      case 3: {  // moved out, the source left empty or as it was
        KOVUnicodeString moved(std::move(slots[b]));
        slots[b] = KOVUnicodeString();
        std::string movedModel = std::move(models[b]);
        models[b].clear();
        slots[a] = std::move(moved);
        models[a] = std::move(movedModel);
        break;
      }
      case 4:  // appended, itself included
        if (models[a].size() + models[b].size() > kLongestText) break;
        slots[a].Append(slots[b]);
        models[a] += std::string(models[b]);
        break;
      case 5: {
        const std::string bytes = data.ConsumeRandomLengthString(200);
        StringBytes::Append(slots[a], bytes.data(), bytes.size());
        models[a] += bytes;
        break;
      }
      case 6: {
        const std::string bytes = data.ConsumeRandomLengthString(200);
        std::memcpy(StringBytes::AppendUnfilled(slots[a], bytes.size()), bytes.data(),
                    bytes.size());
        models[a] += bytes;
        break;
      }
      case 7: {
        const std::size_t keep = data.ConsumeIntegralInRange<std::size_t>(0, 300);
        StringBytes::Truncate(slots[a], keep);
        models[a] = models[a].substr(0, keep);
        break;
      }
      case 8:
        StringBytes::Reserve(slots[a], data.ConsumeIntegralInRange<std::size_t>(0, 10000));
        break;
      case 9: {  // the three sums; a C string counts up to its first NUL
        const std::string bytes = data.ConsumeRandomLengthString(64);
        const KOVUnicodeString both = slots[a] + slots[b];
        CheckSlot(both, models[a] + models[b]);
        CheckSlot(slots[a] + bytes.c_str(), models[a] + UpToNul(bytes));
        CheckSlot(bytes.c_str() + slots[b], UpToNul(bytes) + models[b]);
        break;
      }
      case 10:
        QORPPR_FUZZ_CHECK((slots[a] == slots[b]) == (models[a] == models[b]));
        break;
      case 11: {
        const std::string bytes = data.ConsumeRandomLengthString(64);
        QORPPR_FUZZ_CHECK((slots[a] == bytes.c_str()) == (models[a] == UpToNul(bytes)));
        break;
      }
      case 12: {
        const Format& format = data.PickValueInArray(kFormats);
        const int number = data.ConsumeIntegral<int>();
        const int status = slots[a].BuildFromNum(number, format.text);
        if (format.singleInt) {
          char expected[128];
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wformat-nonliteral"
          std::snprintf(expected, sizeof expected, format.text, number);
#pragma clang diagnostic pop
          QORPPR_FUZZ_CHECK(status == 0);
          models[a] = expected;
        } else {
          QORPPR_FUZZ_CHECK(status == -1);
        }
        break;
      }
      default:  // the empty text
        slots[a] = static_cast<const char*>(nullptr);
        models[a].clear();
        break;
    }
    // The two strings the operation had in hand; the others are as they were.
    CheckSlot(slots[a], models[a]);
    QORPPR_FUZZ_CHECK(TextView(slots[b]) == models[b]);
  }
  for (std::size_t slot = 0; slot < slots.size(); ++slot) {
    CheckCharacters(slots[slot], models[slot]);
  }
}

void FuzzArguments(FuzzedDataProvider& data) {
  std::vector<std::optional<std::string>> words;
  const std::size_t count = data.ConsumeIntegralInRange<std::size_t>(0, 12);
  for (std::size_t i = 0; i < count; ++i) {
    if (data.ConsumeIntegralInRange(0, 15) == 0) {
      words.emplace_back();
    } else {
      words.emplace_back(UpToNul(data.ConsumeRandomLengthString(24)));
    }
  }
  std::vector<const char*> argv;
  for (const auto& word : words) argv.push_back(word ? word->c_str() : nullptr);

  // The model: pairs after the first word, a final name with the empty text.
  std::map<std::string, std::string> expected;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const auto& word = words[i];
    if (!word || word->size() < 2 || word->front() != '-') continue;
    const bool hasValue = i + 1 < words.size() && words[i + 1].has_value();
    expected[word->substr(1)] = hasValue ? *words[++i] : std::string();
  }

  QORPPR_FUZZ_CHECK(ZKWSysTSSetArgs(static_cast<int>(argv.size()), argv.data()) == S_OK);
  for (const auto& [name, value] : expected) {
    int found = -1;
    int byteCount = -1;
    KOVUnicodeString text("before");
    QORPPR_FUZZ_CHECK(ZKWSysTSGetArg(name.c_str(), found, byteCount, text) == S_OK);
    QORPPR_FUZZ_CHECK(found == 1 && byteCount == static_cast<int>(value.size()));
    QORPPR_FUZZ_CHECK(TextView(text) == value);
    KOVSysTSUnicodeString sysText;
    QORPPR_FUZZ_CHECK(ZKWSysTSGetArg(name.c_str(), found, byteCount, sysText) == S_OK);
    QORPPR_FUZZ_CHECK(std::string_view(sysText.ConvertToChar()) == value);
  }
  // Every word, as a name: set only when the model set it.
  for (const auto& word : words) {
    if (!word || word->empty() || expected.contains(*word)) continue;
    int found = -1;
    int byteCount = -1;
    KOVUnicodeString text("before");
    QORPPR_FUZZ_CHECK(ZKWSysTSGetArg(word->c_str(), found, byteCount, text) == S_FALSE);
    QORPPR_FUZZ_CHECK(found == 0 && byteCount == 0 && text.IsEmpty());
  }
  // The next input starts from an empty table.
  for (const auto& entry : expected) {
    QORPPR_FUZZ_CHECK(ZKWSysTSSetArg(entry.first.c_str(), nullptr) == S_OK);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  FuzzedDataProvider data(bytes + 1, size - 1);
  if ((bytes[0] & 1u) == 0) {
    FuzzStrings(data);
  } else {
    FuzzArguments(data);
  }
  return 0;
}
