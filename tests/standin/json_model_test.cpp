// The JSON parser and value model: kinds, sizes, positions, lookups, document lifetime, what the
// parser refuses, string decoding, concurrent reads, and the JSON object reader.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <latch>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "KOVOmxAny.h"
#include "KOVOmxBaseArray.h"
#include "KOVOmxDefaultCollecManager.h"
#include "KOVOmxJson.h"
#include "KOVOmxJsonLimits.h"
#include "KOVOmxJsonObject.h"
#include "KOVOmxKeyString.h"
#include "KOVOmxKind.h"
#include "KOVOmxUTF8String.h"
#include "KOVUnicodeString.h"
#include "KOVUnicodeStringBytes.h"
#include "PlatformTexts.h"

namespace {

using qorppr::test::Repeated;
using qorppr::test::Text;
// Converts through KOVUnicodeString, so each comparison of texts in these tests also exercises the
// value's own conversion to text.
std::string Text(const KOVOmxAny& value) {
  return Text(static_cast<KOVUnicodeString>(value));
}

// A default Parsed holds an empty root, so assigning one to a variable lets go of the document it
// held before.
struct Parsed {
  HRESULT status = S_OK;
  KOVOmxAny root;
};

// Parses every byte of `bytes`, NULs included.
Parsed Parse(std::string_view bytes) {
  const KOVUnicodeString text = KOVUnicodeStringBytes::Make(bytes.data(), bytes.size());
  // The text and the parser are both gone when this function returns. The root must stand without
  // them, and nearly every test here leans on that.
  KOVOmxJson parser;
  Parsed parsed;
  parsed.status = parser.parse(KOVOmxUTF8String(text), parsed.root);
  return parsed;
}

KOVOmxAny Member(const KOVOmxAny& object, std::string_view name) {
  const KOVUnicodeString key = KOVUnicodeStringBytes::Make(name.data(), name.size());
  KOVOmxAny value;
  // A missing name fails the test but does not stop it: the caller goes on with an empty value,
  // whose integer is 0 and whose text is "".
  EXPECT_GE(object.MapGetValue(KOVOmxKeyString(key), value), 0) << name;
  return value;
}

// Nested(2, "[", "1", "]") gives "[[1]]". The depth counts only the repeated opening part, so
// containers inside `inner` or several in one `open` come on top of it.
std::string Nested(int depth, std::string_view open, std::string_view inner,
                   std::string_view close) {
  const auto levels = static_cast<std::size_t>(depth);
  return Repeated(open, levels) + std::string(inner) + Repeated(close, levels);
}

TEST(JsonModel, KindsSizesAndTexts) {
  // The numbers themselves are fixed here, not just the names, so renumbering the enumeration
  // stops the build.
  static_assert(KOVOmxKindInteger == 0 && KOVOmxKindBoolean == 3 && KOVOmxKindString == 4 &&
                KOVOmxKindArray == 8 && KOVOmxKindObject == 12);
  // The kinds beyond the five the walks take are distinct from them and from each other.
  const std::vector<int> others = {KOVOmxKindReal, KOVOmxKindLargeInteger, KOVOmxKindNull,
                                   KOVOmxKindEmpty};
  for (std::size_t a = 0; a < others.size(); ++a) {
    for (int taken : {0, 3, 4, 8, 12}) EXPECT_NE(others[a], taken);
    for (std::size_t b = a + 1; b < others.size(); ++b) EXPECT_NE(others[a], others[b]);
  }

  // `integer` and `boolean` are what the getters give whatever the kind is. A value of another
  // kind answers 0 and is not converted: true has the integer 0, and 1 as an integer would not be
  // a boolean.
  struct Case {
    std::string_view json;
    KOVOmxKind kind;
    int size;
    int integer;
    unsigned char boolean;
    std::string_view text;
  };
  // The kind changes at the edges of a 32-bit int: 2147483647 is still an Integer, while
  // 2147483648 is a LargeInteger whose GetInteger is 0, not a cut-off number. A string's size
  // counts UTF-8 bytes, so the three letters of the accented sample give 2 + 1 + 2 = 5. A
  // container's size counts only its direct children, and its text is empty.
  const Case cases[] = {
      {"0", KOVOmxKindInteger, 0, 0, 0, "0"},
      {"-17", KOVOmxKindInteger, 0, -17, 0, "-17"},
      {"2147483647", KOVOmxKindInteger, 0, 2147483647, 0, "2147483647"},
      {"-2147483648", KOVOmxKindInteger, 0, -2147483647 - 1, 0, "-2147483648"},
      {"-0", KOVOmxKindInteger, 0, 0, 0, "0"},
      {"2147483648", KOVOmxKindLargeInteger, 0, 0, 0, "2147483648"},
      {"-2147483649", KOVOmxKindLargeInteger, 0, 0, 0, "-2147483649"},
      {"-9223372036854775808", KOVOmxKindLargeInteger, 0, 0, 0, "-9223372036854775808"},
      {"18446744073709551615", KOVOmxKindLargeInteger, 0, 0, 0, "18446744073709551615"},
      {"1.50", KOVOmxKindReal, 0, 0, 0, "1.5"},
      {"2E3", KOVOmxKindReal, 0, 0, 0, "2000"},
      {"1.0", KOVOmxKindReal, 0, 0, 0, "1"},
      {"-0.0", KOVOmxKindReal, 0, 0, 0, "-0"},
      {"1e-7", KOVOmxKindReal, 0, 0, 0, "1e-07"},
      {"true", KOVOmxKindBoolean, 0, 0, 1, "true"},
      {"false", KOVOmxKindBoolean, 0, 0, 0, "false"},
      {"null", KOVOmxKindNull, 0, 0, 0, "null"},
      {"\"\"", KOVOmxKindString, 0, 0, 0, ""},
      {"\"abc\"", KOVOmxKindString, 3, 0, 0, "abc"},
      {"\"\xC3\xA9t\xC3\xA9\"", KOVOmxKindString, 5, 0, 0, "\xC3\xA9t\xC3\xA9"},
      {"[]", KOVOmxKindArray, 0, 0, 0, ""},
      {" [1, [2, 3], {}, \"x\"] ", KOVOmxKindArray, 4, 0, 0, ""},
      {"{}", KOVOmxKindObject, 0, 0, 0, ""},
      {"{\"a\": 1, \"b\": [1, 2, 3], \"c\": {\"d\": 4}}", KOVOmxKindObject, 3, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const Parsed parsed = Parse(c.json);
    EXPECT_EQ(parsed.status, S_OK);
    EXPECT_EQ(parsed.root.GetKind(), c.kind);
    EXPECT_EQ(parsed.root.Size(), c.size);
    EXPECT_EQ(parsed.root.GetInteger(), c.integer);
    EXPECT_EQ(parsed.root.GetBoolean(), c.boolean);
    EXPECT_EQ(Text(parsed.root), c.text);
  }

  // A value that never saw a document must answer every reader with zero or nothing, and indexing
  // it gives another empty value, so chained lookups need no check in between.
  const KOVOmxAny empty;
  EXPECT_EQ(empty.GetKind(), KOVOmxKindEmpty);
  EXPECT_EQ(empty.Size(), 0);
  EXPECT_EQ(empty.GetInteger(), 0);
  EXPECT_EQ(empty.GetBoolean(), 0);
  EXPECT_EQ(Text(empty), "");
  EXPECT_EQ(empty[1].GetKind(), KOVOmxKindEmpty);
}

TEST(JsonModel, PositionsRunFromOneToSize) {
  // Elements of every width on the tape: numbers, nested containers, strings, literals.
  std::string big = "[";
  for (int i = 0; i < 1000; ++i) {
    if (i > 0) big += ',';
    // Each element carries its own number i in a place that depends on i % 4, so an index that
    // lands on a neighbour is noticed. For i = 1 the element is [1,[0],{"k":0}].
    big += (i % 4 == 0)   ? std::to_string(i)
           : (i % 4 == 1) ? "[" + std::to_string(i) + ",[0],{\"k\":0}]"
           : (i % 4 == 2) ? "{\"n\":" + std::to_string(i) + ",\"o\":[1,2]}"
                          : "\"" + std::to_string(i) + "\"";
  }
  big += ']';
  for (const std::string& json : {std::string("[10, [1, 2], {\"a\": 3}, \"s\", 2.5, null]"), big}) {
    const Parsed parsed = Parse(json);
    const KOVOmxAny& array = parsed.root;
    ASSERT_EQ(array.GetKind(), KOVOmxKindArray);
    const int size = array.Size();
    // Positions start at 1, so 0 is already outside. Outside positions give an empty value, not an
    // error.
    for (int position : {0, -1, size + 1}) {
      EXPECT_EQ(array[position].GetKind(), KOVOmxKindEmpty) << position;
    }
    // The two texts share the loop and are told apart by size: the short one has 6 elements, the
    // long one 1000.
    if (size == 6) {
      EXPECT_EQ(array[1].GetInteger(), 10);
      EXPECT_EQ(array[2][2].GetInteger(), 2);
      EXPECT_EQ(Member(array[3], "a").GetInteger(), 3);
      EXPECT_EQ(Text(array[4]), "s");
      EXPECT_EQ(array[5].GetKind(), KOVOmxKindReal);
      EXPECT_EQ(array[6].GetKind(), KOVOmxKindNull);
      continue;
    }
    ASSERT_EQ(size, 1000);
    for (int position = size; position >= 1; --position) {  // backwards: no walk from the front
      // Position 1 holds the element built with i = 0.
      const int i = position - 1;
      const KOVOmxAny element = array[position];
      switch (i % 4) {
        case 0:
          EXPECT_EQ(element.GetInteger(), i);
          break;
        case 1:
          EXPECT_EQ(element[1].GetInteger(), i);
          break;
        case 2:
          EXPECT_EQ(Member(element, "n").GetInteger(), i);
          break;
        default:
          EXPECT_EQ(Text(element), std::to_string(i));
      }
    }
  }
  // operator[] reaches only array elements.
  const Parsed object = Parse("{\"a\": 1}");
  EXPECT_EQ(object.root[1].GetKind(), KOVOmxKindEmpty);
}

TEST(JsonModel, SizesAreExactBeyondTheParsersCountLimit) {
  // This is 16777217, two more than 0xFFFFFF, so a count that stops at that limit would come out
  // too small.
  constexpr int count = 0xFFFFFF + 2;
  {
    std::string json = "[" + Repeated("0,", count - 1) + "7]";
    Parsed parsed = Parse(json);
    // The text of about 32 MB is let go before the checks, which read the document alone.
    json = std::string();
    ASSERT_EQ(parsed.status, S_OK);
    EXPECT_EQ(parsed.root.Size(), count);
    EXPECT_EQ(parsed.root[count].GetInteger(), 7);
    EXPECT_EQ(parsed.root[count + 1].GetKind(), KOVOmxKindEmpty);
  }
  {
    // All members but the last share the empty name. Size has to count duplicates too, and finding
    // "last" means getting past 16777216 other members.
    std::string json = "{" + Repeated("\"\":0,", count - 1) + "\"last\":7}";
    Parsed parsed = Parse(json);
    json = std::string();
    ASSERT_EQ(parsed.status, S_OK);
    EXPECT_EQ(parsed.root.Size(), count);
    EXPECT_EQ(parsed.root.Size(), count);  // counted once, then remembered
    EXPECT_EQ(Member(parsed.root, "last").GetInteger(), 7);
  }
}

TEST(JsonModel, MapGetValueFindsTheFirstMemberOfExactlyThatName) {
  const Parsed parsed = Parse(
      "{\"a\": 1, \"ab\": 2, \"A\": 3, \"a\": 4, \"\": 5, \"x\\u0079\": 6, \"n\\u0000ul\": 7, "
      "\"big\": [1, 2, {\"a\": 0}], \"\xC3\xA9\": 8, \"prefix\": 9, \"prefixes\": 10}");
  // `found` without a value means that the lookup must fail.
  struct Case {
    std::string_view name;
    std::optional<int> found;
  };
  const Case cases[] = {
      {"a", 1},  // the first of two members named "a"
      {"ab", 2},
      {"A", 3},
      {"", 5},
      {"xy", 6},  // names are compared decoded
      {std::string_view("n\0ul", 4), 7},
      {"\xC3\xA9", 8},
      {"b", std::nullopt},
      {"a ", std::nullopt},
      {"x\\u0079", std::nullopt},
      {"n", std::nullopt},
      {"1", std::nullopt},  // the value of a member is no name
      {"prefix", 9},        // names that differ only in their length or their later bytes
      {"prefixes", 10},
      {"prefixed", std::nullopt},
      {"pref", std::nullopt},
      {std::string_view("prefix\0", 7), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.name)));
    const KOVUnicodeString name = KOVUnicodeStringBytes::Make(c.name.data(), c.name.size());
    // The output starts with a recognisable value, because a failed lookup must leave it as it
    // was. Parsing differs: a failed parse empties its root.
    KOVOmxAny value = Parse("\"untouched\"").root;
    const HRESULT status = parsed.root.MapGetValue(KOVOmxKeyString(name), value);
    if (c.found) {
      EXPECT_EQ(status, S_OK);
      EXPECT_EQ(value.GetInteger(), *c.found);
    } else {
      EXPECT_LT(status, 0);
      EXPECT_EQ(Text(value), "untouched");
    }
  }

