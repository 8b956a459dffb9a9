// Flattening of JSON answers into key and value lists, on the real parser: the kinds each level
// takes, the order of the pairs, the statuses, deep documents on small stacks, and a large array.

#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "BadInputs.h"
#include "KOVListValKOVUnicodeString.h"
#include "KOVOmxAny.h"
#include "KOVOmxJson.h"
#include "KOVOmxJsonLimits.h"
#include "KOVOmxUTF8String.h"
#include "KOVUnicodeString.h"
#include "KOVUnicodeStringBytes.h"
#include "PlatformTexts.h"
#include "QORPPRWebServicesCalls.h"

namespace {

using qorppr::test::Items;
using qorppr::test::List;
using qorppr::test::Repeated;
using qorppr::test::Text;
using Strings = std::vector<std::string>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs Zip(const KOVListValKOVUnicodeString& keys, const KOVListValKOVUnicodeString& values) {
  EXPECT_EQ(keys.Size(), values.Size());
  Pairs pairs;
  for (int position = 1; position <= keys.Size() && position <= values.Size(); ++position) {
    pairs.emplace_back(Text(keys[position]), Text(values[position]));
  }
  return pairs;
}

// The parser and the source text are gone when this returns, so callers rely on the root staying
// usable without them.
KOVOmxAny Parse(std::string_view json) {
  const KOVUnicodeString text = KOVUnicodeStringBytes::Make(json.data(), json.size());
  KOVOmxJson parser;
  KOVOmxAny root;
  EXPECT_EQ(parser.parse(KOVOmxUTF8String(text), root), S_OK) << json;
  return root;
}

// The repeated parts surround one innermost value: Nested(2, "[", "", "]") gives "[[]]".
std::string Nested(std::size_t depth, std::string_view open, std::string_view inner,
                   std::string_view close) {
  return Repeated(open, depth) + std::string(inner) + Repeated(close, depth);
}

// Runs `work` on a thread of its own whose stack is `stackBytes` large.
void RunOnStack(std::size_t stackBytes, const std::function<void()>& work) {
  // The ASSERTs leave this helper, not the calling test, which carries on with whatever `work` had
  // set by then.
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, stackBytes), 0);
  auto run = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  pthread_t thread;
  // pthread_create takes a plain void pointer, so const is cast away here and put back inside the
  // thread. `work` is passed by address, which holds because the join below keeps this function
  // from returning first.
  const int created =
      pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work));
  // The attributes matter just while the thread is created. Destroying them before `created` is
  // checked releases them on failure too.
  pthread_attr_destroy(&attributes);
  ASSERT_EQ(created, 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

// With the first case's keys, the first element gives A1, then P1, 7 and bolt from the first part,
// P2 from the second, and "1" and rack from the owner. Its empty name, the part's false flag, the
// owner's count and the second element's numeric id are dropped, because each level takes
// different kinds of value.
constexpr std::string_view WorkedExample = R"([
  { "id": "A1", "name": "", "count": 3, "flag": true,
    "parts": [ { "id": "P1", "count": 7, "flag": false, "name": "bolt" },
               { "id": "P2" },
               "loose" ],
    "owner": { "name": "rack", "flag": true, "count": 5 } },
  { "name": "second", "id": 42 }
])";

