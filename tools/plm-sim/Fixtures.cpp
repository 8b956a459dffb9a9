/*
 * Turns a folder of fixture files into the in-memory tables the simulator answers from, throwing a
 * FixtureError at the first entry that breaks a rule. LoadFixtures runs the loaders in a fixed
 * order: objects come before relations, because relation ends are resolved through the objectsById
 * index that the object loader fills. Objects and relations refer to each other by position in
 * their vectors, not by pointer, so the links survive the vectors growing during the load. JSON is
 * read through FixtureFile, whose parsed elements die with it, so the loaders copy what they keep
 * into strings.
 */
#include "Fixtures.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include <simdjson.h>

namespace qorppr::plmsim {
namespace {

namespace fs = std::filesystem;

constexpr std::array kReservedMemberNames{"id",        "name",  "type",     "found",
                                          "relations", "error", "relation", "direction"};

std::string ReadWholeFile(const fs::path& file) {
  // Binary mode and the raw buffer iterators keep the text byte for byte; extracting with >> would
  // skip the white space.
  std::ifstream stream(file, std::ios::binary);
  if (!stream) throw FixtureError(file.string() + ": cannot be read");
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// One fixture file parsed with its own parser, so that its elements stay valid while it lives.
class FixtureFile {
 public:
  // Members are initialised in the order of their declaration, so file_ must stay declared before
  // text_: the text is read from the member because the parameter has already been moved from.
  explicit FixtureFile(fs::path file) : file_(std::move(file)), text_(ReadWholeFile(file_)) {
    // get() returns an error code and success is 0, so here and below a true condition means
    // failure.
    if (const auto error = parser_.parse(text_).get(root_)) Fail(simdjson::error_message(error));
  }

  [[noreturn]] void Fail(const std::string& what) const {
    throw FixtureError(file_.string() + ": " + what);
  }

  // The array is only a handle into parser_, so the FixtureFile must be a named variable that
  // outlives the loop over it.
  simdjson::dom::array RootArray() const {
    simdjson::dom::array array;
    if (root_.get_array().get(array)) Fail("the top level is not an array");
    return array;
  }

  // `position` serves the message only; the loaders count from 1, so the first entry of a file is
  // reported as entry 1.
  simdjson::dom::object Object(simdjson::dom::element element, std::size_t position) const {
    simdjson::dom::object object;
    if (element.get_object().get(object))
      Fail("entry " + std::to_string(position) + " is not an object");
    return object;
  }

  std::string String(simdjson::dom::object object, std::string_view member,
                     std::size_t position) const {
    std::string_view text;
    // An absent member carries its error through get_string(), so this one test catches both a
    // missing member and one of another type.
    if (object[member].get_string().get(text)) {
      Fail("entry " + std::to_string(position) + ": \"" + std::string(member) +
           "\" is missing or not a string");
    }
    return std::string(text);
  }

  const std::string& Text() const { return text_; }

 private:
  fs::path file_;
  std::string text_;
  simdjson::dom::parser parser_;
  simdjson::dom::element root_;
};

// Lower-case digits are refused because identifiers are later compared byte by byte: an "ab" in
// one file would never match an "AB" in another.
bool IsPhysicalIdentifier(std::string_view text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
         });
}

void LoadObjects(const fs::path& directory, Fixtures& fixtures) {
  const FixtureFile file(directory / "objects.json");
  std::size_t position = 0;
  for (const simdjson::dom::element element : file.RootArray()) {
    ++position;
    const simdjson::dom::object entry = file.Object(element, position);
    PlmObject object;
    object.id = file.String(entry, "id", position);
    object.name = file.String(entry, "name", position);
    object.type = file.String(entry, "type", position);
    if (!IsPhysicalIdentifier(object.id)) {
      file.Fail("entry " + std::to_string(position) + ": \"" + object.id +
                "\" is not 32 upper-case hexadecimal digits");
    }
    simdjson::dom::object attributes;
    // Three outcomes: an object is read below, an absent member leaves the attributes empty, and
    // any other value, such as null or a list, is refused.
    const auto missing = entry["attributes"].get_object().get(attributes);
    if (missing && missing != simdjson::NO_SUCH_FIELD) {
      file.Fail("entry " + std::to_string(position) + ": \"attributes\" is not an object");
    }
    if (!missing) {
      for (const auto [name, value] : attributes) {
        std::string_view text;
        if (value.get_string().get(text)) {
          file.Fail("entry " + std::to_string(position) + ": attribute \"" + std::string(name) +
                    "\" is not a string");
        }
        if (IsReservedMemberName(name)) {
          file.Fail("entry " + std::to_string(position) + ": attribute \"" + std::string(name) +
                    "\" has a name of the answer's own");
        }
        object.attributes.emplace_back(std::string(name), std::string(text));
      }
    }
    // The size before push_back is the position the object is about to take: the third object is
    // indexed as 2. emplace leaves an existing key alone and reports false, which reveals the
    // duplicate.
    if (!fixtures.objectsById.emplace(object.id, fixtures.objects.size()).second) {
      file.Fail("entry " + std::to_string(position) + ": \"" + object.id + "\" occurs twice");
    }
    fixtures.objects.push_back(std::move(object));
  }
}

void LoadRelations(const fs::path& directory, Fixtures& fixtures) {
  const FixtureFile file(directory / "relations.json");
  std::size_t position = 0;
  for (const simdjson::dom::element element : file.RootArray()) {
    ++position;
    const simdjson::dom::object entry = file.Object(element, position);
    Relation relation;
    relation.name = file.String(entry, "name", position);
    // Turns the identifier under `member` into a position in fixtures.objects. Fail does not
    // return, so `found` is a real entry when it is read.
    const auto end = [&](std::string_view member) {
      const std::string id = file.String(entry, member, position);
      const auto found = fixtures.objectsById.find(id);
      if (found == fixtures.objectsById.end()) {
        file.Fail("entry " + std::to_string(position) + ": \"" + std::string(member) + "\" names " +
                  id + ", which objects.json does not hold");
      }
      return found->second;
    };
    relation.from = end("from");
    relation.to = end("to");
    // Taken before the push_back below, so it is the position this relation will have. A relation
    // from an object to itself is entered once: relation 5 from object 2 to object 2 adds a single
    // 5 to that object's list.
    const std::size_t index = fixtures.relations.size();
    fixtures.objects[relation.from].relations.push_back(index);
    if (relation.to != relation.from) fixtures.objects[relation.to].relations.push_back(index);
    fixtures.relations.push_back(std::move(relation));
  }
}

// The extension is compared exactly, so "a.JSON" counts as plain text and also skips the JSON
// check in LoadParameterSets.
std::string ContentTypeOf(const fs::path& file) {
  const std::string extension = file.extension().string();
  if (extension == ".json") return "application/json";
  if (extension == ".xml") return "application/xml";
  return "text/plain";
}

void LoadParameterSets(const fs::path& directory, Fixtures& fixtures) {
  const FixtureFile file(directory / "parameter-sets.json");
  // Names and identifiers are tracked apart: each must be unique among its own kind, but one set's
  // name may equal another's identifier.
  std::set<std::string, std::less<>> names;
  std::set<std::string, std::less<>> ids;
  std::size_t position = 0;
  for (const simdjson::dom::element element : file.RootArray()) {
    ++position;
    const simdjson::dom::object entry = file.Object(element, position);
    ParameterSet set;
    set.name = file.String(entry, "name", position);
    set.id = file.String(entry, "id", position);
    if (!IsPhysicalIdentifier(set.id)) {
      file.Fail("entry " + std::to_string(position) + ": \"" + set.id +
                "\" is not 32 upper-case hexadecimal digits");
    }
    if (!names.insert(set.name).second || !ids.insert(set.id).second) {
      file.Fail("entry " + std::to_string(position) + ": its name or identifier occurs twice");
    }
    simdjson::dom::array documents;
    if (entry["documents"].get_array().get(documents)) {
      file.Fail("entry " + std::to_string(position) + ": \"documents\" is not an array");
    }
    for (const simdjson::dom::element document : documents) {
      std::string_view fileName;
      // Document names are plain file names in the folder of their set, nothing that climbs out.
      if (document.get_string().get(fileName) || fileName.empty() || fileName == "." ||
          fileName == ".." || fileName.find_first_of("/\\") != std::string_view::npos) {
        file.Fail("entry " + std::to_string(position) + ": a document is not a plain file name");
      }
      const fs::path path = directory / "documents" / set.name / fileName;
      Document stored{ReadWholeFile(path), ContentTypeOf(path)};
      // Parsed only to prove that it is JSON; the result is discarded. The temporary has a parser
      // of its own, so `fileName`, which points into the parser of `file`, is still valid on the
      // next line.
      if (stored.contentType == "application/json") static_cast<void>(FixtureFile(path));
      set.documents.emplace(std::string(fileName), std::move(stored));
    }
    fixtures.parameterSets.push_back(std::move(set));
  }
}

}  // namespace

