// The exchange trace's line and qorppr-ws's -v line of an attempt, from fuzzed addresses and
// answer heads, in-process: the record of an attempt is made as the HTTP module makes it
// (RecordOfAttempt, on a handle that sent nothing), with the answer's Content-Encoding value and
// the head of a refusal's body as a server may send them.
//
// Input (FuzzedDataProvider): the method, the attempt's number and status, the bytes counted,
// the Content-Encoding value (a header line's value: no CR or LF), the refusal's body head, then
// the address.
//
// Checks. The trace line is one line, one JSON object that the real parser reads, with exactly
// the record's members and no other (so that the body head is not in it); its scheme, host, port
// and path are those libcurl's URL parser reads in the address, its query names the query's names
// in order (so that no query value and no user information is written). The -v line is one line
// without a control byte, which a server's text could otherwise bring to a terminal.

#include <curl/curl.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "Exchanges.h"
#include "FuzzSupport.h"
#include "KOVHttpAttemptRecord.h"
#include "KOVHttpClient.h"
#include "KOVHttpExchangeObserver.h"
#include "KOVOmxJson.h"
#include "KOVOmxKeyString.h"
#include "KOVOmxUTF8String.h"

namespace {

using qorppr::fuzz::IsValidUtf8;
using qorppr::fuzz::TextView;
using qorppr::fuzz::Unicode;

// The address as libcurl reads it, the way the trace names its parts.
struct Parts {
  bool parsed = false;
  std::string scheme;
  std::string host;
  int port = 0;
  std::string path;
  std::vector<std::string> queryNames;
};

std::string Part(CURLU* url, CURLUPart part, unsigned int flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return {};
  std::string result(text);
  curl_free(text);
  return result;
}

Parts PartsOf(const std::string& address) {
  Parts parts;
  CURLU* url = curl_url();
  QORPPR_FUZZ_CHECK(url != nullptr);
  if (curl_url_set(url, CURLUPART_URL, address.c_str(), CURLU_PATH_AS_IS) == CURLUE_OK) {
    parts.parsed = true;
    parts.scheme = Part(url, CURLUPART_SCHEME);
    parts.host = Part(url, CURLUPART_HOST);
    parts.port = std::atoi(Part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT).c_str());
    parts.path = Part(url, CURLUPART_PATH);
    // The names: each "&"-separated piece up to its "=", empty pieces left out.
    const std::string queryText = Part(url, CURLUPART_QUERY);
    const std::string_view query = queryText;
    std::size_t start = 0;
    while (start <= query.size()) {
      const std::size_t end = std::min(query.find('&', start), query.size());
      const std::string_view piece = query.substr(start, end - start);
      // A piece without "=" may be a value alone, so it gives no name.
      const std::size_t equals = piece.find('=');
      if (equals != std::string_view::npos) parts.queryNames.emplace_back(piece.substr(0, equals));
      start = end + 1;
    }
  }
  curl_url_cleanup(url);
  return parts;
}

std::string StringMember(const KOVOmxAny& object, const char* name) {
  KOVOmxAny value;
  QORPPR_FUZZ_CHECK(object.MapGetValue(KOVOmxKeyString(name), value) >= 0);
  QORPPR_FUZZ_CHECK(value.GetKind() == KOVOmxKindString);
  return std::string(TextView(static_cast<KOVUnicodeString>(value)));
}

bool AllValidUtf8(const KOVHttpExchangeRecord& record) {
  bool valid = IsValidUtf8(record.method) && IsValidUtf8(record.scheme) &&
               IsValidUtf8(record.host) && IsValidUtf8(record.path) &&
               IsValidUtf8(record.contentEncoding);
  for (const std::string& name : record.queryNames) valid = valid && IsValidUtf8(name);
  return valid;
}

