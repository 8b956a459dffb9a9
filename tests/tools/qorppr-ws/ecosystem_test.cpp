// qorppr-ws ecosystem and payload: the relation-navigation requests, sent or only built.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "HttpClientCalls.h"
#include "KOVOmxKeyString.h"
#include "KOVUnicodeString.h"
#include "LoopbackServer.h"
#include "ServicePaths.h"
#include "ToolRuns.h"

namespace qorppr::test {
namespace {

// Follows relation navigation from the command line to the finished output. The parameterised
// tests ask for sample objects, parse the JSON answer and use it as the reference for what flatten
// and the dot format make of the same data. A loopback server with prepared answers covers texts
// that need escaping and an answer of the wrong shape, and the payload test builds request bodies
// with no server at all. KOVOmxAny arrays are indexed from 1 and the standard containers from 0,
// so the loops shift between the two.
TEST_P(QorpprWsTest, EcosystemOfThreeObjectsFlattensIntoPairs) {
  const std::vector<std::string> ids = SampleObjectIds(3);
  ASSERT_EQ(ids.size(), 3u);

  const Outcome plain = Tool(Concat({"ecosystem"}, ids));
  ASSERT_EQ(plain.exitCode, 0) << plain;
  EXPECT_EQ(plain.err, "");
  const KOVOmxAny answer = ParseJson(plain.out);
  ASSERT_EQ(answer.GetKind(), KOVOmxKindArray) << plain.out;
  ASSERT_EQ(answer.Size(), 3);
  // The answer must list the objects in the order asked for: answer[1] belongs to ids[0].
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(Member(answer[k], "id"), ids[static_cast<std::size_t>(k - 1)]);
    EXPECT_EQ(Member(answer[k], "found"), "true");
  }

  // The flattened answer: one line a pair, the objects' own pairs in their order.
  const Outcome tsv =
      Tool({"flatten", "--key", "id", "--key", "name", "--format", "tsv"}, plain.out);
  ASSERT_EQ(tsv.exitCode, 0) << tsv;
  const std::vector<std::string> lines = Lines(tsv.out);
  // Three objects with two keys each give 6 lines. The ASSERT also protects the indexing below.
  ASSERT_EQ(lines.size(), 6u) << tsv.out;
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(lines[2 * k], "id\t" + ids[k]);
    EXPECT_EQ(lines[2 * k + 1], "name\t" + Member(answer[static_cast<int>(k) + 1], "name"));
  }

  // Following one relation only, into the nested relation entries, as JSON pairs from a file.
  const Outcome parts = Tool(Concat({"ecosystem", "--relation", "ProductHasPart"}, ids));
  ASSERT_EQ(parts.exitCode, 0) << parts;
  TemporaryDirectory folder;
  const std::string answerFile = folder.Write("answer.json", parts.out).string();
  const Outcome json =
      Tool({"flatten", answerFile, "--key", "relations", "--key", "relation", "--format", "json"});
  ASSERT_EQ(json.exitCode, 0) << json;
  const KOVOmxAny pairs = ParseJson(json.out);
  ASSERT_EQ(pairs.GetKind(), KOVOmxKindArray) << json.out;
  // With no pairs the loop below would check nothing and still pass.
  ASSERT_GT(pairs.Size(), 0);
  // Each pair is an array of key and value. Every value must be the one relation asked for, so a
  // relation that slipped past the filter shows up here.
  for (int k = 1; k <= pairs.Size(); ++k) {
    ASSERT_EQ(pairs[k].Size(), 2);
    EXPECT_EQ(static_cast<KOVUnicodeString>(pairs[k][1]), "relation");
    EXPECT_EQ(static_cast<KOVUnicodeString>(pairs[k][2]), "ProductHasPart");
  }

