// The PLM simulator's answers as its clients see them: the ecosystem, the customization pages,
// lookups and documents, and the refusals of what it does not take.
// The simulator is the built executable, started as a child process on a free loopback port and
// spoken to over real HTTP and HTTPS.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include <httplib.h>
#include <simdjson.h>

#include "PlmSimTestSupport.h"

namespace {

using namespace qorppr::test::plm_sim;
using namespace std::chrono_literals;

// Posts the same operation with different relation filters and compares just the relation names,
// in the order they come back. Ids, directions and details of the related objects are left to the
// next test.
TEST(PlmSimulator, EcosystemFollowsTheRequestedRelations) {
  const PlantFixtures fixtures;
  Session session(fixtures.Path());
  // A port of zero or less means the child never came up, so the test stops here instead of
  // failing later on each request.
  ASSERT_GT(session.simulator.Port(), 0);
  httplib::Client client = session.Client();

  struct Case {
    std::vector<std::string> relations;
    std::vector<std::string> excluded;
    std::vector<std::string> expected;  // relation names of the operation's ecosystem, in order
  };
  // An empty list of relations means no filter, so the first case shows the full set and its
  // order. The third case asks for the resource relation first and still gets the part relation
  // first, so the order does not follow the request. A relation both asked for and excluded is
  // left out. Unknown names and names in the wrong case give an empty list under status 200, not
  // an error.
  const Case cases[] = {
      {{}, {}, {"ProcessHasOperation", "OperationConsumesPart", "OperationUsesResource"}},
      {{"OperationUsesResource"}, {}, {"OperationUsesResource"}},
      {{"OperationUsesResource", "OperationConsumesPart"},
       {},
       {"OperationConsumesPart", "OperationUsesResource"}},
      {{}, {"ProcessHasOperation"}, {"OperationConsumesPart", "OperationUsesResource"}},
      {{"OperationUsesResource"}, {"OperationUsesResource"}, {}},
      {{"NoSuchRelation"}, {}, {}},
      {{"operationusesresource"}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QuotedList(c.relations) + " minus " + QuotedList(c.excluded));
    const auto result = client.Post(kEcosystemPath, kContext,
                                    EcosystemBody({kOperation}, c.relations, c.excluded, false),
                                    "application/json");
    // The result holds no response when the exchange itself failed, so this has to stop the test
    // before the lines below dereference it.
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    ASSERT_EQ(result->status, 200) << result->body;
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
    const std::vector<Entry> entries = ReadEcosystem(result->body);
    // One id was asked for, so one entry is expected even when the filter leaves it without
    // relations. The assertion also guards the indexing that follows.
    ASSERT_EQ(entries.size(), 1u);
    std::vector<std::string> names;
    for (const Entry& related : entries[0].related) names.push_back(related["relation"]);
    EXPECT_EQ(names, c.expected);
  }
}

// Sends one list of ids twice, without and with detail. The revision is the member expected to
// differ between the two answers: "C" for the product and "D" for its part with detail, absent
// without.
TEST(PlmSimulator, EcosystemEntriesForKnownAndUnknownIdsWithAndWithoutDetail) {
  const PlantFixtures fixtures;
  Session session(fixtures.Path());
  ASSERT_GT(session.simulator.Port(), 0);
  httplib::Client client = session.Client();

  // A known id, an unknown one, an empty one and the first again. Positions 0 and 3 must therefore
  // give the same product, and positions 1 and 2 must be reported as not found. The loops below
  // rely on these positions.
  const std::vector<std::string> ids = {kProduct, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", "", kProduct};
  for (const bool withDetail : {false, true}) {
    SCOPED_TRACE(withDetail ? "with detail" : "without detail");
    const auto result = client.Post(kEcosystemPath, kContext,
                                    EcosystemBody(ids, {}, {}, withDetail), "application/json");
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    ASSERT_EQ(result->status, 200) << result->body;
    const std::vector<Entry> entries = ReadEcosystem(result->body);
    ASSERT_EQ(entries.size(), ids.size()) << "one entry per requested id, repetitions included";

    // Answers keep the order of the request, so the repeated id is checked at its own position and
    // not merged with the first.
    for (const std::size_t position : {0u, 3u}) {
      const Entry& product = entries[position];
      EXPECT_EQ(product["id"], kProduct);
      EXPECT_EQ(product["found"], "true");
      EXPECT_EQ(product["name"], "Drive Unit");
      EXPECT_EQ(product["type"], "Product");
      EXPECT_EQ(product["revision"], withDetail ? "C" : "<absent>");
      // Has to be an assertion, since the lines below index both related entries.
      ASSERT_EQ(product.related.size(), 2u);
      EXPECT_EQ(product.related[0]["relation"], "ProductHasPart");
      EXPECT_EQ(product.related[0]["direction"], "outgoing");
      EXPECT_EQ(product.related[0]["id"], kPart);
      EXPECT_EQ(product.related[0]["name"], "Motor Housing");
      EXPECT_EQ(product.related[0]["type"], "Part");
      EXPECT_EQ(product.related[0]["revision"], withDetail ? "D" : "<absent>");
      EXPECT_EQ(product.related[1]["relation"], "ProcessImplementsProduct");
      // The process points at the product, so seen from the product the relation is incoming,
      // while the relation to its part is outgoing.
      EXPECT_EQ(product.related[1]["direction"], "incoming");
      EXPECT_EQ(product.related[1]["id"], kProcess);
    }
    // An id that is not found does not fail the request: its entry sits in the same 200 answer,
    // repeats the id as sent and carries an error in place of a name. The error's wording is left
    // open; it only has to be there.
    for (const std::size_t position : {1u, 2u}) {
      const Entry& unknown = entries[position];
      EXPECT_EQ(unknown["id"], ids[position]);
      EXPECT_EQ(unknown["found"], "false");
      EXPECT_NE(unknown["error"], "<absent>");
      EXPECT_EQ(unknown["name"], "<absent>");
      EXPECT_TRUE(unknown.related.empty());
    }
  }

  // Texts of the fixtures that need escaping come out as valid JSON with the same text.
  const auto station = client.Post(kEcosystemPath, kContext,
                                   EcosystemBody({kStation}, {}, {}, true), "application/json");
  ASSERT_TRUE(station);
  const std::vector<Entry> entries = ReadEcosystem(station->body);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["name"], "ST10 \"Press\" Station");
}

// Each body breaks one expectation of the ecosystem request, and all go through one client, so a
// refusal that spoiled the client's later requests would show up in the cases after it.
TEST(PlmSimulator, BodiesThatAreNotTheExpectedJsonGet400WithAReason) {
  const PlantFixtures fixtures;
  Session session(fixtures.Path());
  ASSERT_GT(session.simulator.Port(), 0);
  httplib::Client client = session.Client();

  // The first three are no complete JSON, the third for want of its closing brace. The next ones
  // are valid JSON of the wrong shape: an array at the top, no ids, or a member of the wrong type.
  // In the last one the byte C3 opens a two-byte UTF-8 sequence, but 28 is no continuation byte,
  // so the text is not valid UTF-8.
  const std::string bodies[] = {
      "",
      "not json",
      "{\"ids\":[\"A\"]",
      "[\"A0000000000000000000000000000001\"]",
      "{}",
      "{\"ids\":\"A0000000000000000000000000000001\"}",
      "{\"ids\":[1]}",
      "{\"ids\":[],\"relations\":\"ProductHasPart\"}",
      "{\"ids\":[],\"excludedRelations\":[null]}",
      "{\"ids\":[],\"ecoSystemWithDetail\":\"yes\"}",
      "{\"ids\":[],\"displayTime\":1}",
      "{\"ids\":[\"\xC3\x28\"]}",
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    const auto result = client.Post(kEcosystemPath, kContext, body, "application/json");
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, 400);
    // The reason's text is not fixed here; the comparison only rules out the value that stands for
    // a body without an error member.
    EXPECT_NE(ErrorReason(result->body), "<no error member>") << result->body;
  }
  // The connection is still good for a well-formed request.
  const auto good =
      client.Post(kEcosystemPath, kContext, EcosystemBody({}, {}, {}, false), "application/json");
  // An empty list of ids is well formed, unlike a missing one, and is answered with an empty
  // array.
  ASSERT_TRUE(good);
  EXPECT_EQ(good->status, 200);
  EXPECT_EQ(good->body, "[]");
}