  // Only objects have members.
  const KOVUnicodeString a("a");
  // None of these is an object: the array is not searched for objects inside it, a string equal to
  // the name is no member, and the empty text does not parse, so its root is empty.
  for (std::string_view json : {"[{\"a\": 1}]", "\"a\"", "1", "null", ""}) {
    const Parsed other = Parse(json);
    KOVOmxAny value = Parse("true").root;
    EXPECT_LT(other.root.MapGetValue(KOVOmxKeyString(a), value), 0) << json;
    EXPECT_EQ(value.GetBoolean(), 1) << json;
  }
}

TEST(JsonModel, CopyToArrayAppendsTheElements) {
  const Parsed parsed = Parse("[[1, \"two\", {\"k\": 3}, [4]], [], {\"a\": 1}, \"s\"]");
  const KOVOmxAny inner = parsed.root[1];

  KOVOmxBaseArray elements;
  EXPECT_EQ(inner.CopyToArray(KOVOmxKindArray, elements), S_OK);
  // The first call added 4 elements and this one adds 4 more. Positions 5 to 8 are therefore the
  // root's own elements, and position 5 is `inner` itself, with its size of 4.
  EXPECT_EQ(parsed.root.CopyToArray(KOVOmxKindArray, elements), S_OK);  // appended after
  ASSERT_EQ(elements.Size(), 8);
  EXPECT_EQ(elements.GetR(1)->GetInteger(), 1);
  EXPECT_EQ(Text(*elements.GetR(2)), "two");
  EXPECT_EQ(Member(*elements.GetR(3), "k").GetInteger(), 3);
  EXPECT_EQ((*elements.GetR(4))[1].GetInteger(), 4);
  EXPECT_EQ(elements.GetR(5)->Size(), 4);
  EXPECT_EQ(elements.GetR(6)->GetKind(), KOVOmxKindArray);
  EXPECT_EQ(elements.GetR(7)->GetKind(), KOVOmxKindObject);
  EXPECT_EQ(Text(*elements.GetR(8)), "s");
  // Outside 1 to Size, GetR gives a null pointer, unlike operator[] on a value, which gives an
  // empty value. Callers must test the pointer before using it.
  EXPECT_EQ(elements.GetR(0), nullptr);
  EXPECT_EQ(elements.GetR(9), nullptr);
  EXPECT_EQ(elements.GetR(-1), nullptr);

  // Anything but kind 8 on an array fails and leaves the array as it was.
  const KOVOmxAny object = parsed.root[3];
  // Both sides have to be arrays: the kind asked for, which fails here, and the value itself,
  // which fails in the next three checks.
  EXPECT_LT(inner.CopyToArray(KOVOmxKindObject, elements), 0);
  EXPECT_LT(object.CopyToArray(KOVOmxKindArray, elements), 0);
  EXPECT_LT(parsed.root[4].CopyToArray(KOVOmxKindArray, elements), 0);
  EXPECT_LT(KOVOmxAny().CopyToArray(KOVOmxKindArray, elements), 0);
  EXPECT_EQ(elements.Size(), 8);
  EXPECT_EQ(parsed.root[2].CopyToArray(KOVOmxKindArray, elements), S_OK);  // empty: nothing added
  EXPECT_EQ(elements.Size(), 8);

  // Die takes the function that releases an element and leaves the array with size 0, so position
  // 1 is outside again.
  elements.Die(KOVOmxDefaultCollecManager<KOVOmxAny>::manager);
  EXPECT_EQ(elements.Size(), 0);
  EXPECT_EQ(elements.GetR(1), nullptr);

  KOVOmxAny held = parsed.root;
  // Called on a single value, the same manager turns it into an empty one.
  KOVOmxDefaultCollecManager<KOVOmxAny>::manager(held);
  EXPECT_EQ(held.GetKind(), KOVOmxKindEmpty);
}

