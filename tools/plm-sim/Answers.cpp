/*
 * Turns a request's body or query parameters into a complete reply held in memory, reading the
 * fixtures and changing nothing in them. Input is checked first and a bad request returns early
 * through ErrorAnswer, so a successful reply is only begun once the request has passed. An
 * ecosystem request is read by ReadEcosystemRequest into views of the parsed body, which
 * EcosystemText then turns into JSON, one entry at a time, under a size limit. The other replies
 * look up their query parameters through Parameter, then either return stored text or list the
 * matching sets. JSON is appended straight to a string, so each helper relies on its caller for
 * the commas and braces around it.
 */
#include "Answers.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <re2/re2.h>

#include <simdjson.h>

#include "JsonText.h"

namespace qorppr::plmsim {
namespace {

using qorppr::json::AppendJsonString;

// The memory one compiled custoParameterRegExp may take; a pattern that needs more is refused.
constexpr std::int64_t kPatternMemory = 1 << 20;

void AppendMember(std::string& out, std::string_view name, std::string_view text) {
  AppendJsonString(out, name);
  out += ':';
  AppendJsonString(out, text);
}

// Puts a comma before each attribute, so at least one member must already stand in the open
// object. An object without attributes adds nothing, and no comma is left dangling.
void AppendAttributes(std::string& out, const PlmObject& object) {
  for (const auto& [name, text] : object.attributes) {
    out += ',';
    AppendMember(out, name, text);
  }
}

// The names of a member that must be an array of strings when present; empty when absent.
// Null when present but not an array of strings.
std::optional<std::set<std::string_view>> NameSet(simdjson::dom::object body,
                                                  std::string_view member) {
  std::set<std::string_view> names;
  simdjson::dom::array array;
  // The lookup's error is carried through get_array, so this one check tells an absent member
  // (NO_SUCH_FIELD) from one of the wrong type.
  const auto error = body[member].get_array().get(array);
  if (error == simdjson::NO_SUCH_FIELD) return names;
  if (error) return std::nullopt;
  for (const simdjson::dom::element item : array) {
    std::string_view name;
    if (item.get_string().get(name)) return std::nullopt;
    // A name listed twice is kept once. The views point into the parser's own storage, not into
    // this set.
    names.insert(name);
  }
  return names;
}

// The value of a member that must be true or false when present; `absent` when it is not there.
std::optional<bool> Flag(simdjson::dom::object body, std::string_view member, bool absent) {
  bool value = false;
  const auto error = body[member].get_bool().get(value);
  if (error == simdjson::NO_SUCH_FIELD) return absent;
  // A JSON null ends up here too: the member is present but is not a boolean.
  if (error) return std::nullopt;
  return value;
}

// The pointer refers into `query` and lasts only as long as it does. A parameter given with an
// empty value is found and is not null; of several with the same name, any one may be returned.
const std::string* Parameter(const QueryParameters& query, const std::string& name) {
  const auto found = query.find(name);
  return found == query.end() ? nullptr : &found->second;
}

Answer MissingParameter(std::string_view name) {
  return ErrorAnswer(400, "the query parameter " + std::string(name) + " is missing");
}

}  // namespace

Answer ErrorAnswer(int status, std::string_view reason) {
  Answer answer;
  answer.status = status;
  answer.body = "{";
  AppendMember(answer.body, "error", reason);
  answer.body += "}";
  return answer;
}

namespace {

// What an ecosystem request asks for. The texts point into the parser that read the body.
struct EcosystemRequest {
  std::vector<std::string_view> ids;
  std::set<std::string_view> followed;  // every relation when empty
  std::set<std::string_view> excluded;
  bool withDetail = false;
  bool displayTime = false;

