// The tool's streamed flattening against ParseJSONFile on the whole text: the same pairs in the
// same order and the same verdict, whatever the reads and batches cut the text into; after a
// text that fails, the pairs of the elements before the failure.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "KOVOmxAny.h"
#include "KOVOmxJson.h"
#include "KOVOmxUTF8String.h"
#include "KOVUnicodeStringBytes.h"
#include "PairFormats.h"
#include "PlatformTexts.h"
#include "QORPPRWebServicesCalls.h"
#include "StreamingFlatten.h"
#include "TemporaryDirectory.h"

namespace {

using qorppr::test::List;
using qorppr::test::TemporaryDirectory;
using qorppr::ws::FlattenStream;
using qorppr::ws::PairFormat;
using qorppr::ws::PairWriter;
using qorppr::ws::StreamEnd;
using qorppr::ws::StreamSizes;

struct Flattened {
  StreamEnd end = StreamEnd::Flattened;
  std::string out;
};

const char* Name(StreamEnd end) {
  switch (end) {
    case StreamEnd::Flattened:
      return "flattened";
    case StreamEnd::NotAnArray:
      return "not an array with elements";
    case StreamEnd::NotValidJson:
      return "not valid JSON";
    case StreamEnd::ReadFailed:
      return "read failed";
    case StreamEnd::TooLarge:
      return "too large";
    case StreamEnd::OutputRefused:
      return "output refused";
  }
  return "?";
}

// The flattening of the whole text at once: ParseJSONFile, and a parse of its own to tell a text
// that it cannot walk from one without pairs. Pairs are written only when the text is walkable.
Flattened InMemory(std::string_view text, const std::vector<std::string>& requested,
                   PairFormat format) {
  KOVListValKOVUnicodeString keys = List(requested);
  KOVListValKOVUnicodeString values;
  const HRESULT status = QORPPRWebServicesCalls::ParseJSONFile(
      KOVUnicodeStringBytes::Make(text.data(), text.size()), keys, values);
  Flattened flattened;
  if (status < 0 && values.Size() == 0) {
    KOVOmxJson parser;
    KOVOmxAny root;
    if (parser.parse(KOVOmxUTF8String(KOVUnicodeStringBytes::Make(text.data(), text.size())),
                     root) < 0) {
      return {StreamEnd::NotValidJson, ""};
    }
    if (root.GetKind() != KOVOmxKindArray || root.Size() <= 0) return {StreamEnd::NotAnArray, ""};
  }
  qorppr::ws::WritePairs(format, keys, values, [&flattened](std::string_view block) {
    flattened.out += block;
    return true;
  });
  return flattened;
}

class StreamedFlattening : public ::testing::Test {
 protected:
  Flattened Streamed(std::string_view text, const std::vector<std::string>& requested,
                     PairFormat format, StreamSizes sizes) {
    const std::string path = folder_.Write("input.json", text).string();
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(descriptor, 0);
    Flattened flattened;
    PairWriter writer(format, [&flattened](std::string_view block) {
      flattened.out += block;
      return true;
    });
    flattened.end = FlattenStream(descriptor, List(requested), writer, sizes).end;
    if (flattened.end == StreamEnd::Flattened) {
      writer.Finish();
    } else {
      writer.Abandon();
    }
    ::close(descriptor);
    return flattened;
  }

  // Streamed in reads and batches of every size of `sizes`, both formats, it gives what the whole
  // text gives; after a failure, the pairs of `before`, a text with the elements before it (not
  // checked without one).
  void ExpectSameAsInMemory(std::string_view text, const std::vector<std::string>& keys,
                            const std::vector<StreamSizes>& sizes,
                            std::optional<std::string_view> before = "[]") {
    for (const PairFormat format : {PairFormat::Tsv, PairFormat::Json}) {
      const Flattened whole = InMemory(text, keys, format);
      for (const StreamSizes size : sizes) {
        const Flattened streamed = Streamed(text, keys, format, size);
        SCOPED_TRACE(::testing::Message() << "reads of " << size.readBytes << ", batches of "
                                          << size.batchBytes << ": " << text);
        EXPECT_STREQ(Name(streamed.end), Name(whole.end));
        if (whole.end == StreamEnd::Flattened) {
          EXPECT_EQ(streamed.out, whole.out);
        } else if (format == PairFormat::Tsv && before) {
          EXPECT_EQ(streamed.out, InMemory(*before, keys, format).out);
        }
      }
    }
  }

