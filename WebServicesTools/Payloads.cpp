// Request payloads: the JSON bodies of the ecosystem and resulting-product navigations, laid down
// as text.

#include <cstddef>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "QORPPRWebServicesCalls.h"

namespace {

bool MustEscape(unsigned char byte) {
  return byte < 0x20 || byte == '"' || byte == '\\';
}

#if defined(__SSE2__) || defined(_M_X64)
// Copies the sixteen bytes at `from` to `to`, unless one of them must be escaped: all sixteen are
// tested at once.
bool CopySixteenIfPlain(const char* from, char* to) {
  const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
  // A byte is a control character when subtracting 0x1F (saturating at 0) leaves nothing.
  const __m128i control =
      _mm_cmpeq_epi8(_mm_subs_epu8(chunk, _mm_set1_epi8(0x1F)), _mm_setzero_si128());
  const __m128i quote = _mm_cmpeq_epi8(chunk, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\\'));
  if (_mm_movemask_epi8(_mm_or_si128(control, _mm_or_si128(quote, backslash))) != 0) return false;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), chunk);
  return true;
}
#endif

// Copies `byteCount` bytes from `from` to `to` when none of them must be escaped, and tells
// whether it did; otherwise what it wrote is to be discarded.
bool CopyIfPlain(const char* from, std::size_t byteCount, char* to) {
  std::size_t i = 0;
#if defined(__SSE2__) || defined(_M_X64)
  if (byteCount >= 16) {
    for (; i + 16 <= byteCount; i += 16) {
      if (!CopySixteenIfPlain(from + i, to + i)) return false;
    }
    // The last bytes as one more chunk that overlaps the ones already copied.
    return i == byteCount || CopySixteenIfPlain(from + byteCount - 16, to + byteCount - 16);
  }
#endif
  for (; i < byteCount; ++i) {
    if (MustEscape(static_cast<unsigned char>(from[i]))) return false;
    to[i] = from[i];
  }
  return true;
}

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
    if (!MustEscape(byte)) continue;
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
  const int count = list.Size();
  if (count == 0) return;

  // Nearly always no item needs an escape, and the items are laid down in one block sized from
  // their lengths, at little more than the cost of copying them. At the first item that needs
  // one, the block is cut back and the rest is written piece by piece.
  std::size_t blockSize = static_cast<std::size_t>(count) - 1;  // the commas
  for (int position = 1; position <= count; ++position) {
    blockSize += list[position].GetLengthInByte() + 2;
  }
  const std::size_t blockStart = payload.GetLengthInByte();
  char* const block = payload.AppendBytes(blockSize);
  char* out = block;
  for (int position = 1; position <= count; ++position) {
    const KOVUnicodeString& item = list[position];
    if (position > 1) *out++ = ',';
    *out++ = '"';
    if (!CopyIfPlain(item.ConvertToChar(), item.GetLengthInByte(), out)) {
      payload.Truncate(blockStart + static_cast<std::size_t>(out - block));
      AppendEscaped(item, payload);
      payload.Append("\"", 1);
      for (int later = position + 1; later <= count; ++later) {
        payload.Append(",", 1);
        AppendQuotedItem(list[later], payload);
      }
      return;
    }
    out += item.GetLengthInByte();
    *out++ = '"';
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
