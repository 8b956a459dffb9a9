// Both payload builders with fuzzed items.
//
// Every body is read back twice: by a strict reader of the quoted items written here, which
// allows only the escapes of a double quote, a backslash and the control characters and so proves
// that every other byte passed through unchanged; and, when every item is valid UTF-8, by the
// project's JSON parser, which must accept the body and give the items back.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <optional>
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
using qorppr::fuzz::List;
using qorppr::fuzz::TextView;
using qorppr::fuzz::Unicode;
using Items = std::vector<std::string>;

// Reads a text laid down by the builders, front to back; any surprise ends the run.
class BodyReader {
 public:
  // Keeps a view, not a copy, so the text handed in must outlive the reader and stay unmodified
  // while it is in use.
  explicit BodyReader(std::string_view body) : rest_(body) {}

  void Expect(std::string_view literal) {
    // substr stops at the end of the text, so a remainder shorter than the literal compares
    // unequal here and never reaches remove_prefix, which needs at least that many bytes.
    QORPPR_FUZZ_CHECK(rest_.substr(0, literal.size()) == literal);
    rest_.remove_prefix(literal.size());
  }

  // Items between quotes, separated by commas, up to the closing bracket (left unread).
  Items ReadItems() {
    Items items;
    // An empty array has no opening quote, so it must be caught before ReadQuoted, which would
    // demand one.
    if (!rest_.empty() && rest_.front() == ']') return items;
    while (true) {
      items.push_back(ReadQuoted());
      // After a comma another quoted item is required, so a trailing comma as in "a",] fails in
      // ReadQuoted. Anything else ends the list and is left for the caller's next Expect.
      if (rest_.empty() || rest_.front() != ',') return items;
      rest_.remove_prefix(1);
    }
  }

  // Consumes both quotes and returns the item with its escapes undone. Bytes from 0x80 up are
  // taken as they stand, so an item that is not valid UTF-8 can still be compared with its source.
  std::string ReadQuoted() {
    Expect("\"");
    std::string item;
    while (true) {
      QORPPR_FUZZ_CHECK(!rest_.empty());
      // The unsigned type matters: where char is signed, bytes from 0x80 up would be negative and
      // fail the 0x20 test below.
      const auto byte = static_cast<unsigned char>(rest_.front());
      rest_.remove_prefix(1);
      if (byte == '"') return item;
      QORPPR_FUZZ_CHECK(byte >= 0x20);  // control characters never stand unescaped
      if (byte != '\\') {
        item.push_back(static_cast<char>(byte));
        continue;
      }
      QORPPR_FUZZ_CHECK(!rest_.empty());
      const char escape = rest_.front();
      rest_.remove_prefix(1);
      switch (escape) {
        case '"':
          item.push_back('"');
          break;
        case '\\':
          item.push_back('\\');
          break;
        case 'b':
          item.push_back('\b');
          break;
        case 'f':
          item.push_back('\f');
          break;
        case 'n':
          item.push_back('\n');
          break;
        case 'r':
          item.push_back('\r');
          break;
        case 't':
          item.push_back('\t');
          break;
        case 'u': {
          QORPPR_FUZZ_CHECK(rest_.size() >= 4 && rest_.substr(0, 2) == "00");
          const int code = Hex(rest_[2]) * 16 + Hex(rest_[3]);
          rest_.remove_prefix(4);
          QORPPR_FUZZ_CHECK(code < 0x20 || code == '"' || code == '\\');
          item.push_back(static_cast<char>(code));
          break;
        }
        default:
          // Stricter than JSON: the escape \/ is legal there but ends the run here.
          QORPPR_FUZZ_CHECK(false);
      }
    }
  }

  bool AtEnd() const { return rest_.empty(); }
  std::string_view Rest() const { return rest_; }

 private:
  static int Hex(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    QORPPR_FUZZ_CHECK(false);
    return 0;
  }

  std::string_view rest_;
};

