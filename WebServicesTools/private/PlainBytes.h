#pragma once

// The inner step of the payload builders: copying the bytes that JSON lets stand unescaped
// inside a string, sixteen at a time where the processor allows.

#include <cstddef>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define QORPPR_PLAIN_BYTES_SSE2 1
#endif

namespace qorppr::payload {

// Whether JSON requires `byte` to be escaped inside a string: a double quote, a backslash or a
// control character.
constexpr bool MustEscape(unsigned char byte) {
  return byte < 0x20 || byte == '"' || byte == '\\';
}

#if defined(QORPPR_PLAIN_BYTES_SSE2)
// 0xFF in each byte of `chunk` that must be escaped, 0 elsewhere. Flipping bit 1 takes the
// double quote (0x22) to 0x20 and keeps every control character below 0x20, so that one unsigned
// comparison with 0x20 finds both; the backslash is compared on its own.
inline __m128i EscapeBytes(__m128i chunk) {
  const __m128i flipped = _mm_xor_si128(chunk, _mm_set1_epi8(0x02));
  const __m128i controlOrQuote =
      _mm_cmpeq_epi8(_mm_min_epu8(flipped, _mm_set1_epi8(0x20)), flipped);
  const __m128i backslash = _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\\'));
  return _mm_or_si128(controlOrQuote, backslash);
}

// One bit per byte of `chunk`, set where the byte must be escaped.
inline unsigned EscapeMask(__m128i chunk) {
  return static_cast<unsigned>(_mm_movemask_epi8(EscapeBytes(chunk)));
}

// Copies the sixteen bytes at `from` to `to` and gives their escape mask.
inline unsigned CopySixteen(const char* from, char* to) {
  const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), chunk);
  return EscapeMask(chunk);
}

// Copies the 16 to 32 bytes at `from` to `to` in one step, as their first and their last sixteen
// bytes (which overlap unless there are 32), and gives one escape bit per byte: 0 when none must
// be escaped, nearly always, found with one test of both halves together.
inline unsigned CopyUpToThirtyTwo(const char* from, std::size_t byteCount, char* to) {
  const std::size_t last = byteCount - 16;
  const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
  const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + last));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), head);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to + last), tail);
  if (_mm_movemask_epi8(_mm_or_si128(EscapeBytes(head), EscapeBytes(tail))) == 0) return 0;
  return EscapeMask(head) | (EscapeMask(tail) << last);
}

inline std::size_t LowestSetBit(unsigned mask) {
#if defined(__GNUC__)
  return static_cast<std::size_t>(__builtin_ctz(mask));
#else
  std::size_t bit = 0;
  while ((mask & 1u) == 0) {
    mask >>= 1;
    ++bit;
  }
  return bit;
#endif
}
#endif

// Copies the bytes of `from` to `to` up to the first one that must be escaped, and returns how
// many those are (`byteCount` when none must). It may write more of the bytes after them, never
// past `to + byteCount`.
inline std::size_t CopyPlainBytes(const char* from, std::size_t byteCount, char* to) {
  std::size_t i = 0;
#if defined(QORPPR_PLAIN_BYTES_SSE2)
  // The common item, an identifier of 32 bytes or a name, checked and copied in one step.
  if (byteCount >= 16 && byteCount <= 32) {
    const unsigned mask = CopyUpToThirtyTwo(from, byteCount, to);
    return mask != 0 ? LowestSetBit(mask) : byteCount;
  }
  if (byteCount > 32) {
    for (; i + 16 <= byteCount; i += 16) {
      const unsigned mask = CopySixteen(from + i, to + i);
      if (mask != 0) return i + LowestSetBit(mask);
    }
    if (i == byteCount) return i;
    // The last bytes as one more chunk that overlaps the ones already copied.
    const std::size_t last = byteCount - 16;
    const unsigned mask = CopySixteen(from + last, to + last) >> (i - last);
    return mask != 0 ? i + LowestSetBit(mask) : byteCount;
  }
#endif
  for (; i < byteCount; ++i) {
    if (MustEscape(static_cast<unsigned char>(from[i]))) return i;
    to[i] = from[i];
  }
  return byteCount;
}

}  // namespace qorppr::payload
