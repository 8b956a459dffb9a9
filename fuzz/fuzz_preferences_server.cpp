// GetJSONPreferencesFromDocumentInDatabase in server mode with fuzzed names, its lookup and its
// document answered by the loopback fuzz server with fuzzed statuses and bodies.
//
// Input (FuzzedDataProvider): the two answers' statuses, whether the lookup answer is an object
// naming the parameter set (then the identifier) or fuzzed text, the parameter set's name, the
// document's file name, then the document's body.
//
// Checks: always S_OK. The request lines hold no raw "#", control, blank or non-ASCII byte in
// their targets, the lookup has one query parameter and the document three, so that no name adds
// or ends a parameter; the document is asked for exactly when the lookup was answered 2xx with a
// JSON object whose member of that name is a non-empty string; the response changes only when
// the document was answered 2xx, and then is its body up to its first NUL (the empty text for an
// answer without one).

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzServer.h"
#include "FuzzSupport.h"
#include "JsonText.h"
#include "KOVOmxJson.h"
#include "KOVOmxKeyString.h"
#include "KOVOmxUTF8String.h"
#include "QORPPRWebServicesCalls.h"
#include "ZKWSysTSGetArg.h"

namespace {

using qorppr::fuzz::Server;
using qorppr::fuzz::TextView;
using qorppr::fuzz::Unicode;

constexpr std::string_view kUnchanged = "response before the call";
constexpr std::string_view kLookupPath =
    "/resources/qvmfg/private/V0/invoke/getCustoParametersSetsInfo?";
constexpr std::string_view kDocumentPath = "/resources/qvmfg/private/V0/invoke/configurationXML?";

bool Is2xx(int status) {
  return status >= 200 && status < 300;
}

// The target of a GET request line; the check fails on any other request line.
std::string_view TargetOf(const std::string& request) {
  const std::string_view line = qorppr::fuzz::HeadLines(request).front();
  QORPPR_FUZZ_CHECK(line.starts_with("GET ") && line.ends_with(" HTTP/1.1"));
  const std::string_view target = line.substr(4, line.size() - 4 - 9);
  for (const char c : target) {
    const auto byte = static_cast<unsigned char>(c);
    QORPPR_FUZZ_CHECK(byte > 0x20 && byte < 0x7F && byte != '#');
  }
  return target;
}

// Whether the lookup answer names a parameter set for `name`, as the real parser reads it.
bool NamesParameterSet(int status, const std::string& answer, const std::string& name) {
  if (!Is2xx(status) || answer.empty()) return false;
  KOVOmxJson parser;
  KOVOmxAny root;
  if (parser.parse(KOVOmxUTF8String(Unicode(answer)), root) < 0) return false;
  if (root.GetKind() != KOVOmxKindObject) return false;
  KOVOmxAny member;
  if (root.MapGetValue(KOVOmxKeyString(Unicode(name)), member) < 0) return false;
  return member.GetKind() == KOVOmxKindString && member.Size() > 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qorppr::fuzz::AimClientAtServer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  constexpr int kStatuses[] = {200, 203, 299, 302, 400, 404, 500};
  const int lookupStatus = provider.PickValueInArray(kStatuses);
  const int documentStatus = provider.PickValueInArray(kStatuses);
  const bool namedSet = provider.ConsumeBool();
  const std::string name = provider.ConsumeRandomLengthString(48);
  const std::string fileName = provider.ConsumeRandomLengthString(48);
  std::string lookupAnswer = provider.ConsumeRandomLengthString(96);
  if (namedSet) {
    lookupAnswer =
        "{" + qorppr::json::JsonQuoted(name) + ":" + qorppr::json::JsonQuoted(lookupAnswer) + "}";
  }
  const std::string document = provider.ConsumeRemainingBytesAsString();

  Server().Answer([&](const std::string& request) {
    const bool lookup = request.starts_with("GET " + std::string(kLookupPath));
    return lookup ? qorppr::fuzz::HttpAnswer(lookupStatus, lookupAnswer)
                  : qorppr::fuzz::HttpAnswer(documentStatus, document);
  });
  KOVUnicodeString response = Unicode(kUnchanged);
  const HRESULT result = QORPPRWebServicesCalls::GetJSONPreferencesFromDocumentInDatabase(
      Unicode(name), Unicode(fileName), "unused-in-server-mode", response);
  const std::vector<std::string> requests = Server().Requests();

  QORPPR_FUZZ_CHECK(result == S_OK);
  QORPPR_FUZZ_CHECK(!requests.empty() && requests.size() <= 2);
  const std::string_view lookupTarget = TargetOf(requests[0]);
  QORPPR_FUZZ_CHECK(lookupTarget.starts_with(kLookupPath));
  QORPPR_FUZZ_CHECK(lookupTarget.find('&') == std::string_view::npos);

  const bool documentAsked = NamesParameterSet(lookupStatus, lookupAnswer, name);
  QORPPR_FUZZ_CHECK((requests.size() == 2) == documentAsked);
  if (!documentAsked) {
    QORPPR_FUZZ_CHECK(TextView(response) == kUnchanged);
    return 0;
  }
  const std::string_view documentTarget = TargetOf(requests[1]);
  QORPPR_FUZZ_CHECK(documentTarget.starts_with(kDocumentPath));
  QORPPR_FUZZ_CHECK(std::count(documentTarget.begin(), documentTarget.end(), '&') == 2);
  if (Is2xx(documentStatus)) {  // an answer without a body leaves the empty text
    QORPPR_FUZZ_CHECK(TextView(response) == document.substr(0, document.find('\0')));
  } else {
    QORPPR_FUZZ_CHECK(TextView(response) == kUnchanged);
  }
  return 0;
}
