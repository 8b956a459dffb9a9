// The JSON request bodies of the ecosystem and resulting-product navigations: their exact text,
// what the project's JSON parser reads back from them, and the escaping of items.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "BadInputs.h"
#include "KOVListValKOVUnicodeString.h"
#include "KOVOmxAny.h"
#include "KOVOmxJson.h"
#include "KOVOmxKeyString.h"
#include "KOVOmxUTF8String.h"
#include "KOVUnicodeStringBytes.h"
#include "PlainBytes.h"
#include "PlatformTexts.h"
#include "QORPPRWebServicesCalls.h"

namespace {

using qorppr::test::List;
using qorppr::test::Text;
using Items = std::vector<std::string>;

// Runs the operation on a payload that already holds `onEntry` and gives back the whole payload,
// earlier text included. The arguments follow the operation's order, identifiers first, although
// the body writes the relations first. A bad status is recorded without stopping, so the caller
// still gets text to compare.
std::string EcosystemBody(const Items& ids, const Items& relations, const Items& excluded,
                          unsigned char withDetail, const std::string& onEntry = "") {
  KOVUnicodeString payload = KOVUnicodeStringBytes::Make(onEntry.data(), onEntry.size());
  EXPECT_EQ(QORPPRWebServicesCalls::PreparePayLoadForGetEcoSystemWebService(
                List(ids), List(relations), List(excluded), payload, withDetail),
            S_OK);
  return Text(payload);
}

// Same scheme as EcosystemBody: `onEntry` is what the payload holds before the call, and the
// result includes it.
std::string ResultingProductBody(const Items& ids, const std::string& onEntry = "") {
  KOVUnicodeString payload = KOVUnicodeStringBytes::Make(onEntry.data(), onEntry.size());
  EXPECT_EQ(QORPPRWebServicesCalls::PreparePayLoadForResultingProduct(List(ids), payload), S_OK);
  return Text(payload);
}

// The resulting-product body, its one identifier at FIRST_ID.
const std::string kResultingProductLines[] = {
    R"({)",
    R"("input_physical_ids":["FIRST_ID"],"primitives":[)",
    R"({)",
    R"("navigate_to_rel":{)",
    R"("id":1,"mode":"stop_at_bo","filter":{)",
    R"("bo_type":[)",
    R"("QORFmiProcessOutputPrereqMaterializationCnx"])",
    R"(})",
    R"(},)",
    R"("navigate_to_sr":{)",
    R"("id":2,"mode":"path","filter":{)",
    R"("role":["149"],"semantics":["5"])",
    R"(})",
    R"()",
    R"(})",
    R"(})",
    R"(],"patterns":{)",
    R"("RELATIONS":[{)",
    R"("id":1,"iter":1},{)",
    R"("id":2,"iter":1})",
    R"(])",
    R"(},"attributes":[)",
    R"("qv6w:label","qv6w:type","qv6w:businessType","bo.plmentity.v_usage"],"fileAttributes":[],)",
    R"("version":3.0,"label":"string")",
    R"(})",
};

std::string ExpectedResultingProduct(const std::string& id) {
  std::string body;
  for (const std::string& line : kResultingProductLines) {
    if (!body.empty()) body += '\n';
    body += line;
  }
  // 8 is the length of FIRST_ID. An empty `id` leaves `[""]`, a list with one empty string.
  return body.replace(body.find("FIRST_ID"), 8, id);
}

// The parsed body, kept with its text.
struct Parsed {
  std::string text;
  KOVOmxAny root;
  // Starts as a failure, so a body that was not parsed cannot pass for a good one.
  HRESULT status = E_FAIL;
};

// Hands the text over by byte count and reports the parser's status instead of checking it.
// Callers must look at `status` before relying on `root`.
Parsed Parse(const std::string& text) {
  Parsed parsed{text, KOVOmxAny(), E_FAIL};
  const KOVUnicodeString source = KOVUnicodeStringBytes::Make(text.data(), text.size());
  parsed.status = KOVOmxJson().parse(KOVOmxUTF8String(source), parsed.root);
  return parsed;
}

// A missing member records a failure and gives a default value, so the caller's next checks still
// run and report as well.
KOVOmxAny Member(const KOVOmxAny& object, const char* name) {
  const KOVUnicodeString key(name);
  KOVOmxAny value;
  EXPECT_GE(object.MapGetValue(KOVOmxKeyString(key), value), 0) << "member " << name;
  return value;
}

// The same lookup as Member, but absence is an answer here and not a failure.
bool HasMember(const KOVOmxAny& object, const char* name) {
  const KOVUnicodeString key(name);
  KOVOmxAny value;
  return object.MapGetValue(KOVOmxKeyString(key), value) >= 0;
}

// The strings of an array, or "<kind k>" for an element that is not a string.
Items Strings(const KOVOmxAny& array) {
  EXPECT_EQ(array.GetKind(), KOVOmxKindArray);
  Items items;
  // Positions in these arrays run from 1 up to and including Size().
  for (int position = 1; position <= array.Size(); ++position) {
    const KOVOmxAny element = array[position];
    items.push_back(element.GetKind() == KOVOmxKindString
                        ? Text(static_cast<KOVUnicodeString>(element))
                        : "<kind " + std::to_string(element.GetKind()) + ">");
  }
  return items;
}

// Checks the kind besides the value, so a number written as a string or as a real is reported.
void ExpectInteger(const KOVOmxAny& object, const char* name, int number) {
  const KOVOmxAny value = Member(object, name);
  EXPECT_EQ(value.GetKind(), KOVOmxKindInteger) << name;
  EXPECT_EQ(value.GetInteger(), number) << name;
}

void ExpectString(const KOVOmxAny& object, const char* name, const std::string& text) {
  const KOVOmxAny value = Member(object, name);
  EXPECT_EQ(value.GetKind(), KOVOmxKindString) << name;
  EXPECT_EQ(Text(static_cast<KOVUnicodeString>(value)), text) << name;
}

void ExpectEcosystemMembers(const Parsed& body, const Items& ids, const Items& relations,
                            const Items& excluded, bool withDetail) {
  // A fatal assertion leaves this helper but not the test that called it; a caller that goes on to
  // use `root` has to check the status again.
  ASSERT_EQ(body.status, S_OK) << body.text;
  ASSERT_EQ(body.root.GetKind(), KOVOmxKindObject);
  EXPECT_EQ(Strings(Member(body.root, "relations")), relations);
  EXPECT_EQ(Strings(Member(body.root, "excludedRelations")), excluded);
  EXPECT_EQ(Strings(Member(body.root, "ids")), ids);
  // The last two flags are expected to be true whatever the input; the first follows the argument.
  for (const auto& [name, value] : {std::pair{"ecoSystemWithDetail", withDetail},
                                    std::pair{"trueREST", true}, std::pair{"displayTime", true}}) {
    const KOVOmxAny flag = Member(body.root, name);
    EXPECT_EQ(flag.GetKind(), KOVOmxKindBoolean) << name;
    EXPECT_EQ(flag.GetBoolean(), value ? 1 : 0) << name;
  }
}

// Checks each body in three ways: against its exact text, against a length worked out from the
// items, and through the parser.
TEST(EcosystemPayload, LaidDownByteForByte) {
  struct Case {
    Items ids, relations, excluded;
    // The cases use 0, 1, 2 and 255, because every value other than zero has to be written as
    // true.
    unsigned char withDetail;
    std::string body;
  };
  const Case cases[] = {
      {{"A", "B"},
       {"R"},
       {},
       1,
       "{\n\"relations\":[\"R\"],\"excludedRelations\":[],\"ids\":[\"A\",\"B\"],"
       "\"ecoSystemWithDetail\":true,\"trueREST\":true,\"displayTime\":true\n}"},
      {{},
       {},
       {},
       0,
       "{\n\"relations\":[],\"excludedRelations\":[],\"ids\":[],"
       "\"ecoSystemWithDetail\":false,\"trueREST\":true,\"displayTime\":true\n}"},
      {{},
       {},
       {},
       1,
       "{\n\"relations\":[],\"excludedRelations\":[],\"ids\":[],"
       "\"ecoSystemWithDetail\":true,\"trueREST\":true,\"displayTime\":true\n}"},
      {{"only"},
       {"One Relation"},
       {"x"},
       2,
       "{\n\"relations\":[\"One Relation\"],\"excludedRelations\":[\"x\"],\"ids\":[\"only\"],"
       "\"ecoSystemWithDetail\":true,\"trueREST\":true,\"displayTime\":true\n}"},
      {{"id 1", "Id2", "ID3"},
       {"r1", "r2", "r3"},
       {"E1", "e 2", ""},
       255,
       "{\n\"relations\":[\"r1\",\"r2\",\"r3\"],\"excludedRelations\":[\"E1\",\"e 2\",\"\"],"
       "\"ids\":[\"id 1\",\"Id2\",\"ID3\"],"
       "\"ecoSystemWithDetail\":true,\"trueREST\":true,\"displayTime\":true\n}"},
      // Items longer than the first one, and a first one longer than the room foreseen for
      // every item of its list.
      {{"a", std::string(200, 'b'), "cc"},
       {std::string(100, 'r'), "s"},
       {},
       1,
       "{\n\"relations\":[\"" + std::string(100, 'r') +
           "\",\"s\"],\"excludedRelations\":[],"
           "\"ids\":[\"a\",\"" +
           std::string(200, 'b') +
           "\",\"cc\"],"
           "\"ecoSystemWithDetail\":true,\"trueREST\":true,\"displayTime\":true\n}"},
      // Nothing is compared: a name under both members, a repeated item.
      {{"A", "A"},
       {"same", "same"},
       {"same"},
       0,
       "{\n\"relations\":[\"same\",\"same\"],\"excludedRelations\":[\"same\"],"
       "\"ids\":[\"A\",\"A\"],"
       "\"ecoSystemWithDetail\":false,\"trueREST\":true,\"displayTime\":true\n}"},
  };
  for (const Case& c : cases) {
    const std::string body = EcosystemBody(c.ids, c.relations, c.excluded, c.withDetail);
    EXPECT_EQ(body, c.body);
    // 112 characters (113 with false), each item its length and two quotes, commas between.
    std::size_t length = c.withDetail != 0 ? 112 : 113;
    for (const Items* list : {&c.ids, &c.relations, &c.excluded}) {
      for (const std::string& item : *list) length += item.size() + 2;
      // The guard matters: for an empty list size() - 1 would wrap around to a huge unsigned
      // number.
      if (!list->empty()) length += list->size() - 1;
    }
    EXPECT_EQ(body.size(), length) << body;
    // One line feed follows the opening brace and one precedes the closing brace; no item in these
    // cases contains another.
    EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 2);
    ExpectEcosystemMembers(Parse(body), c.ids, c.relations, c.excluded, c.withDetail != 0);
  }
  // 112 fixed characters, three one-letter items of 3 characters with their quotes, and one comma:
  // 112 + 9 + 1 = 122.
  EXPECT_EQ(cases[0].body.size(), 122u);
  EXPECT_EQ(cases[1].body.size(), 113u);
}

