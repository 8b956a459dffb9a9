// What qorppr-ws writes and reads of outside texts: its pair output, its ecosystem graph and its
// token file.
//
// Input: one byte at the very start whose value modulo 3 chooses the part; then, for the pairs, up
// to 16 pairs (FuzzedDataProvider); for the graph, an ecosystem answer as the server sends it;
// for the token file, the file's bytes.
//
// Checks. Pairs: the TSV output, read back line by line with its three escapes, and the JSON
// output, read back by the real parser when every text is valid UTF-8, give the same pairs in the
// same order. Graph: the DOT text is a digraph of node and edge statements alone, every quoted
// string closed and free of line breaks; each object id of the answer (a non-empty string "id" of
// an entry or of a relation) has exactly one node statement and nothing else has one, and every
// edge joins two of them, so that no server text adds a statement. Token file: the token is the
// file's text without the line ends and blanks around it, refused when that is empty, when the
// file is over its limit or when the token holds a control byte; a refusal never quotes the token.

#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "EcosystemGraph.h"
#include "FuzzSupport.h"
#include "Inputs.h"
#include "KOVOmxJson.h"
#include "KOVOmxKeyString.h"
#include "KOVOmxUTF8String.h"
#include "PairFormats.h"

namespace {

using qorppr::fuzz::IsValidUtf8;
using qorppr::fuzz::TextView;
using qorppr::fuzz::Unicode;
using Pairs = std::vector<std::pair<std::string, std::string>>;
namespace ws = qorppr::ws;

std::string Written(ws::PairFormat format, const Pairs& pairs) {
  KOVListValKOVUnicodeString keys;
  KOVListValKOVUnicodeString values;
  for (const auto& [key, value] : pairs) {
    keys.Append(Unicode(key));
    values.Append(Unicode(value));
  }
  std::string out;
  QORPPR_FUZZ_CHECK(ws::WritePairs(format, keys, values, [&](std::string_view block) {
    out += block;
    return true;
  }));
  return out;
}

// A TSV field with its escapes undone; the check fails on any other backslash.
std::string TsvField(std::string_view field) {
  std::string text;
  for (std::size_t k = 0; k < field.size(); ++k) {
    QORPPR_FUZZ_CHECK(field[k] != '\t' && field[k] != '\n');
    if (field[k] != '\\') {
      text += field[k];
      continue;
    }
    QORPPR_FUZZ_CHECK(k + 1 < field.size());
    const char escape = field[++k];
    QORPPR_FUZZ_CHECK(escape == 't' || escape == 'n' || escape == '\\');
    text += escape == 't' ? '\t' : escape == 'n' ? '\n' : '\\';
  }
  return text;
}

Pairs ReadTsv(std::string_view text) {
  Pairs pairs;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    QORPPR_FUZZ_CHECK(end != std::string_view::npos);  // every line ends
    const std::string_view line = text.substr(0, end);
    const std::size_t tab = line.find('\t');
    QORPPR_FUZZ_CHECK(tab != std::string_view::npos);
    pairs.emplace_back(TsvField(line.substr(0, tab)), TsvField(line.substr(tab + 1)));
    text.remove_prefix(end + 1);
  }
  return pairs;
}

Pairs ReadJsonPairs(const std::string& text) {
  KOVOmxJson parser;
  KOVOmxAny root;
  QORPPR_FUZZ_CHECK(parser.parse(KOVOmxUTF8String(Unicode(text)), root) >= 0);
  QORPPR_FUZZ_CHECK(root.GetKind() == KOVOmxKindArray);
  Pairs pairs;
  for (int k = 1; k <= root.Size(); ++k) {
    const KOVOmxAny pair = root[k];
    QORPPR_FUZZ_CHECK(pair.GetKind() == KOVOmxKindArray && pair.Size() == 2);
    QORPPR_FUZZ_CHECK(pair[1].GetKind() == KOVOmxKindString);
    QORPPR_FUZZ_CHECK(pair[2].GetKind() == KOVOmxKindString);
    pairs.emplace_back(TextView(static_cast<KOVUnicodeString>(pair[1])),
                       TextView(static_cast<KOVUnicodeString>(pair[2])));
  }
  return pairs;
}

void CheckPairs(FuzzedDataProvider& data) {
  Pairs pairs;
  const std::size_t count = data.ConsumeIntegralInRange<std::size_t>(0, 16);
  bool utf8 = true;
  for (std::size_t k = 0; k < count; ++k) {
    std::string key = data.ConsumeRandomLengthString(64);
    std::string value = data.ConsumeRandomLengthString(256);
    utf8 = utf8 && IsValidUtf8(key) && IsValidUtf8(value);
    pairs.emplace_back(std::move(key), std::move(value));
  }
  QORPPR_FUZZ_CHECK(ReadTsv(Written(ws::PairFormat::Tsv, pairs)) == pairs);
  if (utf8) QORPPR_FUZZ_CHECK(ReadJsonPairs(Written(ws::PairFormat::Json, pairs)) == pairs);
}

// --- The graph

std::string StringMember(const KOVOmxAny& object, const char* name) {
  KOVOmxAny value;
  if (object.MapGetValue(KOVOmxKeyString(name), value) < 0 || value.GetKind() != KOVOmxKindString) {
    return {};
  }
  return std::string(TextView(static_cast<KOVUnicodeString>(value)));
}