bool IsReservedMemberName(std::string_view name) {
  return std::find(kReservedMemberNames.begin(), kReservedMemberNames.end(), name) !=
         kReservedMemberNames.end();
}

// The pointer refers into `objects` and holds only while that vector is neither changed nor
// destroyed.
const PlmObject* Fixtures::FindObject(std::string_view id) const {
  const auto found = objectsById.find(id);
  return found == objectsById.end() ? nullptr : &objects[found->second];
}

const ParameterSet* Fixtures::FindParameterSet(std::string_view id) const {
  // A linear scan; loading refuses repeated identifiers, so the first match is the only one.
  const auto found = std::find_if(parameterSets.begin(), parameterSets.end(),
                                  [&](const ParameterSet& set) { return set.id == id; });
  return found == parameterSets.end() ? nullptr : &*found;
}

Fixtures LoadFixtures(const std::filesystem::path& directory) {
  if (!fs::is_directory(directory)) throw FixtureError(directory.string() + ": no such folder");
  Fixtures fixtures;
  LoadObjects(directory, fixtures);
  LoadRelations(directory, fixtures);
  LoadParameterSets(directory, fixtures);
  // Parsing checks the syntax alone, so any top-level JSON value passes. Text() refers into the
  // temporary, which lives until the end of this statement, long enough for the assignment to copy
  // it.
  fixtures.rolesLayoutPage = FixtureFile(directory / "roles-layout.json").Text();
  return fixtures;
}

}  // namespace qorppr::plmsim
