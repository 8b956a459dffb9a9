#include "StreamingFlatten.h"

#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "KOVOmxAny.h"
#include "KOVOmxJson.h"
#include "KOVOmxUTF8String.h"
#include "KOVUnicodeStringBytes.h"
#include "QORPPRWebServicesCalls.h"

namespace qorppr::ws {
namespace {

// The bytes read and not yet done with, from offset 0; a read appends, Drop forgets a prefix.
class InputBuffer {
 public:
  char* Data() { return data_.get(); }
  std::size_t Size() const { return size_; }

  // Room for `count` more bytes at the end, once the first `droppable` are no longer needed:
  // they are dropped only when the room is short. Gives how many were dropped.
  std::size_t MakeRoom(std::size_t count, std::size_t droppable) {
    if (capacity_ - size_ >= count) return 0;
    if (droppable > 0) {
      std::memmove(data_.get(), data_.get() + droppable, size_ - droppable);
      size_ -= droppable;
    }
    if (capacity_ - size_ < count) {
      const std::size_t capacity = std::max(capacity_ * 2, size_ + count);
      auto data = std::make_unique_for_overwrite<char[]>(capacity);
      if (size_ > 0) std::memcpy(data.get(), data_.get(), size_);
      data_ = std::move(data);
      capacity_ = capacity;
    }
    return droppable;
  }

  // Reads up to `count` bytes after the others (room for them made before); gives the count
  // read, 0 at the end, or -1 with errno.
  ssize_t ReadFrom(int descriptor, std::size_t count) {
    while (true) {
      const ssize_t got = ::read(descriptor, data_.get() + size_, count);
      if (got < 0 && errno == EINTR) continue;
      if (got > 0) size_ += static_cast<std::size_t>(got);
      return got;
    }
  }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

enum class Place { BeforeArray, InArray, AfterArray };

enum class ScanStop {
  AllRead,     // every byte given was scanned
  NotAnArray,  // the first byte that is not a blank is not '['
  Malformed,   // the current element, or what follows the array, cannot be JSON
};

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Finds where the elements of a top-level array end, byte by byte as they come. It tells the
// elements apart only: what it takes for one element is parsed afterwards, which rejects every
// text that is not JSON.
class ArraySplitter {
 public:
  Place Where() const { return place_; }
  bool SawElement() const { return sawElement_; }
  // Offset of the first byte of the elements not yet walked.
  std::size_t PendingStart() const { return pendingStart_; }
  // Offsets of the separators (',' or ']') after each whole element not yet walked.
  const std::vector<std::size_t>& PendingEnds() const { return ends_; }
  // Offset from which bytes are still needed.
  std::size_t Needed() const { return place_ == Place::BeforeArray ? 0 : pendingStart_; }

  // The whole elements were walked: they are no longer pending.
  void Walked() {
    if (!ends_.empty()) pendingStart_ = ends_.back() + 1;
    ends_.clear();
  }

  // The first `count` bytes were dropped: every offset moves back.
  void Dropped(std::size_t count) {
    position_ -= count;
    pendingStart_ -= std::min(pendingStart_, count);
    for (std::size_t& end : ends_) end -= count;
  }

  // Scans the bytes from where it stopped up to `size`.
  ScanStop Scan(const char* data, std::size_t size) {
    while (position_ < size) {
      if (place_ == Place::InArray) {
        if (!ScanElements(data, size)) return ScanStop::Malformed;
        continue;
      }
      const char c = data[position_];
      if (!IsBlank(c)) {
        if (place_ == Place::AfterArray || c != '[') {
          return place_ == Place::AfterArray ? ScanStop::Malformed : ScanStop::NotAnArray;
        }
        place_ = Place::InArray;
        pendingStart_ = position_ + 1;
      }
      ++position_;
    }
    return ScanStop::AllRead;
  }

