#pragma once

// An addition of the stand-in platform, not part of the contract the library is built against:
// what the HTTP client reports of each attempt of an exchange and of an answer's progress, for
// hosts that show or record them (the command-line tool's --verbose and progress line; the trace
// that KOV_HTTP_TRACE asks for is written by the same reports).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "KOVPlatformExport.h"

// One attempt of one request, as it went on the wire. It holds no header value, no query value
// and no token; of a body, only the head of an answer that turned the request down, which the
// trace never writes.
struct KOVHttpExchangeRecord {
  std::string utcTime;  // when the attempt ended, "2026-12-23T15:48:41.123Z"
  std::uint64_t thread = 0;
  std::string method;  // "GET" or "POST"
  std::string scheme;  // "http" or "https"
  std::string host;
  int port = 0;
  std::string path;                     // without the query
  std::vector<std::string> queryNames;  // the query's parameter names, in order
  int httpStatus = 0;                   // 0 when no answer came
  int transportStatus = 0;              // what Get or Post returns for this attempt
  int attempt = 1;                      // 1 for the first, 2 for the first retry, ...
  bool connectionReused = false;        // a kept-alive connection carried the request
  bool tlsSessionReused = false;        // a new TLS connection resumed an earlier session
  // With the transport status KOVHttpPeerNotTrusted: a trusted CA signed the server's certificate,
  // but it is not made out to the host name of the address. False when the chain was not trusted.
  bool certificateNameMismatch = false;
  // With the transport status KOVHttpPeerNotTrusted: it was the proxy's certificate that was not
  // verified.
  bool proxyCertificateNotTrusted = false;
  // The proxy the request went to, "scheme://host:port" without credentials; empty for none.
  std::string proxy;
  // A 3xx answer's Location, made absolute, without user information, query or fragment; empty
  // for other answers. Redirections are not followed.
  std::string location;
  std::uint64_t bytesSent = 0;             // request head and body, on the wire
  std::uint64_t bytesReceivedOnWire = 0;   // answer body as it came, before decoding
  std::uint64_t bytesReceivedDecoded = 0;  // answer body after decoding
  std::string contentEncoding;             // the answer's Content-Encoding, empty for none
  // When each phase ended, counted from the attempt's start, as libcurl's timers give it; 0 for a
  // phase that did not happen (TLS over http).
  double nameLookupMs = 0;
  double connectMs = 0;
  double tlsMs = 0;
  double firstByteMs = 0;
  double totalMs = 0;
  // The first kKOVHttpAnswerHeadBytes bytes of the answer's body when its status is 300 or above
  // (the server's own account of the refusal), empty otherwise. Not part of the trace.
  std::string answerHead;
};

inline constexpr std::size_t kKOVHttpAnswerHeadBytes = 4096;

// Called on the requesting thread once each attempt has ended, retries included.
using KOVHttpExchangeObserver = void (*)(const KOVHttpExchangeRecord& record, void* context);

// Called on the requesting thread while an attempt runs, at least once a second and as the answer
// arrives: the body bytes received so far (as they came, before decoding), the length the server
// announced (-1 while it has announced none) and the time since the attempt began.
using KOVHttpProgressObserver = void (*)(std::uint64_t received, std::int64_t announced,
                                         double elapsedMs, void* context);

// Sets the process's one observer of each kind (null removes it). Set them before the first
// request and leave them: a change while requests run on other threads is not synchronised with
// them.
KOVPLATFORM_API void KOVHttpSetExchangeObserver(KOVHttpExchangeObserver observer, void* context);
KOVPLATFORM_API void KOVHttpSetProgressObserver(KOVHttpProgressObserver observer, void* context);

// The record as one line of the exchange trace: a JSON object without a line end.
KOVPLATFORM_API std::string KOVHttpExchangeRecordAsJson(const KOVHttpExchangeRecord& record);