TEST(EcosystemPayload, AppendsAfterWhatThePayloadHeld) {
  const std::string alone =
      "{\n\"relations\":[\"R\"],\"excludedRelations\":[],\"ids\":[\"A\"],"
      "\"ecoSystemWithDetail\":true,\"trueREST\":true,\"displayTime\":true\n}";
  EXPECT_EQ(EcosystemBody({"A"}, {"R"}, {}, 1, "held text "), "held text " + alone);

  KOVUnicodeString payload;
  const KOVListValKOVUnicodeString ids = List({"A"});
  const KOVListValKOVUnicodeString relations = List({"R"});
  const KOVListValKOVUnicodeString none;
  QORPPRWebServicesCalls::PreparePayLoadForGetEcoSystemWebService(ids, relations, none, payload, 1);
  QORPPRWebServicesCalls::PreparePayLoadForGetEcoSystemWebService(ids, relations, none, payload, 1);
  EXPECT_EQ(Text(payload), alone + alone);
  EXPECT_EQ(ids.Size(), 1) << "the lists are only read";
  EXPECT_EQ(Text(ids[1]), "A");
}

TEST(ResultingProductPayload, LaidDownByteForByte) {
  // An empty list is still accepted with S_OK and is written as one empty identifier, `[""]`, not
  // as `[]`.
  const std::string empty = ResultingProductBody({});
  EXPECT_EQ(empty, ExpectedResultingProduct(""));
  // The length of the fixed text; every identifier length below is added to this number.
  EXPECT_EQ(empty.size(), 465u);
  EXPECT_EQ(std::count(empty.begin(), empty.end(), '\n'), 24);
  // Line feeds are the only white space in the body when the identifier brings none.
  EXPECT_EQ(empty.find_first_of(" \r\t"), std::string::npos);
  EXPECT_NE(empty.back(), '\n');
  // Starts with one line and adds another at each line feed, so 24 line feeds give 25 lines. A
  // line feed at the very end would give a 26th.
  std::vector<std::string> lines(1);
  for (char c : empty) {
    if (c == '\n') {
      lines.emplace_back();
    } else {
      lines.back().push_back(c);
    }
  }
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_TRUE(lines[13].empty()) << "line 14 is empty";
  EXPECT_EQ(lines[1], R"("input_physical_ids":[""],"primitives":[)");
  // Written with its decimal part: as plain 3 the parser could give an integer, while the test of
  // kinds below expects a real.
  EXPECT_NE(empty.find(R"("version":3.0,)"), std::string::npos);
  EXPECT_NE(empty.find(R"("role":["149"],"semantics":["5"])"), std::string::npos);

  const std::string id = "0123456789ABCDEF0123456789ABCDEF";
  // The list of three must give the same body as the list of one, since identifiers after the
  // first are not written.
  for (const Items& ids : {Items{id}, Items{id, "second", "third"}}) {
    const std::string body = ResultingProductBody(ids);
    EXPECT_EQ(body, ExpectedResultingProduct(id)) << ids.size() << " identifiers";
    EXPECT_EQ(body.size(), 465u + id.size());
  }
  // Nothing but the identifier changes the length: 1000 characters give 465 + 1000 = 1465.
  for (const std::string& other :
       {std::string("x"), std::string("an id with spaces"), std::string(1000, 'z')}) {
    EXPECT_EQ(ResultingProductBody({other}).size(), 465u + other.size());
  }
}

