// The ecosystem relations query: the objects' physical identifiers, read one by one into the body
// of the navigation request as it is written, posted to the navigation service.

#include <cstddef>
#include <string_view>
#include <utility>

#include "EcosystemBody.h"
#include "QORPPRMultiModelServices.h"
#include "QORPPRWebServicesCalls.h"
#include "TextBytes.h"

namespace {

constexpr char kEcosystemPath[] = "/resources/tulrelnav/navigate/getecosystem";

// The physical identifier of each object, one in the objects' order at every call, also when the
// service gives none (the empty text), read into one string that the next call reuses.
class ObjectIdentifiers {
 public:
  explicit ObjectIdentifiers(const KOVListValKOVBaseUnknown_var& objects) : objects_(objects) {}

  std::string_view operator()(int position) {
    KOVBaseUnknown_var component = objects_[position];
    QORPPRMultiModelServices::GetPhysicalID(component, physicalId_);
    return qorppr::text::Bytes(physicalId_);
  }

 private:
  const KOVListValKOVBaseUnknown_var& objects_;
  KOVUnicodeString physicalId_;
};

}  // namespace

int QORPPRWebServicesCalls::GetRelationsFromEcoSystemService(
    const KOVListValKOVBaseUnknown_var& objects, const KOVListValKOVUnicodeString& relationNames,
    const KOVListValKOVUnicodeString& excludedRelationNames, KOVUnicodeString& response,
    unsigned char withDetail) {
  if (objects.Size() <= 0) return -1;

  KOVUnicodeString body;
  ObjectIdentifiers physicalIds(objects);
  const std::size_t firstIdBytes = physicalIds(1).size();
  qorppr::payload::AppendEcosystemBody(relationNames, excludedRelationNames, objects.Size(),
                                       firstIdBytes, physicalIds, withDetail, body);
  return CallPOSTWebService(std::move(body), kEcosystemPath, response, 0);
}
