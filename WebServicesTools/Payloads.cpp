// Request payloads: the JSON bodies of the ecosystem and resulting-product navigations, laid down
// as text.

#include <cstddef>
#include <string_view>

#include "PlainBytes.h"
#include "QORPPRWebServicesCalls.h"
#include "TextBytes.h"

namespace {

using qorppr::payload::CopyPlainBytes;
using qorppr::text::AppendBuffer;

// Writes the escape of one byte that JSON does not allow unescaped inside a string.
void PutEscape(unsigned char byte, AppendBuffer& out) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  switch (byte) {
    case '"':
      return out.Put("\\\"", 2);
    case '\\':
      return out.Put("\\\\", 2);
    case '\b':
      return out.Put("\\b", 2);
    case '\f':
      return out.Put("\\f", 2);
    case '\n':
      return out.Put("\\n", 2);
    case '\r':
      return out.Put("\\r", 2);
    case '\t':
      return out.Put("\\t", 2);
    default: {
      const char escape[] = {'\\', 'u', '0', '0', kHexDigits[byte >> 4], kHexDigits[byte & 0xF]};
      return out.Put(escape, sizeof escape);
    }
  }
}

// Writes the text of `item` as the inside of a JSON string. Bytes that JSON does not allow
// unescaped there (a double quote, a backslash, the control characters) are escaped; every other
// byte is written as it stands, so an item free of them appears byte for byte.
void PutEscaped(const KOVUnicodeString& item, AppendBuffer& out) {
  const std::string_view bytes = qorppr::text::Bytes(item);
  std::size_t done = 0;
  for (;;) {
    const std::size_t rest = bytes.size() - done;
    const std::size_t plain = CopyPlainBytes(bytes.data() + done, rest, out.Room(rest));
    out.Advance(plain);
    done += plain;
    if (done == bytes.size()) return;
    PutEscape(static_cast<unsigned char>(bytes[done]), out);
    ++done;
  }
}

// The bytes of the items of `list` quoted and separated by single commas, as they stand: what
// they take when, as nearly always, none needs an escape.
std::size_t PlainItemsSize(const KOVListValKOVUnicodeString& list) {
  const int count = list.Size();
  if (count == 0) return 0;
  std::size_t plainSize = static_cast<std::size_t>(count) - 1;  // the commas
  for (int position = 1; position <= count; ++position) {
    plainSize += qorppr::text::Bytes(list[position]).size() + 2;
  }
  return plainSize;
}

// Appends the items of `list` in order, quoted, separated by single commas; `plainSize` is
// PlainItemsSize(list).
void AppendItems(const KOVListValKOVUnicodeString& list, std::size_t plainSize,
                 KOVUnicodeString& payload) {
  const int count = list.Size();
  if (count == 0) return;

  AppendBuffer out(payload);
  // Room for the items as they stand: then the list is laid down at little more than the cost of
  // copying it.
  out.Room(plainSize);
  for (int position = 1; position <= count; ++position) {
    if (position > 1) out.Put(',');
    out.Put('"');
    PutEscaped(list[position], out);
    out.Put('"');
  }
  out.Finish();
}

// The resulting-product body around its one identifier.
constexpr char kResultingProductHead[] =
    "{\n"
    "\"input_physical_ids\":[\"";
constexpr char kResultingProductTail[] =
    "\"],\"primitives\":[\n"
    "{\n"
    "\"navigate_to_rel\":{\n"
    "\"id\":1,\"mode\":\"stop_at_bo\",\"filter\":{\n"
    "\"bo_type\":[\n"
    "\"QORFmiProcessOutputPrereqMaterializationCnx\"]\n"
    "}\n"
    "},\n"
    "\"navigate_to_sr\":{\n"
    "\"id\":2,\"mode\":\"path\",\"filter\":{\n"
    "\"role\":[\"149\"],\"semantics\":[\"5\"]\n"
    "}\n"
    "\n"
    "}\n"
    "}\n"
    "],\"patterns\":{\n"
    "\"RELATIONS\":[{\n"
    "\"id\":1,\"iter\":1},{\n"
    "\"id\":2,\"iter\":1}\n"
    "]\n"
    "},\"attributes\":[\n"
    "\"qv6w:label\",\"qv6w:type\",\"qv6w:businessType\",\"bo.plmentity.v_usage\"],"
    "\"fileAttributes\":[],\n"
    "\"version\":3.0,\"label\":\"string\"\n"
    "}";

}  // namespace

HRESULT QORPPRWebServicesCalls::PreparePayLoadForGetEcoSystemWebService(
    const KOVListValKOVUnicodeString& objectIds, const KOVListValKOVUnicodeString& relationNames,
    const KOVListValKOVUnicodeString& excludedRelationNames, KOVUnicodeString& payload,
    unsigned char withDetail) {
  static constexpr std::string_view kHead = "{\n\"relations\":[";
  static constexpr std::string_view kAfterRelations = "],\"excludedRelations\":[";
  static constexpr std::string_view kAfterExcluded = "],\"ids\":[";
  static constexpr std::string_view kAfterIds = "],\"ecoSystemWithDetail\":";
  const std::string_view detail = withDetail != 0 ? "true" : "false";
  static constexpr std::string_view kTail = ",\"trueREST\":true,\"displayTime\":true\n}";

  // The whole body at once, its closing text included, so that it is laid down in one block that
  // never moves.
  const std::size_t relationsSize = PlainItemsSize(relationNames);
  const std::size_t excludedSize = PlainItemsSize(excludedRelationNames);
  const std::size_t idsSize = PlainItemsSize(objectIds);
  qorppr::text::Reserve(payload, qorppr::text::Bytes(payload).size() + kHead.size() +
                                     relationsSize + kAfterRelations.size() + excludedSize +
                                     kAfterExcluded.size() + idsSize + kAfterIds.size() +
                                     detail.size() + kTail.size());

  payload.Append(kHead.data());
  AppendItems(relationNames, relationsSize, payload);
  payload.Append(kAfterRelations.data());
  AppendItems(excludedRelationNames, excludedSize, payload);
  payload.Append(kAfterExcluded.data());
  AppendItems(objectIds, idsSize, payload);
  payload.Append(kAfterIds.data());
  payload.Append(detail.data());
  payload.Append(kTail.data());
  return S_OK;
}

HRESULT QORPPRWebServicesCalls::PreparePayLoadForResultingProduct(
    const KOVListValKOVUnicodeString& inputPhysicalIds, KOVUnicodeString& payload) {
  payload.Append(kResultingProductHead);
  if (inputPhysicalIds.Size() > 0) {
    AppendBuffer out(payload);
    PutEscaped(inputPhysicalIds[1], out);
    out.Finish();
  }
  payload.Append(kResultingProductTail);
  return S_OK;
}
