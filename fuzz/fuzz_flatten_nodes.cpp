// GetMapValue, GetArrayValue and GetStringValue on every node of a fuzzed document, whatever its
// kind.
//
// Input: the JSON text, then one selector byte at the very end, as for fuzz_parse_json: bits 0
// to 6 pick keys of kKeyPool, bit 7 adds a fuzzed key whose length is the byte before the
// selector and whose bytes come just before that length.
//
// The nodes are the root and, depth first, every element of an array and every member of an
// object under a name of the text (each plain string of the text is tried as a name), up to
// kMaximumNodes. Checks on every node, for each of the three operations called with lists that
// already hold a pair: the pair stays first and the lists grow by the same count; the pairs are
// those of a walk written here from the documented rules (GetMapValue: the object elements of an
// array, integers as "%d" and strings also empty; GetArrayValue: one object, booleans as "1" or
// "0" and strings also empty; arrays and objects under a requested key walked by the one that
// fits); GetStringValue adds one pair exactly when the node's Size() is above 0, a string's own
// text for a string.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "KOVOmxAny.h"
#include "KOVOmxJson.h"
#include "KOVOmxKeyString.h"
#include "KOVOmxUTF8String.h"
#include "QORPPRWebServicesCalls.h"

namespace {

using qorppr::fuzz::TextView;
using qorppr::fuzz::Unicode;
using Pairs = std::vector<std::pair<std::string, std::string>>;

constexpr std::array<std::string_view, 7> kKeyPool = {"name",  "value", "id",  "parts",
                                                      "owner", "a",     "flag"};
constexpr std::size_t kMaximumNodes = 256;

// Every text between two double quotes without a backslash, as a candidate member name.
std::set<std::string> QuotedTexts(std::string_view text) {
  std::set<std::string> names;
  std::size_t start = text.find('"');
  while (start != std::string_view::npos) {
    const std::size_t end = text.find('"', start + 1);
    if (end == std::string_view::npos) break;
    const std::string_view name = text.substr(start + 1, end - start - 1);
    if (name.find('\\') == std::string_view::npos) names.emplace(name);
    start = text.find('"', end + 1);
  }
  return names;
}

std::string NumberText(int number) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", number);
  return text;
}

// The documented walks, on the value model's reads alone.
struct Model {
  const std::vector<std::string>& keys;
  Pairs pairs;

  void Object(const KOVOmxAny& object, bool integers, bool booleans) {
    for (const std::string& key : keys) {
      KOVOmxAny found;
      if (object.MapGetValue(KOVOmxKeyString(Unicode(key)), found) < 0) continue;
      switch (found.GetKind()) {
        case KOVOmxKindInteger:
          if (integers) pairs.emplace_back(key, NumberText(found.GetInteger()));
          break;
        case KOVOmxKindBoolean:
          if (booleans) pairs.emplace_back(key, found.GetBoolean() != 0 ? "1" : "0");
          break;
        case KOVOmxKindString:
          pairs.emplace_back(key, TextView(static_cast<KOVUnicodeString>(found)));
          break;
        case KOVOmxKindArray:
          Array(found);
          break;
        case KOVOmxKindObject:
          Members(found);
          break;
        default:
          break;
      }
    }
  }
  // GetMapValue
  void Array(const KOVOmxAny& array) {
    if (array.GetKind() != KOVOmxKindArray) return;
    for (int i = 1; i <= array.Size(); ++i) Object(array[i], true, false);
  }
  // GetArrayValue
  void Members(const KOVOmxAny& object) {
    if (object.Size() <= 0) return;
    Object(object, false, true);
  }
};

constexpr std::string_view kEarlierKey = "earlier key";
constexpr std::string_view kEarlierValue = "earlier value";

struct Lists {
  KOVListValKOVUnicodeString keys;
  KOVListValKOVUnicodeString values;
  Lists() {
    keys.Append(Unicode(kEarlierKey));
    values.Append(Unicode(kEarlierValue));
  }
  // The pairs added after the earlier one, which must have stayed first.
  Pairs Added() const {
    QORPPR_FUZZ_CHECK(keys.Size() == values.Size());
    QORPPR_FUZZ_CHECK(keys.Size() >= 1);
    QORPPR_FUZZ_CHECK(TextView(keys[1]) == kEarlierKey && TextView(values[1]) == kEarlierValue);
    Pairs pairs;
    for (int i = 2; i <= keys.Size(); ++i) {
      pairs.emplace_back(TextView(keys[i]), TextView(values[i]));
    }
    return pairs;
  }
};

void CheckNode(KOVOmxAny node, const std::vector<std::string>& keys,
               const KOVListValKOVUnicodeString& requestedKeys) {
  {
    Lists lists;
    QORPPRWebServicesCalls::GetMapValue(node, requestedKeys, lists.keys, lists.values);
    Model model{keys, {}};
    model.Array(node);
    QORPPR_FUZZ_CHECK(lists.Added() == model.pairs);
  }
  {
    Lists lists;
    QORPPRWebServicesCalls::GetArrayValue(node, requestedKeys, lists.keys, lists.values);
    Model model{keys, {}};
    model.Members(node);
    QORPPR_FUZZ_CHECK(lists.Added() == model.pairs);
  }
  {
    Lists lists;
    const KOVUnicodeString key = Unicode("k");
    QORPPRWebServicesCalls::GetStringValue(node, key, lists.keys, lists.values);
    const Pairs added = lists.Added();
    QORPPR_FUZZ_CHECK(added.size() == (node.Size() > 0 ? 1u : 0u));
    if (!added.empty()) {
      QORPPR_FUZZ_CHECK(added.front().first == "k");
      if (node.GetKind() == KOVOmxKindString) {
        QORPPR_FUZZ_CHECK(added.front().second == TextView(static_cast<KOVUnicodeString>(node)));
        QORPPR_FUZZ_CHECK(static_cast<int>(added.front().second.size()) == node.Size());
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const qorppr::fuzz::KeyedText input = qorppr::fuzz::SplitKeyedText(data, size, kKeyPool);
  KOVListValKOVUnicodeString requestedKeys;
  for (const std::string& key : input.keys) requestedKeys.Append(Unicode(key));

  KOVOmxJson parser;
  KOVOmxAny root;
  parser.parse(KOVOmxUTF8String(Unicode(input.text)), root);
  const std::set<std::string> names = QuotedTexts(input.text);

  std::vector<KOVOmxAny> pending{root};
  std::size_t visited = 0;
  while (!pending.empty() && visited < kMaximumNodes) {
    const KOVOmxAny node = pending.back();
    pending.pop_back();
    ++visited;
    CheckNode(node, input.keys, requestedKeys);
    if (node.GetKind() == KOVOmxKindArray) {
      for (int i = node.Size(); i >= 1; --i) pending.push_back(node[i]);
    } else if (node.GetKind() == KOVOmxKindObject) {
      for (const std::string& name : names) {
        KOVOmxAny member;
        if (node.MapGetValue(KOVOmxKeyString(Unicode(name)), member) >= 0) {
          pending.push_back(member);
        }
      }
    }
  }
  return 0;
}