TEST(JsonModel, DocumentLivesAsLongAsAnyValueInIt) {
  // The order matters to the checks below: 0 is the hundredth element, 1 the root, 2 a name, 3 a
  // string of the second document and 4 the large string of the third.
  std::vector<KOVOmxAny> kept;
  KOVOmxBaseArray copied;
  {
    std::string json = "[";
    for (int i = 0; i < 100; ++i) json += "{\"name\": \"element " + std::to_string(i) + "\"},";
    // The closing array makes 101 elements. Names count from 0 and positions from 1, so root[100]
    // is "element 99".
    json += "[\"last\"]]";
    const KOVUnicodeString text = KOVUnicodeStringBytes::Make(json.data(), json.size());
    KOVOmxJson parser;
    KOVOmxAny root;
    ASSERT_EQ(parser.parse(KOVOmxUTF8String(text), root), S_OK);
    kept.push_back(root[100]);  // indexed through the root handle
    kept.push_back(root);
    kept.push_back(Member(root[1], "name"));
    ASSERT_EQ(root.CopyToArray(KOVOmxKindArray, copied), S_OK);

    // A second parse on the same parser gives a document of its own.
    KOVOmxAny second;
    ASSERT_EQ(parser.parse(KOVOmxUTF8String(KOVUnicodeString("{\"other\": \"x\"}")), second), S_OK);
    kept.push_back(Member(second, "other"));
    // A text large enough to make the parser give its buffers back.
    const std::string large = "[\"" + std::string(20 << 20, 'z') + "\"]";
    // `second` still holds the previous document and is overwritten here. The string already in
    // `kept` must keep that document alive on its own.
    ASSERT_EQ(
        parser.parse(KOVOmxUTF8String(KOVUnicodeStringBytes::Make(large.data(), large.size())),
                     second),
        S_OK);
    kept.push_back(second[1]);
  }  // text, parser and root are gone
  EXPECT_EQ(Text(Member(kept[0], "name")), "element 99");
  EXPECT_EQ(kept[1].Size(), 101);
  EXPECT_EQ(Text(kept[1][101][1]), "last");
  EXPECT_EQ(Text(kept[2]), "element 0");
  EXPECT_EQ(Text(kept[3]), "x");
  EXPECT_EQ(kept[4].Size(), 20 << 20);
  ASSERT_EQ(copied.Size(), 101);
  EXPECT_EQ(Text(Member(*copied.GetR(50), "name")), "element 49");

  // Released in any order, by copies, moves and the element manager.
  KOVOmxAny moved = std::move(kept[1]);
  // A move hands the document over and leaves the source empty, so clearing `kept` next cannot
  // release what `moved` holds.
  EXPECT_EQ(kept[1].GetKind(), KOVOmxKindEmpty);
  kept.clear();
  // The root's other handles in `kept` are gone by now, and the copied elements still reach their
  // document.
  EXPECT_EQ(Text((*copied.GetR(101))[1]), "last");
  copied.Die(KOVOmxDefaultCollecManager<KOVOmxAny>::manager);
  // With the copied elements released as well, `moved` alone keeps the first document alive.
  EXPECT_EQ(Text(Member(moved[2], "name")), "element 1");
}

