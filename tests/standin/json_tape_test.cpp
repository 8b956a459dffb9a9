// The JSON values of the stand-in read simdjson's DOM tape directly (KOVOmxDocument.h): every
// assumption they make about its layout, checked against the simdjson in use.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "KOVOmxDocument.h"
#include "KOVUnicodeStringBytes.h"

namespace {

using KOVOmxDetail::Tape;

// `json` parsed into a tape the way the stand-in's parser does it: into a document of its own.
class ParsedTape {
 public:
  explicit ParsedTape(std::string_view json) {
    // The padded copy lives only for this call: simdjson decodes strings into the document's own
    // buffer, so the tape stays readable after the text is gone.
    const simdjson::padded_string padded(json);
    error_ = parser_.parse_into_document(tape_.dom, padded.data(), padded.size()).error();
  }
  bool Parsed() const { return error_ == simdjson::SUCCESS; }
  const Tape& Get() const { return tape_; }

 private:
  simdjson::dom::parser parser_;
  Tape tape_;
  // Starts as a failure, so Parsed() cannot be true unless a parse has stored SUCCESS here.
  simdjson::error_code error_ = simdjson::UNINITIALIZED;
};

TEST(JsonTape, TheRootWordComesFirstAndTheTopLevelValueAfterIt) {
  const ParsedTape parsed("[1]");
  ASSERT_TRUE(parsed.Parsed());
  const Tape& tape = parsed.Get();
  EXPECT_EQ(tape.Type(0), 'r');
  EXPECT_EQ(tape.Type(Tape::Root), '[') << "the top-level value at Root, just after the root word";
  // The root word holds the tape's length; the closing root word, last, leads back to the first.
  const std::size_t closing = tape.EndOf(Tape::Root) + 1;
  EXPECT_EQ(tape.Payload(0), closing + 1);
  EXPECT_EQ(tape.Type(closing), 'r');
  EXPECT_EQ(tape.Payload(closing), 0u);
}

TEST(JsonTape, ScalarsTakeOneWordAndNumbersTwoWithTheirValueInTheSecond) {
  const ParsedTape parsed(R"([true,false,null,-42,18446744073709551615,1.5,"s"])");
  ASSERT_TRUE(parsed.Parsed());
  const Tape& tape = parsed.Get();
  // Compared as a bit pattern, since NumberBits returns the raw second word; memcpy reads the
  // double's bits without breaking aliasing rules.
  const double half = 1.5;
  std::uint64_t halfBits = 0;
  std::memcpy(&halfBits, &half, sizeof halfBits);
  const struct {
    char type;
    std::size_t words;
    std::uint64_t number;  // the second word, for numbers
  } expected[] = {
      {'t', 1, 0},
      {'f', 1, 0},
      {'n', 1, 0},
      {'l', 2, static_cast<std::uint64_t>(std::int64_t{-42})},
      {'u', 2, 18446744073709551615ull},
      {'d', 2, halfBits},
      {'"', 1, 0},
  };
  // The first element follows the opening bracket at word 1, so the walk starts at word 2. The
  // seven values take 1+1+1+2+2+2+1 = 10 words, which puts the end word at 12.
  std::size_t node = Tape::Root + 1;
  for (const auto& value : expected) {
    SCOPED_TRACE(value.type);
    // A fatal assertion, because a wrong type would leave the walk out of step with the expected
    // values.
    ASSERT_EQ(tape.Type(node), value.type);
    EXPECT_EQ(tape.After(node), node + value.words);
    if (value.words == 2) {
      EXPECT_EQ(tape.NumberBits(node), value.number);
    }
    node = tape.After(node);
  }
  EXPECT_EQ(node, tape.EndOf(Tape::Root)) << "the values fill the array up to its end word";
  EXPECT_EQ(tape.Type(node), ']');
}

TEST(JsonTape, StringsAreALengthThenTheirDecodedBytes) {
  const ParsedTape parsed(R"(["", "plain", "a\u0000b", "caf\u00e9", "\"\\\n"])");
  ASSERT_TRUE(parsed.Parsed());
  const Tape& tape = parsed.Get();
  const std::string expected[] = {"", "plain", std::string("a\0b", 3), "caf\xC3\xA9", "\"\\\n"};
  std::size_t node = Tape::Root + 1;
  for (const std::string& text : expected) {
    ASSERT_EQ(tape.Type(node), '"') << text;
    EXPECT_EQ(tape.Text(node), text);
    node = tape.After(node);
  }
}