  // Detail brings the objects' attributes; an excluded relation stays out.
  const Outcome detail =
      Tool(Concat({"ecosystem", "--detail", "--exclude", "ProductHasPart"}, {ids[0]}));
  ASSERT_EQ(detail.exitCode, 0) << detail;
  EXPECT_NE(detail.out.find("\"revision\""), std::string::npos) << detail.out;
  EXPECT_EQ(detail.out.find("ProductHasPart"), std::string::npos) << detail.out;
  // The plain run is the counterpart: it has no "revision", so the attribute above is there
  // because of --detail.
  EXPECT_EQ(plain.out.find("\"revision\""), std::string::npos) << plain.out;
}

TEST_P(QorpprWsTest, EcosystemAsAGraphvizGraph) {
  const std::vector<std::string> ids = SampleObjectIds(2);
  const std::string unknown = "00000000000000000000000000000000";
  // The unknown identifier goes last, so answer[1] and answer[2] remain the known objects. Both
  // runs take the same identifiers, which lets the JSON serve as the reference for the graph.
  const Outcome json = Tool(Concat({"ecosystem"}, Concat(ids, {unknown})));
  ASSERT_EQ(json.exitCode, 0) << json;
  const Outcome dot = Tool(Concat({"ecosystem", "--format", "dot"}, Concat(ids, {unknown})));
  ASSERT_EQ(dot.exitCode, 0) << dot;
  ASSERT_TRUE(dot.out.starts_with("digraph ecosystem {\n")) << dot.out;
  ASSERT_TRUE(dot.out.ends_with("}\n")) << dot.out;

  // Each requested object a node labelled with its type and name; each relation of the answer an
  // edge, once, from the object it goes out of.
  const KOVOmxAny answer = ParseJson(json.out);
  // A relation between two requested objects is reported by both, as outgoing from one and
  // incoming to the other. Turning the incoming one round gives the same text twice, and the set
  // keeps one, just as the graph must draw one edge.
  std::set<std::string> edges;
  for (int k = 1; k <= 2; ++k) {
    const std::string id = Member(answer[k], "id");
    EXPECT_NE(dot.out.find("\"" + id + "\" [label=\"" + Member(answer[k], "type") + "\\n" +
                           Member(answer[k], "name") + "\"]"),
              std::string::npos)
        << id << "\n"
        << dot.out;
    KOVOmxAny relations;
    ASSERT_GE(answer[k].MapGetValue(KOVOmxKeyString("relations"), relations), 0);
    for (int r = 1; r <= relations.Size(); ++r) {
      const std::string other = Member(relations[r], "id");
      const bool incoming = Member(relations[r], "direction") == "incoming";
      edges.insert("\"" + (incoming ? other : id) + "\" -> \"" + (incoming ? id : other) +
                   "\" [label=\"" + Member(relations[r], "relation") + "\"];");
    }
  }
  // Sample objects without relations would leave the edge checks with nothing to compare.
  ASSERT_FALSE(edges.empty());
  std::size_t edgeLines = 0;
  for (const std::string& line : Lines(dot.out)) {
    if (line.find(" -> ") == std::string::npos) continue;
    ++edgeLines;
    // substr(2) takes off the indentation, as the expected texts are built without it.
    EXPECT_TRUE(edges.contains(line.substr(2))) << line;
  }
  // Finding each line in the set does not show that all edges were drawn or that none was
  // repeated; the count does.
  EXPECT_EQ(edgeLines, edges.size()) << dot.out;
  EXPECT_NE(
      dot.out.find("\"" + unknown + "\" [label=\"not found\\n" + unknown + "\", style=dashed]"),
      std::string::npos)
      << dot.out;

  // Laying the graph out needs Graphviz. Without it the test ends here, with the checks on the
  // text already made.
  const std::string layout = DotProgram();
  if (layout.empty()) {
    std::cout << "Graphviz is not installed: the graph is not laid out\n";
    return;
  }
  const Outcome svg = RunChild(layout, {"-Tsvg"}, CleanEnvironment(), dot.out);
  EXPECT_EQ(svg.exitCode, 0) << svg;
  EXPECT_NE(svg.out.find("<svg"), std::string::npos) << svg;
  // An empty standard error means that Graphviz had no warning about the graph either.
  EXPECT_EQ(svg.err, "") << svg;
}