  TemporaryDirectory folder_;
};

const std::vector<StreamSizes> kEverySplit = {
    {1, 1}, {2, 1}, {3, 7}, {7, 50}, {64, 1}, {4096, 1 << 20}, {1 << 20, 1 << 20}};

TEST_F(StreamedFlattening, GivesWhatTheWholeTextGivesOnEdgeCases) {
  struct Case {
    std::string text;
    std::string before = "[]";  // for a text that fails: the elements walked before it
  };
  const std::vector<Case> cases = {
      {"[]"},
      {" \n[ \t]\r\n"},
      {R"([{"k":"v"}])"},
      {"\n\t [ {\"k\":\"v\"} , {\"k\" : \"w\"}\n]\n"},
      {R"([{"k":[{"k":"a","n":5},{"n":{"k":"b","f":true}}]},{"n":{"n":true,"k":"c"}}])"},
      {R"([{"k":"a\"],[{\\"},{"k":"\\\\"},{"k":"\u005d\u002c\"\\\""},{"k":"]}"}])"},
      {R"([{"k":"\\"},{"k":"\\\"],"}])"},
      {R"([1,"x",null,true,[{"k":"in"}],{"k":{"k":"deep"}},[[{"n":3}]]])"},
      {"[{\"k\":\"caf\xc3\xa9 \xe2\x82\xac\"},{\"k\":\"\"},{\"n\":2147483648}]"},
      {R"([{"k":"v"},{"other":"w"}])"},
      {R"({"k":"v"})"},
      {R"({"a":{"k":"v"},"b":[{"k":"w"}]})"},
      {R"("text")"},
      {""},
      {"   "},
      {"["},
      {"[ "},
      {R"([{"k":"v"},{"k":"w")", R"([{"k":"v"}])"},
      {R"([{"k":"v"},{"k":"w)", R"([{"k":"v"}])"},
      {R"([{"k":"v"},)", R"([{"k":"v"}])"},
      {R"([{"k":"a"},{"k":b},{"k":"c"}])", R"([{"k":"a"}])"},
      {R"([{"k":"a"},])", R"([{"k":"a"}])"},
      {R"([{"k":"a"}] x)", R"([{"k":"a"}])"},
      {R"([{"k":"a"}] [])", R"([{"k":"a"}])"},
      {R"([{"k":"a"},{"k":"b"}}])", R"([{"k":"a"}])"},
      {R"([{"k":"a"},{"k":"b"]])", R"([{"k":"a"}])"},
      {R"([,{"k":"a"}])"},
      {R"([{"k":"a"},,{"k":"b"}])", R"([{"k":"a"}])"},
      {"[{\"k\":\"a\"},{\"k\":\"\xff\"}]", R"([{"k":"a"}])"},
      {std::string("[{\"k\":\"a\"},{\"k\":\"b\"}\0]", 22), R"([{"k":"a"}])"},
  };
  for (const Case& flattened : cases) {
    ExpectSameAsInMemory(flattened.text, {"k", "n"}, kEverySplit, flattened.before);
  }
}

TEST_F(StreamedFlattening, GivesWhatTheWholeTextGivesOnTheFixtures) {
  const std::vector<std::string> keys = {"name",  "value", "id", "roles", "columns",  "a",
                                         "label", "from",  "to", "k",     "relations"};
  // The JSON files of the examples, and the texts of the JSON fuzz targets' seeds, each a text
  // with one selector byte after it.
  std::vector<std::pair<std::filesystem::path, bool>> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(QORPPR_EXAMPLES_DIR)) {
    if (entry.path().extension() == ".json") files.emplace_back(entry.path(), false);
  }
  for (const char* seeds : {"fuzz_parse_json", "fuzz_json_object"}) {
    for (const auto& entry : std::filesystem::directory_iterator(
             std::filesystem::path(QORPPR_FUZZ_SEEDS_DIR) / seeds)) {
      files.emplace_back(entry.path(), true);
    }
  }
  ASSERT_GE(files.size(), 8u);
  for (const auto& [file, seed] : files) {
    std::ifstream in(file, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (seed && !text.empty()) text.pop_back();
    SCOPED_TRACE(file.string());
    ExpectSameAsInMemory(text, keys, {{5, 100}, {1 << 16, 1 << 20}}, std::nullopt);
  }
}

// Escaped quotes and backslashes, brackets and commas inside strings, at every place of the
// blocks that the splitter looks at whole and across their edges.
TEST_F(StreamedFlattening, GivesWhatTheWholeTextGivesWhereverEscapesFall) {
  for (std::size_t padding = 0; padding < 140; ++padding) {
    for (int backslashes = 0; backslashes <= 3; ++backslashes) {
      std::string value(padding, 'x');
      for (int k = 0; k < backslashes; ++k) value += "\\\\";  // an escaped backslash
      if (padding % 2 == 1) value += "\\\"],[{";              // an escaped quote
      const std::string element = R"({"k":")" + value + R"(","n":[{"k":"]"}]})";
      const std::string text = "[" + element + ",\n" + element + "," + element + "]";
      ExpectSameAsInMemory(text, {"k", "n"}, {{4096, 1}, {4096, 1 << 20}, {65, 100}});
    }
  }
}

