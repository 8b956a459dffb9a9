#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Fixtures.h"

namespace qorppr::plmsim {

// Decoded query parameters of a request, by name; a name may occur more than once.
using QueryParameters = std::multimap<std::string, std::string>;

// What the simulator sends back for one request.
struct Answer {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // beyond the content type
};

// The bounds of one ecosystem request: how many identifiers it may name, and how large its answer
// may grow.
struct EcosystemLimits {
  std::size_t maximumIds = 20000;
  std::size_t maximumAnswerBytes = std::size_t{128} << 20;
};

// The longest custoParameterRegExp that the parameter-set lookup compiles.
constexpr std::size_t kMaximumPatternLength = 256;

// {"error": reason} with that status.
Answer ErrorAnswer(int status, std::string_view reason);

// The ecosystem navigation: `requestBody` is the JSON object the client posts ("ids", and
// optionally "relations", "excludedRelations", "ecoSystemWithDetail", "trueREST",
// "displayTime"). The answer is a JSON array with one entry per requested identifier, in the
// order and with the repetitions of "ids":
//   {"id", "name", "type", "found": true, [detail attributes,] "relations": [
//      {"relation", "direction": "outgoing"|"incoming", "id", "name", "type", [detail
//      attributes]}]}
// or {"id", "found": false, "error"} for an identifier the fixtures do not hold. Only relations
// named in "relations" are followed (all of them when it is empty or absent), and none named in
// "excludedRelations". Detail attributes are written when "ecoSystemWithDetail" is true. A body
// that is not such an object gives 400 with the reason; a request past `limits` gives 413 with
// the reason.
Answer EcosystemAnswer(const Fixtures& fixtures, const std::string& requestBody,
                       const EcosystemLimits& limits);

// The roles-layout page: its stored text for domainID=DigitalManufacturing,
// familyID=OOTBRolesLayoutView, paramID=OOTBRolesLayoutTreeListView and
// argID=OOTBRolesLayoutTreeListViewArg; 404 for another parameter, 400 when one is missing.
Answer RolesLayoutAnswer(const Fixtures& fixtures, const QueryParameters& query);

// The parameter-set lookup: a JSON object from set name to set identifier, for every set whose
// whole name matches the regular expression custoParameterRegExp ({} when none does). The
// expression has the usual Perl-like syntax without back-references and is matched in time
// linear in the name, so that no pattern can keep a worker busy. 400 when the parameter is
// missing, longer than kMaximumPatternLength, not UTF-8, or not such an expression.
Answer ParameterSetLookupAnswer(const Fixtures& fixtures, const QueryParameters& query);

// A preference document: the text of fileName in the set whose identifier is custoParamSetPID,
// for frameworkName=QORPPWApplications; 404 for an unknown framework, set or document, 400 when a
// parameter is missing.
Answer DocumentAnswer(const Fixtures& fixtures, const QueryParameters& query);

}  // namespace qorppr::plmsim
