/*
 * Builds synthetic JSON text from fixed word tables and a seeded number sequence. One Sequence
 * object is passed by reference from the streaming loop through the element, part and owner
 * writers, and every draw advances it, so adding, removing or moving a draw changes all the text
 * after it. The writers append straight to a shared string, which the loop hands to the sink
 * whenever it has grown large enough. The in-memory variant runs the same loop with a sink that
 * collects the blocks, while identifiers by index each start a sequence of their own.
 */
#include "NavigationAnswer.h"

#include <array>
#include <string_view>

namespace qorppr::bench {
namespace {

// splitmix64: a small generator whose sequence is fixed by its seed alone, unlike the standard
// library's distributions, whose results may differ between implementations.
class Sequence {
 public:
  explicit Sequence(std::uint64_t seed) : state_(seed) {}

  std::uint64_t Next() {
    // The state moves only by this addition, which wraps modulo 2^64; the mixing below works on
    // the copy `z` and is never fed back.
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // A number in [0, bound).
  std::uint64_t Below(std::uint64_t bound) { return Next() % bound; }
  // True when the draw is divisible by `n`, so about once in `n` calls; `n` must not be 0, as it
  // becomes the divisor.
  bool OneIn(std::uint64_t n) { return Below(n) == 0; }

 private:
  std::uint64_t state_;
};

// Entries go into the JSON unescaped, so they must hold no quote, backslash or control character.
// The table's length is the divisor of the draw, so adding an entry changes which names are
// picked.
constexpr std::array<std::string_view, 12> kObjectNames = {
    "Body in white",      "Front axle assembly", "Station 40 - Spot welding",
    "Schweißzange Typ B", "Prüfstand Achse",     "Peinture apprêt",
    "Cellule de découpe", "溶接ロボット",        "組立ライン 3",
    "Линия сборки",       "Fräsen Ø 12 mm",      "Torque check ±2 %"};

constexpr std::array<std::string_view, 6> kTypes = {
    "QORFmiProduct",  "QORFmiProcess", "QORFmiOperation",
    "QORFmiResource", "QORFmiSystem",  "QORFmiProcessOutputPrereqMaterializationCnx"};

constexpr std::array<std::string_view, 8> kPartNames = {
    "bolt M8x20", "washer 8.4", "Halteblech links", "tôle de renfort",
    "ナット M10", "Kabelbaum",  "seal ring",        "Schraube DIN 912"};

constexpr std::array<std::string_view, 5> kSites = {"Plant North", "Werk Süd", "Usine Lyon",
                                                    "工場 名古屋", ""};

// Takes four bits at a time from the top, keeping leading zeros, so each half always gives 16
// digits: 0x1F becomes "000000000000001F".
void AppendHexIdentifier(std::string& out, std::uint64_t high, std::uint64_t low) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int shift = 60; shift >= 0; shift -= 4) out += kHex[(high >> shift) & 0xF];
  for (int shift = 60; shift >= 0; shift -= 4) out += kHex[(low >> shift) & 0xF];
}

void AppendString(std::string& out, std::string_view key, std::string_view value) {
  out += '"';
  out += key;
  out += "\":\"";
  out += value;
  out += '"';
}

void AppendNumber(std::string& out, std::string_view key, long long value) {
  out += '"';
  out += key;
  out += "\":";
  out += std::to_string(value);
}

void AppendBoolean(std::string& out, std::string_view key, bool value) {
  out += '"';
  out += key;
  out += "\":";
  out += value ? "true" : "false";
}

void AppendIdMember(std::string& out, Sequence& sequence) {
  out += "\"id\":\"";
  AppendHexIdentifier(out, sequence.Next(), sequence.Next());
  out += '"';
}

void AppendOwner(std::string& out, Sequence& sequence) {
  out += "\"owner\":{";
  AppendString(out, "name", kSites[sequence.Below(kSites.size())]);
  out += ',';
  AppendBoolean(out, "flag", sequence.OneIn(2));
  out += ',';
  AppendNumber(out, "count", static_cast<long long>(sequence.Below(1000)));
  out += ',';
  AppendString(out, "organization", sequence.OneIn(3) ? "" : "Manufacturing Engineering");
  out += '}';
}

void AppendPart(std::string& out, Sequence& sequence) {
  out += '{';
  AppendIdMember(out, sequence);
  out += ',';
  AppendString(out, "name", kPartNames[sequence.Below(kPartNames.size())]);
  out += ',';
  // Shifts the draw to -20..479, so that negative integers occur too.
  AppendNumber(out, "count", static_cast<long long>(sequence.Below(500)) - 20);
  out += ',';
  AppendBoolean(out, "flag", sequence.OneIn(2));
  out += ',';
  AppendString(out, "material", sequence.OneIn(4) ? "" : "S355J2");
  if (sequence.OneIn(4)) {
    out += ',';
    AppendOwner(out, sequence);
  }
  out += '}';
}

void AppendElement(std::string& out, Sequence& sequence) {
  out += '{';
  AppendIdMember(out, sequence);
  out += ',';
  AppendString(out, "name", kObjectNames[sequence.Below(kObjectNames.size())]);
  out += ',';
  AppendString(out, "type", kTypes[sequence.Below(kTypes.size())]);
  out += ',';
  AppendNumber(out, "count", static_cast<long long>(sequence.Below(100000)));
  out += ',';
  AppendNumber(out, "revisionIndex", static_cast<long long>(sequence.Below(40)));
  out += ',';
  AppendBoolean(out, "flag", sequence.OneIn(2));
  out += ',';
  AppendBoolean(out, "released", sequence.OneIn(3));
  out += ',';
  AppendString(out, "description", sequence.OneIn(2) ? "" : "Imported from the plant layout");
  out += ",\"parts\":[";
  // Between 0 and 6 parts; with 0 the loop is skipped and the array stays "[]".
  const std::uint64_t partCount = sequence.Below(7);
  for (std::uint64_t p = 0; p < partCount; ++p) {
    if (p > 0) out += ',';
    AppendPart(out, sequence);
  }
  out += "],";
  AppendOwner(out, sequence);
  out += '}';
}

}  // namespace

