/*
 * Turns the navigation's JSON answer into DOT text. EcosystemAsDot parses the answer and feeds
 * each entry and its related objects into a Graph, which drops repeats as they arrive. The text is
 * made at the end, when all nodes and edges are known.
 */
#include "EcosystemGraph.h"

#include <set>
#include <tuple>
#include <vector>

#include "KOVOmxJson.h"
#include "KOVOmxKeyString.h"
#include "KOVOmxUTF8String.h"
#include "KOVUnicodeString.h"
#include "KOVUnicodeStringBytes.h"

namespace qorppr::ws {
namespace {

struct Node {
  std::string id;
  std::string type;
  std::string name;
  // False makes the node dashed, labelled with its identifier instead of type and name.
  bool found = true;
};

struct Edge {
  std::string from;
  std::string to;
  std::string relation;
  // Gives std::set its order and its test for equality: edges are the same when both ends and the
  // relation agree.
  auto operator<=>(const Edge&) const = default;  // NOLINT(modernize-use-nullptr): no pointer here
};

// A missing member and one that is not a string both give an empty text, so callers need no
// separate error path.
std::string Member(const KOVOmxAny& object, const char* name) {
  KOVOmxAny value;
  if (object.MapGetValue(KOVOmxKeyString(name), value) < 0 || value.GetKind() != KOVOmxKindString) {
    return {};
  }
  return std::string(KOVUnicodeStringBytes::View(static_cast<KOVUnicodeString>(value)));
}

// `text` for the inside of a DOT string: quotes and backslashes escaped, control bytes as blanks.
std::string Escaped(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    // Bytes from 0x80 up would be negative where char is signed and pass for control bytes;
    // unsigned, they go through unchanged and UTF-8 text stays whole.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += byte < 0x20 || byte == 0x7F ? ' ' : c;
  }
  return escaped;
}

std::string Quoted(std::string_view text) {
  return '"' + Escaped(text) + '"';
}

// Two lines of a node's label.
std::string Label(std::string_view first, std::string_view second) {
  // The line break is joined on after escaping; put through Escaped, its backslash would be
  // doubled and show as text.
  return '"' + Escaped(first) + "\\n" + Escaped(second) + '"';
}

class Graph {
 public:
  void AddNode(Node node) {
    // The first description of an object stands, and later ones with the same identifier are
    // ignored. One without an identifier is left out.
    if (node.id.empty() || !ids_.insert(node.id).second) return;
    nodes_.push_back(std::move(node));
  }
  void AddEdge(Edge edge) { edges_.insert(std::move(edge)); }

  std::string Dot() const {
    std::string dot = "digraph ecosystem {\n  rankdir=LR;\n  node [shape=box];\n";
    // Nodes keep the order in which they were first seen, while edges come out sorted by the set.
    for (const Node& node : nodes_) {
      dot += "  " + Quoted(node.id) + " [label=" +
             (node.found ? Label(node.type, node.name)
                         : Label("not found", node.id) + ", style=dashed") +
             "];\n";
    }
    for (const Edge& edge : edges_) {
      dot += "  " + Quoted(edge.from) + " -> " + Quoted(edge.to) +
             " [label=" + Quoted(edge.relation) + "];\n";
    }
    return dot + "}\n";
  }

 private:
  std::set<std::string> ids_;
  std::vector<Node> nodes_;
  std::set<Edge> edges_;
};

}  // namespace

std::optional<std::string> EcosystemAsDot(std::string_view json) {
  KOVOmxJson parser;
  KOVOmxAny root;
  if (parser.parse(KOVOmxUTF8String(KOVUnicodeStringBytes::Make(json.data(), json.size())), root) <
          0 ||
      root.GetKind() != KOVOmxKindArray) {
    return std::nullopt;
  }
  Graph graph;
  for (int k = 1; k <= root.Size(); ++k) {
    const KOVOmxAny entry = root[k];
    if (entry.GetKind() != KOVOmxKindObject) return std::nullopt;
    const std::string id = Member(entry, "id");
    KOVOmxAny found;
    // Only an explicit boolean false marks an entry as missing; without the member, or with
    // another type, it counts as found.
    const bool missing = entry.MapGetValue(KOVOmxKeyString("found"), found) >= 0 &&
                         found.GetKind() == KOVOmxKindBoolean && found.GetBoolean() == 0;
    graph.AddNode({id, Member(entry, "type"), Member(entry, "name"), !missing});
    KOVOmxAny relations;
    // An entry without relations still has its node, added above.
    if (entry.MapGetValue(KOVOmxKeyString("relations"), relations) < 0) continue;
    for (int r = 1; r <= relations.Size(); ++r) {
      const KOVOmxAny related = relations[r];
      const std::string otherId = Member(related, "id");
      graph.AddNode({otherId, Member(related, "type"), Member(related, "name"), true});
      // An incoming relation is turned round, so A's outgoing relation to B and B's incoming one
      // from A give the same edge and are drawn once.
      const bool incoming = Member(related, "direction") == "incoming";
      graph.AddEdge(
          {incoming ? otherId : id, incoming ? id : otherId, Member(related, "relation")});
    }
  }
  return graph.Dot();
}

}  // namespace qorppr::ws