bool AllValidUtf8(const Items& items) {
  for (const std::string& item : items) {
    if (!IsValidUtf8(item)) return false;
  }
  return true;
}

// Parses `body` with the project's parser: the root when the body is valid JSON.
std::optional<KOVOmxAny> Parse(std::string_view body) {
  const KOVUnicodeString text = Unicode(body);
  KOVOmxJson parser;
  KOVOmxAny root;
  if (parser.parse(KOVOmxUTF8String(text), root) < 0) {
    // A failed parse must also leave the root empty, not holding a partly built value.
    QORPPR_FUZZ_CHECK(root.GetKind() == KOVOmxKindEmpty);
    return std::nullopt;
  }
  return root;
}

KOVOmxAny Member(const KOVOmxAny& object, const char* name) {
  const KOVUnicodeString nameText(name);
  KOVOmxAny member;
  QORPPR_FUZZ_CHECK(object.MapGetValue(KOVOmxKeyString(nameText), member) >= 0);
  return member;
}

void CheckStringArray(const KOVOmxAny& array, const Items& items) {
  QORPPR_FUZZ_CHECK(array.GetKind() == KOVOmxKindArray);
  // Equal sizes are established first, which keeps the index into items within range in the loop.
  QORPPR_FUZZ_CHECK(array.Size() == static_cast<int>(items.size()));
  for (int position = 1; position <= array.Size(); ++position) {
    const KOVOmxAny element = array[position];
    QORPPR_FUZZ_CHECK(element.GetKind() == KOVOmxKindString);
    const KOVUnicodeString text = static_cast<KOVUnicodeString>(element);
    // Positions in the parsed array start at 1 and those in the vector at 0, so position 1 is
    // compared with items[0].
    QORPPR_FUZZ_CHECK(TextView(text) == items[static_cast<std::size_t>(position - 1)]);
  }
}

// The payload starts out holding the prefix, and the builder must append after it. The text is
// then read strictly, piece by piece, and once more through the parser.
void CheckEcosystemBody(const std::string& prefix, const Items& ids, const Items& relations,
                        const Items& excluded, unsigned char withDetail) {
  KOVUnicodeString payload = Unicode(prefix);
  const HRESULT status = QORPPRWebServicesCalls::PreparePayLoadForGetEcoSystemWebService(
      List(ids), List(relations), List(excluded), payload, withDetail);
  QORPPR_FUZZ_CHECK(status == S_OK);

  const std::string_view written = TextView(payload);
  BodyReader reader(written);
  reader.Expect(prefix);
  // Taken after the prefix because those arbitrary bytes are not part of the JSON. The view stays
  // put while the reader moves on.
  const std::string_view body = reader.Rest();
  reader.Expect("{\n\"relations\":[");
  QORPPR_FUZZ_CHECK(reader.ReadItems() == relations);
  reader.Expect("],\"excludedRelations\":[");
  QORPPR_FUZZ_CHECK(reader.ReadItems() == excluded);
  reader.Expect("],\"ids\":[");
  QORPPR_FUZZ_CHECK(reader.ReadItems() == ids);
  reader.Expect("],\"ecoSystemWithDetail\":");
  // Any non-zero flag counts as true, so 2 must be written as true and not as a number.
  reader.Expect(withDetail != 0 ? "true" : "false");
  reader.Expect(",\"trueREST\":true,\"displayTime\":true\n}");
  QORPPR_FUZZ_CHECK(reader.AtEnd());

  const bool validText = AllValidUtf8(ids) && AllValidUtf8(relations) && AllValidUtf8(excluded);
  const std::optional<KOVOmxAny> root = Parse(body);
  // Holds both ways: valid items must parse, and one malformed item in any of the three lists must
  // make the parser refuse the body.
  QORPPR_FUZZ_CHECK(root.has_value() == validText);
  if (!root) return;
  QORPPR_FUZZ_CHECK(root->GetKind() == KOVOmxKindObject);
  // The three arrays plus ecoSystemWithDetail, trueREST and displayTime.
  QORPPR_FUZZ_CHECK(root->Size() == 6);
  CheckStringArray(Member(*root, "relations"), relations);
  CheckStringArray(Member(*root, "excludedRelations"), excluded);
  CheckStringArray(Member(*root, "ids"), ids);
  const KOVOmxAny detail = Member(*root, "ecoSystemWithDetail");
  QORPPR_FUZZ_CHECK(detail.GetKind() == KOVOmxKindBoolean);
  QORPPR_FUZZ_CHECK(detail.GetBoolean() == (withDetail != 0 ? 1 : 0));
}