 private:
  // The bytes inside the top-level array up to its end or to `size`, with the state in locals
  // for the loop that every byte goes through; false when the element cannot be JSON. Blocks of
  // 64 bytes are looked at whole where the processor compares 16 bytes at once.
  bool ScanElements(const char* data, std::size_t size) {
    std::size_t at = position_;
    int depth = depth_;
    bool inString = inString_;
    bool wellFormed = true;
    // Whether the element that ends at `end` has a byte that is not a blank.
    const auto hasValue = [&](std::size_t end) {
      std::size_t from = ends_.empty() ? pendingStart_ : ends_.back() + 1;
      while (from < end && IsBlank(data[from])) ++from;
      return from < end;
    };
    const auto endElement = [&](std::size_t end) {
      ends_.push_back(end);
      sawElement_ = true;
    };
    // A bracket, a brace or a comma outside strings at `pos`; false when the scan stops there:
    // at the end of the array, or where the element cannot be JSON.
    const auto structural = [&](std::size_t pos) {
      switch (data[pos]) {
        case '[':
        case '{':
          ++depth;
          return true;
        case '}':
          wellFormed = depth > 0;
          --depth;
          return wellFormed;
        case ']':
          if (depth > 0) {
            --depth;
            return true;
          }
          // The end of the top-level array: "[]" has no element, "[1,]" an empty one.
          if (hasValue(pos)) {
            endElement(pos);
          } else {
            wellFormed = !sawElement_;
          }
          place_ = Place::AfterArray;
          return false;
        case ',':
          if (depth > 0) return true;
          wellFormed = hasValue(pos);
          if (wellFormed) endElement(pos);
          return wellFormed;
        default:
          return true;
      }
    };
    while (at < size && wellFormed && place_ == Place::InArray) {
#if defined(__SSE2__)
      if (size - at >= 64) {
        const BlockMasks masks = MasksOf(data + at);
        const std::uint64_t inside =
            PrefixXor(masks.quotes & ~EscapedBytes(masks.backslashes)) ^ (inString ? ~0ull : 0);
        bool stopped = false;
        for (std::uint64_t bits = masks.structurals & ~inside; bits != 0 && !stopped;
             bits &= bits - 1) {
          const std::size_t pos = at + static_cast<std::size_t>(std::countr_zero(bits));
          if (!structural(pos)) {
            at = wellFormed ? pos + 1 : pos;
            inString = false;
            stopped = true;
          }
        }
        if (stopped) break;
        inString = (inside >> 63) != 0;
        // An escape that begins at the block's end takes the next block's first byte.
        const bool escapeOpen = inString && std::countl_one(masks.backslashes) % 2 == 1;
        at += escapeOpen ? 65 : 64;
        continue;
      }
#endif
      if (inString) {
        at = FindQuoteOrBackslash(data, at, size);
        if (at == size) break;
        // An escape's second byte is skipped, even when it is yet to be read.
        inString = data[at] == '\\';
        at += inString ? 2 : 1;
        continue;
      }
      const char c = data[at];
      if (c == '"') {
        inString = true;
      } else if (!structural(at)) {
        if (wellFormed) ++at;
        break;
      }
      ++at;
    }
    position_ = at;
    depth_ = depth;
    inString_ = inString;
    return wellFormed;
  }

#if defined(__SSE2__)
  // Where a block of 64 bytes holds quotes, backslashes, and brackets, braces and commas: bit k
  // for byte k.
  struct BlockMasks {
    std::uint64_t quotes = 0;
    std::uint64_t backslashes = 0;
    std::uint64_t structurals = 0;
  };

  static BlockMasks MasksOf(const char* block) {
    BlockMasks masks;
    for (std::size_t part = 0; part < 4; ++part) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * part));
      const auto equal = [&bytes](char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
      const auto bits = [part](__m128i matches) {
        return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(matches)))
               << (16 * part);
      };
      masks.quotes |= bits(equal('"'));
      masks.backslashes |= bits(equal('\\'));
      masks.structurals |= bits(_mm_or_si128(
          _mm_or_si128(_mm_or_si128(equal('['), equal(']')), _mm_or_si128(equal('{'), equal('}'))),
          equal(',')));
    }
    return masks;
  }

  // The bytes that a backslash escapes: those after a run of backslashes of odd length, counted
  // from the run's start within the block (a run cut by the block's start was taken care of).
  static std::uint64_t EscapedBytes(std::uint64_t backslashes) {
    constexpr std::uint64_t kEvenBits = 0x5555555555555555u;
    const std::uint64_t starts = backslashes & ~(backslashes << 1);
    const std::uint64_t evenStartEnds = (backslashes + (starts & kEvenBits)) & ~backslashes;
    const std::uint64_t oddStartEnds = (backslashes + (starts & ~kEvenBits)) & ~backslashes;
    return (evenStartEnds & ~kEvenBits) | (oddStartEnds & kEvenBits);
  }

  // Bit k set when an odd number of the bits up to k are: inside a string, from its opening
  // quote up to its closing one, which is outside.
  static std::uint64_t PrefixXor(std::uint64_t bits) {
    for (int shift = 1; shift < 64; shift *= 2) bits ^= bits << shift;
    return bits;
  }