// Tries a missing, an empty and a blank security context against every kind of request the other
// tests make, and against paths that do not exist.
TEST(PlmSimulator, RequestsWithoutASecurityContextGet401) {
  const PlantFixtures fixtures;
  Session session(fixtures.Path());
  ASSERT_GT(session.simulator.Port(), 0);
  httplib::Client client = session.Client();
  // Without keep-alive each request would open its own connection, and a body left unread by a
  // refusal could not disturb the request after it.
  client.set_keep_alive(true);

  const std::string body = EcosystemBody({kProduct}, {}, {}, true);
  // The cast gives all three elements the same type; a bare nullptr beside string literals would
  // leave the list's type undeducible.
  for (const char* context : {static_cast<const char*>(nullptr), "", "   "}) {
    SCOPED_TRACE(context == nullptr ? "no header" : std::string("\"") + context + "\"");
    httplib::Headers headers = {{"Accept", "application/json"}};
    if (context != nullptr) headers.emplace("SecurityContext", context);
    // Results can be moved but not copied, so they cannot come from a braced list. The lambda
    // pushes them one by one and is called on the spot, which lets the vector be const.
    const std::vector<httplib::Result> results = [&] {
      std::vector<httplib::Result> all;
      all.push_back(client.Post(kEcosystemPath, headers, body, "application/json"));
      all.push_back(client.Get(kRolesLayoutPage, headers));
      all.push_back(client.Get(std::string(kParameterSetLookupPath) + ".%2A", headers));
      all.push_back(client.Get(std::string(kPreferenceDocumentPath) +
                                   "Preferences.json&custoParamSetPID=" + kAssemblySet,
                               headers));
      // Unknown paths get 401 too and not 404, so the context is checked before the path is looked
      // at. The PUT adds a method the other tests do not use, with a body that has to be dropped.
      all.push_back(client.Get("/no/such/path", headers));
      all.push_back(client.Put("/no/such/path", headers, body, "application/json"));
      return all;
    }();
    for (const httplib::Result& result : results) {
      ASSERT_TRUE(result) << httplib::to_string(result.error());
      EXPECT_EQ(result->status, 401);
      EXPECT_NE(ErrorReason(result->body), "<no error member>");
    }
    // A refused request's body was read and dropped: the kept-alive connection carries the next
    // request intact.
    const auto next = client.Get(kRolesLayoutPage, kContext);
    ASSERT_TRUE(next) << httplib::to_string(next.error());
    EXPECT_EQ(next->status, 200);
    EXPECT_EQ(next->body, kRolesText);
  }
}

