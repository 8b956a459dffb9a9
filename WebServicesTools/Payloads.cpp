// Request payloads: the JSON bodies of the ecosystem and resulting-product navigations, laid down
// as text.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "PlainBytes.h"
#include "QORPPRWebServicesCalls.h"
#include "TextBytes.h"

namespace {

using qorppr::payload::CopyPlainBytes;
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

// Writes `rest`, which starts with a byte to escape, at `cursor`; see PutEscaped.
char* PutEscapedFromAnEscape(std::string_view rest, char* cursor, AppendBuffer& out) {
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

// Writes the text of `item` at `cursor` as the inside of a JSON string, in room for the item's
// own bytes (more is asked of `out` only for escapes); returns the position after it. Bytes that
// JSON does not allow unescaped there (a double quote, a backslash, the control characters) are
// escaped; every other byte is written as it stands, so an item free of them appears byte for
// byte.
inline char* PutEscaped(const KOVUnicodeString& item, char* cursor, AppendBuffer& out) {
  const std::string_view bytes = qorppr::text::Bytes(item);
  const std::size_t plain = CopyPlainBytes(bytes.data(), bytes.size(), cursor);
  if (plain == bytes.size()) return cursor + plain;  // nearly always: nothing to escape
  return PutEscapedFromAnEscape(bytes.substr(plain), cursor + plain, out);
}

// Room foreseen for each item of `list`: its quotes and comma, and as many bytes as the first
// item holds, up to kLongestForeseenItem. The items of one list are nearly always identifiers of
// one length, and reading every item's length beforehand would cost a second pass over the list;
// an item longer than foreseen asks for the rest of its room as it comes.
constexpr std::size_t kLongestForeseenItem = 64;

std::size_t RoomPerItem(const KOVListValKOVUnicodeString& list) {
  if (list.Size() == 0) return 0;
  return std::min(qorppr::text::Bytes(list[1]).size(), kLongestForeseenItem) + 3;
}

std::size_t ItemsRoom(const KOVListValKOVUnicodeString& list) {
  return static_cast<std::size_t>(list.Size()) * RoomPerItem(list);
}

// Appends the items of `list` in order, quoted, separated by single commas.
void AppendItems(const KOVListValKOVUnicodeString& list, KOVUnicodeString& payload) {
  const int count = list.Size();
  if (count == 0) return;

  AppendBuffer out(payload);
  const std::size_t roomPerItem = RoomPerItem(list);
  char* cursor = out.Begin(ItemsRoom(list));
  for (int position = 1; position <= count; ++position) {
    const KOVUnicodeString& item = list[position];
    const std::size_t itemRoom = qorppr::text::Bytes(item).size() + 3;
    if (itemRoom > roomPerItem) cursor = out.Extend(cursor, itemRoom - roomPerItem);
    if (position > 1) *cursor++ = ',';
    *cursor++ = '"';
    cursor = PutEscaped(item, cursor, out);
    *cursor++ = '"';
  }
  out.Finish(cursor);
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
  qorppr::text::Reserve(payload, qorppr::text::Bytes(payload).size() + kHead.size() +
                                     ItemsRoom(relationNames) + kAfterRelations.size() +
                                     ItemsRoom(excludedRelationNames) + kAfterExcluded.size() +
                                     ItemsRoom(objectIds) + kAfterIds.size() + detail.size() +
                                     kTail.size());

  payload.Append(kHead.data());
  AppendItems(relationNames, payload);
  payload.Append(kAfterRelations.data());
  AppendItems(excludedRelationNames, payload);
  payload.Append(kAfterExcluded.data());
  AppendItems(objectIds, payload);
  payload.Append(kAfterIds.data());
  payload.Append(detail.data());
  payload.Append(kTail.data());
  return S_OK;
}

HRESULT QORPPRWebServicesCalls::PreparePayLoadForResultingProduct(
    const KOVListValKOVUnicodeString& inputPhysicalIds, KOVUnicodeString& payload) {
  payload.Append(kResultingProductHead);
  if (inputPhysicalIds.Size() > 0) {
    const KOVUnicodeString& id = inputPhysicalIds[1];
    AppendBuffer out(payload);
    out.Finish(PutEscaped(id, out.Begin(qorppr::text::Bytes(id).size()), out));
  }
  payload.Append(kResultingProductTail);
  return S_OK;
}