TEST(JsonTape, ContainersHoldTheirEndAndTheirChildCount) {
  const struct {
    const char* json;
    char open;
    char close;
    std::uint32_t children;  // elements of an array, members of an object
  } cases[] = {
      {"[]", '[', ']', 0},
      {"{}", '{', '}', 0},
      {"[1,[2,3],{\"a\":4},5]", '[', ']', 4},
      {R"({"a":1,"b":[1,2,3],"c":{"d":true}})", '{', '}', 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const ParsedTape parsed(c.json);
    ASSERT_TRUE(parsed.Parsed());
    const Tape& tape = parsed.Get();
    ASSERT_EQ(tape.Type(Tape::Root), c.open);
    EXPECT_EQ(tape.StoredCount(Tape::Root), c.children);
    const std::size_t end = tape.EndOf(Tape::Root);
    EXPECT_EQ(tape.Type(end), c.close);
    EXPECT_EQ(tape.After(Tape::Root), end + 1) << "the start word leads just past the end word";
    EXPECT_EQ(static_cast<char>(tape.dom.tape[end + 1] >> 56), 'r') << "then the root's end";
  }
}

// A count wider than a byte or two is stored whole, up to the 24 bits of the field.
TEST(JsonTape, ChildCountsAreStoredWholeBelowTheirSaturation) {
  for (const std::uint32_t children : {300u, 70'000u}) {
    SCOPED_TRACE(children);
    std::string json = "[";
    for (std::uint32_t k = 0; k < children; ++k) json += k == 0 ? "0" : ",0";
    json += "]";
    const ParsedTape parsed(json);
    ASSERT_TRUE(parsed.Parsed());
    EXPECT_EQ(parsed.Get().StoredCount(Tape::Root), children);
  }
}

// Past 2^24 - 1 children the stored count stays at SaturatedCount (it neither wraps round nor
// spills into the end position), and the end word is still found.
TEST(JsonTapeLarge, ChildCountsSaturateAt24Bits) {
  constexpr std::size_t children = std::size_t{1} << 24;
  std::string json;
  json.reserve(children * 5 + 2);
  json += "[null";
  for (std::size_t k = 1; k < children; ++k) json += ",null";
  json += "]";
  const ParsedTape parsed(json);
  ASSERT_TRUE(parsed.Parsed());
  const Tape& tape = parsed.Get();
  EXPECT_EQ(tape.StoredCount(Tape::Root), 0xFFFFFFu);
  EXPECT_EQ(tape.StoredCount(Tape::Root), Tape::SaturatedCount);
  EXPECT_EQ(tape.EndOf(Tape::Root), Tape::Root + children + 1);
  EXPECT_EQ(tape.Type(tape.EndOf(Tape::Root)), ']');
}

TEST(JsonTape, ObjectMembersAreAKeyWordThenTheirValueSkippedWhole) {
  const ParsedTape parsed(R"({"a":[1,{"x":2}],"b":{"c":[]},"":"e","d":-1})");
  ASSERT_TRUE(parsed.Parsed());
  const Tape& tape = parsed.Get();
  std::vector<std::string> keys;
  std::vector<char> kinds;
  const std::size_t end = tape.EndOf(Tape::Root);
  // A member's value sits one word after its key, and After on that value gives the next key. Here
  // key "a" is word 2 and its array spans words 3 to 11, so the next key is read at 12 and the
  // nested "x" never appears among the keys.
  for (std::size_t key = Tape::Root + 1; key < end; key = tape.After(key + 1)) {
    ASSERT_EQ(tape.Type(key), '"');
    keys.emplace_back(tape.Text(key));
    kinds.push_back(tape.Type(key + 1));
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "", "d"}));
  EXPECT_EQ(kinds, (std::vector<char>{'[', '{', '"', 'l'}));
}

// The parser reads up to its padding past the end of a text: a large platform string, however it
// was made, keeps that many allocated bytes after its text, so that it is parsed where it lies.
TEST(JsonTape, LargeTextsKeepThePaddingTheParserReadsPast) {
  const std::string bytes(KOVUnicodeStringBytes::LargeText, 'x');
  const KOVUnicodeString made = KOVUnicodeStringBytes::Make(bytes.data(), bytes.size());
  const KOVUnicodeString copied = made;  // NOLINT(performance-unnecessary-copy-initialization)
  KOVUnicodeString assigned;
  assigned = made;
  KOVUnicodeString appended = KOVUnicodeStringBytes::Make("x", 1);
  KOVUnicodeStringBytes::Append(appended, bytes.data(), bytes.size());
  KOVUnicodeString filled;
  std::memset(KOVUnicodeStringBytes::AppendUnfilled(filled, bytes.size()), 'x', bytes.size());
  KOVUnicodeString grown = KOVUnicodeStringBytes::Make(bytes.data(), bytes.size());
  KOVUnicodeStringBytes::Append(grown, bytes.data(), bytes.size());
  const struct {
    const char* how;
    const KOVUnicodeString& text;
  } cases[] = {{"made", made},         {"copied", copied}, {"assigned", assigned},
               {"appended", appended}, {"filled", filled}, {"grown", grown}};
  for (const auto& c : cases) {
    EXPECT_GE(KOVUnicodeStringBytes::Count(c.text), KOVUnicodeStringBytes::LargeText) << c.how;
    EXPECT_GE(KOVUnicodeStringBytes::Spare(c.text), simdjson::SIMDJSON_PADDING) << c.how;
  }
}

}  // namespace