// Members of top-level elements count when they are non-empty strings. Objects inside nested
// arrays give strings, empty ones included, and 32-bit integers; objects reached as member values
// give strings and booleans, written "1" and "0". The status follows the last key looked up in the
// last element: a missing key makes it negative, while a key whose value yields no pair still
// counts as found.
TEST(Flattening, ParseJsonFileCases) {
  // How the result of ParseJSONFile is checked.
  enum Result { Fails, Negative, NonNegative };
  // Negative accepts any failing status, whereas Fails insists on E_FAIL. valuesBefore fills the
  // value list before the call, to show what survives it.
  struct Case {
    std::string name;
    std::string json;
    Strings requested;
    Strings valuesBefore;
    Result result;
    Pairs pairs;  // the keys, and the values appended after valuesBefore
  };
  // The requested order drives the walk at every level, so repeats multiply. With k, o, k, o on
  // {"k": "v", "o": {"k": "w"}}, the top k gives v, entering o looks up k twice and gives w, w,
  // and the second half repeats all of it, making six pairs.
  const std::vector<Case> cases = {
      {"worked example",
       std::string(WorkedExample),
       {"id", "parts", "owner", "count", "flag", "name"},
       {},
       NonNegative,
       {{"id", "A1"},
        {"id", "P1"},
        {"count", "7"},
        {"name", "bolt"},
        {"id", "P2"},
        {"flag", "1"},
        {"name", "rack"},
        {"name", "second"}}},
      {"worked example, the last element lacks the last key",
       std::string(WorkedExample),
       {"id", "owner"},
       {},
       Negative,
       {{"id", "A1"}}},
      {"no requested keys", std::string(WorkedExample), {}, {"kept"}, Fails, {}},
      {"empty array", "[]", {"id"}, {"kept"}, Fails, {}},
      {"text that does not parse", "[{\"id\": \"x\"},]", {"id"}, {"kept"}, Fails, {}},
      {"root that is an object", R"({"id": "x"})", {"id"}, {}, Negative, {}},
      {"root that is a string", R"("id")", {"id"}, {}, Negative, {}},
      {"values already held are kept in front",
       R"([{"id": "x"}])",
       {"id"},
       {"v1", "v2"},
       NonNegative,
       {{"id", "x"}}},
      {"empty strings: none at the top, kept below",
       R"([{"s": "", "a": [{"s": ""}], "o": {"s": ""}}])",
       {"s", "a", "o"},
       {},
       NonNegative,
       {{"s", ""}, {"s", ""}}},
      {"integers only in elements of nested arrays",
       R"([{"n": 1, "a": [{"n": -12}, {"n": 2147483647}], "o": {"n": 3}}])",
       {"n", "a", "o"},
       {},
       NonNegative,
       {{"n", "-12"}, {"n", "2147483647"}}},
      {"booleans only in objects reached as member values",
       R"([{"b": true, "a": [{"b": true}], "o": {"b": true, "i": {"b": false}}}])",
       {"b", "i", "a", "o"},
       {},
       NonNegative,
       {{"b", "1"}, {"b", "0"}}},
      {"other kinds yield nothing at any level",
       R"([{"x": null, "a": [{"x": 1.5}, {"x": 2147483648}, {"x": null}],
           "o": {"x": 1e3, "y": -9000000000}}])",
       {"x", "y", "a", "o"},
       {},
       NonNegative,
       {}},
      {"containers yield no pair of their own, and unrequested ones are not entered",
       R"([{"a": [{"k": "in a"}], "o": {"k": "in o"}, "hidden": {"k": "no"}, "k": "top"}])",
       {"a", "o"},
       {},
       NonNegative,
       {}},
      {"elements that are not objects yield nothing",
       R"([{"a": ["s", 1, true, null, [{"k": "deep"}], {"k": "obj"}]}, "top", [{"k": "no"}]])",
       {"a", "k"},
       {},
       Negative,
       {{"k", "obj"}}},
      {"empty containers yield nothing",
       R"([{"a": [], "o": {}, "k": "x"}])",
       {"a", "o", "k"},
       {},
       NonNegative,
       {{"k", "x"}}},
      {"a key listed twice is looked up and walked twice",
       R"([{"k": "v", "o": {"k": "w"}}])",
       {"k", "o", "k", "o"},
       {},
       NonNegative,
       {{"k", "v"}, {"k", "w"}, {"k", "w"}, {"k", "v"}, {"k", "w"}, {"k", "w"}}},
      {"depth first, in the order of the requested keys",
       R"([{"b": "1", "a": {"b": "2", "a": [{"b": "3"}], "c": "4"}, "c": "5"},
           {"c": "6", "b": "7"}])",
       {"a", "b", "c"},
       {},
       NonNegative,
       {{"b", "3"}, {"b", "2"}, {"c", "4"}, {"b", "1"}, {"c", "5"}, {"b", "7"}, {"c", "6"}}},
      {"the last lookup decides, also when it yields no pair",
       R"([{"k": "x"}, {"k": 5}])",
       {"k"},
       {},
       NonNegative,
       {{"k", "x"}}},
      {"member names are matched exactly and decoded; values are decoded",
       R"([{"K": "no", "k ": "no", "\u006b": "caf\u00e9 \ud83d\ude00 \"q\""}])",
       {"k"},
       {},
       NonNegative,
       {{"k", "caf\xC3\xA9 \xF0\x9F\x98\x80 \"q\""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This list goes in as the requested keys and comes back as the keys found, so it has to be
    // built anew for each case.
    KOVListValKOVUnicodeString keys = List(c.requested);
    KOVListValKOVUnicodeString values = List(c.valuesBefore);
    const HRESULT status = QORPPRWebServicesCalls::ParseJSONFile(
        KOVUnicodeStringBytes::Make(c.json.data(), c.json.size()), keys, values);
    switch (c.result) {
      case Fails:
        EXPECT_EQ(status, E_FAIL);
        break;
      case Negative:
        EXPECT_LT(status, 0);
        break;
      case NonNegative:
        EXPECT_GE(status, 0);
        break;
    }
    Strings expectedKeys;
    // Keys restart while values are extended, so the lists needn't line up by position. With v1
    // and v2 already held and one pair found, key 1 belongs to value 3. Zip would report that as a
    // size mismatch, so the lists are compared separately here.
    Strings expectedValues = c.valuesBefore;
    for (const auto& [key, value] : c.pairs) {
      expectedKeys.push_back(key);
      expectedValues.push_back(value);
    }
    // Without requested keys nothing changes; otherwise keys starts over and values is extended.
    EXPECT_EQ(Items(keys), c.requested.empty() ? c.requested : expectedKeys);
    EXPECT_EQ(Items(values), expectedValues);
  }
}

