// PLM identification: physical identifiers, the registry of loaded objects and their adapter
// identificators.

#include "KOVPLMID.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "KOVAdpQueryPLMIDByPhysicalId.h"
#include "KOVIAdpPLMIdentificator_var.h"
#include "KOVLoadedObjects.h"
#include "KOVPLMIDBytes.h"
#include "KOVPLMID_Any.h"
#include "KOVUnicodeStringBytes.h"

namespace {

// Counted in bytes: FromString compares a text's byte count with it before looking at any
// character.
constexpr std::size_t kPhysicalIdDigits = 32;

// The PLM identifier of a physical identifier: the bytes of its digits.
KOVPLMID PLMIDOf(const KOVUnicodeString& digits) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(digits.ConvertToChar());
  // The digit characters themselves are stored, not the values they spell: the digits "0A" become
  // the bytes 0x30 0x41, so 32 digits give a 32-byte identifier. AcquireIdentificator relies on
  // this to turn the bytes straight back into a registry key.
  return KOVPLMIDBytes::Make(
      std::vector<std::uint8_t>(bytes, bytes + KOVUnicodeStringBytes::Count(digits)));
}

// Both members are const and set at construction, so an identificator already handed out can be
// read without the registry's lock, even after its object was unloaded.
class StandInAdpPLMIdentificator final : public KOVIAdpPLMIdentificator {
 public:
  explicit StandInAdpPLMIdentificator(const KOVUnicodeString& digits)
      : physicalId_(digits), plmId_(PLMIDOf(digits)) {}

  HRESULT GetPhysicalId(KOVUnicodeString& physicalId) const override {
    physicalId = physicalId_;
    return S_OK;
  }
  // The reference points into this object and lasts only as long as the caller keeps the
  // identificator alive.
  const KOVPLMID& GetPLMID() const override { return plmId_; }

  const char* IsA() const override { return "KOVStandInAdpPLMIdentificator"; }
  int IsAKindOf(const char* className) const override {
    return KOVIAdpPLMIdentificator::IsAKindOf(className) ||
           (className != nullptr && std::strcmp(className, "KOVIAdpPLMIdentificator") == 0);
  }

 private:
  const KOVUnicodeString physicalId_;
  const KOVPLMID plmId_;
};

// The registry of loaded objects (see KOVLoadedObjects.h): physical identifier digits to the
// object's identificator, a null handle for an object loaded without one.
class LoadedObjectTable {
 public:
  void Load(const std::string& digits, bool withIdentificator) {
    // Made before the lock is taken; whatever is not kept is released after it is given back.
    KOVIAdpPLMIdentificator_var spare;
    if (withIdentificator) {
      spare =
          new StandInAdpPLMIdentificator(KOVUnicodeStringBytes::Make(digits.data(), digits.size()));
    }
    const std::lock_guard lock(mutex_);
    // For digits not yet in the table this inserts a null handle, and that entry alone is what
    // marks the object as loaded.
    KOVIAdpPLMIdentificator_var& identificator = objects_[digits];
    // An existing identificator is kept when another is asked for, so earlier holders and the
    // table go on sharing one object. Without one, the null spare is swapped in and the old handle
    // moves out to spare.
    if (!withIdentificator || identificator == nullptr) identificator.Swap(spare);
  }

  bool Unload(const std::string& digits) {
    // Declared before the lock, so it is destroyed after the mutex is given back and a last
    // release never runs under it.
    KOVIAdpPLMIdentificator_var dropped;
    const std::lock_guard lock(mutex_);
    const auto entry = objects_.find(digits);
    if (entry == objects_.end()) return false;
    dropped = std::move(entry->second);
    objects_.erase(entry);
    return true;
  }

  // True also for an entry with a null handle. The answer can be outdated as soon as the lock is
  // released.
  bool IsLoaded(const std::string& digits) const {
    const std::lock_guard lock(mutex_);
    return objects_.contains(digits);
  }

