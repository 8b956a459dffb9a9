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
inline constexpr int KOVHttpAnswerCutOff = 18;  // the body ended before its announced length or
                                                // before the end of its compressed stream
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
inline constexpr int KOVHttpAnswerTooLarge = 63;      // past the bound on the answer's size, or
                                                      // announced so by its Content-Length
inline constexpr int KOVHttpCaFileUnusable = 77;  // the CA file is missing or gives no certificate
inline constexpr int KOVHttpProxyRefused = 97;    // the proxy turned down the tunnel to the server
inline constexpr int KOVHttpOtherFailure = 99;    // any other failure below HTTP

// One HTTP or HTTPS client: takes header lines, then sends requests that carry them.
//
// Status of Get and Post: 0 when the exchange completed with an HTTP 2xx answer; the HTTP status
// code (300 and above) when the server answered otherwise; one of the KOVHttp statuses above, below
// 100, for a failure below HTTP. It is never negative.
//
// Response buffer: on return `*response` is null when the answer has no body, and otherwise a
// NUL-terminated copy of the body allocated with malloc (also for an HTTP error status, of whose
// body only the first 64 KiB are kept and the rest is not read), which the caller owns and
// releases with free(). A failure below HTTP hands over no buffer: an incomplete
// body is never passed on. `httpStatus` receives the HTTP status code (0 when there was no
// answer), `responseLength` the body's length in bytes (INT_MAX for a longer one, whose text is
// still whole).
//
// HTTPS verifies the peer and the host name, always, against the system's CA bundle or, replacing
// it, the file named by KOV_HTTP_CAINFO. Requests go as HTTP/1.1. Proxies: http:// addresses
// through http_proxy (lower case only), https:// ones through https_proxy or HTTPS_PROXY in a
// CONNECT tunnel, both else through all_proxy or ALL_PROXY; no_proxy or NO_PROXY lists the hosts
// reached directly ("*", names and the names under them, IP addresses, IPv4 ranges a.b.c.d/bits).
// An HTTPS proxy's certificate is verified as the server's, against the same trust. A tunnel the
// proxy turns down gives KOVHttpProxyRefused; the exchange record names the proxy used. Only
// http and https URLs are fetched, and redirections are not followed (their 3xx status is
// returned, and the record holds their Location without its query).
//
// KOV_HTTP_CAINFO is read at every request and takes effect at once. The trust of a request is the
// named file's path and its identity (device, inode, size, modification time), or the system's
// bundle; a kept-alive connection or TLS session made under one trust is never used under another,
// so a file replaced in place is read again. A file is read once per identity, and its store is
// kept for the process.
//
// Settings, read from the environment at every request. A number is taken only when it is a plain
// decimal number (digits only: no sign, space or exponent) within its range; anything else, like
// an unset variable, gives the default.
//
//   Variable                     Default     Range               What it sets
//   KOV_HTTP_CONNECT_TIMEOUT_MS  10000       1..3600000          connect and TLS handshake, in ms
//   KOV_HTTP_TIMEOUT_MS          300000      1..604800000        the whole call, retries and
//                                                                their waits included, in ms
//   KOV_HTTP_LOW_SPEED_LIMIT     1           1..1073741824       an attempt slower than this many
//   KOV_HTTP_LOW_SPEED_TIME      30          1..86400            bytes/s for this many s ends (28)
//   KOV_HTTP_COMPRESSION         1           0..1                0: ask for no compressed answer
//   KOV_HTTP_MAX_ANSWER_BYTES    1073741824  1..1099511627776    bound on the body after decoding
//   KOV_HTTP_RETRIES             0           0..10               further tries of a GET
//   KOV_HTTP_RETRY_MAX_WAIT_MS   10000       0..3600000          longest wait before a retry
//   KOV_HTTP_TRACE               unset       a file, or "-"      the exchange trace, see below
//
// Compressed answers: the request asks for every encoding the client decodes (Accept-Encoding;
// gzip, deflate, br and zstd) and the body is handed back decoded. A body past
// KOV_HTTP_MAX_ANSWER_BYTES after decoding ends the exchange with KOVHttpAnswerTooLarge, its
// memory released and no buffer handed over; so does, at its head and before any of its body is
// read, a 2xx answer whose Content-Length is past the bound. An answer that cannot be decoded
// gives KOVHttpBadContentEncoding; one whose compressed stream ends before its end, even where the
// HTTP framing is whole, gives KOVHttpAnswerCutOff. Request bodies are sent as given.
//
// Retries: by default (KOV_HTTP_RETRIES 0) every request is sent once. With retries asked for,
// a GET is tried again, at most KOV_HTTP_RETRIES more times, when the connection was
// refused or closed before the first line of an answer came whole (a part of that line counts as
// no answer, as libcurl reads it), and on the answers 429, 502, 503 and 504.
// It first waits what the answer's Retry-After asks (seconds or an HTTP date); a Retry-After
// longer than KOV_HTTP_RETRY_MAX_WAIT_MS ends the retries and that answer is returned. Without
// one it waits 200 ms, doubled at each retry, with a random +/-50 %, never more than
// KOV_HTTP_RETRY_MAX_WAIT_MS. No retry runs past KOV_HTTP_TIMEOUT_MS from the first attempt; what
// Get hands back is the last attempt's outcome. A POST is sent once, also when a kept-alive
// connection closes before any byte of its answer (the attempt ends with KOVHttpNothingAnswered:
// the server may have read the request); within the same attempt, libcurl sends a GET again on a
// new connection then, whatever KOV_HTTP_RETRIES says.
//
// Kept-alive connections: just before a request goes on a kept-alive connection, the client looks
// whether the server has closed it while it was idle (its TLS close_notify or FIN waiting, or
// bytes nobody asked for); such a connection is shut and the request goes on a new one, so a
// request after an idle period reaches the server once. The exchange record tells whether a
// kept-alive connection carried the request, also when the attempt failed.
//
// The exchange trace: with KOV_HTTP_TRACE naming a file (created with mode 0600, appended to) or
// "-" for standard error, one JSON object per line for every attempt: its time, thread, method,
// the address's scheme, host, port, path and query parameter names, the statuses, the attempt's
// number, connection and TLS session reuse, byte counts and phase times. It never holds a header
// value, a query value or a body. Lines of different threads never interleave. A file that exists
// keeps its mode; a pipe gets lines only while it has a reader (none is waited for, and a reader
// that goes raises no SIGPIPE); a trace that cannot be written never stops a request.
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
  // The client adds only Host, User-Agent, Content-Length and Accept-Encoding of its own.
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
