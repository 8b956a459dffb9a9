// Response flattening: walks a parsed JSON answer and collects (key, value text) pairs for the
// requested keys, depth first, in the order of the requested keys.

#include "KOVOmxBaseArray.h"
#include "KOVOmxDefaultCollecManager.h"
#include "KOVOmxJson.h"
#include "KOVOmxKeyString.h"
#include "KOVOmxUTF8String.h"
#include "QORPPRWebServicesCalls.h"

namespace {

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

}  // namespace

HRESULT QORPPRWebServicesCalls::ParseJSONFile(KOVUnicodeString jsonText,
                                              KOVListValKOVUnicodeString& keys,
                                              KOVListValKOVUnicodeString& values) {
  if (keys.Size() == 0) return E_FAIL;

  // The walk reads the requested keys while `keys` receives the found ones.
  const KOVListValKOVUnicodeString requestedKeys = keys;
  keys.RemoveAll(KOVCollec::ReleaseAllocation);

  KOVOmxJson parser;
  KOVOmxAny root;
  {
    const KOVOmxUTF8String utf8Text(jsonText);
    parser.parse(utf8Text, root);  // a text that does not parse leaves an empty root
  }

  const int elementCount = root.Size();
  if (elementCount <= 0) return E_FAIL;

  HRESULT lastLookup = E_FAIL;
  for (int i = 1; i <= elementCount; ++i) {
    const KOVOmxAny element = root[i];
    for (int j = 1; j <= requestedKeys.Size(); ++j) {
      const KOVUnicodeString& key = requestedKeys[j];
      KOVOmxAny found;
      lastLookup = element.MapGetValue(KOVOmxKeyString(key), found);
      if (lastLookup < 0) continue;
      switch (found.GetKind()) {
        case KOVOmxKindString:
          if (found.Size() >= 1) {
            keys.Append(key);
            values.Append(static_cast<KOVUnicodeString>(found));
          }
          break;
        case KOVOmxKindArray:
          GetMapValue(found, requestedKeys, keys, values);
          break;
        case KOVOmxKindObject:
          GetArrayValue(found, requestedKeys, keys, values);
          break;
        default:
          break;  // integers and booleans yield nothing at the top level
      }
    }
  }
  return lastLookup;
}

void QORPPRWebServicesCalls::GetMapValue(KOVOmxAny& value,
                                         const KOVListValKOVUnicodeString& requestedKeys,
                                         KOVListValKOVUnicodeString& keys,
                                         KOVListValKOVUnicodeString& values) {
  if (value.Size() <= 0) return;

  KOVOmxBaseArray elements;
  const HRESULT copied = value.CopyToArray(KOVOmxKindArray, elements);
  if (copied < 0 || elements.Size() == 0) {
    elements.Die(KOVOmxDefaultCollecManager<KOVOmxAny>::manager);
    return;
  }

  const int elementCount = elements.Size();
  for (int i = 1; i <= elementCount; ++i) {
    const KOVOmxAny element = *elements.GetR(i);
    for (int j = 1; j <= requestedKeys.Size(); ++j) {
      const KOVUnicodeString& key = requestedKeys[j];
      KOVOmxAny found;
      if (element.MapGetValue(KOVOmxKeyString(key), found) < 0) continue;
      switch (found.GetKind()) {
        case KOVOmxKindInteger:
          AppendPair(key, NumberText(found.GetInteger()), keys, values);
          break;
        case KOVOmxKindString:
          AppendPair(key, static_cast<KOVUnicodeString>(found), keys, values);
          break;
        case KOVOmxKindArray:
          GetMapValue(found, requestedKeys, keys, values);
          break;
        case KOVOmxKindObject:
          GetArrayValue(found, requestedKeys, keys, values);
          break;
        default:
          break;  // booleans yield nothing in the elements of an array
      }
    }
  }
  elements.Die(KOVOmxDefaultCollecManager<KOVOmxAny>::manager);
}

void QORPPRWebServicesCalls::GetArrayValue(KOVOmxAny& value,
                                           const KOVListValKOVUnicodeString& requestedKeys,
                                           KOVListValKOVUnicodeString& keys,
                                           KOVListValKOVUnicodeString& values) {
  if (value.Size() <= 0) return;

  for (int j = 1; j <= requestedKeys.Size(); ++j) {
    const KOVUnicodeString& key = requestedKeys[j];
    KOVOmxAny found;
    if (value.MapGetValue(KOVOmxKeyString(key), found) < 0) continue;
    switch (found.GetKind()) {
      case KOVOmxKindBoolean:
        AppendPair(key, NumberText(found.GetBoolean()), keys, values);
        break;
      case KOVOmxKindString:
        AppendPair(key, static_cast<KOVUnicodeString>(found), keys, values);
        break;
      case KOVOmxKindArray:
        GetMapValue(found, requestedKeys, keys, values);
        break;
      case KOVOmxKindObject:
        GetArrayValue(found, requestedKeys, keys, values);
        break;
      default:
        break;  // integers yield nothing in an object reached as a member's value
    }
  }
}

void QORPPRWebServicesCalls::GetStringValue(KOVOmxAny& value, const KOVUnicodeString& key,
                                            KOVListValKOVUnicodeString& keys,
                                            KOVListValKOVUnicodeString& values) {
  if (value.Size() <= 0) return;
  keys.Append(key);
  values.Append(static_cast<KOVUnicodeString>(value));
}
