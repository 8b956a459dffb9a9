#include "Answers.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <regex>
#include <set>

#include <simdjson.h>

#include "JsonText.h"

namespace qorppr::plmsim {
namespace {

using qorppr::json::AppendJsonString;

// Appends `text` as a JSON string. The text is valid UTF-8 (it comes from the fixtures or from a
// body the JSON parser accepted), so only quotes, backslashes and control characters need escapes.

void AppendMember(std::string& out, std::string_view name, std::string_view text) {
  AppendJsonString(out, name);
  out += ':';
  AppendJsonString(out, text);
}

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
  const auto error = body[member].get_array().get(array);
  if (error == simdjson::NO_SUCH_FIELD) return names;
  if (error) return std::nullopt;
  for (const simdjson::dom::element item : array) {
    std::string_view name;
    if (item.get_string().get(name)) return std::nullopt;
    names.insert(name);
  }
  return names;
}

// The value of a member that must be true or false when present; `absent` when it is not there.
std::optional<bool> Flag(simdjson::dom::object body, std::string_view member, bool absent) {
  bool value = false;
  const auto error = body[member].get_bool().get(value);
  if (error == simdjson::NO_SUCH_FIELD) return absent;
  if (error) return std::nullopt;
  return value;
}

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

Answer EcosystemAnswer(const Fixtures& fixtures, const std::string& requestBody) {
  const auto started = std::chrono::steady_clock::now();
  simdjson::dom::parser parser;
  simdjson::dom::element root;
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
  for (const simdjson::dom::element id : ids) {
    if (!id.is_string()) return ErrorAnswer(400, "\"ids\" holds an item that is not a string");
  }
  const auto followed = NameSet(body, "relations");
  if (!followed) return ErrorAnswer(400, "\"relations\" is not an array of strings");
  const auto excluded = NameSet(body, "excludedRelations");
  if (!excluded) return ErrorAnswer(400, "\"excludedRelations\" is not an array of strings");
  const auto withDetail = Flag(body, "ecoSystemWithDetail", false);
  if (!withDetail) return ErrorAnswer(400, "\"ecoSystemWithDetail\" is not true or false");
  const auto trueRest = Flag(body, "trueREST", true);
  if (!trueRest) return ErrorAnswer(400, "\"trueREST\" is not true or false");
  const auto displayTime = Flag(body, "displayTime", false);
  if (!displayTime) return ErrorAnswer(400, "\"displayTime\" is not true or false");

  const auto follows = [&](const std::string& name) {
    return (followed->empty() || followed->count(name) != 0) && excluded->count(name) == 0;
  };

  Answer answer;
  std::string& out = answer.body;
  out += '[';
  bool firstEntry = true;
  for (const simdjson::dom::element item : ids) {
    const std::string_view id = item.get_string().value_unsafe();
    if (!firstEntry) out += ',';
    firstEntry = false;
    out += '{';
    AppendMember(out, "id", id);
    const PlmObject* object = fixtures.FindObject(id);
    if (object == nullptr) {
      out += ",\"found\":false,";
      AppendMember(out, "error", "no object with this identifier");
      out += '}';
      continue;
    }
    out += ',';
    AppendMember(out, "name", object->name);
    out += ',';
    AppendMember(out, "type", object->type);
    out += ",\"found\":true";
    if (*withDetail) AppendAttributes(out, *object);
    out += ",\"relations\":[";
    bool firstRelation = true;
    for (const std::size_t index : object->relations) {
      const Relation& relation = fixtures.relations[index];
      if (!follows(relation.name)) continue;
      const bool outgoing = &fixtures.objects[relation.from] == object;
      const PlmObject& other = fixtures.objects[outgoing ? relation.to : relation.from];
      if (!firstRelation) out += ',';
      firstRelation = false;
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
      if (*withDetail) AppendAttributes(out, other);
      out += '}';
    }
    out += "]}";
  }
  out += ']';

  if (*displayTime) {
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - started;
    char timing[64];
    std::snprintf(timing, sizeof timing, "ecosystem;dur=%.3f", elapsed.count());
    answer.headers.emplace_back("Server-Timing", timing);
  }
  return answer;
}

Answer RolesLayoutAnswer(const Fixtures& fixtures, const QueryParameters& query) {
  static const std::pair<std::string, std::string> kExpected[] = {
      {"domainID", "DigitalManufacturing"},
      {"familyID", "OOTBRolesLayoutView"},
      {"paramID", "OOTBRolesLayoutTreeListView"},
      {"argID", "OOTBRolesLayoutTreeListViewArg"},
  };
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
  auto flags = std::regex::ECMAScript | std::regex::nosubs;
#if defined(__GLIBCXX__)
  // The polynomial executor keeps a hostile pattern such as "(.*)*x" from running for hours; it
  // refuses back-references, which set names never need.
  flags |= std::regex_constants::__polynomial;
#endif
  std::regex expression;
  try {
    expression.assign(*pattern, flags);
  } catch (const std::regex_error& error) {
    return ErrorAnswer(
        400,
        std::string("custoParameterRegExp is not a usable regular expression: ") + error.what());
  }
  Answer answer;
  answer.body = "{";
  bool first = true;
  for (const ParameterSet& set : fixtures.parameterSets) {
    if (!std::regex_match(set.name, expression)) continue;
    if (!first) answer.body += ',';
    first = false;
    AppendMember(answer.body, set.name, set.id);
  }
  answer.body += '}';
  return answer;
}

Answer DocumentAnswer(const Fixtures& fixtures, const QueryParameters& query) {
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
  answer.contentType = document->second.contentType;
  answer.body = document->second.text;
  return answer;
}

}  // namespace qorppr::plmsim
