#pragma once

#include <cstddef>
#include <memory>

#include "KOVOmxKind.h"
#include "KOVPlatformExport.h"
#include "KOVSysTypes.h"
#include "KOVUnicodeString.h"

class KOVOmxBaseArray;
class KOVOmxKeyString;

namespace KOVOmxDetail {
struct Document;
}

// One JSON value: a cheap handle into an immutable parsed document. Copying a value, operator[]
// and CopyToArray cost O(1) per element and never copy a subtree; a document lives as long as any
// value that refers into it. Size() is O(1) for strings, arrays and objects.
//
// Values may be read from several threads at once, also copies into the same document.
class KOVPLATFORM_API KOVOmxAny {
public:
  KOVOmxAny() noexcept;
  KOVOmxAny(const KOVOmxAny& other) noexcept;
  KOVOmxAny(KOVOmxAny&& other) noexcept;
  KOVOmxAny& operator=(const KOVOmxAny& other) noexcept;
  KOVOmxAny& operator=(KOVOmxAny&& other) noexcept;
  ~KOVOmxAny();

  KOVOmxKind GetKind() const noexcept;

  // Elements of an array, members of an object, bytes of a string; 0 for any other kind.
  int Size() const;

  // The element at `position` (1 to Size()) of an array; the empty value otherwise.
  KOVOmxAny operator[](int position) const;

  // When this is an object with a member named `name`: S_OK, and its value in `value`.
  // Otherwise a negative status, and `value` is left as it was.
  HRESULT MapGetValue(const KOVOmxKeyString& name, KOVOmxAny& value) const;

  // With kind KOVOmxKindArray on an array: appends every element to `elements`, in order, and
  // returns S_OK. Otherwise a negative status, and `elements` is left as it was.
  HRESULT CopyToArray(KOVOmxKind kind, KOVOmxBaseArray& elements) const;

  // The number of an integer; 0 for any other kind.
  int GetInteger() const noexcept;
  // 1 for true, 0 for false and for any other kind.
  unsigned char GetBoolean() const noexcept;
  // The text of a string; the JSON text of a number, a boolean or null; the empty text for an
  // array, an object or the empty value.
  operator KOVUnicodeString() const;

private:
  friend class KOVOmxJson;
  KOVOmxAny(std::shared_ptr<const KOVOmxDetail::Document> document, std::size_t node) noexcept;

  std::shared_ptr<const KOVOmxDetail::Document> document_;
  std::size_t node_ = 0;
};