// Covers the three kinds of GET: the roles page by its exact query, parameter sets by a name
// pattern, and documents by set id and file name.
TEST(PlmSimulator, RolesPageLookupAndDocuments) {
  const PlantFixtures fixtures;
  Session session(fixtures.Path());
  ASSERT_GT(session.simulator.Port(), 0);
  httplib::Client client = session.Client();

  const auto roles = client.Get(kRolesLayoutPage, kContext);
  ASSERT_TRUE(roles) << httplib::to_string(roles.error());
  EXPECT_EQ(roles->status, 200);
  EXPECT_EQ(roles->body, kRolesText);
  // The page is served for its exact arguments only. One more character at the end or another
  // paramID names a page that does not exist, which is 404.
  for (const std::string& other : {
           std::string(kRolesLayoutPage) + "X",
           std::string("/resources/qorvane/param/configuration/getParameters?domainID=Digital"
                       "Manufacturing&familyID=OOTBRolesLayoutView&paramID=Other"
                       "&argID=OOTBRolesLayoutTreeListViewArg"),
       }) {
    const auto result = client.Get(other, kContext);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 404) << other;
  }
  const auto missingArgument = client.Get(
      "/resources/qorvane/param/configuration/getParameters?domainID=DigitalManufacturing",
      kContext);
  ASSERT_TRUE(missingArgument);
  // A query that lacks an argument is malformed, so it gets 400, as distinct from the 404 for
  // arguments that are all there but match nothing.
  EXPECT_EQ(missingArgument->status, 400);

  // The lookup matches whole set names, with the pattern percent-encoded as the library sends it.
  struct LookupCase {
    // Written here as plain text; QueryComponent encodes it when the request is made.
    std::string pattern;
    int status;
    // Set names mapped to their ids. It is read for status 200 only, so the refused cases leave it
    // empty.
    std::map<std::string, std::string> expected;
  };
  const std::map<std::string, std::string> line3 = {{"Line3Assembly", kAssemblySet},
                                                    {"Line3EndOfLineTest", kTestSet}};
  // In the fourth pattern the first alternative takes Line3EndOfLineTest and the second
  // Line3Assembly. "Assembly" is only part of a name, so it finds nothing. The pattern of nested
  // stars ends in an x that no name supplies, which can cost a backtracking matcher a great many
  // attempts; here it must simply come back empty. An unclosed group and a back reference are
  // refused, and so are 257 plain letters, which are a valid expression and fail by length alone.
  const LookupCase lookups[] = {
      {"Line3Assembly", 200, {{"Line3Assembly", kAssemblySet}}},
      {"Line3.+", 200, line3},
      {"Line3.*", 200, line3},
      {"(Line3|Paint).*Test|Line3Assembly", 200, line3},
      {"Line3 Assembly", 200, {}},
      {"line3assembly", 200, {}},
      {"Assembly", 200, {}},
      {"", 200, {}},
      {"(.*)*(.*)*(.*)*(.*)*(.*)*x", 200, {}},
      {"(Line3", 400, {}},
      {"(Line)\\1", 400, {}},
      {std::string(257, 'L'), 400, {}},
  };
  for (const LookupCase& lookup : lookups) {
    SCOPED_TRACE(lookup.pattern);
    const auto result =
        client.Get(kParameterSetLookupPath + QueryComponent(lookup.pattern), kContext);
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, lookup.status) << result->body;
    // A pattern that matches nothing is still a 200 with an empty object; only a refused pattern
    // carries an error.
    if (lookup.status == 200) {
      EXPECT_EQ(ReadStringObject(result->body), lookup.expected);
    } else {
      EXPECT_NE(ErrorReason(result->body), "<no error member>");
    }
  }

  struct DocumentCase {
    std::string path;
    int status;
    // This and the content type are compared for status 200 only.
    std::string body;
    std::string contentType;
  };
  const std::string documents = kPreferenceDocumentPath;
  // The same file name under two sets gives two different texts, so the set id selects the
  // document. The set's name in place of its id finds nothing. A file name with an encoded "../"
  // must not lead out of its own set, and another framework name is 404 as well. Leaving out the
  // set id altogether is 400.
  const DocumentCase cases[] = {
      {documents + "Preferences.json&custoParamSetPID=" + kAssemblySet, 200, kPreferencesText,
       "application/json"},
      {documents + "Preferences.json&custoParamSetPID=" + kTestSet, 200, "[]\n",
       "application/json"},
      {documents + QueryComponent(kLayoutName) + "&custoParamSetPID=" + kAssemblySet, 200,
       kLayoutText, "application/xml"},
      {documents + "Preferences.json&custoParamSetPID=B0000000000000000000000000000009", 404, "",
       ""},
      {documents + "Preferences.json&custoParamSetPID=" + QueryComponent("Line3Assembly"), 404, "",
       ""},
      {documents + "Missing.json&custoParamSetPID=" + kAssemblySet, 404, "", ""},
      {documents + QueryComponent("../Line3Assembly/Preferences.json") +
           "&custoParamSetPID=" + kTestSet,
       404, "", ""},
      {"/resources/qvmfg/private/V0/invoke/configurationXML?frameworkName=Other&fileName="
       "Preferences.json&custoParamSetPID=" +
           std::string(kAssemblySet),
       404, "", ""},
      {documents + "Preferences.json", 400, "", ""},
  };
  for (const DocumentCase& c : cases) {
    SCOPED_TRACE(c.path);
    const auto result = client.Get(c.path, kContext);
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, c.status) << result->body;
    if (c.status == 200) {
      EXPECT_EQ(result->body, c.body);
      EXPECT_EQ(result->get_header_value("Content-Type"), c.contentType);
    } else {
      EXPECT_NE(ErrorReason(result->body), "<no error member>");
    }
  }
}

