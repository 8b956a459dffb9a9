// JSON object reader: a parsed document whose root is looked into by member name.

#include "KOVOmxJsonObject.h"

#include "KOVOmxJson.h"
#include "KOVOmxUTF8String.h"

KOVOmxJsonObject::KOVOmxJsonObject(const KOVUnicodeString& text) {
  KOVOmxJson parser;
  parser.parse(KOVOmxUTF8String(text), root_);  // a text that does not parse leaves root_ empty
}

KOVOmxJsonObject::~KOVOmxJsonObject() = default;

bool KOVOmxJsonObject::IsValidJsonObject() const noexcept {
  return root_.GetKind() == KOVOmxKindObject;
}

HRESULT KOVOmxJsonObject::GetString(const KOVOmxKeyString& name, KOVUnicodeString& value) const {
  KOVOmxAny member;
  if (root_.MapGetValue(name, member) < 0 || member.GetKind() != KOVOmxKindString) return E_FAIL;
  value = static_cast<KOVUnicodeString>(member);
  return S_OK;
}
