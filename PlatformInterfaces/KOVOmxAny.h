#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "KOVOmxKind.h"
#include "KOVPlatformExport.h"
#include "KOVSysTypes.h"
#include "KOVUnicodeString.h"

class KOVOmxBaseArray;
class KOVOmxKeyString;

namespace KOVOmxDetail {
struct Document;
struct ArrayIndex;
}  // namespace KOVOmxDetail

// One JSON value: a cheap handle into an immutable parsed document. Copying a value, operator[]
// and CopyToArray cost O(1) per element and never copy a subtree; a document lives as long as any
// value that refers into it. Size() is O(1) for strings, arrays and objects.
//
// Values may be read from several threads at once, also copies into the same document; a value
// that one thread assigns to is not to be read by another meanwhile.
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
  // The text of a string; a number written as JSON in its shortest form that reads back as the
  // same number (1.50 gives "1.5", 2E3 gives "2000"); "true", "false" or "null"; the empty text for
  // an array, an object or the empty value.
  operator KOVUnicodeString() const;

 private:
  friend class KOVOmxJson;
  KOVOmxAny(std::shared_ptr<const KOVOmxDetail::Document> document, std::size_t node) noexcept;
  // The element index of this array, from the handle's cache or from the document.
  const KOVOmxDetail::ArrayIndex& Elements() const;

  std::shared_ptr<const KOVOmxDetail::Document> document_;  // null for the empty value
  std::size_t node_ = 0;                                    // the value's position in the document
  // The document's element index of this array once this handle has needed it.
  mutable std::atomic<const KOVOmxDetail::ArrayIndex*> elements_{nullptr};
  // The element of this array reached last, so that reading the elements in order steps from one
  // to the next: (offset + 1) << 32 | its position in the document; 0 before the first.
  mutable std::atomic<std::uint64_t> lastElement_{0};
};