TEST(ResultingProductPayload, AppendsAfterWhatThePayloadHeld) {
  const std::string alone = ExpectedResultingProduct("P");
  EXPECT_EQ(ResultingProductBody({"P"}, "held\n"), "held\n" + alone);

  KOVUnicodeString payload("[");
  const KOVListValKOVUnicodeString ids = List({"P"});
  QORPPRWebServicesCalls::PreparePayLoadForResultingProduct(ids, payload);
  payload.Append(",");
  QORPPRWebServicesCalls::PreparePayLoadForResultingProduct(ids, payload);
  payload.Append("]");
  EXPECT_EQ(Text(payload), "[" + alone + "," + alone + "]");
  const Parsed both = Parse(Text(payload));
  ASSERT_EQ(both.status, S_OK);
  EXPECT_EQ(both.root.Size(), 2);
}

// Reads the body through the parser, so it checks meaning where the byte comparison checks layout.
// The Size() checks beside the member checks catch members that were added.
TEST(ResultingProductPayload, HoldsTheMembersAndKinds) {
  // The empty identifier must come back as one empty string, just as the one of 32 characters
  // comes back unchanged.
  for (const std::string& id : {std::string(), std::string("0123456789abcdef0123456789ABCDEF")}) {
    const Parsed body = Parse(ResultingProductBody({id}));
    ASSERT_EQ(body.status, S_OK) << body.text;
    ASSERT_EQ(body.root.GetKind(), KOVOmxKindObject);
    EXPECT_EQ(Strings(Member(body.root, "input_physical_ids")), Items{id});

    const KOVOmxAny primitives = Member(body.root, "primitives");
    ASSERT_EQ(primitives.GetKind(), KOVOmxKindArray);
    ASSERT_EQ(primitives.Size(), 1);
    const KOVOmxAny primitive = primitives[1];
    ASSERT_EQ(primitive.GetKind(), KOVOmxKindObject);
    EXPECT_EQ(primitive.Size(), 2);

    const KOVOmxAny toRelation = Member(primitive, "navigate_to_rel");
    ExpectInteger(toRelation, "id", 1);
    ExpectString(toRelation, "mode", "stop_at_bo");
    const KOVOmxAny relationFilter = Member(toRelation, "filter");
    EXPECT_EQ(relationFilter.Size(), 1);
    EXPECT_EQ(Strings(Member(relationFilter, "bo_type")),
              Items{"QORFmiProcessOutputPrereqMaterializationCnx"});

    const KOVOmxAny toSemanticRelation = Member(primitive, "navigate_to_sr");
    ExpectInteger(toSemanticRelation, "id", 2);
    ExpectString(toSemanticRelation, "mode", "path");
    const KOVOmxAny semanticFilter = Member(toSemanticRelation, "filter");
    EXPECT_EQ(semanticFilter.Size(), 2);
    EXPECT_EQ(Strings(Member(semanticFilter, "role")), Items{"149"});
    EXPECT_EQ(Strings(Member(semanticFilter, "semantics")), Items{"5"});

    const KOVOmxAny patterns = Member(body.root, "patterns");
    EXPECT_EQ(patterns.Size(), 1);
    const KOVOmxAny relations = Member(patterns, "RELATIONS");
    ASSERT_EQ(relations.GetKind(), KOVOmxKindArray);
    ASSERT_EQ(relations.Size(), 2);
    // The ids 1 and 2 repeat those of the two navigations above, in the same order, so the
    // position doubles as the expected id.
    for (int position = 1; position <= 2; ++position) {
      ExpectInteger(relations[position], "id", position);
      ExpectInteger(relations[position], "iter", 1);
    }

    EXPECT_EQ(Strings(Member(body.root, "attributes")),
              (Items{"qv6w:label", "qv6w:type", "qv6w:businessType", "bo.plmentity.v_usage"}));
    // An empty list is still written as an array; leaving the member out would fail here.
    const KOVOmxAny fileAttributes = Member(body.root, "fileAttributes");
    EXPECT_EQ(fileAttributes.GetKind(), KOVOmxKindArray);
    EXPECT_EQ(fileAttributes.Size(), 0);
    const KOVOmxAny version = Member(body.root, "version");
    EXPECT_EQ(version.GetKind(), KOVOmxKindReal);
    // Compared as a number, so the way the parser turns a real back into text does not matter,
    // whether "3" or "3.0".
    EXPECT_EQ(std::stod(Text(static_cast<KOVUnicodeString>(version))), 3.0);
    ExpectString(body.root, "label", "string");
    EXPECT_EQ(body.root.Size(), 7);
  }
}

