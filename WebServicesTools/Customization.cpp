// Customization parameters and preferences: the roles layout page and the preference document of
// a parameter set, from the server or from the replay directory.

#include <string_view>

#include "KOVGetEnv.h"
#include "KOVOmxJsonObject.h"
#include "KOVOmxKeyString.h"
#include "QORPPRWebServicesCalls.h"
#include "TextBytes.h"

namespace {

using qorppr::text::AppendBuffer;

constexpr char kReplayDirectoryVariable[] = "QORPPR_ODT_JSONRESPONSE_FILEPATH";

constexpr char kRolesLayoutPagePath[] =
    "/resources/qorvane/param/configuration/getParameters?domainID=DigitalManufacturing"
    "&familyID=OOTBRolesLayoutView&paramID=OOTBRolesLayoutTreeListView"
    "&argID=OOTBRolesLayoutTreeListViewArg";
constexpr char kParameterSetLookupPath[] =
    "/resources/qvmfg/private/V0/invoke/getCustoParametersSetsInfo?custoParameterRegExp=";
constexpr char kPreferenceDocumentPath[] =
    "/resources/qvmfg/private/V0/invoke/configurationXML?frameworkName=QORPPWApplications"
    "&fileName=";
constexpr char kParameterSetQueryName[] = "&custoParamSetPID=";

// The replay directory, read afresh at every call; the empty text when it is not set.
KOVUnicodeString ReplayDirectory() {
  return {KOVGetEnv(kReplayDirectoryVariable)};
}

// A replay file's path: the directory, one backslash, the file name, whatever the system's own
// separator.
KOVUnicodeString ReplayPath(const KOVUnicodeString& directory, const KOVUnicodeString& fileName) {
  return directory + "\\" + fileName;
}

// `value` as one query component: only the bytes that would end the parameter ("&"), end the
// query ("#") or cannot stand in a request line (controls, blank, DEL, every byte of a non-ASCII
// character) become %XX; everything else, "%" included, goes out as the caller wrote it.
KOVUnicodeString QueryComponent(const KOVUnicodeString& value) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  const std::string_view bytes = qorppr::text::Bytes(value);
  KOVUnicodeString encoded;
  AppendBuffer out(encoded);
  char* cursor = out.Begin(bytes.size());
  for (const char character : bytes) {
    const auto byte = static_cast<unsigned char>(character);
    const bool passes = byte > 0x20 && byte < 0x7F && byte != '#' && byte != '&';
    if (passes) {
      *cursor++ = character;
    } else {
      cursor = out.Extend(cursor, 2);
      *cursor++ = '%';
      *cursor++ = kHexDigits[byte >> 4];
      *cursor++ = kHexDigits[byte & 0xF];
    }
  }
  out.Finish(cursor);
  return encoded;
}

}  // namespace

HRESULT QORPPRWebServicesCalls::GetCustoRoleAndNLSFromDMPage(const KOVUnicodeString& replayFileName,
                                                             KOVUnicodeString& response) {
  const KOVUnicodeString replayDirectory = ReplayDirectory();
  if (replayDirectory.GetLengthInChar() > 0) {
    return ReadFileOnDisk(ReplayPath(replayDirectory, replayFileName), response);
  }

  KOVUnicodeString answer;
  if (CallGETWebService(kRolesLayoutPagePath, answer) != 0) return E_FAIL;
  response = std::move(answer);
  return S_OK;
}

HRESULT QORPPRWebServicesCalls::GetJSONPreferencesFromDocumentInDatabase(
    const KOVUnicodeString& custoParameterName, const KOVUnicodeString& documentFileName,
    const KOVUnicodeString& replayFileName, KOVUnicodeString& response) {
  const KOVUnicodeString replayDirectory = ReplayDirectory();
  if (replayDirectory.GetLengthInChar() > 0) {
    return ReadFileOnDisk(ReplayPath(replayDirectory, replayFileName), response);
  }

  // In server mode every outcome is S_OK: an unchanged `response` is how a failure shows.
  KOVUnicodeString lookupAnswer;
  if (CallGETWebService(kParameterSetLookupPath + QueryComponent(custoParameterName),
                        lookupAnswer) != 0) {
    return S_OK;
  }

  const KOVOmxJsonObject lookup(lookupAnswer);
  if (!lookup.IsValidJsonObject()) return S_OK;

  KOVUnicodeString parameterSetId;
  lookup.GetString(KOVOmxKeyString(custoParameterName), parameterSetId);
  if (parameterSetId.IsEmpty()) return S_OK;

  const KOVUnicodeString documentPath = kPreferenceDocumentPath + QueryComponent(documentFileName) +
                                        kParameterSetQueryName + QueryComponent(parameterSetId);
  KOVUnicodeString document;
  if (CallGETWebService(documentPath, document) == 0) response = std::move(document);
  return S_OK;
}
