// The ecosystem relations query: the objects' physical identifiers posted to the navigation
// service.

#include "QORPPRMultiModelServices.h"
#include "QORPPRWebServicesCalls.h"

namespace {

constexpr char kEcosystemPath[] = "/resources/tulrelnav/navigate/getecosystem";

}  // namespace

int QORPPRWebServicesCalls::GetRelationsFromEcoSystemService(
    const KOVListValKOVBaseUnknown_var& objects, const KOVListValKOVUnicodeString& relationNames,
    const KOVListValKOVUnicodeString& excludedRelationNames, KOVUnicodeString& response,
    unsigned char withDetail) {
  if (objects.Size() <= 0) return -1;

  // One identifier per object, in the objects' order, also when the service gave none.
  KOVListValKOVUnicodeString physicalIds;
  for (int k = 1; k <= objects.Size(); ++k) {
    KOVUnicodeString physicalId;
    KOVBaseUnknown_var component = objects[k];
    QORPPRMultiModelServices::GetPhysicalID(component, physicalId);
    physicalIds.Append(std::move(physicalId));
  }

  KOVUnicodeString body;
  PreparePayLoadForGetEcoSystemWebService(physicalIds, relationNames, excludedRelationNames, body,
                                          withDetail);
  return CallPOSTWebService(std::move(body), kEcosystemPath, response, 0);
}