TEST(Payloads, ItemsNeedingEscapesStayValidJsonAndDecodeToThemselves) {
  struct Case {
    std::string item;
    std::string written;  // between the quotes; hexadecimal digits of \u compared in either case
  };
  const Case cases[] = {
      {"say \"hi\"", R"(say \"hi\")"},
      {"C:\\dir\\file", R"(C:\\dir\\file)"},
      {"\\", R"(\\)"},
      {"\"", R"(\")"},
      {"line\nfeed\rreturn\ttab\bback\fform", R"(line\nfeed\rreturn\ttab\bback\fform)"},
      {std::string("nul\0byte", 8), R"(nul\u0000byte)"},
      {"\x01\x1f", R"(\u0001\u001f)"},
      {"\x7f stays", "\x7f stays"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"\\u0041", R"(\\u0041)"},
      // An item that would close the string and add members of its own.
      {R"(x"],"injected":["y)", R"(x\"],\"injected\":[\"y)"},
      {"a\"\n\\", R"(a\"\n\\)"},
      // Long items, whose bytes are checked in chunks: the byte to escape in a later chunk, and
      // in the last bytes, which the final chunk overlaps with the one before.
      {std::string(17, 'b') + "\\" + std::string(20, 'c'),
       std::string(17, 'b') + R"(\\)" + std::string(20, 'c')},
      {std::string(39, 'a') + "\"", std::string(39, 'a') + R"(\")"},
      {std::string(32, 'd') + "\t", std::string(32, 'd') + R"(\t)"},
  };
  const auto folded = [](std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
  };
  for (const Case& c : cases) {
    if (!qorppr::test::kLibraryKeepsNuls && qorppr::test::HoldsNul(c.item)) continue;
    const std::string ecosystem = EcosystemBody({c.item, "plain"}, {c.item}, {"plain", c.item}, 1);
    EXPECT_EQ(
        folded(ecosystem),
        folded("{\n\"relations\":[\"" + c.written + "\"],\"excludedRelations\":[\"plain\",\"" +
               c.written + "\"],\"ids\":[\"" + c.written +
               "\",\"plain\"],\"ecoSystemWithDetail\":true,\"trueREST\":true,"
               "\"displayTime\":true\n}"));
    const Parsed parsedEcosystem = Parse(ecosystem);
    ExpectEcosystemMembers(parsedEcosystem, {c.item, "plain"}, {c.item}, {"plain", c.item}, true);
    if (parsedEcosystem.status == S_OK) {
      EXPECT_FALSE(HasMember(parsedEcosystem.root, "injected"));
      EXPECT_EQ(parsedEcosystem.root.Size(), 6);
    }

    const std::string product = ResultingProductBody({c.item});
    EXPECT_EQ(folded(product), folded(ExpectedResultingProduct(c.written)));
    const Parsed parsedProduct = Parse(product);
    ASSERT_EQ(parsedProduct.status, S_OK) << product;
    EXPECT_EQ(Strings(Member(parsedProduct.root, "input_physical_ids")), Items{c.item});
    EXPECT_EQ(parsedProduct.root.Size(), 7);
  }
}

