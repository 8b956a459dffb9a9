#pragma once

// The JSON body of the ecosystem navigation, written in one pass from wherever its identifiers
// come from: the payload builder takes them from a list, the ecosystem query reads each one from
// its object as it goes, without a list in between.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "KOVListValKOVUnicodeString.h"
#include "KOVUnicodeString.h"
#include "PlainBytes.h"
#include "TextBytes.h"

namespace qorppr::payload {

// Writes `rest`, which starts with a byte to escape, at `cursor` as the inside of a JSON string,
// asking `out` for the room of its escapes; returns the position after it.
char* PutEscapedFromAnEscape(std::string_view rest, char* cursor, text::AppendBuffer& out);

// Writes `item` at `cursor` as the inside of a JSON string, in room for the item's own bytes
// (more is asked of `out` only for escapes); returns the position after it. Bytes that JSON does
// not allow unescaped there (a double quote, a backslash, the control characters) are escaped;
// every other byte is written as it stands, so an item free of them appears byte for byte.
inline char* PutEscaped(std::string_view item, char* cursor, text::AppendBuffer& out) {
  const std::size_t plain = CopyPlainBytes(item.data(), item.size(), cursor);
  if (plain == item.size()) return cursor + plain;  // nearly always: nothing to escape
  return PutEscapedFromAnEscape(item.substr(plain), cursor + plain, out);
}

// Room foreseen for each item of a list: its quotes and comma, and as many bytes as its first
// item holds, up to kLongestForeseenItem. The items of one list are nearly always identifiers of
// one length, and reading every item's length beforehand would cost a second pass over them; an
// item longer than foreseen asks for the rest of its room as it comes.
constexpr std::size_t kLongestForeseenItem = 64;

constexpr std::size_t RoomPerItem(std::size_t firstItemBytes) {
  return std::min(firstItemBytes, kLongestForeseenItem) + 3;
}

// The items of a list of `count` items, the first of `firstItemBytes` bytes.
constexpr std::size_t ItemsRoom(int count, std::size_t firstItemBytes) {
  return count > 0 ? static_cast<std::size_t>(count) * RoomPerItem(firstItemBytes) : 0;
}

// Appends `count` items quoted and separated by single commas: `itemAt(position)` gives the bytes
// of the item at each position from 1 to `count`, in order, valid until it is called again.
template <class ItemAt>
void AppendItems(int count, std::size_t firstItemBytes, ItemAt&& itemAt,
                 KOVUnicodeString& payload) {
  if (count <= 0) return;
  text::AppendBuffer out(payload);
  const std::size_t roomPerItem = RoomPerItem(firstItemBytes);
  char* cursor = out.Begin(ItemsRoom(count, firstItemBytes));
  // An item after its opening: its quote, after a comma but for the first item.
  const auto put = [&](std::string_view item, std::string_view opening) {
    const std::size_t itemRoom = item.size() + 3;
    if (itemRoom > roomPerItem) cursor = out.Extend(cursor, itemRoom - roomPerItem);
    std::memcpy(cursor, opening.data(), opening.size());
    cursor = PutEscaped(item, cursor + opening.size(), out);
    *cursor++ = '"';
  };
  put(itemAt(1), "\"");
  for (int position = 2; position <= count; ++position) put(itemAt(position), ",\"");
  out.Finish(cursor);
}

// The bytes of a list's items, in order.
inline auto ItemsOf(const KOVListValKOVUnicodeString& list) {
  return [&list](int position) { return text::Bytes(list[position]); };
}

inline std::size_t FirstItemBytes(const KOVListValKOVUnicodeString& list) {
  return list.Size() > 0 ? text::Bytes(list[1]).size() : 0;
}

// Appends the ecosystem body: the relation names and the excluded ones, then `idCount`
// identifiers, `idAt(position)` giving each in turn as AppendItems asks, the first of
// `firstIdBytes` bytes, and whether the answer is to hold the details.
template <class IdAt>
void AppendEcosystemBody(const KOVListValKOVUnicodeString& relationNames,
                         const KOVListValKOVUnicodeString& excludedRelationNames, int idCount,
                         std::size_t firstIdBytes, IdAt&& idAt, unsigned char withDetail,
                         KOVUnicodeString& payload) {
  static constexpr std::string_view kHead = "{\n\"relations\":[";
  static constexpr std::string_view kAfterRelations = "],\"excludedRelations\":[";
  static constexpr std::string_view kAfterExcluded = "],\"ids\":[";
  static constexpr std::string_view kAfterIds = "],\"ecoSystemWithDetail\":";
  const std::string_view detail = withDetail != 0 ? "true" : "false";
  static constexpr std::string_view kTail = ",\"trueREST\":true,\"displayTime\":true\n}";

  // The whole body at once, its closing text included, so that it is laid down in one block that
  // never moves.
  text::Reserve(payload,
                text::Bytes(payload).size() + kHead.size() +
                    ItemsRoom(relationNames.Size(), FirstItemBytes(relationNames)) +
                    kAfterRelations.size() +
                    ItemsRoom(excludedRelationNames.Size(), FirstItemBytes(excludedRelationNames)) +
                    kAfterExcluded.size() + ItemsRoom(idCount, firstIdBytes) + kAfterIds.size() +
                    detail.size() + kTail.size());

  payload.Append(kHead.data());
  AppendItems(relationNames.Size(), FirstItemBytes(relationNames), ItemsOf(relationNames), payload);
  payload.Append(kAfterRelations.data());
  AppendItems(excludedRelationNames.Size(), FirstItemBytes(excludedRelationNames),
              ItemsOf(excludedRelationNames), payload);
  payload.Append(kAfterExcluded.data());
  AppendItems(idCount, firstIdBytes, idAt, payload);
  payload.Append(kAfterIds.data());
  payload.Append(detail.data());
  payload.Append(kTail.data());
}

}  // namespace qorppr::payload
