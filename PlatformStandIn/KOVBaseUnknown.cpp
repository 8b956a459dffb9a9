/*
 * Gives reference-counted objects their default behaviour: AddRef and Release share one atomic
 * count, and the Release that brings it to zero deletes the object. QueryInterface by name relies
 * on IsAKindOf, which compares the name with the base's and with IsA's, while QueryInterface by
 * GUID refuses every request. The dispatch calls offer no type information, and GetImpl and
 * SetImpl both answer with the object itself.
 */
#include "KOVBaseUnknown.h"

#include <cstring>

namespace {
// Status of the dispatch operations, which the stand-in does not offer.
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
}  // namespace

KOVBaseUnknown::KOVBaseUnknown() = default;
KOVBaseUnknown::~KOVBaseUnknown() = default;

HRESULT KOVBaseUnknown::QueryInterface(const GUID&, void** object) {
  if (object != nullptr) *object = nullptr;
  return E_NOINTERFACE;
}

unsigned long KOVBaseUnknown::AddRef() {
  return references_.fetch_add(1, std::memory_order_relaxed) + 1;
}

unsigned long KOVBaseUnknown::Release() {
  // fetch_sub returns the count before the decrement, so 1 there leaves 0 here. Acquire-release
  // makes other holders' earlier writes visible before the delete, and the local copy stays
  // readable once the object is gone.
  const unsigned long remaining = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (remaining == 0) delete this;
  return remaining;
}

HRESULT KOVBaseUnknown::GetTypeInfoCount(unsigned int* count) {
  if (count != nullptr) *count = 0;
  return S_OK;
}

HRESULT KOVBaseUnknown::GetTypeInfo(unsigned int, unsigned long, ITypeInfo** typeInfo) {
  if (typeInfo != nullptr) *typeInfo = nullptr;
  return E_NOTIMPL;
}

HRESULT KOVBaseUnknown::GetIDsOfNames(const GUID&, wchar_t**, unsigned int, unsigned long, long*) {
  return E_NOTIMPL;
}

HRESULT KOVBaseUnknown::Invoke(long, const GUID&, unsigned long, unsigned short, tagDISPPARAMS*,
                               tagVARIANT*, tagEXCEPINFO*, unsigned int*) {
  return E_NOTIMPL;
}

// The pointer comes back without an added reference; a null or unmatched name gives null.
KOVBaseUnknown* KOVBaseUnknown::QueryInterface(const char* interfaceName) const {
  return IsAKindOf(interfaceName) != 0 ? const_cast<KOVBaseUnknown*>(this) : nullptr;
}

KOVMetaClass* KOVBaseUnknown::GetMetaObject() const {
  return nullptr;
}

const char* KOVBaseUnknown::IsA() const {
  return "KOVBaseUnknown";
}

int KOVBaseUnknown::IsAKindOf(const char* className) const {
  return className != nullptr &&
         (std::strcmp(className, "KOVBaseUnknown") == 0 || std::strcmp(className, IsA()) == 0);
}

KOVBaseUnknown* KOVBaseUnknown::GetImpl(int) const {
  return const_cast<KOVBaseUnknown*>(this);
}

KOVBaseUnknown* KOVBaseUnknown::SetImpl(KOVBaseUnknown*) {
  return this;
}

int KOVBaseUnknown::IsNull() const {
  return 0;
}

int KOVBaseUnknown::IsEqual(const KOVBaseUnknown* other) const {
  return other == this;
}

HRESULT KOVBaseUnknown::ChangeComponentState(ComponentState, ComponentState,
                                             const KOVSysChangeComponentStateContext*) {
  return S_OK;
}
