#pragma once

// The ecosystem navigation's answer as a Graphviz graph.

#include <optional>
#include <string>
#include <string_view>

namespace qorppr::ws {

// The answer `json` (an array of entries with "id", "name", "type" and "relations", each relation
// with "relation", "direction" and the other object's "id", "name" and "type") as a DOT digraph:
// every object once, as a node labelled with its type and name; every relation once, as an edge
// labelled with its name, from the object it goes out of. An entry the server did not find is a
// dashed node. Nothing when the answer is not such an array.
std::optional<std::string> EcosystemAsDot(std::string_view json);

}  // namespace qorppr::ws
