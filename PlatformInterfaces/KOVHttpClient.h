#pragma once

#include <memory>

#include "KOVPlatformExport.h"

// Body format of KOVHttpClient::Post.
enum tagTypeFormat {
  KOVHttpFormatText = 7  // the body bytes are sent exactly as given
};

// Flags of KOVHttpClient::AddRequestHeaders.
inline constexpr unsigned long KOVHttpAddHeaderReplace = 0x80000000ul;
// Merges the line into an earlier header of the same name (names compared without case), the
// values joined by ", " (an empty value adds nothing to the list); without an earlier one the line
// is added.
inline constexpr unsigned long KOVHttpAddHeaderCoalesce = 0x40000000ul;

// Statuses of Get and Post below HTTP: the client's own failures, each positive and below 100, so
// that they never meet an HTTP status code. 0 is success; 300 and above are HTTP status codes.
inline constexpr int KOVHttpOk = 0;
inline constexpr int KOVHttpUnsupportedScheme = 1;  // the address is neither http nor https
inline constexpr int KOVHttpMalformedAddress = 3;   // the address cannot be parsed or holds "#"
inline constexpr int KOVHttpProxyNotFound = 5;      // the proxy's name did not resolve
inline constexpr int KOVHttpHostNotFound = 6;       // the server's name did not resolve
inline constexpr int KOVHttpCannotConnect = 7;      // refused or unreachable
inline constexpr int KOVHttpBadAnswer = 8;      // not HTTP, or its head is cut off or contradictory
inline constexpr int KOVHttpAnswerCutOff = 18;  // the body ended before its announced length
inline constexpr int KOVHttpOutOfMemory = 27;   // the answer could not be held
inline constexpr int KOVHttpTimedOut = 28;      // a timeout or the low-speed limit ended it
inline constexpr int KOVHttpTlsFailed = 35;     // the TLS handshake failed
inline constexpr int KOVHttpRequestRefused = 43;      // refused before sending: an argument that
                                                      // cannot be sent as given
inline constexpr int KOVHttpHeaderRefused = 44;       // refused before sending: a header line was
                                                      // refused by AddRequestHeaders
inline constexpr int KOVHttpNothingAnswered = 52;     // the server closed without answering
inline constexpr int KOVHttpSendFailed = 55;          // the request could not be sent whole
inline constexpr int KOVHttpReceiveFailed = 56;       // the connection failed while answering
inline constexpr int KOVHttpPeerNotTrusted = 60;      // certificate or host name not verified
inline constexpr int KOVHttpBadContentEncoding = 61;  // the compressed answer could not be decoded
inline constexpr int KOVHttpAnswerTooLarge = 63;      // past the bound on the answer's size
inline constexpr int KOVHttpCaFileUnusable = 77;  // the CA file is missing or gives no certificate
inline constexpr int KOVHttpOtherFailure = 99;    // any other failure below HTTP

// One HTTP or HTTPS client: takes header lines, then sends requests that carry them.
//
// Status of Get and Post: 0 when the exchange completed with an HTTP 2xx answer; the HTTP status
// code (300 and above) when the server answered otherwise; one of the KOVHttp statuses above, below
// 100, for a failure below HTTP. It is never negative.
//
// Response buffer: on return `*response` is null when the answer has no body, and otherwise a
// NUL-terminated copy of the body allocated with malloc (also for an HTTP error status), which the
// caller owns and releases with free(). A failure below HTTP hands over no buffer: an incomplete
// body is never passed on. `httpStatus` receives the HTTP status code (0 when there was no
// answer), `responseLength` the body's length in bytes (INT_MAX for a longer one, whose text is
// still whole).
//
// HTTPS verifies the peer and the host name, always, against the system's CA bundle or, replacing
// it, the file named by KOV_HTTP_CAINFO. Timeouts come from KOV_HTTP_CONNECT_TIMEOUT_MS (10 s),
// KOV_HTTP_TIMEOUT_MS (300 s), KOV_HTTP_LOW_SPEED_LIMIT (1 byte/s) and KOV_HTTP_LOW_SPEED_TIME
// (30 s); malformed values (anything but a positive decimal number) are ignored. Proxies from
// http_proxy, https_proxy and no_proxy. Only http and https URLs are fetched, and redirections are
// not followed (their 3xx status is returned).
//
// KOV_HTTP_CAINFO is read at every request and takes effect at once. The trust of a request is the
// named file's path and its identity (device, inode, size, modification time), or the system's
// bundle; a kept-alive connection or TLS session made under one trust is never used under another,
// so a file replaced in place is read again. A file is read once per identity, and its store is
// kept for the process.
//
// A client belongs to one thread at a time. Clients made one after another on a thread reuse that
// thread's kept-alive connections.
class KOVPLATFORM_API KOVHttpClient {
 public:
  // `userAgent` null gives the platform's own; (majorVersion, minorVersion) is the HTTP version
  // asked for, (1, 1) for HTTP/1.1.
  KOVHttpClient(const char* userAgent, short majorVersion, short minorVersion);
  ~KOVHttpClient();
  KOVHttpClient(const KOVHttpClient&) = delete;
  KOVHttpClient& operator=(const KOVHttpClient&) = delete;

  // Adds one header line ("Name: value", a trailing CRLF allowed) to every later request, sent as
  // given without its CRLF (an empty value is still sent). Returns 0 when the line is taken;
  // KOVHttpHeaderRefused when it is refused: a null line, a name that is not an HTTP token, no
  // colon, or a control byte other than TAB (0x01-0x1F, 0x7F; CR and LF among them) in the value.
  // A NUL ends the text, so nothing after it is seen. A refused line stops the client: every later
  // Get and Post sends nothing and returns KOVHttpHeaderRefused, as a request without one of its
  // lines must not go out. The text is copied. Without a flag a line of a name already
  // added is sent beside the earlier one; KOVHttpAddHeaderReplace removes the earlier ones first.
  // The client adds only Host, User-Agent and Content-Length of its own.
  int AddRequestHeaders(const char* headerLine, unsigned long flags);

  // `mode` 1 waits for the whole answer (the only mode). The address is sent as given: its path is
  // not normalised ("/a/../b" goes out as it stands), and an address holding "#" is refused with
  // KOVHttpMalformedAddress, nothing sent.
  int Get(const char* url, int mode, char** response, int* httpStatus, int* responseLength);
  int Post(const char* url, int mode, const char* body, unsigned long long bodyLength,
           tagTypeFormat format, int* httpStatus, char** response, int* responseLength);

 private:
  struct State;
  std::unique_ptr<State> state_;
};
