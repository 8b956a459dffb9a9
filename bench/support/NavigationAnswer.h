#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qorppr::bench {

// Navigation answers as the relation-navigation service gives them: a top-level JSON array of
// objects, each with a 32-hex-digit "id", a "name" (non-ASCII text among them), a "type",
// integers ("count", "revisionIndex"), booleans ("flag", "released"), empty strings, a nested
// "parts" array of objects (some with an "owner" of their own) and an "owner" object.
//
// The text depends only on `targetBytes` and `seed`: the same arguments give the same bytes on
// every host and in every run. Elements are added until the text holds at least `targetBytes`
// bytes, so the answer is at most one element (under 2 KB) longer than asked for. Valid UTF-8,
// no NUL byte.
std::string GenerateNavigationAnswer(std::size_t targetBytes, std::uint64_t seed = 0x5eed);

// The same text, handed to `sink` in blocks of about 1 MiB as it is made, so that an answer of any
// size takes no more memory than a block; false once `sink` has refused one.
bool StreamNavigationAnswer(std::size_t targetBytes,
                            const std::function<bool(std::string_view)>& sink,
                            std::uint64_t seed = 0x5eed);

// The requested keys of the flattening benchmarks, in order: id, name, count, flag, parts, owner.
inline constexpr const char* kFlattenKeys[] = {"id", "name", "count", "flag", "parts", "owner"};

// A 32-hex-digit physical identifier, the `index`-th of a deterministic sequence.
std::string PhysicalIdentifier(std::uint64_t index);

}  // namespace qorppr::bench
