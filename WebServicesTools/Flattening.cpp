// Response flattening: walks a parsed JSON answer and collects (key, value text) pairs for the
// requested keys, depth first, in the order of the requested keys.

#include <utility>

#include "KOVOmxBaseArray.h"
#include "KOVOmxDefaultCollecManager.h"
#include "KOVOmxJson.h"
#include "KOVOmxKeyString.h"
#include "KOVOmxUTF8String.h"
#include "QORPPRWebServicesCalls.h"

namespace {

// What a member found under a requested key yields, by where the walk found it: a string its text
// (an empty one only where `emptyStrings`), an integer or a boolean its number where accepted, an
// array or an object the walk into it; every other kind nothing.
struct Accepted {
  bool integers;      // an integer yields its number, "%d"
  bool booleans;      // a boolean yields "1" or "0"
  bool emptyStrings;  // an empty string yields a pair too
};
// clang-format off
//                                       integers  booleans  emptyStrings
constexpr Accepted kTopLevelElement    = {false,    false,    false};  // ParseJSONFile
constexpr Accepted kElementOfAnArray   = {true,     false,    true };  // GetMapValue
constexpr Accepted kObjectUnderAMember = {false,    true,     true };  // GetArrayValue
// clang-format on

// A value's text as the walks record numbers and booleans: printf "%d".
KOVUnicodeString NumberText(int number) {
  KOVUnicodeString text;
  text.BuildFromNum(number, "%d");
  return text;
}

void AppendPair(const KOVUnicodeString& key, KOVUnicodeString&& text,
                KOVListValKOVUnicodeString& keys, KOVListValKOVUnicodeString& values) {
  keys.Append(key);
  values.Append(std::move(text));
}

// Looks every requested key up in `object`, in order, and acts on each value found as `accepted`
// says: a pair, or the walk into an array (GetMapValue) or an object (GetArrayValue). Returns the
// status of the last lookup.
template <const Accepted& accepted>
HRESULT CollectMembers(const KOVOmxAny& object, const KOVListValKOVUnicodeString& requestedKeys,
                       KOVListValKOVUnicodeString& keys, KOVListValKOVUnicodeString& values) {
  HRESULT lastLookup = E_FAIL;
  KOVOmxAny found;  // one value for every lookup: the document is referred to once
  for (int j = 1; j <= requestedKeys.Size(); ++j) {
    const KOVUnicodeString& key = requestedKeys[j];
    lastLookup = object.MapGetValue(KOVOmxKeyString(key), found);
    if (lastLookup < 0) continue;
    switch (found.GetKind()) {
      case KOVOmxKindInteger:
        if (accepted.integers) AppendPair(key, NumberText(found.GetInteger()), keys, values);
        break;
      case KOVOmxKindBoolean:
        if (accepted.booleans) AppendPair(key, NumberText(found.GetBoolean()), keys, values);
        break;
      case KOVOmxKindString:
        if (accepted.emptyStrings || found.Size() >= 1) {
          AppendPair(key, static_cast<KOVUnicodeString>(found), keys, values);
        }
        break;
      case KOVOmxKindArray:
        QORPPRWebServicesCalls::GetMapValue(found, requestedKeys, keys, values);
        break;
      case KOVOmxKindObject:
        QORPPRWebServicesCalls::GetArrayValue(found, requestedKeys, keys, values);
        break;
      default:
        break;
    }
  }
  return lastLookup;
}

// The elements of an array copied out for a walk, torn down when the walk leaves, whichever way,
// an exception included.
struct CopiedElements {
  CopiedElements() = default;
  CopiedElements(const CopiedElements&) = delete;
  CopiedElements& operator=(const CopiedElements&) = delete;
  ~CopiedElements() { array.Die(KOVOmxDefaultCollecManager<KOVOmxAny>::manager); }

  KOVOmxBaseArray array;
};

// The parsed value of `text`, an empty value when it does not parse. The text goes as soon as it
// is parsed: the document holds what the walk reads, and a large answer is not kept twice.
KOVOmxAny ParsedText(KOVUnicodeString text) {
  KOVOmxJson parser;
  KOVOmxAny root;
  parser.parse(KOVOmxUTF8String(text), root);
  return root;
}

}  // namespace

HRESULT QORPPRWebServicesCalls::ParseJSONFile(KOVUnicodeString jsonText,
                                              KOVListValKOVUnicodeString& keys,
                                              KOVListValKOVUnicodeString& values) {
  if (keys.Size() == 0) return E_FAIL;

  // The walk reads the requested keys while `keys` receives the found ones.
  const KOVListValKOVUnicodeString requestedKeys = keys;
  keys.RemoveAll(KOVCollec::ReleaseAllocation);

  const KOVOmxAny root = ParsedText(std::move(jsonText));
  const int elementCount = root.Size();
  if (elementCount <= 0) return E_FAIL;

  HRESULT lastLookup = E_FAIL;
  for (int i = 1; i <= elementCount; ++i) {
    const KOVOmxAny element = root[i];
    lastLookup = CollectMembers<kTopLevelElement>(element, requestedKeys, keys, values);
  }
  return lastLookup;
}

void QORPPRWebServicesCalls::GetMapValue(KOVOmxAny& value,
                                         const KOVListValKOVUnicodeString& requestedKeys,
                                         KOVListValKOVUnicodeString& keys,
                                         KOVListValKOVUnicodeString& values) {
  if (value.Size() <= 0) return;

  CopiedElements elements;
  if (value.CopyToArray(KOVOmxKindArray, elements.array) < 0) return;

  const int elementCount = elements.array.Size();
  for (int i = 1; i <= elementCount; ++i) {
    const KOVOmxAny& element = *elements.array.GetR(i);
    CollectMembers<kElementOfAnArray>(element, requestedKeys, keys, values);
  }
}

void QORPPRWebServicesCalls::GetArrayValue(KOVOmxAny& value,
                                           const KOVListValKOVUnicodeString& requestedKeys,
                                           KOVListValKOVUnicodeString& keys,
                                           KOVListValKOVUnicodeString& values) {
  if (value.Size() <= 0) return;
  CollectMembers<kObjectUnderAMember>(value, requestedKeys, keys, values);
}

void QORPPRWebServicesCalls::GetStringValue(KOVOmxAny& value, const KOVUnicodeString& key,
                                            KOVListValKOVUnicodeString& keys,
                                            KOVListValKOVUnicodeString& values) {
  if (value.Size() <= 0) return;
  keys.Append(key);
  values.Append(static_cast<KOVUnicodeString>(value));
}