TEST(Flattening, WalksAndStringValueOnTheirOwn) {
  const KOVListValKOVUnicodeString requested = List({"k", "b"});
  struct Case {
    std::string name;
    std::string json;
    void (*walk)(KOVOmxAny&, const KOVListValKOVUnicodeString&, KOVListValKOVUnicodeString&,
                 KOVListValKOVUnicodeString&);
    Pairs pairs;
  };
  const std::vector<Case> cases = {
      {"GetMapValue on an array of objects",
       R"([{"k": 1, "b": true}, "x", {"k": ""}])",
       QORPPRWebServicesCalls::GetMapValue,
       {{"k", "1"}, {"k", ""}}},
      {"GetMapValue on an object", R"({"k": "x"})", QORPPRWebServicesCalls::GetMapValue, {}},
      {"GetArrayValue on an object",
       R"({"k": 1, "b": false})",
       QORPPRWebServicesCalls::GetArrayValue,
       {{"b", "0"}}},
      {"GetArrayValue on an array", R"([{"k": "x"}])", QORPPRWebServicesCalls::GetArrayValue, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KOVOmxAny value = Parse(c.json);
    KOVListValKOVUnicodeString keys = List({"before"});
    KOVListValKOVUnicodeString values = List({"before"});
    c.walk(value, requested, keys, values);
    Pairs expected = {{"before", "before"}};
    expected.insert(expected.end(), c.pairs.begin(), c.pairs.end());
    EXPECT_EQ(Zip(keys, values), expected);
  }

  struct StringCase {
    std::string json;
    std::optional<std::string> recorded;
  };
  // The kind is not looked at: a container with elements or members gives its key and the empty
  // text, an empty one gives nothing.
  const std::vector<StringCase> stringCases = {
      {R"("text")", "text"}, {R"("")", std::nullopt}, {"12", std::nullopt}, {"true", std::nullopt},
      {R"(["a","b"])", ""},  {R"({"k":"v"})", ""},    {"[]", std::nullopt}, {"{}", std::nullopt}};
  for (const StringCase& c : stringCases) {
    SCOPED_TRACE(c.json);
    KOVOmxAny value = Parse(c.json);
    KOVListValKOVUnicodeString keys = List({"before"});
    KOVListValKOVUnicodeString values = List({"before"});
    QORPPRWebServicesCalls::GetStringValue(value, KOVUnicodeString("key"), keys, values);
    Pairs expected = {{"before", "before"}};
    if (c.recorded) expected.emplace_back("key", *c.recorded);
    EXPECT_EQ(Zip(keys, values), expected);
  }
  KOVOmxAny empty;
  KOVListValKOVUnicodeString keys, values;
  QORPPRWebServicesCalls::GetStringValue(empty, KOVUnicodeString("key"), keys, values);
  EXPECT_EQ(keys.Size() + values.Size(), 0);
}

TEST(Flattening, DeepDocumentsNeverOverflowASmallStack) {
  // Taken from the parser's own limit, so the accepted cases stay at the edge if that limit
  // changes.
  const std::size_t bound = KOVOmxJsonMaximumDepth;
  struct Case {
    std::string name;
    std::string json;
    int pairs;  // the deepest value is reached; -1: the parser refuses the text
  };
  // The top-level array and the innermost object add two levels to the nested ones, so bound - 2
  // objects reach exactly `bound`. An object and array pair takes two levels, hence the division,
  // which lands on the bound when it is even. The refused object cases are 5002 levels deep, which
  // requires a bound below that.
  const std::vector<Case> cases = {
      {"100000 nested arrays", Nested(100000, "[", "", "]"), -1},
      {"5000 nested objects under a requested key",
       "[" + Nested(5000, "{\"k\":", "{\"v\":\"deep\"}", "}") + "]", -1},
      {"5000 objects and arrays under a requested key",
       "[" + Nested(2500, "{\"k\":[", "{\"v\":\"deep\"}", "]}") + "]", -1},
      // The deepest documents accepted: the top-level array and bound - 1 objects.
      {"objects as deep as accepted",
       "[" + Nested(bound - 2, "{\"k\":", "{\"v\":\"deep\"}", "}") + "]", 1},
      {"objects and arrays as deep as accepted",
       "[" + Nested((bound - 2) / 2, "{\"k\":[", "{\"v\":\"deep\"}", "]}") + "]", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same text must give the same result on both stacks, so a depth that fits just the larger
    // one would show.
    for (const bool smallStack : {false, true}) {
      SCOPED_TRACE(smallStack ? "on a 1 MiB stack" : "on the test's thread");
      HRESULT status = S_OK;
      KOVListValKOVUnicodeString keys = List({"k", "v"});
      KOVListValKOVUnicodeString values;
      // Captures by reference, so the thread writes straight into this round's status and lists.
      // They are read after RunOnStack has joined it.
      const std::function<void()> flatten = [&] {
        status = QORPPRWebServicesCalls::ParseJSONFile(
            KOVUnicodeStringBytes::Make(c.json.data(), c.json.size()), keys, values);
      };
      if (smallStack) {
        // 1 << 20 is 1,048,576 bytes.
        RunOnStack(std::size_t{1} << 20, flatten);
      } else {
        flatten();
      }
      if (c.pairs < 0) {
        EXPECT_EQ(status, E_FAIL);
        // The text is refused before anything is flattened, so no partial values may appear.
        EXPECT_EQ(values.Size(), 0);
      } else {
        // Parentheses select the constructor that takes a count and a value, giving c.pairs copies
        // of the pair. The outer "k" members hold containers and add no pairs of their own.
        EXPECT_EQ(Zip(keys, values), Pairs(c.pairs, {"v", "deep"}));
      }
    }
  }
}

TEST(FlatteningLarge, TwentyMillionElementsFlattenWithTheirExactSize) {
  constexpr std::size_t count = 20'000'000;
  // Marked elements around the point where the parser's own element count saturates, and last.
  const std::vector<std::size_t> marked = {1, 0xFFFFFF, 0xFFFFFF + 1, 0xFFFFFF + 2, count};
  // The text is about 60 MB, mostly "{}" fillers. They lack the requested key and give no pairs,
  // so the result stays small while the array is huge.
  std::string json = "[";
  std::size_t done = 0;
  for (const std::size_t position : marked) {
    // Fills the gap with empty objects: between positions 1 and 16,777,215 there are 16,777,213 of
    // them. The subtraction is unsigned, so `marked` must be strictly ascending and start at 1 or
    // more, or the count would wrap round to an enormous one.
    json += Repeated("{},", position - done - 1);
    json += "{\"k\":\"" + std::to_string(position) + "\"}";
    // The array is closed at the element whose position equals `count`, so the last marked
    // position has to be `count` or the text wouldn't parse.
    json += position == count ? "]" : ",";
    done = position;
  }
  KOVListValKOVUnicodeString keys = List({"k"});
  KOVListValKOVUnicodeString values;
  const HRESULT status = QORPPRWebServicesCalls::ParseJSONFile(
      KOVUnicodeStringBytes::Make(json.data(), json.size()), keys, values);
  EXPECT_EQ(status, S_OK);  // the last element holds the key
  Pairs expected;
  for (const std::size_t position : marked) expected.emplace_back("k", std::to_string(position));
  // Each value is its element's own position, so an element skipped, repeated or misplaced around
  // 16,777,215 would show as a wrong or missing number.
  EXPECT_EQ(Zip(keys, values), expected);
}

// Bad input, from the table every operation is tried with.

using namespace qorppr::test::bad_input;

TEST_F(BadInput, FlatteningRefusesTextsThatAreNotJsonAndKeepsTheValues) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"invalid UTF-8 in a string", "[{\"k\":\"a\x80z\"}]"},
      {"invalid UTF-8 in a member name", "[{\"\xFF\":\"v\",\"k\":\"v\"}]"},
      {"a surrogate in a string", "[{\"k\":\"\xED\xA0\x80\"}]"},
      {"a NUL after the document", std::string("[{\"k\":\"v\"}]\0[]", 14)},
      {"a NUL inside a string", std::string("[{\"k\":\"a\0b\"}]", 13)},
      {"a raw line feed inside a string", "[{\"k\":\"a\nb\"}]"},
      {"10 MB of opening brackets", std::string(kTenMegabytes, '[')},
      {"10 MB of an unterminated string", "[{\"k\":\"" + std::string(kTenMegabytes, 'v')},
      {"the empty text", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KOVListValKOVUnicodeString keys = List({"k"});
    KOVListValKOVUnicodeString values = List({kHeld});
    EXPECT_EQ(QORPPRWebServicesCalls::ParseJSONFile(Unicode(c.text), keys, values), E_FAIL);
    EXPECT_EQ(keys.Size(), 0);
    EXPECT_EQ(Items(values), Texts{kHeld});
  }
}

