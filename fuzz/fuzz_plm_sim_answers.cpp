// The PLM simulator's answer builders (tools/plm-sim/Answers.h) with fuzzed requests, answered
// from the sample fixtures of examples/plm-sim.
//
// Input: one byte at the very start whose value modulo 4 chooses the builder (the ecosystem
// navigation, the roles-layout page, the parameter-set lookup, a preference document), then the
// request: for the ecosystem the posted body as it stands; for the others the decoded query
// parameters, one "name=value" per line (split at the first "=", a line without one is a name
// with an empty value).
//
// Checks: every answer is 200, 400, 404 or 413 (an ecosystem request past small limits), with
// header lines that hold no CR, LF or NUL; every error and every JSON answer is valid JSON for the
// real parser, an error being {"error": text}; an ecosystem answer has one entry per requested
// identifier, in order, each naming it, and found only when the fixtures hold it; the roles page
// and the documents are the fixtures' texts as stored.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Answers.h"
#include "Fixtures.h"
#include "FuzzSupport.h"
#include "KOVOmxAny.h"
#include "KOVOmxJson.h"
#include "KOVOmxKeyString.h"
#include "KOVOmxUTF8String.h"

namespace {

using qorppr::fuzz::TextView;
using qorppr::fuzz::Unicode;
namespace plmsim = qorppr::plmsim;

// Small enough that fuzzed requests reach them.
constexpr plmsim::EcosystemLimits kSmallLimits{16, 16384};

const plmsim::Fixtures& SampleFixtures() {
  static const plmsim::Fixtures fixtures = plmsim::LoadFixtures(QORPPR_PLM_SIM_FIXTURES_DIR);
  return fixtures;
}

plmsim::QueryParameters QueryOf(std::string_view text) {
  plmsim::QueryParameters query;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    const std::size_t equals = line.find('=');
    query.emplace(std::string(line.substr(0, equals)), equals == std::string_view::npos
                                                           ? std::string()
                                                           : std::string(line.substr(equals + 1)));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return query;
}

// The parsed JSON text; the check fails when it is not JSON.
KOVOmxAny ParsedJson(const std::string& text) {
  KOVOmxJson parser;
  KOVOmxAny root;
  QORPPR_FUZZ_CHECK(parser.parse(KOVOmxUTF8String(Unicode(text)), root) == S_OK);
  return root;
}

KOVOmxAny Member(const KOVOmxAny& object, const char* name) {
  KOVOmxAny value;
  QORPPR_FUZZ_CHECK(object.MapGetValue(KOVOmxKeyString(KOVUnicodeString(name)), value) == S_OK);
  return value;
}

std::string Text(const KOVOmxAny& value) {
  return std::string(TextView(static_cast<KOVUnicodeString>(value)));
}

void CheckHeaders(const plmsim::Answer& answer) {
  QORPPR_FUZZ_CHECK(answer.status == 200 || answer.status == 400 || answer.status == 404 ||
                    answer.status == 413);
  QORPPR_FUZZ_CHECK(answer.contentType.find_first_of(std::string_view("\r\n\0", 3)) ==
                    std::string::npos);
  for (const auto& [name, value] : answer.headers) {
    QORPPR_FUZZ_CHECK(!name.empty());
    QORPPR_FUZZ_CHECK((name + value).find_first_of(std::string_view("\r\n\0", 3)) ==
                      std::string::npos);
  }
  if (answer.status != 200) {
    QORPPR_FUZZ_CHECK(answer.contentType == "application/json");
    const KOVOmxAny error = Member(ParsedJson(answer.body), "error");
    QORPPR_FUZZ_CHECK(error.GetKind() == KOVOmxKindString);
  }
}

// The requested identifiers, when the body is a JSON object with one "ids" array of strings (a
// repeated member leaves the choice to the simulator's parser).
bool RequestedIds(const std::string& body, std::vector<std::string>& ids) {
  KOVOmxJson parser;
  KOVOmxAny root;
  if (parser.parse(KOVOmxUTF8String(Unicode(body)), root) != S_OK) return false;
  KOVOmxAny array;
  if (root.MapGetValue(KOVOmxKeyString(KOVUnicodeString("ids")), array) != S_OK) return false;
  if (array.GetKind() != KOVOmxKindArray) return false;
  if (body.find("\"ids\"") != body.rfind("\"ids\"") || body.find("\\u") != std::string::npos)
    return false;
  for (int position = 1; position <= array.Size(); ++position) {
    if (array[position].GetKind() != KOVOmxKindString) return false;
    ids.push_back(Text(array[position]));
  }
  return true;
}

void CheckEcosystem(const std::string& body) {
  const plmsim::Fixtures& fixtures = SampleFixtures();
  const plmsim::Answer answer = plmsim::EcosystemAnswer(fixtures, body, kSmallLimits);
  CheckHeaders(answer);
  if (answer.status != 200) return;
  const KOVOmxAny entries = ParsedJson(answer.body);
  QORPPR_FUZZ_CHECK(entries.GetKind() == KOVOmxKindArray);
  std::vector<std::string> ids;
  const bool known = RequestedIds(body, ids);
  if (known) QORPPR_FUZZ_CHECK(static_cast<std::size_t>(entries.Size()) == ids.size());
  for (int position = 1; position <= entries.Size(); ++position) {
    const KOVOmxAny entry = entries[position];
    const std::string id = Text(Member(entry, "id"));
    if (known) QORPPR_FUZZ_CHECK(id == ids[static_cast<std::size_t>(position - 1)]);
    const bool found = Member(entry, "found").GetBoolean() == 1;
    QORPPR_FUZZ_CHECK(found == (fixtures.FindObject(id) != nullptr));
    if (found) QORPPR_FUZZ_CHECK(Member(entry, "relations").GetKind() == KOVOmxKindArray);
  }
}

void CheckQueryAnswer(unsigned builder, const plmsim::QueryParameters& query) {
  const plmsim::Fixtures& fixtures = SampleFixtures();
  switch (builder) {
    case 1: {
      const plmsim::Answer answer = plmsim::RolesLayoutAnswer(fixtures, query);
      CheckHeaders(answer);
      if (answer.status == 200) QORPPR_FUZZ_CHECK(answer.body == fixtures.rolesLayoutPage);
      break;
    }
    case 2: {
      const plmsim::Answer answer = plmsim::ParameterSetLookupAnswer(fixtures, query);
      CheckHeaders(answer);
      if (answer.status == 200) {
        QORPPR_FUZZ_CHECK(ParsedJson(answer.body).GetKind() == KOVOmxKindObject);
      }
      break;
    }
    default: {
      const plmsim::Answer answer = plmsim::DocumentAnswer(fixtures, query);
      CheckHeaders(answer);
      if (answer.status != 200) break;
      const plmsim::ParameterSet* set =
          fixtures.FindParameterSet(query.find("custoParamSetPID")->second);
      QORPPR_FUZZ_CHECK(set != nullptr);
      const auto document = set->documents.find(query.find("fileName")->second);
      QORPPR_FUZZ_CHECK(document != set->documents.end());
      QORPPR_FUZZ_CHECK(answer.body == document->second.text);
      QORPPR_FUZZ_CHECK(answer.contentType == document->second.contentType);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned builder = data[0] % 4u;
  const std::string request(reinterpret_cast<const char*>(data + 1), size - 1);
  if (builder == 0) {
    CheckEcosystem(request);
  } else {
    CheckQueryAnswer(builder, QueryOf(request));
  }
  return 0;
}