void CheckResultingProductBody(const std::string& prefix, const Items& ids) {
  // The fixed text around the identifier, as the builder writes it for no identifier at all.
  KOVUnicodeString reference;
  QORPPRWebServicesCalls::PreparePayLoadForResultingProduct(KOVListValKOVUnicodeString(),
                                                            reference);
  constexpr std::string_view kHead = "{\n\"input_physical_ids\":[";
  BodyReader referenceReader(TextView(reference));
  referenceReader.Expect(kHead);
  QORPPR_FUZZ_CHECK(referenceReader.ReadQuoted().empty());
  // Starts right after the closing quote of the empty identifier, so it covers the rest of the
  // array and all that follows.
  const std::string tail(referenceReader.Rest());

  KOVUnicodeString payload = Unicode(prefix);
  const HRESULT status =
      QORPPRWebServicesCalls::PreparePayLoadForResultingProduct(List(ids), payload);
  QORPPR_FUZZ_CHECK(status == S_OK);

  // Only the first identifier is written.
  const Items written = ids.empty() ? Items{""} : Items{ids.front()};
  BodyReader reader(TextView(payload));
  reader.Expect(prefix);
  const std::string_view body = reader.Rest();
  reader.Expect(kHead);
  QORPPR_FUZZ_CHECK(reader.ReadQuoted() == written.front());
  reader.Expect(tail);
  QORPPR_FUZZ_CHECK(reader.AtEnd());

  const std::optional<KOVOmxAny> root = Parse(body);
  // Later identifiers have no say: a valid first one followed by a malformed one must still give a
  // body that parses.
  QORPPR_FUZZ_CHECK(root.has_value() == AllValidUtf8(written));
  if (!root) return;
  QORPPR_FUZZ_CHECK(root->GetKind() == KOVOmxKindObject);
  CheckStringArray(Member(*root, "input_physical_ids"), written);
  QORPPR_FUZZ_CHECK(Member(*root, "version").GetKind() == KOVOmxKindReal);
}

Items ConsumeItems(FuzzedDataProvider& data, int count) {
  Items items;
  // Each string takes at most 512 bytes and ends early at a backslash followed by anything but
  // another backslash. Once the input runs out the strings are empty, yet the list still has count
  // items.
  for (int i = 0; i < count; ++i) items.push_back(data.ConsumeRandomLengthString(512));
  return items;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  // Counts and flags come from the end of the input, texts from its front.
  const auto withDetail = provider.ConsumeIntegral<unsigned char>();
  // Both bounds are inclusive, and exhausted input gives the lower one, so an empty input tests
  // empty lists. Reordering these calls would change what existing corpus inputs mean.
  const int relationCount = provider.ConsumeIntegralInRange(0, 4);
  const int excludedCount = provider.ConsumeIntegralInRange(0, 4);
  const int idCount = provider.ConsumeIntegralInRange(0, 6);
  const std::string prefix = provider.ConsumeRandomLengthString(16);
  const Items relations = ConsumeItems(provider, relationCount);
  const Items excluded = ConsumeItems(provider, excludedCount);
  const Items ids = ConsumeItems(provider, idCount);

  CheckEcosystemBody(prefix, ids, relations, excluded, withDetail);
  CheckResultingProductBody(prefix, ids);
  return 0;
}