TEST_F(BadInput, FlatteningMatchesRequestedKeysByTheirExactBytes) {
  const std::string longKey(kTenMegabytes, 'L');
  const std::string longValue(kTenMegabytes, 'V');
  const std::string document = "[{\"k\":" + JsonQuoted(longValue) +
                               ",\"a\\u0000b\":\"nul\",\"\":\"empty name\"," + JsonQuoted(longKey) +
                               ":\"long name\",\"\\u00e9\":\"e acute\"}]";
  struct Case {
    const char* name;
    std::string key;
    std::vector<std::pair<std::string, std::string>> pairs;
  };
  const Case cases[] = {
      {"a 10 MB value", "k", {{"k", longValue}}},
      {"a key with a NUL", std::string("a\0b", 3), {{std::string("a\0b", 3), "nul"}}},
      {"the text before the NUL only", "a", {}},
      {"the empty key", "", {{"", "empty name"}}},
      {"a 10 MB key", longKey, {{longKey, "long name"}}},
      {"a key in UTF-8", "\xC3\xA9", {{"\xC3\xA9", "e acute"}}},
      {"a key in invalid UTF-8", "\xE9", {}},
      {"a key with CR LF", "k\r\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KOVListValKOVUnicodeString keys = List({c.key});
    KOVListValKOVUnicodeString values;
    const HRESULT status = QORPPRWebServicesCalls::ParseJSONFile(Unicode(document), keys, values);
    EXPECT_EQ(status >= 0, !c.pairs.empty()) << status;
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = 1; i <= keys.Size() && i <= values.Size(); ++i) {
      pairs.emplace_back(Text(keys[i]), Text(values[i]));
    }
    EXPECT_TRUE(pairs == c.pairs);
    EXPECT_EQ(keys.Size(), values.Size());
  }
}

