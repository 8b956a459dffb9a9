// Request payloads: the JSON bodies of the ecosystem and resulting-product navigations, laid down
// as text.

#include <cstddef>

#include "QORPPRWebServicesCalls.h"

namespace {

// Appends the text of `item` as the inside of a JSON string. Bytes that JSON does not allow
// unescaped there (a double quote, a backslash, the control characters) are escaped; every other
// byte is written as it stands, so an item free of them appears byte for byte.
void AppendEscaped(const KOVUnicodeString& item, KOVUnicodeString& payload) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  const char* const bytes = item.ConvertToChar();
  const std::size_t byteCount = item.GetLengthInByte();
  std::size_t plainStart = 0;
  for (std::size_t i = 0; i < byteCount; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    payload.Append(bytes + plainStart, i - plainStart);
    plainStart = i + 1;
    switch (byte) {
      case '"':
        payload.Append("\\\"", 2);
        break;
      case '\\':
        payload.Append("\\\\", 2);
        break;
      case '\b':
        payload.Append("\\b", 2);
        break;
      case '\f':
        payload.Append("\\f", 2);
        break;
      case '\n':
        payload.Append("\\n", 2);
        break;
      case '\r':
        payload.Append("\\r", 2);
        break;
      case '\t':
        payload.Append("\\t", 2);
        break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHexDigits[byte >> 4], kHexDigits[byte & 0xF]};
        payload.Append(escape, sizeof escape);
      }
    }
  }
  payload.Append(bytes + plainStart, byteCount - plainStart);
}

void AppendQuotedItem(const KOVUnicodeString& item, KOVUnicodeString& payload) {
  payload.Append("\"", 1);
  AppendEscaped(item, payload);
  payload.Append("\"", 1);
}

// Appends the items of `list` in order, quoted, separated by single commas.
void AppendItems(const KOVListValKOVUnicodeString& list, KOVUnicodeString& payload) {
  for (int position = 1; position <= list.Size(); ++position) {
    if (position > 1) payload.Append(",", 1);
    AppendQuotedItem(list[position], payload);
  }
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
  payload.Append("{\n\"relations\":[");
  AppendItems(relationNames, payload);
  payload.Append("],\"excludedRelations\":[");
  AppendItems(excludedRelationNames, payload);
  payload.Append("],\"ids\":[");
  AppendItems(objectIds, payload);
  payload.Append("],\"ecoSystemWithDetail\":");
  payload.Append(withDetail != 0 ? "true" : "false");
  payload.Append(",\"trueREST\":true,\"displayTime\":true\n}");
  return S_OK;
}

HRESULT QORPPRWebServicesCalls::PreparePayLoadForResultingProduct(
    const KOVListValKOVUnicodeString& inputPhysicalIds, KOVUnicodeString& payload) {
  payload.Append(kResultingProductHead);
  if (inputPhysicalIds.Size() > 0) AppendEscaped(inputPhysicalIds[1], payload);
  payload.Append(kResultingProductTail);
  return S_OK;
}
