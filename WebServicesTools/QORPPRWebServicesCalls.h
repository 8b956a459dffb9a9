#pragma once

#include "KOVBaseUnknown.h"
#include "KOVIAdpPLMIdentificator_var.h"
#include "KOVListValKOVBaseUnknown_var.h"
#include "KOVListValKOVUnicodeString.h"
#include "KOVOmxAny.h"
#include "KOVSysTypes.h"
#include "KOVUnicodeString.h"
#include "QORPPRWebServicesToolsExport.h"

// The toolbox through which the application talks to its PLM server's REST services.
//
// Every operation is static, runs to completion on the caller's thread, works only on its
// arguments and keeps nothing between calls: calls on different threads do not interact. Nothing
// is logged and no exception is caught; an exception raised by the platform passes to the caller.
//
// Results: HRESULT statuses are negative on failure. The `int` transport results are -1 when the
// operation refused before sending anything, and otherwise the HTTP client's status, 0 meaning
// success. An output string of a request or a file read is replaced only when that request or
// read succeeded; otherwise it keeps what it held.
class QORPPR_WEBSERVICESTOOLS_API QORPPRWebServicesCalls : public KOVBaseUnknown {
 public:
  // --- Transport --------------------------------------------------------------------------------

  // Sends GET to the runtime argument "Url" followed by `servicePath`, with the header lines
  // "SecurityContext: <Ctx>", "Accept: application/json", "Content-Type: application/qv-json" and
  // "SecurityToken:<SecurityToken>|preferred". Returns -1 for an empty path, or for one that would
  // change the host or port of "Url" or add user information to it ("@other/x", ":81/x"; a path
  // that starts with "/" or "?" never does), with nothing sent; else the client's status. On status 0 with an answer body, `response` is replaced by the body's
  // text up to its first NUL; otherwise it is unchanged.
  static int CallGETWebService(KOVUnicodeString servicePath, KOVUnicodeString& response);

  // Sends POST of `body` (its UTF-8 bytes) to "Url" followed by `servicePath`, with the header
  // lines "SecurityContext: <Ctx>", "SecurityToken:<SecurityToken>|preferred" only when
  // `sendToken` is non-zero, "Accept: application/json" and "Content-Type: application/json".
  // Returns -1 when both body and path are empty, or for a path refused as by CallGETWebService
  // (nothing sent), else the client's status;
  // `response` as for CallGETWebService.
  static int CallPOSTWebService(KOVUnicodeString body, KOVUnicodeString servicePath,
                                KOVUnicodeString& response, unsigned char sendToken);

  // --- Request payloads
  // ---------------------------------------------------------------------------

  // Appends the ecosystem navigation body to `payload`:
  //   {\n"relations":[...],"excludedRelations":[...],"ids":[...],
  //   "ecoSystemWithDetail":true|false,"trueREST":true,"displayTime":true\n}
  // (one line in fact). Items are written between double quotes; a double quote, a backslash or a
  // control character in an item is escaped as JSON requires, every other byte is kept. Always
  // S_OK.
  static HRESULT PreparePayLoadForGetEcoSystemWebService(
      const KOVListValKOVUnicodeString& objectIds, const KOVListValKOVUnicodeString& relationNames,
      const KOVListValKOVUnicodeString& excludedRelationNames, KOVUnicodeString& payload,
      unsigned char withDetail);

  // Appends the resulting-product navigation body of the first identifier of `inputPhysicalIds`
  // (nothing between its quotes when the list is empty) to `payload`; the identifier is escaped
  // as above. Always S_OK.
  static HRESULT PreparePayLoadForResultingProduct(
      const KOVListValKOVUnicodeString& inputPhysicalIds, KOVUnicodeString& payload);

  // --- Response flattening
  // ------------------------------------------------------------------------

  // Parses `jsonText` (the text itself, not a path), a top-level array of objects, and collects
  // the members named in `keys` into pairs, depth first: `keys` is emptied and receives the key
  // of each pair, the value texts are appended to `values`, which is never emptied. Returns
  // E_FAIL for an empty `keys` (nothing changed) or a text whose root is empty or not an array
  // with elements; otherwise the status of the lookup of the last key in the last element.
  static HRESULT ParseJSONFile(KOVUnicodeString jsonText, KOVListValKOVUnicodeString& keys,
                               KOVListValKOVUnicodeString& values);