  KOVIAdpPLMIdentificator* Acquire(const std::string& digits) const {
    const std::lock_guard lock(mutex_);
    const auto entry = objects_.find(digits);
    if (entry == objects_.end() || entry->second == nullptr) return nullptr;
    // The reference is added while the table still holds its own, so an Unload on another
    // thread cannot free the identificator in between.
    entry->second->AddRef();
    // The caller owns the reference added above and has to release it.
    return entry->second.Get();
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, KOVIAdpPLMIdentificator_var> objects_;
};

// Process-wide; destroyed at exit, which gives back the table's references.
LoadedObjectTable& LoadedObjects() {
  static LoadedObjectTable table;
  return table;
}

std::string KeyOf(const KOVPLMID_Any& physicalId) {
  return std::string(KOVPLMIDBytes::Digits(physicalId).ConvertToChar(),
                     KOVUnicodeStringBytes::Count(KOVPLMIDBytes::Digits(physicalId)));
}

}  // namespace

// Succeeds with S_OK for digits already in upper case and S_FALSE when some were raised, so
// callers test the sign rather than compare with S_OK. The member is written only after the last
// character has passed, so a rejected text leaves the earlier digits in place.
HRESULT KOVPLMID_Any::FromString(const KOVUnicodeString& text) {
  // This also guarantees that the fixed-length read below stays within the text.
  if (KOVUnicodeStringBytes::Count(text) != kPhysicalIdDigits) return E_INVALIDARG;
  std::string digits(text.ConvertToChar(), kPhysicalIdDigits);
  bool raised = false;
  for (char& digit : digits) {
    if ((digit >= '0' && digit <= '9') || (digit >= 'A' && digit <= 'F')) continue;
    if (digit < 'a' || digit > 'f') return E_INVALIDARG;
    digit = static_cast<char>(digit - 'a' + 'A');
    raised = true;
  }
  digits_ = KOVUnicodeStringBytes::Make(digits.data(), digits.size());
  return raised ? S_FALSE : S_OK;
}

KOVPLMID KOVAdpQueryPLMIDByPhysicalId(const KOVPLMID_Any& physicalId) {
  return KOVLoadedObjects::Query(physicalId);
}

// The out parameter is written either way: null on E_FAIL, which covers both an object that is not
// loaded and one loaded without an identificator. On S_OK the caller receives a reference to
// release.
HRESULT KOVPLMID::GetAdpIdentificatorFromPLMID(const KOVPLMID& plmId,
                                               KOVIAdpPLMIdentificator*& identificator) {
  identificator = KOVLoadedObjects::AcquireIdentificator(plmId);
  return identificator != nullptr ? S_OK : E_FAIL;
}

void KOVLoadedObjects::Load(const KOVPLMID_Any& physicalId, bool withIdentificator) {
  // A never filled identifier has no digits; leaving here keeps the empty key out of the registry.
  if (KOVPLMIDBytes::Digits(physicalId).IsEmpty()) return;
  LoadedObjects().Load(KeyOf(physicalId), withIdentificator);
}

bool KOVLoadedObjects::Unload(const KOVPLMID_Any& physicalId) {
  return !KOVPLMIDBytes::Digits(physicalId).IsEmpty() && LoadedObjects().Unload(KeyOf(physicalId));
}

// An object loaded without an identificator still gets its PLM identifier here; only the later
// request for the identificator fails.
KOVPLMID KOVLoadedObjects::Query(const KOVPLMID_Any& physicalId) {
  if (KOVPLMIDBytes::Digits(physicalId).IsEmpty() || !LoadedObjects().IsLoaded(KeyOf(physicalId)))
    return KOVPLMID();
  return PLMIDOf(KOVPLMIDBytes::Digits(physicalId));
}

KOVIAdpPLMIdentificator* KOVLoadedObjects::AcquireIdentificator(const KOVPLMID& plmId) {
  if (plmId.Size() == 0) return nullptr;
  const std::vector<std::uint8_t>& bytes = KOVPLMIDBytes::Bytes(plmId);
  // The reverse of PLMIDOf. Bytes that are not the digits of a loaded object simply match no
  // entry.
  const std::string digits(bytes.begin(), bytes.end());
  return LoadedObjects().Acquire(digits);
}