// The bound of a text held whole stops a text that is not an array; an array streams past it.
TEST_F(StreamedFlattening, OnlyATextWalkedWholeIsBoundedInSize) {
  StreamSizes sizes;
  sizes.readBytes = 7;
  sizes.wholeTextLimit = 20;
  const std::string longArray = R"([{"k":"a"},{"k":"b"},{"k":"c"},{"k":"d"}])";
  EXPECT_STREQ(Name(Streamed(longArray, {"k"}, PairFormat::Tsv, sizes).end), "flattened");
  EXPECT_STREQ(
      Name(Streamed(R"({"a":{"k":"a"},"b":{"k":"b"}})", {"k"}, PairFormat::Tsv, sizes).end),
      "too large");
  EXPECT_STREQ(Name(Streamed(R"({"a":{"k":"a"}})", {"k"}, PairFormat::Tsv, sizes).end),
               Name(InMemory(R"({"a":{"k":"a"}})", {"k"}, PairFormat::Tsv).end));
}

// Random arrays: objects, nested values, escapes, blanks and the occasional element that is not
// an object, each of them cut at a random byte as well.
class RandomDocument {
 public:
  explicit RandomDocument(unsigned seed) : random_(seed) {}

  std::string Array() {
    std::string text = Blanks() + "[";
    const int count = Pick(0, 12);
    for (int k = 0; k < count; ++k) {
      text += (k == 0 ? "" : ",") + Blanks();
      text += Pick(0, 9) == 0 ? Value(2) : Object(3);
      text += Blanks();
    }
    return text + "]" + Blanks();
  }

 private:
  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  std::string Blanks() {
    static constexpr const char* kBlanks[] = {"", "", "", " ", "\n", "\t ", "\r\n  "};
    return kBlanks[Pick(0, 6)];
  }

  std::string String() {
    static constexpr const char* kPieces[] = {
        "a",   "id-7", "]",       "}",       ",",        "[{",           "\\\"", "\\\\",
        "\\n", "\\t",  "\\u005d", "\\u00e9", "\xc3\xa9", "\xe2\x82\xac", " ",    "\\/"};
    std::string text = "\"";
    for (int k = Pick(0, 5); k > 0; --k) text += kPieces[Pick(0, 15)];
    return text + "\"";
  }

  std::string Value(int depth) {
    switch (Pick(0, depth > 0 ? 8 : 6)) {
      case 0:
      case 1:
      case 2:
        return String();
      case 3:
        return std::to_string(Pick(-100000, 100000));
      case 4:
        return Pick(0, 1) == 0 ? "3000000000" : "-1.5e3";
      case 5:
        return Pick(0, 1) == 0 ? "true" : "false";
      case 6:
        return "null";
      case 7:
        return Object(depth - 1);
      default: {
        std::string text = "[";
        for (int k = Pick(0, 3); k > 0; --k)
          text += (text.size() > 1 ? "," : "") + Value(depth - 1);
        return text + "]";
      }
    }
  }

  std::string Object(int depth) {
    static constexpr const char* kKeys[] = {"k", "n", "x", "k"};
    std::string text = "{";
    for (int k = Pick(0, 4); k > 0; --k) {
      text +=
          (text.size() > 1 ? "," : "") + Blanks() + "\"" + kKeys[Pick(0, 3)] + "\":" + Value(depth);
    }
    return text + "}";
  }

  std::mt19937 random_;
};

TEST_F(StreamedFlattening, GivesWhatTheWholeTextGivesOnRandomDocuments) {
  const std::vector<std::string> keys = {"k", "n"};
  std::mt19937 random(20261231);
  for (unsigned seed = 1; seed <= 300; ++seed) {
    RandomDocument document(seed);
    const std::string text = document.Array();
    const StreamSizes size{std::uniform_int_distribution<std::size_t>(1, 200)(random),
                           std::uniform_int_distribution<std::size_t>(1, 256)(random)};
    ExpectSameAsInMemory(text, keys, {size, {1 << 16, 1 << 20}});

    // Cut anywhere: what came before the cut is walked, and the verdict is the whole text's.
    const std::size_t cut = std::uniform_int_distribution<std::size_t>(0, text.size())(random);
    const std::string_view cutText(text.data(), cut);
    const Flattened whole = InMemory(text, keys, PairFormat::Tsv);
    const Flattened streamed = Streamed(cutText, keys, PairFormat::Tsv, size);
    EXPECT_STREQ(Name(streamed.end), Name(InMemory(cutText, keys, PairFormat::Tsv).end)) << cutText;
    EXPECT_TRUE(whole.out.starts_with(streamed.out)) << cutText;
  }
}

}  // namespace

namespace {

// A tab, line feed or backslash at every place of values of every length up to three words.
TEST(PairFormats, TsvEscapesEveryByteItMustWherever) {
  for (std::size_t length = 1; length <= 24; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (const char special : {'\t', '\n', '\\'}) {
        std::string value(length, 'x');
        value[at] = special;
        value[length - 1 - at] = special;
        std::string expected = "k\t";
        for (const char c : value) {
          expected += c == '\t'   ? "\\t"
                      : c == '\n' ? "\\n"
                      : c == '\\' ? "\\\\"
                                  : std::string(1, c);
        }
        expected += '\n';
        std::string out;
        qorppr::ws::WritePairs(PairFormat::Tsv, List({"k"}), List({value}),
                               [&out](std::string_view block) {
                                 out += block;
                                 return true;
                               });
        EXPECT_EQ(out, expected);
      }
    }
  }
}

}  // namespace