TEST_F(QorpprWsLoopbackTest, GraphOfAnAnswerWithAwkwardTexts) {
  // Once the JSON is decoded, the id is A"1 and the name holds one backslash and a real line
  // break.
  const std::string tricky =
      R"([{"id":"A\"1","name":"back\\slash\nline","type":"T","found":true,"relations":[)"
      R"({"relation":"R \"q\"","direction":"incoming","id":"B","name":"b","type":"U"}]}])";
  qorppr::test::LoopbackServer awkward([&tricky](const qorppr::test::RecordedRequest&) {
    return qorppr::test::HttpReply(200, tricky);
  });
  const Outcome dot = Tool({"ecosystem", "--format", "dot", "C10BDEE0FE3CA3E11A48C942BBD2623E"}, "",
                           {"QORPPR_URL=" + awkward.Url()});
  ASSERT_EQ(dot.exitCode, 0) << dot;
  // The quote is escaped, the backslash doubled, and the line break inside the name becomes a
  // blank. The "\n" after T is the graph's own break between type and name.
  EXPECT_NE(dot.out.find(R"("A\"1" [label="T\nback\\slash line"];)"), std::string::npos) << dot.out;
  // The relation is incoming to the requested object, so the edge starts at B.
  EXPECT_NE(dot.out.find(R"("B" -> "A\"1" [label="R \"q\""];)"), std::string::npos) << dot.out;
  const std::string layout = DotProgram();
  if (!layout.empty()) {
    const Outcome svg = RunChild(layout, {"-Tsvg"}, CleanEnvironment(), dot.out);
    EXPECT_EQ(svg.exitCode, 0) << svg;
  }

  // "{}" is valid JSON but not a list of objects. The request was sent and answered, so this is a
  // failure with exit 1 and not a usage error.
  qorppr::test::LoopbackServer notAnArray(
      [](const qorppr::test::RecordedRequest&) { return qorppr::test::HttpReply(200, "{}"); });
  const Outcome refused = Tool({"ecosystem", "--format", "dot", "C10BDEE0FE3CA3E11A48C942BBD2623E"},
                               "", {"QORPPR_URL=" + notAnArray.Url()});
  EXPECT_EQ(refused.exitCode, 1) << refused;
  EXPECT_NE(refused.err.find("not an array"), std::string::npos) << refused;
}

TEST(QorpprWsLocalTest, PayloadsAreBuiltWithoutAServer) {
  const Outcome product = RunChild(
      kTool, {"payload", "resulting-product", "C10BDEE0FE3CA3E11A48C942BBD2623E", "X"}, NoServer());
  ASSERT_EQ(product.exitCode, 0) << product;
  KOVOmxAny ids;
  ASSERT_GE(ParseJson(product.out).MapGetValue(KOVOmxKeyString("input_physical_ids"), ids), 0);
  // Two arguments were given, but X must not join the list of input identifiers.
  ASSERT_EQ(ids.Size(), 1);
  EXPECT_EQ(static_cast<KOVUnicodeString>(ids[1]), "C10BDEE0FE3CA3E11A48C942BBD2623E");
  EXPECT_TRUE(product.out.ends_with("}\n")) << product;

  // "A" and "B" are no physical identifiers, and the body is built from them all the same; sending
  // is where ecosystem refuses such values.
  const Outcome body =
      RunChild(kTool, {"payload", "ecosystem", "A", "B", "--relation", "R"}, NoServer());
  ASSERT_EQ(body.exitCode, 0) << body;
  // With no --exclude the list is still written, as an empty array.
  EXPECT_EQ(body.out,
            "{\n\"relations\":[\"R\"],\"excludedRelations\":[],\"ids\":[\"A\",\"B\"],"
            "\"ecoSystemWithDetail\":false,\"trueREST\":true,\"displayTime\":true\n}\n");
}

}  // namespace
}  // namespace qorppr::test