// The ids the graph must have a node for, as the DOT text writes them (a control byte as a blank).
std::set<std::string> ObjectIds(const KOVOmxAny& root) {
  std::set<std::string> ids;
  const auto add = [&](std::string id) {
    if (id.empty()) return;
    for (char& c : id) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    }
    ids.insert(std::move(id));
  };
  for (int k = 1; k <= root.Size(); ++k) {
    const KOVOmxAny entry = root[k];
    add(StringMember(entry, "id"));
    KOVOmxAny relations;
    if (entry.MapGetValue(KOVOmxKeyString("relations"), relations) < 0) continue;
    for (int r = 1; r <= relations.Size(); ++r) add(StringMember(relations[r], "id"));
  }
  return ids;
}

// Reads a DOT text of the form the tool writes, token by token.
class DotReader {
 public:
  explicit DotReader(std::string_view text) : rest_(text) {}

  void Expect(std::string_view literal) {
    SkipBlanks();
    QORPPR_FUZZ_CHECK(rest_.substr(0, literal.size()) == literal);
    rest_.remove_prefix(literal.size());
  }
  bool Next(std::string_view literal) {
    SkipBlanks();
    return rest_.substr(0, literal.size()) == literal;
  }
  // A quoted string, its escapes undone (\n kept as the two bytes, as a label's line break).
  std::string Quoted() {
    Expect("\"");
    std::string text;
    while (true) {
      QORPPR_FUZZ_CHECK(!rest_.empty());
      const char c = rest_.front();
      rest_.remove_prefix(1);
      QORPPR_FUZZ_CHECK(c != '\n' && c != '\r');
      if (c == '"') return text;
      if (c == '\\') {
        QORPPR_FUZZ_CHECK(!rest_.empty());
        const char escaped = rest_.front();
        rest_.remove_prefix(1);
        QORPPR_FUZZ_CHECK(escaped == '"' || escaped == '\\' || escaped == 'n');
        if (escaped == 'n') text += '\\';
        text += escaped;
        continue;
      }
      text += c;
    }
  }
  bool AtEnd() {
    SkipBlanks();
    return rest_.empty();
  }

 private:
  void SkipBlanks() {
    while (!rest_.empty() && (rest_.front() == ' ' || rest_.front() == '\n'))
      rest_.remove_prefix(1);
  }
  std::string_view rest_;
};

void CheckGraph(std::string_view answer) {
  const std::optional<std::string> dot = ws::EcosystemAsDot(answer);
  KOVOmxJson parser;
  KOVOmxAny root;
  const bool parsed = parser.parse(KOVOmxUTF8String(Unicode(answer)), root) >= 0;
  if (!dot) return;
  QORPPR_FUZZ_CHECK(parsed && root.GetKind() == KOVOmxKindArray);

  DotReader reader(*dot);
  reader.Expect("digraph ecosystem {");
  reader.Expect("rankdir=LR;");
  reader.Expect("node [shape=box];");
  std::set<std::string> nodes;
  std::vector<std::pair<std::string, std::string>> edges;
  while (!reader.Next("}")) {
    const std::string from = reader.Quoted();
    if (reader.Next("->")) {
      reader.Expect("->");
      const std::string to = reader.Quoted();
      reader.Expect("[label=");
      reader.Quoted();
      reader.Expect("];");
      edges.emplace_back(from, to);
      continue;
    }
    reader.Expect("[label=");
    reader.Quoted();
    if (reader.Next(",")) reader.Expect(", style=dashed");
    reader.Expect("];");
    QORPPR_FUZZ_CHECK(nodes.insert(from).second);  // one statement per id
  }
  reader.Expect("}");
  QORPPR_FUZZ_CHECK(reader.AtEnd());
  QORPPR_FUZZ_CHECK(nodes == ObjectIds(root));
  for (const auto& [from, to] : edges) {
    QORPPR_FUZZ_CHECK(nodes.contains(from) && nodes.contains(to));
  }
}

// --- The token file

std::string_view TrimmedToken(std::string_view text) {
  const std::size_t end = text.find_last_not_of(" \t\r\n");
  text = text.substr(0, end == std::string_view::npos ? 0 : end + 1);
  const std::size_t start = text.find_first_not_of(" \t");
  return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

bool HoldsControlByte(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

// The token file, in a folder of its own removed when the run ends. Never destroyed, so that the
// removal at exit can still name it.
const std::string& TokenFile() {
  static const std::string* const path = [] {
    std::string folder =
        (std::filesystem::temp_directory_path() / "qorppr-fuzz-token-XXXXXX").string();
    QORPPR_FUZZ_CHECK(::mkdtemp(folder.data()) != nullptr);
    auto* const file = new std::string(folder + "/token");
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(std::filesystem::path(TokenFile()).parent_path(), ignored);
    });
    return file;
  }();
  return *path;
}

void CheckTokenFile(std::string_view bytes) {
  {
    std::ofstream file(TokenFile(), std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::filesystem::permissions(
      TokenFile(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::string token;
  const std::optional<std::string> refused = ws::ReadTokenFile(TokenFile(), token);
  const std::string_view expected = TrimmedToken(bytes);
  const bool acceptable =
      bytes.size() <= ws::kTokenFileLimit && !expected.empty() && !HoldsControlByte(expected);
  QORPPR_FUZZ_CHECK(refused.has_value() == !acceptable);
  if (!refused) {
    QORPPR_FUZZ_CHECK(token == expected);
  } else if (expected.size() >= 12) {
    QORPPR_FUZZ_CHECK(refused->find(expected) == std::string::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0: {
      FuzzedDataProvider provider(data + 1, size - 1);
      CheckPairs(provider);
      break;
    }
    case 1:
      CheckGraph(rest);
      break;
    default:
      CheckTokenFile(rest);
      break;
  }
  return 0;
}
