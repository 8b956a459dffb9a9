#pragma once

// The service paths that the library's operations request, as the tests expect them on the wire.

namespace qorppr::test {

inline constexpr char kEcosystemPath[] = "/resources/tulrelnav/navigate/getecosystem";
inline constexpr char kRolesLayoutPage[] =
    "/resources/qorvane/param/configuration/getParameters?domainID=DigitalManufacturing"
    "&familyID=OOTBRolesLayoutView&paramID=OOTBRolesLayoutTreeListView"
    "&argID=OOTBRolesLayoutTreeListViewArg";
// The parameter-set lookup, followed by the encoded parameter name.
inline constexpr char kParameterSetLookupPath[] =
    "/resources/qvmfg/private/V0/invoke/getCustoParametersSetsInfo?custoParameterRegExp=";
// The preference document, followed by the encoded file name, kParameterSetQueryName and the
// encoded parameter-set identifier.
inline constexpr char kPreferenceDocumentPath[] =
    "/resources/qvmfg/private/V0/invoke/configurationXML?frameworkName=QORPPWApplications"
    "&fileName=";
inline constexpr char kParameterSetQueryName[] = "&custoParamSetPID=";

}  // namespace qorppr::test