#endif

  // The first byte from `at` on that is a quote or a backslash, or `size`: eight bytes a step.
  static std::size_t FindQuoteOrBackslash(const char* data, std::size_t at, std::size_t size) {
    if constexpr (std::endian::native == std::endian::little) {
      constexpr std::uint64_t kOnes = 0x0101010101010101u;
      constexpr std::uint64_t kHighBits = 0x8080808080808080u;
      for (; at + 8 <= size; at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, data + at, 8);
        const std::uint64_t quotes = word ^ (kOnes * '"');
        const std::uint64_t backslashes = word ^ (kOnes * '\\');
        // The lowest byte that is zero in either word has its high bit set here.
        const std::uint64_t found =
            (((quotes - kOnes) & ~quotes) | ((backslashes - kOnes) & ~backslashes)) & kHighBits;
        if (found != 0) return at + static_cast<std::size_t>(std::countr_zero(found) / 8);
      }
    }
    while (at < size && data[at] != '"' && data[at] != '\\') ++at;
    return at;
  }

  Place place_ = Place::BeforeArray;
  std::size_t position_ = 0;      // the next byte to scan
  std::size_t pendingStart_ = 0;  // see PendingStart
  std::vector<std::size_t> ends_;
  int depth_ = 0;  // arrays and objects open inside the current element
  bool inString_ = false;
  bool sawElement_ = false;
};

// `bytes` between the brackets of an array, as a text the parser reads where it lies.
KOVUnicodeString BracketedText(std::string_view bytes) {
  KOVUnicodeString text;
  KOVUnicodeStringBytes::Reserve(text, bytes.size() + 2 + KOVUnicodeStringBytes::SpareBytes);
  char* out = KOVUnicodeStringBytes::AppendUnfilled(text, bytes.size() + 2);
  out[0] = '[';
  std::memcpy(out + 1, bytes.data(), bytes.size());
  out[bytes.size() + 1] = ']';
  return text;
}

bool Parses(std::string_view bytes) {
  KOVOmxJson parser;
  KOVOmxAny root;
  return parser.parse(KOVOmxUTF8String(BracketedText(bytes)), root) >= 0;
}

enum class Walk { Done, Malformed, Refused };

// Walks the elements that `bytes` separated by commas form, and adds their pairs to `writer`.
// A text that does not parse is told from a walk without pairs by parsing it again, which only
// a walk without pairs needs.
Walk WalkElements(std::string_view bytes, const KOVListValKOVUnicodeString& requestedKeys,
                  PairWriter& writer) {
  KOVListValKOVUnicodeString keys = requestedKeys;
  KOVListValKOVUnicodeString values;
  const HRESULT status = QORPPRWebServicesCalls::ParseJSONFile(BracketedText(bytes), keys, values);
  if (status < 0 && values.Size() == 0 && !Parses(bytes)) return Walk::Malformed;
  return writer.Add(keys, values) ? Walk::Done : Walk::Refused;
}

// Walks the elements one by one up to the first that does not parse, so that the pairs of those
// before it are written.
Walk WalkUpToMalformed(const char* data, std::size_t start, const std::vector<std::size_t>& ends,
                       const KOVListValKOVUnicodeString& requestedKeys, PairWriter& writer) {
  for (const std::size_t end : ends) {
    const Walk walk = WalkElements({data + start, end - start}, requestedKeys, writer);
    if (walk != Walk::Done) return walk;
    start = end + 1;
  }
  return Walk::Malformed;
}

// Walks the pending elements together, or one by one when they do not parse together.
Walk WalkPending(const char* data, ArraySplitter& splitter,
                 const KOVListValKOVUnicodeString& requestedKeys, PairWriter& writer) {
  const std::vector<std::size_t>& ends = splitter.PendingEnds();
  if (ends.empty()) return Walk::Done;
  const std::size_t start = splitter.PendingStart();
  Walk walk = WalkElements({data + start, ends.back() - start}, requestedKeys, writer);
  if (walk == Walk::Malformed) walk = WalkUpToMalformed(data, start, ends, requestedKeys, writer);
  splitter.Walked();
  return walk;
}

