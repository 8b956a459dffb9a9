// GetRelationsFromEcoSystemService with fuzzed objects and relation names, sent to the loopback
// fuzz server, which answers with a fuzzed status and body.
//
// Input (FuzzedDataProvider): the answer's status and the detail flag, up to six physical
// identifiers (each object loaded with or without an identificator), up to four relation names
// and excluded names, then the answer's body.
//
// Checks: no object gives -1 and sends nothing; otherwise one POST to the relation-navigation
// path with the JSON content type and the security context, and no security-token header; its
// body, read by the real parser when every text is valid UTF-8, holds the identifiers in the
// objects' order and the two lists of names; the status is 0 exactly for a 2xx answer, whose body
// (when it has one) then replaces the output; any other status is the answer's and leaves the
// output as it was.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzServer.h"
#include "FuzzSupport.h"
#include "KOVListValKOVBaseUnknown_var.h"
#include "KOVOmxJson.h"
#include "KOVOmxKeyString.h"
#include "KOVOmxUTF8String.h"
#include "QORPPRMultiModelComponents.h"
#include "QORPPRWebServicesCalls.h"
#include "ZKWSysTSGetArg.h"

namespace {

using qorppr::fuzz::IsValidUtf8;
using qorppr::fuzz::Server;
using qorppr::fuzz::TextView;
using qorppr::fuzz::Unicode;
using Texts = std::vector<std::string>;

constexpr std::string_view kUnchanged = "output before the call";
constexpr std::string_view kEcosystemLine =
    "POST /resources/tulrelnav/navigate/getecosystem HTTP/1.1";

Texts ConsumeTexts(FuzzedDataProvider& data, std::size_t most, bool& utf8) {
  Texts texts(data.ConsumeIntegralInRange<std::size_t>(0, most));
  for (std::string& text : texts) {
    text = data.ConsumeRandomLengthString(48);
    utf8 = utf8 && IsValidUtf8(text);
  }
  return texts;
}

KOVListValKOVUnicodeString ListOf(const Texts& texts) {
  KOVListValKOVUnicodeString list;
  for (const std::string& text : texts) list.Append(Unicode(text));
  return list;
}

Texts StringArray(const KOVOmxAny& body, const char* name) {
  KOVOmxAny array;
  QORPPR_FUZZ_CHECK(body.MapGetValue(KOVOmxKeyString(name), array) >= 0);
  QORPPR_FUZZ_CHECK(array.GetKind() == KOVOmxKindArray);
  Texts texts;
  for (int k = 1; k <= array.Size(); ++k) {
    QORPPR_FUZZ_CHECK(array[k].GetKind() == KOVOmxKindString);
    texts.emplace_back(TextView(static_cast<KOVUnicodeString>(array[k])));
  }
  return texts;
}

void CheckRequest(const std::string& request, const Texts& ids, const Texts& relations,
                  const Texts& excluded, bool utf8) {
  QORPPR_FUZZ_CHECK(qorppr::fuzz::HeadLines(request).front() == kEcosystemLine);
  std::string value;
  QORPPR_FUZZ_CHECK(!qorppr::fuzz::HeaderValue(request, "SecurityToken", value));
  QORPPR_FUZZ_CHECK(qorppr::fuzz::HeaderValue(request, "SecurityContext", value) &&
                    value == "ctx::fuzz");
  QORPPR_FUZZ_CHECK(qorppr::fuzz::HeaderValue(request, "Content-Type", value) &&
                    value == "application/json");
  if (!utf8) return;
  KOVOmxJson parser;
  KOVOmxAny body;
  const std::string_view sent = qorppr::fuzz::RequestBody(request);
  QORPPR_FUZZ_CHECK(parser.parse(KOVOmxUTF8String(Unicode(sent)), body) >= 0);
  QORPPR_FUZZ_CHECK(StringArray(body, "ids") == ids);
  QORPPR_FUZZ_CHECK(StringArray(body, "relations") == relations);
  QORPPR_FUZZ_CHECK(StringArray(body, "excludedRelations") == excluded);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qorppr::fuzz::AimClientAtServer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  const int status = provider.PickValueInArray({200, 201, 299, 301, 400, 404, 500, 503});
  const auto withDetail = provider.ConsumeIntegral<unsigned char>();
  bool utf8 = true;
  const Texts ids = ConsumeTexts(provider, 6, utf8);
  const Texts relations = ConsumeTexts(provider, 4, utf8);
  const Texts excluded = ConsumeTexts(provider, 4, utf8);
  const std::string answer = provider.ConsumeRemainingBytesAsString();

  KOVListValKOVBaseUnknown_var objects;
  for (std::size_t k = 0; k < ids.size(); ++k) {
    const KOVUnicodeString id = Unicode(ids[k]);
    objects.Append(k % 2 == 0 ? QORPPRMultiModelComponents::Create(id)
                              : QORPPRMultiModelComponents::CreateWithoutIdentificator(id));
  }
  Server().Answer([&](const std::string&) { return qorppr::fuzz::HttpAnswer(status, answer); });
  KOVUnicodeString output = Unicode(kUnchanged);
  const int result = QORPPRWebServicesCalls::GetRelationsFromEcoSystemService(
      objects, ListOf(relations), ListOf(excluded), output, withDetail);
  const std::vector<std::string> requests = Server().Requests();
  for (const std::string& id : ids) QORPPRMultiModelComponents::Unload(Unicode(id));

  if (ids.empty()) {
    QORPPR_FUZZ_CHECK(result == -1);
    QORPPR_FUZZ_CHECK(requests.empty());
    QORPPR_FUZZ_CHECK(TextView(output) == kUnchanged);
    return 0;
  }
  QORPPR_FUZZ_CHECK(requests.size() == 1);
  CheckRequest(requests.front(), ids, relations, excluded, utf8);
  const bool success = status >= 200 && status < 300;
  QORPPR_FUZZ_CHECK((result == 0) == success);
  if (success && !answer.empty()) {
    // The answer up to its first NUL, as the client hands it over.
    QORPPR_FUZZ_CHECK(TextView(output) == answer.substr(0, answer.find('\0')));
  } else if (success) {
    QORPPR_FUZZ_CHECK(TextView(output) == kUnchanged);  // no answer to take
  } else {
    QORPPR_FUZZ_CHECK(result == status);
    QORPPR_FUZZ_CHECK(TextView(output) == kUnchanged);
  }
  return 0;
}