  // Collects the requested members of every object element of the array `value`: strings (also
  // empty) and integers as pairs, arrays and objects walked. Only appends.
  static void GetMapValue(KOVOmxAny& value, const KOVListValKOVUnicodeString& requestedKeys,
                          KOVListValKOVUnicodeString& keys, KOVListValKOVUnicodeString& values);

  // Collects the requested members of the object `value`: strings (also empty) and booleans ("1"
  // or "0") as pairs, arrays and objects walked. Only appends.
  static void GetArrayValue(KOVOmxAny& value, const KOVListValKOVUnicodeString& requestedKeys,
                            KOVListValKOVUnicodeString& keys, KOVListValKOVUnicodeString& values);

  // Appends (`key`, text of `value`) when `value` is not empty. Only appends.
  static void GetStringValue(KOVOmxAny& value, const KOVUnicodeString& key,
                             KOVListValKOVUnicodeString& keys, KOVListValKOVUnicodeString& values);

  // --- Local response files
  // -----------------------------------------------------------------------

  // Reads the whole file `filePath` into `contents`, up to its first NUL byte. Returns the file
  // functions' failure status (contents unchanged), or the read's status; `contents` is replaced
  // only by a non-empty text.
  static HRESULT ReadFileOnDisk(const KOVUnicodeString& filePath, KOVUnicodeString& contents);

  // --- Customization parameters and preferences
  // ---------------------------------------------------

  // Replay mode (QORPPR_ODT_JSONRESPONSE_FILEPATH names a directory): reads
  // "<directory>\<replayFileName>" with ReadFileOnDisk and returns its status. Server mode: GET of
  // the roles-layout customization page; S_OK and `response` replaced, or E_FAIL and `response`
  // unchanged.
  static HRESULT GetCustoRoleAndNLSFromDMPage(const KOVUnicodeString& replayFileName,
                                              KOVUnicodeString& response);

  // Replay mode: as GetCustoRoleAndNLSFromDMPage. Server mode: looks up the identifier of the
  // customization parameter set `custoParameterName`, then GETs its document `documentFileName`
  // into `response`. Both values, and the identifier, go into the query as written, except the
  // bytes that would end the parameter or the query ("&", "#") or cannot stand in a request line
  // (controls, blank, DEL, non-ASCII), which become %XX; a "%" is kept, so an encoded value is not
  // encoded twice. Returns S_OK in server mode whatever happens: an unchanged `response` is how a
  // failure shows.
  static HRESULT GetJSONPreferencesFromDocumentInDatabase(
      const KOVUnicodeString& custoParameterName, const KOVUnicodeString& documentFileName,
      const KOVUnicodeString& replayFileName, KOVUnicodeString& response);

  // --- Ecosystem relations query
  // ------------------------------------------------------------------

  // Turns each object into its physical identifier, builds the ecosystem navigation body and POSTs
  // it, without the token, to "/resources/tulrelnav/navigate/getecosystem". Returns -1 for no
  // objects (nothing sent), else the status of CallPOSTWebService; `response` as written there.
  static int GetRelationsFromEcoSystemService(
      const KOVListValKOVBaseUnknown_var& objects, const KOVListValKOVUnicodeString& relationNames,
      const KOVListValKOVUnicodeString& excludedRelationNames, KOVUnicodeString& response,
      unsigned char withDetail);

  // --- Identifier conversion
  // ----------------------------------------------------------------------

  // Turns a physical identifier into the adapter identificator of the loaded object. Returns the
  // parse failure (handle unchanged), E_FAIL for an object that is not loaded (handle unchanged),
  // or the status of the identificator lookup, with the handle set to what it delivered (null on
  // failure).
  static HRESULT CreateAdpIDFromPhysicalId(const KOVUnicodeString& physicalId,
                                           KOVIAdpPLMIdentificator_var& identificator);

 private:
  QORPPRWebServicesCalls();
  ~QORPPRWebServicesCalls() override;
};

// Module marker: always returns 1.
extern "C" QORPPR_WEBSERVICESTOOLS_API int ARBELON_PRX2_INTERNAL_QORPPRWebServicesTools();
