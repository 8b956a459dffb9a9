#pragma once

// Private to the stand-in: the parsed document that KOVOmxAny values refer into, and how its
// tape is read. The tape is simdjson's DOM tape: one 64-bit word per scalar (two for numbers, the
// second holding the value), a start and an end word per array or object, the start word holding
// the tape position just past the end word and the number of children (saturated at 0xFFFFFF),
// and, for strings, an offset into the string buffer where a 32-bit byte length precedes the
// decoded UTF-8 bytes.
//
// That layout is simdjson's own, not its public interface: it is relied on only for the versions
// it was checked with (the range checked when the project is configured, and below), and
// tests/standin/json_tape_test.cpp checks every assumption above against the simdjson in use.

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

static_assert(simdjson::SIMDJSON_VERSION_MAJOR == 3 && simdjson::SIMDJSON_VERSION_MINOR == 0,
              "the tape layout read below is checked with simdjson 3.0 only");

namespace KOVOmxDetail {

// Tape positions of the elements of one array, in order.
struct ArrayIndex {
  std::vector<std::uint32_t> positions;
};

// A parsed simdjson DOM document and how its tape is read, nothing more.
struct Tape {
  simdjson::dom::document dom;

  // Tape position of the top-level value.
  static constexpr std::size_t Root = 1;
  // The child count of a start word saturates at this value; the exact count is then counted.
  static constexpr std::uint32_t SaturatedCount = simdjson::internal::JSON_COUNT_MASK;

  char Type(std::size_t node) const noexcept { return static_cast<char>(dom.tape[node] >> 56); }
  std::uint64_t Payload(std::size_t node) const noexcept {
    return dom.tape[node] & simdjson::internal::JSON_VALUE_MASK;
  }
  // The second word of a number.
  std::uint64_t NumberBits(std::size_t node) const noexcept { return dom.tape[node + 1]; }
  // For a start word: the child count as stored, saturated at SaturatedCount.
  std::uint32_t StoredCount(std::size_t node) const noexcept {
    return static_cast<std::uint32_t>(dom.tape[node] >> 32) & SaturatedCount;
  }
  // For a start word: the position of its end word.
  std::size_t EndOf(std::size_t node) const noexcept {
    return static_cast<std::uint32_t>(dom.tape[node]) - 1;
  }
  // The position of the value after the one at `node`, skipping its children.
  std::size_t After(std::size_t node) const noexcept {
    switch (Type(node)) {
      case '[':
      case '{':
        return static_cast<std::uint32_t>(dom.tape[node]);
      case 'l':
      case 'u':
      case 'd':
        return node + 2;
      default:
        return node + 1;
    }
  }
  std::string_view Text(std::size_t node) const noexcept {
    const std::uint8_t* entry = dom.string_buf.get() + Payload(node);
    std::uint32_t length;
    std::memcpy(&length, entry, sizeof length);
    return {reinterpret_cast<const char*>(entry + sizeof length), length};
  }
};

// An immutable parsed document. Values share its ownership; it is released with the last one.
// Everything but the lazily built indexes is written once, before the first value is handed out;
// the indexes are built under `indexMutex` and never change or move once built, so any number of
// threads may read a document at once.
struct Document : Tape {
  // Takes spare buffers fit for a text of `byteCount` bytes when there are any.
  explicit Document(std::size_t byteCount);
  // Gives the buffers back as spares for later parses, when they are worth keeping.
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // The element positions of the array at `node`, built on first request.
  const ArrayIndex& IndexArray(std::size_t node) const;
  // The exact member count of the object at `node`, counted on first request.
  std::size_t CountMembers(std::size_t node) const;

 private:
  mutable std::mutex indexMutex;
  mutable std::unordered_map<std::size_t, std::unique_ptr<const ArrayIndex>> arrayIndexes;
  mutable std::unordered_map<std::size_t, std::size_t> memberCounts;
};

}  // namespace KOVOmxDetail
