// Service operations: local response files, customization parameters and preferences, the
// ecosystem relations query and the identifier conversion.

#include <cstddef>
#include <cstring>
#include <string_view>

#include "KOVAdpQueryPLMIDByPhysicalId.h"
#include "KOVFileServices.h"
#include "KOVGetEnv.h"
#include "KOVOmxJsonObject.h"
#include "KOVOmxKeyString.h"
#include "KOVPLMID.h"
#include "KOVPLMID_Any.h"
#include "QORPPRMultiModelServices.h"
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

constexpr char kEcosystemPath[] = "/resources/tulrelnav/navigate/getecosystem";

// An open file, closed when the operation returns, whichever way, an exception included.
struct ClosedOnReturn {
  explicit ClosedOnReturn(unsigned int number) : fileNumber(number) {}
  ClosedOnReturn(const ClosedOnReturn&) = delete;
  ClosedOnReturn& operator=(const ClosedOnReturn&) = delete;
  ~ClosedOnReturn() { KOVFClose(fileNumber); }

  unsigned int fileNumber;
};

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

HRESULT QORPPRWebServicesCalls::ReadFileOnDisk(const KOVUnicodeString& filePath,
                                               KOVUnicodeString& contents) {
  unsigned int fileNumber = 0;
  const HRESULT opened = KOVFOpen(filePath, "r", &fileNumber);
  if (opened != 0) return opened;
  if (fileNumber == 0) return S_OK;
  const ClosedOnReturn openFile(fileNumber);

  unsigned int size = 0;
  const HRESULT sized = KOVFSize(fileNumber, &size);
  if (sized < 0) return sized;

  // The read buffer is the storage of the string that will hold the text, so that the file is
  // held once: size + 1 bytes, counted in std::size_t so that the sum cannot wrap.
  KOVUnicodeString text;
  AppendBuffer out(text);
  char* const buffer = out.Begin(std::size_t{size} + 1);

  unsigned int bytesRead = 0;
  const HRESULT read = KOVFRead(fileNumber, buffer, size, &bytesRead);
  if (read < 0 || bytesRead > size) return read;
  buffer[bytesRead] = '\0';

  // The text runs up to its first zero byte.
  out.Finish(buffer + std::strlen(buffer));
  if (!text.IsEmpty()) contents = std::move(text);
  return read;
}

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

HRESULT QORPPRWebServicesCalls::CreateAdpIDFromPhysicalId(
    const KOVUnicodeString& physicalId, KOVIAdpPLMIdentificator_var& identificator) {
  KOVPLMID_Any anyFormId;
  const HRESULT parsed = anyFormId.FromString(physicalId);
  if (parsed < 0) return parsed;

  KOVPLMID plmId;
  plmId = KOVAdpQueryPLMIDByPhysicalId(anyFormId);
  if (plmId.Size() == 0) return E_FAIL;

  // The pointer comes with a reference of its own, which the handle takes over.
  KOVIAdpPLMIdentificator* pointer = nullptr;
  const HRESULT status = KOVPLMID::GetAdpIdentificatorFromPLMID(plmId, pointer);
  identificator = pointer;
  return status;
}
