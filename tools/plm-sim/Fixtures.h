#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qorppr::plmsim {

// Detail attributes of an object, name and text, in the order of its fixture.
using Attributes = std::vector<std::pair<std::string, std::string>>;

// One object of the plant: a product, a part, a process, an operation or a resource.
struct PlmObject {
  std::string id;  // physical identifier, 32 upper-case hexadecimal digits
  std::string name;
  std::string type;
  Attributes attributes;
  // Positions in Fixtures::relations of every relation this object takes part in, either end,
  // in the order of relations.json.
  std::vector<std::size_t> relations;
};

// A named, directed relation between two objects (positions in Fixtures::objects).
struct Relation {
  std::string name;
  std::size_t from = 0;
  std::size_t to = 0;
};

// A preference document of a parameter set, its text as stored and the media type it is sent as.
struct Document {
  std::string text;
  std::string contentType;
};

// A customization parameter set: its name, its identifier and its documents by file name.
struct ParameterSet {
  std::string name;
  std::string id;
  std::map<std::string, Document, std::less<>> documents;
};

// Raised by LoadFixtures; the message names the file and what is wrong in it.
class FixtureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Everything the simulator answers from. Read once at start-up and never changed afterwards, so
// any number of threads may read it at once.
struct Fixtures {
  std::vector<PlmObject> objects;
  std::vector<Relation> relations;
  std::vector<ParameterSet> parameterSets;
  std::string rolesLayoutPage;  // the answer text of the roles-layout page, as stored

  // The object of that physical identifier, or null.
  const PlmObject* FindObject(std::string_view id) const;
  // The parameter set of that identifier, or null.
  const ParameterSet* FindParameterSet(std::string_view id) const;

  std::map<std::string, std::size_t, std::less<>> objectsById;
};

// Member names of an ecosystem entry that the simulator writes itself; no detail attribute may
// take one of them.
bool IsReservedMemberName(std::string_view name);

// Reads objects.json, relations.json, parameter-sets.json, roles-layout.json and the documents
// under documents/<set name>/ from `directory`, and checks that they hold together (unique
// identifiers, relations between known objects, every listed document present). Throws
// FixtureError otherwise.
Fixtures LoadFixtures(const std::filesystem::path& directory);

}  // namespace qorppr::plmsim