void CheckTraceLine(const KOVHttpExchangeRecord& record, const Parts& parts) {
  const std::string line = KOVHttpExchangeRecordAsJson(record);
  QORPPR_FUZZ_CHECK(line.find('\n') == std::string::npos && line.find('\r') == std::string::npos);
  KOVOmxJson parser;
  KOVOmxAny root;
  const bool parsed = parser.parse(KOVOmxUTF8String(Unicode(line)), root) >= 0;
  // Bytes that are not UTF-8 pass through the writer as they are.
  if (!AllValidUtf8(record)) return;
  QORPPR_FUZZ_CHECK(parsed && root.GetKind() == KOVOmxKindObject);
  // The record's members and no other: no room for the body head, a query value or a password.
  QORPPR_FUZZ_CHECK(root.Size() == 22);
  QORPPR_FUZZ_CHECK(StringMember(root, "method") == record.method);
  QORPPR_FUZZ_CHECK(StringMember(root, "scheme") == parts.scheme);
  QORPPR_FUZZ_CHECK(StringMember(root, "host") == parts.host);
  QORPPR_FUZZ_CHECK(StringMember(root, "path") == parts.path);
  QORPPR_FUZZ_CHECK(StringMember(root, "contentEncoding") == record.contentEncoding);
  KOVOmxAny port;
  QORPPR_FUZZ_CHECK(root.MapGetValue(KOVOmxKeyString("port"), port) >= 0);
  QORPPR_FUZZ_CHECK(port.GetKind() == KOVOmxKindInteger && port.GetInteger() == parts.port);
  KOVOmxAny names;
  QORPPR_FUZZ_CHECK(root.MapGetValue(KOVOmxKeyString("queryNames"), names) >= 0);
  QORPPR_FUZZ_CHECK(names.GetKind() == KOVOmxKindArray);
  QORPPR_FUZZ_CHECK(static_cast<std::size_t>(names.Size()) == parts.queryNames.size());
  for (int k = 1; k <= names.Size(); ++k) {
    QORPPR_FUZZ_CHECK(std::string(TextView(static_cast<KOVUnicodeString>(names[k]))) ==
                      parts.queryNames[static_cast<std::size_t>(k - 1)]);
  }
}

void CheckVerboseLine(const KOVHttpExchangeRecord& record) {
  const std::string line = qorppr::ws::VerboseLine(record);
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    QORPPR_FUZZ_CHECK(byte >= 0x20 && byte != 0x7F);
  }
}

std::string WithoutLineEnds(std::string text) {
  std::erase_if(text, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  static CURL* const handle = curl_easy_init();
  const bool post = provider.ConsumeBool();
  kov::http::AttemptFacts facts;
  facts.method = post ? "POST" : "GET";
  facts.attempt = provider.ConsumeIntegralInRange(1, 11);
  facts.transportStatus = provider.PickValueInArray(
      {KOVHttpOk, KOVHttpBadAnswer, KOVHttpTimedOut, KOVHttpPeerNotTrusted, 404, 503});
  facts.bytesDecoded = provider.ConsumeIntegralInRange<std::uint64_t>(0, std::uint64_t{1} << 62);
  const std::string encoding = WithoutLineEnds(provider.ConsumeRandomLengthString(32));
  const std::string bodyHead = provider.ConsumeRandomLengthString(64);
  facts.answerHead = bodyHead;
  const std::string address = provider.ConsumeRemainingBytesAsString();
  const std::string addressText = address.substr(0, address.find('\0'));
  facts.url = addressText.c_str();

  KOVHttpExchangeRecord record = kov::http::RecordOfAttempt(handle, facts);
  record.contentEncoding = encoding;  // as the answer's head gave it
  const Parts parts = PartsOf(addressText);
  if (parts.parsed) {
    QORPPR_FUZZ_CHECK(record.scheme == parts.scheme && record.host == parts.host);
    QORPPR_FUZZ_CHECK(record.port == parts.port && record.path == parts.path);
    QORPPR_FUZZ_CHECK(record.queryNames == parts.queryNames);
  } else {
    QORPPR_FUZZ_CHECK(record.host.empty() && record.path.empty() && record.queryNames.empty());
  }
  CheckTraceLine(record, parts);
  CheckVerboseLine(record);
  return 0;
}
