// Request payloads: the JSON bodies of the ecosystem and resulting-product navigations, laid down
// as text.

#include <cstddef>
#include <cstring>
#include <string_view>

#include "EcosystemBody.h"
#include "PlainBytes.h"
#include "QORPPRWebServicesCalls.h"
#include "TextBytes.h"

namespace {

using qorppr::payload::PutEscaped;
using qorppr::text::AppendBuffer;

// The longest escape: \u00XX for one byte.
constexpr std::size_t kLongestEscape = 6;

// Writes at `cursor` the escape of one byte that JSON does not allow unescaped inside a string,
// in the room of that byte and five more; returns the position after it.
char* PutEscape(unsigned char byte, char* cursor) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  // The bytes that JSON escapes with a letter, and the letter.
  static constexpr char kLetterEscapes[][2] = {{'"', '"'},  {'\\', '\\'}, {'\b', 'b'}, {'\f', 'f'},
                                               {'\n', 'n'}, {'\r', 'r'},  {'\t', 't'}};
  *cursor++ = '\\';
  for (const auto& escape : kLetterEscapes) {
    if (byte == static_cast<unsigned char>(escape[0])) {
      *cursor++ = escape[1];
      return cursor;
    }
  }
  const char unicodeEscape[] = {'u', '0', '0', kHexDigits[byte >> 4], kHexDigits[byte & 0xF]};
  std::memcpy(cursor, unicodeEscape, sizeof unicodeEscape);
  return cursor + sizeof unicodeEscape;
}

}  // namespace

// The rare path of PutEscaped: what follows the first byte to escape.
char* qorppr::payload::PutEscapedFromAnEscape(std::string_view rest, char* cursor,
                                              AppendBuffer& out) {
  while (!rest.empty()) {
    cursor = out.Extend(cursor, kLongestEscape - 1);
    cursor = PutEscape(static_cast<unsigned char>(rest.front()), cursor);
    rest.remove_prefix(1);
    const std::size_t plain = CopyPlainBytes(rest.data(), rest.size(), cursor);
    cursor += plain;
    rest.remove_prefix(plain);
  }
  return cursor;
}

namespace {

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
  qorppr::payload::AppendEcosystemBody(relationNames, excludedRelationNames, objectIds.Size(),
                                       qorppr::payload::FirstItemBytes(objectIds),
                                       qorppr::payload::ItemsOf(objectIds), withDetail, payload);
  return S_OK;
}

HRESULT QORPPRWebServicesCalls::PreparePayLoadForResultingProduct(
    const KOVListValKOVUnicodeString& inputPhysicalIds, KOVUnicodeString& payload) {
  payload.Append(kResultingProductHead);
  if (inputPhysicalIds.Size() > 0) {
    const KOVUnicodeString& id = inputPhysicalIds[1];
    AppendBuffer out(payload);
    const std::string_view bytes = qorppr::text::Bytes(id);
    out.Finish(PutEscaped(bytes, out.Begin(bytes.size()), out));
  }
  payload.Append(kResultingProductTail);
  return S_OK;
}