TEST(JsonModel, ReleasedDocumentsNeverDisturbLiveOnes) {
  // Texts large enough that released documents leave their memory for later parses; every other
  // document stays alive while the rest are released and parsed anew.
  auto text = [](int round) {
    // The length cycles through 100000, 105000 and 110000 letters, so a later text may need more
    // or less room than a released one left. The round number in front tells the documents apart.
    return "[\"" + std::to_string(round) + "\",\"" + std::string(100000 + 5000 * (round % 3), 'a') +
           "\"]";
  };
  std::vector<KOVOmxAny> alive;
  for (int round = 0; round < 40; ++round) {
    KOVOmxAny root = Parse(text(round)).root;
    ASSERT_EQ(Text(root[1]), std::to_string(round));
    // Only the element is kept, not the root. In odd rounds nothing is kept, so that document is
    // released when the round ends.
    if (round % 2 == 0) alive.push_back(root[1]);
  }
  // Entry i comes from round 2 * i: alive[3] must still read "6" after all the later parses.
  for (std::size_t i = 0; i < alive.size(); ++i) EXPECT_EQ(Text(alive[i]), std::to_string(2 * i));
}

TEST(JsonModel, ElementsReadInAnyOrderAndFromSeveralThreadsAreTheRightOnes) {
  // An array long enough to be reached through its index or step by step from the element read
  // last; every order of reading gives the element of that position.
  std::string json = "[";
  constexpr int kCount = 50;
  for (int i = 1; i <= kCount; ++i) json += (i > 1 ? ",[" : "[") + std::to_string(i) + "]";
  json += "]";
  const Parsed parsed = Parse(json);
  ASSERT_EQ(parsed.root.Size(), kCount);
  // Each element is an array holding its own position, so a wrong element shows up as a wrong
  // number.
  auto expectAt = [&](const KOVOmxAny& array, int position) {
    EXPECT_EQ(array[position][1].GetInteger(), position) << position;
  };
  std::vector<std::vector<int>> orders(4);
  for (int i = 1; i <= kCount; ++i) orders[0].push_back(i);  // in order
  for (int i = kCount; i >= 1; --i) orders[1].push_back(i);  // backwards
  // Reads 1, 1, 2, 4, 4, 5 and so on up to 49, 49, 50: the same element twice, then the next one,
  // then a step over one.
  for (int i = 1; i <= kCount; i += 3) orders[2].insert(orders[2].end(), {i, i, i + 1});
  // Reads 50, 2, 48, 4 and so on, so that neighbouring reads lie far apart, both forwards and
  // backwards.
  for (int i = 1; i <= kCount; ++i) orders[3].push_back(i % 2 == 0 ? i : kCount + 1 - i);
  for (const std::vector<int>& order : orders) {
    const KOVOmxAny array = parsed.root;
    for (const int position : order) {
      if (position <= kCount) expectAt(array, position);
    }
    // Whatever was read last, the position after the end must still be empty.
    EXPECT_EQ(array[kCount + 1].GetKind(), KOVOmxKindEmpty);
  }
  // One value read in order by several threads at once.
  const KOVOmxAny shared = parsed.root;
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    // The threads share one handle, not copies, so whatever a value remembers about the last read
    // is used by all four at once. Each thread must still get the element it asked for.
    readers.emplace_back([&] {
      for (int round = 0; round < 20; ++round) {
        for (int position = 1; position <= kCount; ++position) expectAt(shared, position);
      }
    });
  }
  // The threads hold references to `shared` and to the lambda, so they must end before this scope
  // does.
  for (std::thread& reader : readers) reader.join();
}