TEST(Payloads, ItemsMadeOfEscapesGrowThePayloadAsTheyGo) {
  // Every byte escaped, six bytes for one, in items long enough to outgrow the room planned
  // for the list several times over.
  const std::string controls(5000, '\x01');
  std::string written;
  // Each byte becomes six characters, so one item of 5000 bytes is written as 30000.
  for (std::size_t i = 0; i < controls.size(); ++i) written += "\\u0001";
  const std::string ecosystem = EcosystemBody({controls, "plain", controls}, {}, {controls}, 0);
  EXPECT_EQ(ecosystem, "{\n\"relations\":[],\"excludedRelations\":[\"" + written +
                           "\"],\"ids\":[\"" + written + "\",\"plain\",\"" + written +
                           "\"],\"ecoSystemWithDetail\":false,\"trueREST\":true,"
                           "\"displayTime\":true\n}");
  EXPECT_EQ(ResultingProductBody({controls}), ExpectedResultingProduct(written));
}

// The plain-byte copy, one byte at a time: what the sixteen-byte step must match.
std::size_t CopyPlainBytesOneByOne(const char* from, std::size_t byteCount, char* to) {
  for (std::size_t i = 0; i < byteCount; ++i) {
    // Without the cast, bytes from 0x80 upwards would be negative where char is signed and would
    // compare as below 0x20.
    const auto byte = static_cast<unsigned char>(from[i]);
    // Returns how many bytes were copied before the first one that needs an escape: for `ab"c`
    // that is 2.
    if (byte < 0x20 || byte == '"' || byte == '\\') return i;
    to[i] = from[i];
  }
  return byteCount;
}