  // Exclusion wins over inclusion: with followed {"a", "b"} and excluded {"b"} only "a" passes,
  // and with followed empty everything but "b" does.
  bool Follows(std::string_view relation) const {
    return (followed.empty() || followed.contains(relation)) && !excluded.contains(relation);
  }
};

// Reads `requestBody` into `request` with `parser`, which must outlive `request`. The refusal,
// 400 with its reason, when the body is not such a request.
std::optional<Answer> ReadEcosystemRequest(simdjson::dom::parser& parser,
                                           const std::string& requestBody, std::size_t maximumIds,
                                           EcosystemRequest& request) {
  simdjson::dom::element root;
  // The strings taken from `root` live in the parser, so parsing anything else with it would
  // invalidate the views stored in `request`.
  if (const auto error = parser.parse(requestBody).get(root)) {
    return ErrorAnswer(400, std::string("the body is not JSON: ") + simdjson::error_message(error));
  }
  simdjson::dom::object body;
  if (root.get_object().get(body)) return ErrorAnswer(400, "the body is not a JSON object");

  simdjson::dom::array ids;
  if (const auto error = body["ids"].get_array().get(ids)) {
    return ErrorAnswer(
        400, error == simdjson::NO_SUCH_FIELD ? "\"ids\" is missing" : "\"ids\" is not an array");
  }
  // Checked before any identifier is copied. The limit itself is allowed: with 20000, a list of
  // 20000 passes and one of 20001 gets 413.
  if (ids.size() > maximumIds) {
    return ErrorAnswer(413, "\"ids\" names more than " + std::to_string(maximumIds) +
                                " identifiers; ask for them in several requests");
  }
  for (const simdjson::dom::element item : ids) {
    std::string_view id;
    if (item.get_string().get(id)) {
      return ErrorAnswer(400, "\"ids\" holds an item that is not a string");
    }
    request.ids.push_back(id);
  }
  auto followed = NameSet(body, "relations");
  if (!followed) return ErrorAnswer(400, "\"relations\" is not an array of strings");
  request.followed = std::move(*followed);
  auto excluded = NameSet(body, "excludedRelations");
  if (!excluded) return ErrorAnswer(400, "\"excludedRelations\" is not an array of strings");
  request.excluded = std::move(*excluded);
  const auto withDetail = Flag(body, "ecoSystemWithDetail", false);
  if (!withDetail) return ErrorAnswer(400, "\"ecoSystemWithDetail\" is not true or false");
  request.withDetail = *withDetail;
  // Only the type is checked; true and false lead to the same answer.
  if (!Flag(body, "trueREST", true)) return ErrorAnswer(400, "\"trueREST\" is not true or false");
  const auto displayTime = Flag(body, "displayTime", false);
  if (!displayTime) return ErrorAnswer(400, "\"displayTime\" is not true or false");
  request.displayTime = *displayTime;
  // Unlike in NameSet and Flag, an empty optional means success here, because the value carried is
  // the refusal.
  return std::nullopt;
}

// Appends one related object of `object`'s entry: the relation and the object at its other end.
void AppendRelated(std::string& out, const Fixtures& fixtures, const PlmObject& object,
                   const Relation& relation, bool withDetail) {
  // Compares addresses, so `object` must be the element inside fixtures.objects and not a copy.
  // For a relation from 3 to 8, object 3 sees it as outgoing with 8 at the other end, and object 8
  // sees it as incoming with 3. A relation from an object to itself counts as outgoing.
  const bool outgoing = &fixtures.objects[relation.from] == &object;
  const PlmObject& other = fixtures.objects[outgoing ? relation.to : relation.from];
  out += '{';
  AppendMember(out, "relation", relation.name);
  out += ',';
  AppendMember(out, "direction", outgoing ? "outgoing" : "incoming");
  out += ',';
  AppendMember(out, "id", other.id);
  out += ',';
  AppendMember(out, "name", other.name);
  out += ',';
  AppendMember(out, "type", other.type);
  if (withDetail) AppendAttributes(out, other);
  out += '}';
}

// Appends the entry of one requested identifier.
void AppendEntry(std::string& out, const Fixtures& fixtures, std::string_view id,
                 const EcosystemRequest& request) {
  out += '{';
  AppendMember(out, "id", id);
  const PlmObject* object = fixtures.FindObject(id);
  // An unknown identifier does not fail the request; it gets its own short entry, and the
  // remaining identifiers are still answered.
  if (object == nullptr) {
    out += ",\"found\":false,";
    AppendMember(out, "error", "no object with this identifier");
    out += '}';
    return;
  }
  out += ',';
  AppendMember(out, "name", object->name);
  out += ',';
  AppendMember(out, "type", object->type);
  out += ",\"found\":true";
  if (request.withDetail) AppendAttributes(out, *object);
  out += ",\"relations\":[";
  // A flag rather than the position decides the comma, since relations may be skipped: if the
  // first of three is excluded, the second must still be written without one.
  bool first = true;
  for (const std::size_t index : object->relations) {
    const Relation& relation = fixtures.relations[index];
    if (!request.Follows(relation.name)) continue;
    if (!first) out += ',';
    first = false;
    AppendRelated(out, fixtures, *object, relation, request.withDetail);
  }
  out += "]}";
}

// The answer array of `request`: one entry per requested identifier, in their order. Null when it
// would be longer than `maximumBytes`.
std::optional<std::string> EcosystemText(const Fixtures& fixtures, const EcosystemRequest& request,
                                         std::size_t maximumBytes) {
  std::string out = "[";
  for (const std::string_view id : request.ids) {
    // Only the opening bracket is there before the first entry, and an entry is never empty, so a
    // size above 1 means a comma is due.
    if (out.size() > 1) out += ',';
    AppendEntry(out, fixtures, id, request);
    // Using >= keeps room for the closing bracket: with a limit of 100, a text of 99 bytes ends at
    // exactly 100, while one of 100 is refused. Checking after each entry stops the work early,
    // with the text past the limit by no more than the last entry.
    if (out.size() >= maximumBytes) return std::nullopt;
  }
  out += ']';
  return out;
}

std::string ServerTiming(std::chrono::steady_clock::time_point started) {
  const std::chrono::duration<double, std::milli> elapsed =
      std::chrono::steady_clock::now() - started;
  char timing[64];
  // Milliseconds with three decimals, so 12.3456 ms gives "ecosystem;dur=12.346".
  std::snprintf(timing, sizeof timing, "ecosystem;dur=%.3f", elapsed.count());
  return timing;
}

}  // namespace

Answer EcosystemAnswer(const Fixtures& fixtures, const std::string& requestBody,
                       const EcosystemLimits& limits) {
  const auto started = std::chrono::steady_clock::now();
  // Must live until EcosystemText has returned, because the identifiers and relation names in
  // `request` are views into it.
  simdjson::dom::parser parser;
  EcosystemRequest request;
  if (auto refusal = ReadEcosystemRequest(parser, requestBody, limits.maximumIds, request))
    return *refusal;
  std::optional<std::string> text = EcosystemText(fixtures, request, limits.maximumAnswerBytes);
  if (!text) {
    // The shift turns bytes into whole MiB, rounding down: 128 << 20 bytes is reported as 128.
    return ErrorAnswer(413, "the answer would be larger than " +
                                std::to_string(limits.maximumAnswerBytes >> 20) +
                                " MiB; ask for fewer identifiers or without detail");
  }
  Answer answer;
  answer.body = std::move(*text);
  // The clock is read after the text is built, so the figure covers parsing and building but not
  // the later encoding and sending.
  if (request.displayTime) answer.headers.emplace_back("Server-Timing", ServerTiming(started));
  return answer;
}

Answer RolesLayoutAnswer(const Fixtures& fixtures, const QueryParameters& query) {
  static const std::pair<std::string, std::string> kExpected[] = {
      {"domainID", "DigitalManufacturing"},
      {"familyID", "OOTBRolesLayoutView"},
      {"paramID", "OOTBRolesLayoutTreeListView"},
      {"argID", "OOTBRolesLayoutTreeListViewArg"},
  };
  // Parameters are judged one by one in table order, and the first problem decides: a wrong
  // domainID gives 404 even when argID is missing.
  for (const auto& [name, expected] : kExpected) {
    const std::string* value = Parameter(query, name);
    if (value == nullptr) return MissingParameter(name);
    if (*value != expected) return ErrorAnswer(404, "no such customization parameter");
  }
  Answer answer;
  answer.body = fixtures.rolesLayoutPage;
  return answer;
}

Answer ParameterSetLookupAnswer(const Fixtures& fixtures, const QueryParameters& query) {
  const std::string* pattern = Parameter(query, "custoParameterRegExp");
  if (pattern == nullptr) return MissingParameter("custoParameterRegExp");
  if (pattern->size() > kMaximumPatternLength) {
    return ErrorAnswer(400, "custoParameterRegExp is longer than " +
                                std::to_string(kMaximumPatternLength) + " characters");
  }
  // Set names are UTF-8, and the reason of a refusal quotes the pattern inside a JSON string.
  if (!simdjson::validate_utf8(pattern->data(), pattern->size())) {
    return ErrorAnswer(400, "custoParameterRegExp is not UTF-8 text");
  }
  RE2::Options options;
  // Keeps RE2 from logging a bad pattern; the reason goes back to the client through
  // expression.error() instead.
  options.set_log_errors(false);
  options.set_max_mem(kPatternMemory);
  const RE2 expression(*pattern, options);
  if (!expression.ok()) {
    return ErrorAnswer(
        400, "custoParameterRegExp is not a usable regular expression: " + expression.error());
  }
  Answer answer;
  answer.body = "{";
  bool first = true;
  for (const ParameterSet& set : fixtures.parameterSets) {
    // The whole name has to match, so "Layout" does not select a set named "RolesLayout" but
    // ".*Layout" does.
    if (!RE2::FullMatch(set.name, expression)) continue;
    if (!first) answer.body += ',';
    first = false;
    AppendMember(answer.body, set.name, set.id);
  }
  answer.body += '}';
  return answer;
}

Answer DocumentAnswer(const Fixtures& fixtures, const QueryParameters& query) {
  // All three parameters are checked for presence before any value is looked at, so a missing one
  // gives 400 even when the framework is unknown.
  const std::string* framework = Parameter(query, "frameworkName");
  if (framework == nullptr) return MissingParameter("frameworkName");
  const std::string* fileName = Parameter(query, "fileName");
  if (fileName == nullptr) return MissingParameter("fileName");
  const std::string* setId = Parameter(query, "custoParamSetPID");
  if (setId == nullptr) return MissingParameter("custoParamSetPID");

  if (*framework != "QORPPWApplications") return ErrorAnswer(404, "no such framework");
  const ParameterSet* set = fixtures.FindParameterSet(*setId);
  if (set == nullptr) return ErrorAnswer(404, "no parameter set with this identifier");
  const auto document = set->documents.find(*fileName);
  if (document == set->documents.end()) {
    return ErrorAnswer(404, "the parameter set holds no document of this name");
  }
  Answer answer;
  // The stored document brings its own content type, which replaces the JSON default of Answer.
  answer.contentType = document->second.contentType;
  answer.body = document->second.text;
  return answer;
}

}  // namespace qorppr::plmsim