// Checks three separate bounds: the number of ids, the size of the answer and the size of the
// request body. Each refusal must be an ordinary answer, with the simulator still running
// afterwards.
TEST(PlmSimulator, RequestsPastTheBoundsGet413WithAReason) {
  const PlantFixtures fixtures;
  // An object whose detail is 10 KB: 20000 entries of it with detail are well past a bound of 16
  // MiB on the answer's size, and well within it without.
  fixtures.Write("objects.json", std::string(R"([
  {"id": "A0000000000000000000000000000001", "name": "Drive Unit", "type": "Product",
   "attributes": {"description": ")") +
                                     std::string(10000, 'd') + R"("}},
  {"id": "A0000000000000000000000000000002", "name": "Motor Housing", "type": "Part"},
  {"id": "A0000000000000000000000000000003", "name": "Final Assembly", "type": "Process"},
  {"id": "A0000000000000000000000000000004", "name": "OP010", "type": "Operation"},
  {"id": "A0000000000000000000000000000005", "name": "ST10", "type": "Station"}
])");
  // Started directly and not through Session, because this test passes an option of its own. The
  // fixture is rewritten before this line, so the child starts with the large object in place.
  Simulator simulator(
      {"--port", "0", "--fixtures", fixtures.Path().string(), "--max-answer-mib", "16"});
  ASSERT_GT(simulator.Port(), 0) << simulator.Log();
  httplib::Client client("127.0.0.1", simulator.Port());
  client.set_connection_timeout(5);
  client.set_read_timeout(30);

  struct Case {
    std::string what;
    std::string body;
    int status;
    std::size_t entries;  // of an answer of status 200
  };
  const auto many = [](std::size_t count) { return std::vector<std::string>(count, kProduct); };
  // The first two cases sit on either side of the bound: 20000 ids pass and one more does not. The
  // third sends as many ids as the first but asks for detail: 20000 times 10000 bytes is about 200
  // MB, against 16777216 bytes allowed. The last body is valid JSON with no ids and 9437184 bytes
  // of padding, over the 8388608 of 8 MiB, so only its size can be the reason.
  const Case cases[] = {
      {"20000 identifiers", EcosystemBody(many(20000), {}, {}, false), 200, 20000},
      {"20001 identifiers", EcosystemBody(many(20001), {}, {}, false), 413, 0},
      {"an answer past 16 MiB", EcosystemBody(many(20000), {}, {}, true), 413, 0},
      {"a body past 8 MiB", "{\"ids\":[],\"pad\":\"" + std::string(9 << 20, ' ') + "\"}", 413, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = client.Post(kEcosystemPath, kContext, c.body, "application/json");
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(ReadEcosystem(result->body).size(), c.entries);
    } else {
      // The failure message is cut to 200 characters, since an answer wrongly let through could
      // run to many megabytes.
      EXPECT_NE(ErrorReason(result->body), "<no error member>") << result->body.substr(0, 200);
    }
  }
  // The simulator is still there for a request within the bounds.
  const auto good = client.Post(kEcosystemPath, kContext, EcosystemBody({kProduct}, {}, {}, true),
                                "application/json");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->status, 200);
}

}  // namespace