TEST_F(BadInput, FlatteningAMillionRequestedKeysOnASmallDocument) {
  constexpr int kKeys = 1'000'000;
  Texts requested;
  requested.reserve(kKeys);
  for (int i = 0; i < kKeys; ++i) requested.push_back("k" + std::to_string(i));
  const KOVListValKOVUnicodeString requestedList = List(requested);

  KOVListValKOVUnicodeString keys = requestedList;
  KOVListValKOVUnicodeString values = List({kHeld});
  const std::string document =
      R"([{"k7":"seven","other":"x"},{"k999999":"last","k0":"first","n":[{"k5":5}]}])";
  EXPECT_EQ(QORPPRWebServicesCalls::ParseJSONFile(Unicode(document), keys, values), S_OK);
  EXPECT_EQ(Items(keys), (Texts{"k7", "k0", "k999999"}));
  EXPECT_EQ(Items(values), (Texts{kHeld, "seven", "first", "last"}));

  // The same keys through the walks, on the parsed document.
  KOVOmxAny root;
  ASSERT_EQ(KOVOmxJson().parse(KOVOmxUTF8String(Unicode(document)), root), S_OK);
  KOVListValKOVUnicodeString walkedKeys;
  KOVListValKOVUnicodeString walkedValues;
  QORPPRWebServicesCalls::GetMapValue(root, requestedList, walkedKeys, walkedValues);
  KOVOmxAny first = root[1];
  QORPPRWebServicesCalls::GetArrayValue(first, requestedList, walkedKeys, walkedValues);
  EXPECT_EQ(Items(walkedKeys), (Texts{"k7", "k0", "k999999", "k7"}));
  EXPECT_EQ(Items(walkedValues), (Texts{"seven", "first", "last", "seven"}));
}

