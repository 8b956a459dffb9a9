#pragma once

// The one builder of fixtures folders for the PLM simulator, in a temporary folder of its own:
// objects.json, relations.json, parameter-sets.json, roles-layout.json and
// documents/<set>/<file>. Every call writes the files it changes at once, so the folder is always
// complete (the three lists start empty). Not thread-safe.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "JsonText.h"
#include "TemporaryDirectory.h"

namespace qorppr::test {

class FixtureFolder {
 public:
  using Attributes = std::vector<std::pair<std::string, std::string>>;  // name, value
  using Documents = std::vector<std::pair<std::string, std::string>>;   // file name, bytes

  FixtureFolder() {
    WriteList("objects.json", objects_);
    WriteList("relations.json", relations_);
    WriteList("parameter-sets.json", parameterSets_);
    RolesLayout("[]\n");
  }

  FixtureFolder& Object(std::string_view id, std::string_view name, std::string_view type,
                        const Attributes& attributes = {}) {
    std::string object =
        "{\"id\":" + Quoted(id) + ",\"name\":" + Quoted(name) + ",\"type\":" + Quoted(type);
    if (!attributes.empty()) {
      object += ",\"attributes\":{";
      for (std::size_t i = 0; i < attributes.size(); ++i) {
        if (i > 0) object += ",";
        object += Quoted(attributes[i].first) + ":" + Quoted(attributes[i].second);
      }
      object += "}";
    }
    objects_.push_back(object + "}");
    WriteList("objects.json", objects_);
    return *this;
  }

  FixtureFolder& Relation(std::string_view name, std::string_view from, std::string_view to) {
    relations_.push_back("{\"name\":" + Quoted(name) + ",\"from\":" + Quoted(from) +
                         ",\"to\":" + Quoted(to) + "}");
    WriteList("relations.json", relations_);
    return *this;
  }

  // A parameter set and its documents, written to documents/<name>/<file name>.
  FixtureFolder& ParameterSet(std::string_view name, std::string_view id,
                              const Documents& documents) {
    std::string set = "{\"name\":" + Quoted(name) + ",\"id\":" + Quoted(id) + ",\"documents\":[";
    const std::filesystem::path directory = std::filesystem::path("documents") / name;
    if (!documents.empty()) std::filesystem::create_directories(folder_.Path() / directory);
    for (std::size_t i = 0; i < documents.size(); ++i) {
      if (i > 0) set += ",";
      set += Quoted(documents[i].first);
      folder_.Write((directory / documents[i].first).string(), documents[i].second);
    }
    parameterSets_.push_back(set + "]}");
    WriteList("parameter-sets.json", parameterSets_);
    return *this;
  }

  FixtureFolder& RolesLayout(std::string_view bytes) {
    folder_.Write("roles-layout.json", bytes);
    return *this;
  }

  // Any other file of the folder, as it stands: `name` is relative to the folder.
  void Write(std::string_view name, std::string_view bytes) const { folder_.Write(name, bytes); }

  const std::filesystem::path& Path() const { return folder_.Path(); }

 private:
  static std::string Quoted(std::string_view text) { return qorppr::json::JsonQuoted(text); }

  void WriteList(std::string_view name, const std::vector<std::string>& items) const {
    std::string list = "[";
    for (std::size_t i = 0; i < items.size(); ++i) list += (i > 0 ? ",\n" : "\n") + items[i];
    folder_.Write(name, list + "\n]\n");
  }

  TemporaryDirectory folder_;
  std::vector<std::string> objects_;
  std::vector<std::string> relations_;
  std::vector<std::string> parameterSets_;
};

}  // namespace qorppr::test
