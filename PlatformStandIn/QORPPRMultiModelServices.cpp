// Multi-model services: components that carry a physical identifier, and the loading of their
// objects into the process.

#include "QORPPRMultiModelServices.h"

#include <typeinfo>
#include <utility>

#include "KOVLoadedObjects.h"
#include "KOVPLMID_Any.h"
#include "QORPPRMultiModelComponents.h"

namespace {

// A component that carries a physical identifier, any text, kept as it was given.
class QORPPRPhysicalComponent final : public KOVBaseUnknown {
 public:
  explicit QORPPRPhysicalComponent(KOVUnicodeString physicalId)
      : physicalId_(std::move(physicalId)) {}

  const KOVUnicodeString& PhysicalId() const noexcept { return physicalId_; }

  const char* IsA() const override { return "QORPPRPhysicalComponent"; }

 private:
  const KOVUnicodeString physicalId_;
};

KOVBaseUnknown_var MakeComponent(const KOVUnicodeString& physicalId, bool withIdentificator) {
  KOVBaseUnknown_var component(new QORPPRPhysicalComponent(physicalId));
  KOVPLMID_Any identifier;
  if (identifier.FromString(physicalId) >= 0) KOVLoadedObjects::Load(identifier, withIdentificator);
  return component;
}

}  // namespace

HRESULT QORPPRMultiModelServices::GetPhysicalID(KOVBaseUnknown_var& component,
                                                KOVUnicodeString& physicalId) {
  // The class is final: an exact type test says all that a cast through the hierarchy would.
  const KOVBaseUnknown* const object = component.Get();
  if (object == nullptr || typeid(*object) != typeid(QORPPRPhysicalComponent)) {
    physicalId = KOVUnicodeString();
    return E_FAIL;
  }
  physicalId = static_cast<const QORPPRPhysicalComponent*>(object)->PhysicalId();
  return S_OK;
}

KOVBaseUnknown_var QORPPRMultiModelComponents::Create(const KOVUnicodeString& physicalId) {
  return MakeComponent(physicalId, true);
}

KOVBaseUnknown_var QORPPRMultiModelComponents::CreateWithoutIdentificator(
    const KOVUnicodeString& physicalId) {
  return MakeComponent(physicalId, false);
}

HRESULT QORPPRMultiModelComponents::Unload(const KOVUnicodeString& physicalId) {
  KOVPLMID_Any identifier;
  if (identifier.FromString(physicalId) < 0) return S_FALSE;
  return KOVLoadedObjects::Unload(identifier) ? S_OK : S_FALSE;
}