TEST(JsonModel, TextsAboveTheRetainedSizeParseIntoBuffersOfTheirOwn) {
  // Texts just below and above the size up to which parse buffers are kept per thread and as
  // spare documents (above it the buffers of the last large text are kept process-wide for a
  // while): values of one stay whole while the next is parsed on another thread and the first
  // document is released.
  const std::size_t retained = std::size_t{16} << 20;
  const std::string unit = "{\"id\":\"0123456789ABCDEF0123456789ABCDEF\",\"n\":1},";
  for (const std::size_t bytes : {retained - 4096, retained + 4096, retained + (retained / 2)}) {
    const std::size_t count = bytes / unit.size();
    std::string json = "[" + Repeated(unit, count);
    // The last unit ends in a comma, which the closing bracket replaces.
    json.back() = ']';
    // The root is a temporary, so after this line `last` alone holds the first document.
    KOVOmxAny last = Parse(json).root[static_cast<int>(count)];
    Parsed other;
    // The thread is joined before its result is read, so the document must also outlive the thread
    // that parsed it.
    std::thread([&] { other = Parse(json); }).join();
    ASSERT_EQ(other.status, S_OK) << bytes;
    EXPECT_EQ(other.root.Size(), static_cast<int>(count)) << bytes;
    // Releases the second document. `last` belongs to the first one and must not notice.
    other = Parsed();
    EXPECT_EQ(Text(Member(last, "id")), "0123456789ABCDEF0123456789ABCDEF") << bytes;
    EXPECT_EQ(Member(last, "n").GetInteger(), 1) << bytes;
  }
}