// Compares CopyPlainBytes with the simple loop in 20000 rounds: the same count, the same copied
// bytes, and no write beyond the end of the input.
TEST(Payloads, PlainByteCopyMatchesTheOneByteAtATimeCopyOnRandomInput) {
  // A fixed seed, so a failing round can be repeated with the same standard library.
  std::mt19937 random(20261223);
  std::uniform_int_distribution<int> length(0, 80);
  std::uniform_int_distribution<int> offset(0, 15);
  std::uniform_int_distribution<int> anyByte(0, 255);
  std::uniform_int_distribution<int> plainByte(0x23, 0x5B);  // neither '"' nor '\\'
  std::uniform_int_distribution<int> percent(0, 99);
  constexpr char kUnwritten = '\x7F';
  for (int round = 0; round < 20000; ++round) {
    // Mostly plain bytes with a few to escape anywhere, or bytes of every value.
    const bool everyValue = round % 4 == 0;
    std::string source(static_cast<std::size_t>(length(random) + offset(random)), '\0');
    for (char& byte : source) {
      const bool escaped = percent(random) < 3;
      // Every fourth round draws bytes of any value. Otherwise about 3 in 100 come from the four
      // bytes to escape; the remainder by 4 stays clear of the literal's closing zero.
      byte = static_cast<char>(everyValue ? anyByte(random)
                               : escaped  ? "\"\\\n\x01"[percent(random) % 4]
                                          : plainByte(random));
    }
    // The remainder by size + 1 allows a start at the very end, which gives zero bytes to copy,
    // and avoids dividing by zero for an empty source. Moving the start also varies the alignment
    // of the input.
    const std::size_t start = static_cast<std::size_t>(offset(random)) % (source.size() + 1);
    const char* const from = source.data() + start;
    const std::size_t byteCount = source.size() - start;
    // Sixteen marker bytes after the input's length reveal a wide step that writes too far.
    std::string fast(byteCount + 16, kUnwritten);
    std::string slow(byteCount + 16, kUnwritten);
    const std::size_t copied = qorppr::payload::CopyPlainBytes(from, byteCount, fast.data());
    ASSERT_EQ(copied, CopyPlainBytesOneByOne(from, byteCount, slow.data())) << "round " << round;
    // Compares just the copied bytes; what lies between `copied` and `byteCount` is left open, so
    // a wide step may write there.
    ASSERT_EQ(fast.substr(0, copied), std::string(from, copied)) << "round " << round;
    ASSERT_EQ(fast.substr(byteCount), std::string(16, kUnwritten)) << "nothing past the bytes";
  }
}