bool StreamNavigationAnswer(std::size_t targetBytes,
                            const std::function<bool(std::string_view)>& sink, std::uint64_t seed) {
  constexpr std::size_t kBlockBytes = 1 << 20;
  Sequence sequence(seed);
  std::string block;
  // A block passes the limit by less than one element before it is handed over, so the extra room
  // avoids a reallocation.
  block.reserve(kBlockBytes + 4096);
  std::size_t written = 0;
  block += '[';
  bool first = true;
  // The 2 counts the closing "]\n": at 998 bytes with a target of 1000 the loop stops and the text
  // ends at exactly 1000, at 997 it adds another element. `first` forces one element even for a
  // target of 0.
  while (written + block.size() + 2 < targetBytes || first) {
    if (!first) block += ",\n";
    first = false;
    AppendElement(block, sequence);
    if (block.size() >= kBlockBytes) {
      // Blocks end after a whole element, and the separator opens the next one. The buffer is
      // reused, so the sink must copy what it wants to keep before returning.
      if (!sink(block)) return false;
      written += block.size();
      block.clear();
    }
  }
  block += "]\n";
  return sink(block);
}

std::string GenerateNavigationAnswer(std::size_t targetBytes, std::uint64_t seed) {
  std::string out;
  out.reserve(targetBytes + 4096);
  // The result can be ignored because this sink never refuses a block.
  StreamNavigationAnswer(
      targetBytes,
      [&out](std::string_view block) {
        out += block;
        return true;
      },
      seed);
  return out;
}

std::string PhysicalIdentifier(std::uint64_t index) {
  // The multiplier is odd, so different indexes give different seeds even after wrapping: 0 gives
  // 1, 1 gives 65538.
  Sequence sequence(0x1dull + index * 0x10001ull);
  std::string out;
  out.reserve(32);
  AppendHexIdentifier(out, sequence.Next(), sequence.Next());
  return out;
}

}  // namespace qorppr::bench