// An array of `count` objects {"id":"<id>","n":<n>}, without spaces.
std::string ObjectArray(std::size_t count, const std::string& id, int n) {
  std::string json =
      "[" + Repeated("{\"id\":\"" + id + "\",\"n\":" + std::to_string(n) + "},", count);
  // Turns the last comma into the closing bracket. The count must be at least 1: with 0 this would
  // overwrite the opening bracket.
  json.back() = ']';
  return json;
}

TEST(JsonModel, LargeTextsReusingKeptBuffersShowNothingOfEarlierTexts) {
  // The buffers of a large text outlive its document for the next large parse: a smaller text
  // parsed into them, a text that fails in them, and texts parsed at once on two threads while
  // a document holds its own must each show their own values and no more.
  const std::size_t unitBytes = ObjectArray(1, "0123456789ABCDEF0123456789ABCDEF", 1).size() - 1;
  const std::size_t large = (std::size_t{24} << 20) / unitBytes;
  const std::size_t smaller = (std::size_t{17} << 20) / unitBytes;
  const std::string first = ObjectArray(large, "0123456789ABCDEF0123456789ABCDEF", 1);
  const std::string second = ObjectArray(smaller, "FEDCBA9876543210", 22);
  // The document is a temporary and is released at the end of this statement, before the next text
  // is parsed.
  ASSERT_EQ(Parse(first).root.Size(), static_cast<int>(large));

  // Looks at the first, the middle and the last element, then one past the end. The two texts
  // differ in id, number and count, so anything left from the other one would show.
  auto expectWhole = [](const KOVOmxAny& root, std::size_t count, const char* id, int n) {
    ASSERT_EQ(root.Size(), static_cast<int>(count));
    for (const int position : {1, static_cast<int>(count / 2), static_cast<int>(count)}) {
      EXPECT_EQ(Text(Member(root[position], "id")), id) << position;
      EXPECT_EQ(Member(root[position], "n").GetInteger(), n) << position;
    }
    EXPECT_EQ(root[static_cast<int>(count) + 1].GetKind(), KOVOmxKindEmpty);
  };
  expectWhole(Parse(second).root, smaller, "FEDCBA9876543210", 22);

  // Only the closing bracket is missing. Although the values before it are whole, the parse must
  // fail and give none of them away.
  const Parsed cut = Parse(std::string_view(first).substr(0, first.size() - 1));
  EXPECT_LT(cut.status, 0);
  EXPECT_EQ(cut.root.GetKind(), KOVOmxKindEmpty);

  // This document stays alive while both threads parse, so neither may write into its buffers. It
  // is checked again at the end.
  const KOVOmxAny held = Parse(second).root;
  // Each thread writes only its own slot, and the slots are read after both joins, so they need no
  // lock.
  Parsed onOtherThreads[2];
  std::thread one([&] { onOtherThreads[0] = Parse(first); });
  std::thread two([&] { onOtherThreads[1] = Parse(second); });
  one.join();
  two.join();
  expectWhole(onOtherThreads[0].root, large, "0123456789ABCDEF0123456789ABCDEF", 1);
  expectWhole(onOtherThreads[1].root, smaller, "FEDCBA9876543210", 22);
  expectWhole(held, smaller, "FEDCBA9876543210", 22);
}