// Bad input, from the table every operation is tried with.

using namespace qorppr::test::bad_input;

TEST_F(BadInput, PayloadItemsAreEscapedOrPassedThroughUnchanged) {
  for (const BadText& bad : BadTexts()) {
    SCOPED_TRACE(bad.name);
    const bool valid = IsValidUtf8(bad.bytes);
    // In each of the three lists of the ecosystem body in turn.
    for (const char* member : {"ids", "relations", "excludedRelations"}) {
      SCOPED_TRACE(member);
      const std::string name = member;
      const Texts ids = name == "ids" ? Texts{"ID1", bad.bytes} : Texts{"ID1"};
      const Texts relations = name == "relations" ? Texts{bad.bytes} : Texts{};
      const Texts excluded = name == "excludedRelations" ? Texts{bad.bytes} : Texts{};
      KOVUnicodeString payload("prefix");
      ASSERT_EQ(QORPPRWebServicesCalls::PreparePayLoadForGetEcoSystemWebService(
                    List(ids), List(relations), List(excluded), payload, 1),
                S_OK);
      const std::string text = Text(payload);
      ASSERT_EQ(text.rfind("prefix", 0), 0u);
      const KOVUnicodeString body = Unicode(std::string_view(text).substr(6));
      if (valid) {
        // Valid text of any bytes: the body is JSON, and decodes back to the items.
        EXPECT_EQ(StringArray(body, "ids"), ids);
        EXPECT_EQ(StringArray(body, "relations"), relations);
        EXPECT_EQ(StringArray(body, "excludedRelations"), excluded);
      } else {
        // Invalid UTF-8 (none of these rows needs an escape) is written as it stands.
        EXPECT_TRUE(Text(body) == qorppr::test::EcosystemBody(ids, relations, excluded))
            << Printable(text);
      }
    }

    KOVUnicodeString payload("prefix");
    ASSERT_EQ(QORPPRWebServicesCalls::PreparePayLoadForResultingProduct(List({bad.bytes, "second"}),
                                                                        payload),
              S_OK);
    const std::string text = Text(payload);
    ASSERT_EQ(text.rfind("prefix", 0), 0u);
    const KOVUnicodeString body = Unicode(std::string_view(text).substr(6));
    if (valid) {
      EXPECT_EQ(StringArray(body, "input_physical_ids"), Texts{bad.bytes});
    } else {
      EXPECT_NE(text.find("[\"" + bad.bytes + "\"]"), std::string::npos) << Printable(text);
    }
  }
}

TEST_F(BadInput, PayloadListsOfNoneOrAMillionItems) {
  for (const int count : {0, 1'000'000}) {
    SCOPED_TRACE(std::to_string(count) + " identifiers");
    Texts ids;
    ids.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) ids.push_back("ID" + std::to_string(i));
    const KOVListValKOVUnicodeString list = List(ids);

    KOVUnicodeString ecosystem;
    ASSERT_EQ(QORPPRWebServicesCalls::PreparePayLoadForGetEcoSystemWebService(
                  list, list, KOVListValKOVUnicodeString(), ecosystem, 1),
              S_OK);
    EXPECT_EQ(Text(ecosystem).size(), qorppr::test::EcosystemBody(ids, ids, {}).size());
    EXPECT_EQ(StringArray(ecosystem, "ids"), ids);
    EXPECT_EQ(StringArray(ecosystem, "relations"), ids);
    EXPECT_EQ(StringArray(ecosystem, "excludedRelations"), Texts{});

    // Only the first identifier goes into the resulting-product body.
    KOVUnicodeString resultingProduct;
    ASSERT_EQ(QORPPRWebServicesCalls::PreparePayLoadForResultingProduct(list, resultingProduct),
              S_OK);
    EXPECT_EQ(StringArray(resultingProduct, "input_physical_ids"),
              Texts{count > 0 ? ids.front() : ""});
  }
}

}  // namespace