// The verdict on a whole text whose walk found no pair, read where it lies.
StreamEnd WhyNoPair(std::string_view bytes) {
  KOVOmxJson parser;
  KOVOmxAny root;
  if (parser.parse(KOVOmxUTF8String(KOVUnicodeStringBytes::Make(bytes.data(), bytes.size())),
                   root) < 0) {
    return StreamEnd::NotValidJson;
  }
  const bool walkable = root.GetKind() == KOVOmxKindArray && root.Size() > 0;
  return walkable ? StreamEnd::Flattened : StreamEnd::NotAnArray;
}

// Reads the rest of the text after what `buffer` holds, and walks the whole of it at once.
StreamOutcome WalkWhole(int descriptor, InputBuffer& buffer,
                        const KOVListValKOVUnicodeString& requestedKeys, PairWriter& writer,
                        StreamSizes sizes) {
  // A regular file is measured before it is read.
  struct stat file {};
  if (::fstat(descriptor, &file) == 0 && S_ISREG(file.st_mode) &&
      static_cast<std::uint64_t>(file.st_size) > sizes.wholeTextLimit) {
    return {StreamEnd::TooLarge};
  }
  while (true) {
    if (buffer.Size() > sizes.wholeTextLimit) return {StreamEnd::TooLarge};
    buffer.MakeRoom(sizes.readBytes, 0);
    const ssize_t got = buffer.ReadFrom(descriptor, sizes.readBytes);
    if (got < 0) return {StreamEnd::ReadFailed, errno};
    if (got == 0) break;
  }
  if (buffer.Size() > sizes.wholeTextLimit) return {StreamEnd::TooLarge};
  const std::string_view bytes(buffer.Data(), buffer.Size());
  KOVListValKOVUnicodeString keys = requestedKeys;
  KOVListValKOVUnicodeString values;
  const HRESULT status = QORPPRWebServicesCalls::ParseJSONFile(
      KOVUnicodeStringBytes::Make(bytes.data(), bytes.size()), keys, values);
  if (status < 0 && values.Size() == 0) {
    if (const StreamEnd end = WhyNoPair(bytes); end != StreamEnd::Flattened) return {end};
  }
  return {writer.Add(keys, values) ? StreamEnd::Flattened : StreamEnd::OutputRefused};
}

}  // namespace

StreamOutcome FlattenStream(int descriptor, const KOVListValKOVUnicodeString& requestedKeys,
                            PairWriter& writer, StreamSizes sizes) {
  InputBuffer buffer;
  ArraySplitter splitter;
  const auto walkPending = [&] {
    return WalkPending(buffer.Data(), splitter, requestedKeys, writer);
  };
  const auto endOfWalk = [](Walk walk, StreamOutcome otherwise) {
    if (walk == Walk::Malformed) return StreamOutcome{StreamEnd::NotValidJson};
    if (walk == Walk::Refused) return StreamOutcome{StreamEnd::OutputRefused};
    return otherwise;
  };
  while (true) {
    splitter.Dropped(buffer.MakeRoom(sizes.readBytes, splitter.Needed()));
    const ssize_t got = buffer.ReadFrom(descriptor, sizes.readBytes);
    if (got < 0) {
      const int error = errno;
      return endOfWalk(walkPending(), {StreamEnd::ReadFailed, error});
    }
    if (got == 0) break;
    const ScanStop stop = splitter.Scan(buffer.Data(), buffer.Size());
    if (stop == ScanStop::NotAnArray) {
      return WalkWhole(descriptor, buffer, requestedKeys, writer, sizes);
    }
    if (stop == ScanStop::Malformed) return endOfWalk(walkPending(), {StreamEnd::NotValidJson});
    const std::vector<std::size_t>& ends = splitter.PendingEnds();
    if (!ends.empty() && ends.back() - splitter.PendingStart() >= sizes.batchBytes) {
      if (const Walk walk = walkPending(); walk != Walk::Done) return endOfWalk(walk, {});
    }
  }
  switch (splitter.Where()) {
    case Place::BeforeArray:  // blanks only
      return WalkWhole(descriptor, buffer, requestedKeys, writer, sizes);
    case Place::InArray:  // the text is cut
      return endOfWalk(walkPending(), {StreamEnd::NotValidJson});
    case Place::AfterArray:
      break;
  }
  return endOfWalk(walkPending(),
                   {splitter.SawElement() ? StreamEnd::Flattened : StreamEnd::NotAnArray});
}

}  // namespace qorppr::ws
