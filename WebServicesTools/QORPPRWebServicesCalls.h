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
// Every operation is static and runs to completion on the caller's thread. The class itself keeps
// nothing between calls; what a call finds from earlier ones is process-wide or per-thread state
// of the platform:
// - runtime arguments ("Url", "Ctx", "SecurityToken"): one table for the process, read afresh at
//   each call, so a change applies to the next call on any thread;
// - environment variables (QORPPR_ODT_JSONRESPONSE_FILEPATH, KOV_HTTP_*): read at each call;
// - kept-alive connections: per thread; later calls on the same thread to the same server, under
//   the same CA file, reuse them; calls on different threads never share one;
// - DNS answers and TLS sessions: shared by every thread of the process, per CA file;
// - the CA store: read from the system's bundle or from KOV_HTTP_CAINFO's file once per file
//   identity (path, device, inode, size, modification time) and kept for the process;
// - the trace file that KOV_HTTP_TRACE names: open for the process until the variable changes;
// - the loaded objects that CreateAdpIDFromPhysicalId looks up: one registry for the process.
// Calls on different threads may run at the same time. Nothing is logged and no exception is
// caught; an exception raised by the platform passes to the caller.
//
// Results. An output string of a request or a file read is replaced only when that request or
// read succeeded; otherwise it keeps what it held.
//
// The `int` transport statuses (CallGETWebService, CallPOSTWebService,
// GetRelationsFromEcoSystemService):
//   0        success, KOVHttpOk: the server answered 2xx
//   -1       refused before anything was sent (empty or unsafe path, no objects)
//   1 to 99  the HTTP client's own failure, no answer (named in KOVHttpClient.h):
//            1 KOVHttpUnsupportedScheme   "Url" is neither http nor https
//            3 KOVHttpMalformedAddress    the address cannot be parsed or holds "#"
//            5 KOVHttpProxyNotFound       the proxy's name did not resolve
//            6 KOVHttpHostNotFound        the server's name did not resolve
//            7 KOVHttpCannotConnect       connection refused or the server unreachable
//            8 KOVHttpBadAnswer           not HTTP, or its head cut off or contradictory
//            18 KOVHttpAnswerCutOff       the body ended before its announced length, or its
//                                         compressed stream before its end
//            27 KOVHttpOutOfMemory        the answer could not be held
//            28 KOVHttpTimedOut           a timeout or the low-speed limit (KOV_HTTP_*) ended it
//            35 KOVHttpTlsFailed          the TLS handshake failed
//            43 KOVHttpRequestRefused     an argument cannot be sent as given
//            44 KOVHttpHeaderRefused      a header line was refused (CR, LF or NUL in Ctx or
//                                         SecurityToken): nothing is sent
//            52 KOVHttpNothingAnswered    the server closed without answering
//            55 KOVHttpSendFailed         the request could not be sent whole
//            56 KOVHttpReceiveFailed      the connection failed while answering
//            60 KOVHttpPeerNotTrusted     certificate or host name not verified
//            61 KOVHttpBadContentEncoding the compressed answer could not be decoded
//            63 KOVHttpAnswerTooLarge     the decoded body, or the length a 2xx answer
//                                         announces, is past KOV_HTTP_MAX_ANSWER_BYTES
//            77 KOVHttpCaFileUnusable     the CA file is missing or gives no certificate
//            97 KOVHttpProxyRefused       the proxy turned down the tunnel to the server
//            99 KOVHttpOtherFailure       any other failure below HTTP
//   300+     the HTTP status of the server's answer (404, 500, ...); `response` unchanged
//
// The HRESULT statuses (negative on failure; test `status >= 0`, not `status == S_OK`):
//   S_OK         0x00000000  success
//   S_FALSE      0x00000001  success with a remark (a lower-case physical identifier was
//                            accepted, a runtime argument is not set)
//   E_FAIL       0x80004005  the operation failed (see each operation for when)
//   E_INVALIDARG 0x80070057  an argument is malformed (a physical identifier that is not 32
//                            hexadecimal digits)
//   0x8007xxxx               a system error, its errno in the low 16 bits: 0x80070002 no such
//                            file, 0x80070006 not a regular file, 0x8007000D permission
//                            denied, 0x80070015 a directory, 0x8007004B too large a file
class QORPPR_WEBSERVICESTOOLS_API QORPPRWebServicesCalls : public KOVBaseUnknown {
 public:
  // --- Transport --------------------------------------------------------------------------------

  // Sends GET to the runtime argument "Url" followed by `servicePath`, with the header lines
  // "SecurityContext: <Ctx>", "Accept: application/json", "Content-Type: application/qv-json" and
  // "SecurityToken:<SecurityToken>|preferred". Returns -1 for an empty path, or for one that would
  // change the host or port of "Url" or add user information to it ("@other/x", ":81/x"; a path
  // that starts with "/" or "?" never does), with nothing sent; else the client's status. On status
  // 0 with an answer body, `response` is replaced by the body's text up to its first NUL; otherwise
  // it is unchanged.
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