TEST_F(BadInput, WalksOnNoValueAppendNothingAndRecordAnyKeyAsItStands) {
  KOVOmxAny nothing;
  KOVListValKOVUnicodeString keys = List({"kept key"});
  KOVListValKOVUnicodeString values = List({"kept value"});
  const KOVListValKOVUnicodeString requested = List({"k", ""});
  QORPPRWebServicesCalls::GetMapValue(nothing, requested, keys, values);
  QORPPRWebServicesCalls::GetArrayValue(nothing, requested, keys, values);
  QORPPRWebServicesCalls::GetStringValue(nothing, "k", keys, values);
  EXPECT_EQ(Items(keys), Texts{"kept key"});
  EXPECT_EQ(Items(values), Texts{"kept value"});

  KOVOmxAny root;
  ASSERT_EQ(KOVOmxJson().parse(KOVOmxUTF8String(KOVUnicodeString("[\"text\"]")), root), S_OK);
  KOVOmxAny string = root[1];
  for (const BadText& bad : BadTexts()) {
    SCOPED_TRACE(bad.name);
    KOVListValKOVUnicodeString recordedKeys;
    KOVListValKOVUnicodeString recordedValues;
    QORPPRWebServicesCalls::GetStringValue(string, Unicode(bad.bytes), recordedKeys,
                                           recordedValues);
    ASSERT_EQ(recordedKeys.Size(), 1);
    EXPECT_TRUE(Text(recordedKeys[1]) == bad.bytes);
    EXPECT_EQ(Items(recordedValues), Texts{"text"});
  }
}

}  // namespace