TEST(JsonModel, ParserRefusesWhatIsNotValidJson) {
  const int bound = KOVOmxJsonMaximumDepth;
  struct Case {
    std::string name;
    std::string json;
    bool valid;
  };
  // Texts with a NUL are built with an explicit length, since a plain literal would end at the
  // NUL. An empty innermost container does not count as a level: were the bound 10, ten arrays
  // around [] would pass and eleven would not. In the mixed case each repeat opens two levels and
  // [1] adds one, so a bound of 10 gives 5 * 2 + 1 = 11.
  const std::vector<Case> cases = {
      {"empty text", "", false},
      {"only white space", " \t\r\n", false},
      {"truncated UTF-8 in a string", "[\"\xC3\"]", false},
      {"overlong UTF-8", "[\"\xC0\xAF\"]", false},
      {"UTF-8 of a surrogate", "[\"\xED\xA0\x80\"]", false},
      {"invalid UTF-8 outside strings", "[1]\xFF", false},
      {"NUL inside a string", std::string("[\"a\0b\"]", 7), false},
      {"NUL between values", std::string("[1,\0 2]", 7), false},
      {"NUL after the value", std::string("{}\0", 3), false},
      {"NUL before the value", std::string("\0{}", 3), false},
      {"trailing garbage", "[1] x", false},
      {"two values", "{} {}", false},
      {"trailing comma", "[1,]", false},
      {"single quotes", "['a']", false},
      {"unescaped control character", "[\"a\tb\"]", false},
      {"lone high surrogate", "[\"\\uD800\"]", false},
      {"lone low surrogate", "[\"\\uDC00\"]", false},
      {"byte order mark", "\xEF\xBB\xBF[]", false},
      {"integer beyond 64 bits", "[18446744073709551616]", false},
      {"number beyond a double", "[1e400]", false},
      {"arrays at the bound", Nested(bound, "[", "1", "]"), true},
      {"arrays at the bound around an empty one", Nested(bound, "[", "[]", "]"), true},
      {"arrays over the bound", Nested(bound + 1, "[", "1", "]"), false},
      {"arrays over the bound around an empty one", Nested(bound + 1, "[", "[]", "]"), false},
      {"objects at the bound", Nested(bound, "{\"k\":", "1", "}"), true},
      {"objects over the bound", Nested(bound + 1, "{\"k\":", "1", "}"), false},
      {"mixed over the bound", Nested((bound + 1) / 2, "[{\"k\":", "[1]", "}]"), false},
      {"100000 arrays", Nested(100000, "[", "", "]"), false},
      {"valid after white space", " \n[1, {\"a\": null}]\r\n ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const KOVUnicodeString text = KOVUnicodeStringBytes::Make(c.json.data(), c.json.size());
    KOVOmxJson parser;
    // The root holds a document beforehand, so a refused text must actively empty it. Otherwise a
    // caller that ignores the status would read the old document as the new one.
    KOVOmxAny root = Parse("{\"before\": 1}").root;
    const HRESULT status = parser.parse(KOVOmxUTF8String(text), root);
    if (c.valid) {
      EXPECT_EQ(status, S_OK);
      EXPECT_NE(root.GetKind(), KOVOmxKindEmpty);
    } else {
      EXPECT_LT(status, 0);
      EXPECT_EQ(root.GetKind(), KOVOmxKindEmpty);
      EXPECT_EQ(root.Size(), 0);
    }
  }
}

TEST(JsonModel, StringsAreDecodedToUtf8) {
  struct Case {
    std::string_view json;
    std::string_view text;
  };
  // In the raw literals the backslashes reach the parser as they stand. A surrogate pair becomes
  // one character of four bytes, not two of three bytes each.
  const Case cases[] = {
      {R"("plain")", "plain"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
      {R"("\ud83d\ude00 \uD834\uDD1E")", "\xF0\x9F\x98\x80 \xF0\x9D\x84\x9E"},
      {R"("a\u0000b")", std::string_view("a\0b", 3)},
      {"\"\xF0\x9F\x98\x80 \xE2\x82\xAC\"", "\xF0\x9F\x98\x80 \xE2\x82\xAC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const Parsed parsed = Parse(c.json);
    ASSERT_EQ(parsed.root.GetKind(), KOVOmxKindString);
    EXPECT_EQ(Text(parsed.root), c.text);
    // The size counts decoded bytes, not characters or the length of the source: the third case
    // has three characters of 1, 2 and 3 bytes, so its size is 6. The NUL in "a\0b" counts too,
    // giving 3.
    EXPECT_EQ(parsed.root.Size(), static_cast<int>(c.text.size()));
  }
}

TEST(JsonModel, ThreadsReadOneDocumentAtOnce) {
  constexpr int threadCount = 8;
  constexpr int elementCount = 2000;
  std::string json = "[";
  for (int i = 0; i < elementCount; ++i) {
    if (i > 0) json += ',';
    json += "{\"id\":" + std::to_string(i) + ",\"name\":\"n" + std::to_string(i) + "\",\"items\":[";
    for (int j = 0; j < 20; ++j) json += (j > 0 ? "," : "") + std::to_string(j);
    json += "]}";
  }
  json += ']';
  // The expected sum of every id and item, read back by each thread.
  const long long expected =
      static_cast<long long>(elementCount) * (elementCount - 1) / 2 + elementCount * 190LL;

  auto root = std::make_optional(Parse(json).root);
  const KOVOmxAny& shared = *root;  // read by all threads through one handle
  // The main thread is counted too. No thread starts reading before all eight have parsed their
  // own text and the main thread has arrived.
  std::latch start(threadCount + 1);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < threadCount; ++t) {
    // `t` is captured by value because the loop goes on changing it. `own` is copied here, on the
    // main thread, and released by the thread that gets it.
    threads.emplace_back([&, t, own = KOVOmxAny(shared)] {
      // Each thread also parses documents of its own meanwhile.
      const Parsed mine = Parse("[{\"thread\": " + std::to_string(t) + "}]");
      start.arrive_and_wait();
      // Even threads read through the one shared handle and odd ones through their own copy, so
      // both ways of sharing a document run at the same time.
      const KOVOmxAny& array = (t % 2 == 0) ? shared : own;
      long long sum = 0;
      for (int i = array.Size(); i >= 1; --i) {  // from the end: positions need the index
        const KOVOmxAny element = array[i];
        sum += Member(element, "id").GetInteger();
        // Names count from 0, so position i must hold "n" followed by i - 1. Mismatches are added
        // to an atomic counter that the main thread checks after the joins.
        if (Text(Member(element, "name")) != "n" + std::to_string(i - 1)) ++failures;
        const KOVOmxAny items = Member(element, "items");
        KOVOmxBaseArray copied;
        if (items.CopyToArray(KOVOmxKindArray, copied) < 0) ++failures;
        // The copied array sets how far the loop runs, while the numbers come from the document. A
        // copy that is too short therefore shows up as a wrong sum.
        for (int j = 1; j <= copied.Size(); ++j) sum += items[j].GetInteger();
        copied.Die(KOVOmxDefaultCollecManager<KOVOmxAny>::manager);
      }
      if (sum != expected) ++failures;
      if (Member(mine.root[1], "thread").GetInteger() != t) ++failures;
    });
  }
  start.arrive_and_wait();
  for (std::thread& thread : threads) thread.join();
  // `shared` refers to this value, so it may go only after all the threads have been joined.
  root.reset();
  EXPECT_EQ(failures.load(), 0);
}

TEST(JsonObjectReader, ReadsStringMembersOfAnObject) {
  struct Case {
    std::string_view json;
    bool valid;
    std::string_view name;
    std::optional<std::string_view> found;  // nothing: a negative status, value untouched
  };
  // `valid` and `found` are separate, because a valid object may still lack a string of that name.
  // Numbers, null and containers are refused, not turned into text, and a "PID" inside a nested
  // object is not found. Of two members with the same name the first one counts.
  const Case cases[] = {
      {R"({"PID": "AB12", "other": "x"})", true, "PID", "AB12"},
      {R"({"PID": "first", "PID": "second"})", true, "PID", "first"},
      {R"({"PID": "caf\u00e9 \"q\""})", true, "PID", "caf\xC3\xA9 \"q\""},
      {R"({"PID": ""})", true, "PID", ""},
      {R"({"pid": "x"})", true, "PID", std::nullopt},
      {R"({"PID": 12})", true, "PID", std::nullopt},
      {R"({"PID": null})", true, "PID", std::nullopt},
      {R"({"PID": ["x"]})", true, "PID", std::nullopt},
      {R"({"PID": {"PID": "x"}})", true, "PID", std::nullopt},
      {R"({})", true, "PID", std::nullopt},
      {R"([{"PID": "x"}])", false, "PID", std::nullopt},
      {R"("PID")", false, "PID", std::nullopt},
      {R"({"PID": "x"} trailing)", false, "PID", std::nullopt},
      {R"({"PID": "x",})", false, "PID", std::nullopt},
      {"", false, "PID", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const KOVOmxJsonObject reader(KOVUnicodeStringBytes::Make(c.json.data(), c.json.size()));
    EXPECT_EQ(reader.IsValidJsonObject(), c.valid);
    const KOVUnicodeString name = KOVUnicodeStringBytes::Make(c.name.data(), c.name.size());
    KOVUnicodeString value("untouched");
    // Called even when the text is no valid object: the reader must then report failure and leave
    // the value alone, just as for a missing name.
    const HRESULT status = reader.GetString(KOVOmxKeyString(name), value);
    if (c.found) {
      EXPECT_EQ(status, S_OK);
      EXPECT_EQ(Text(value), *c.found);
    } else {
      EXPECT_LT(status, 0);
      EXPECT_EQ(Text(value), "untouched");
    }
  }
}

}  // namespace
