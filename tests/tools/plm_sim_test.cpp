// The PLM simulator as its clients see it: the built executable started as a child process on a
// free loopback port, spoken to over real HTTP and HTTPS.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <brotli/decode.h>
#include <httplib.h>
#include <simdjson.h>
#include <zlib.h>
#include <zstd.h>

#include "FixtureFolder.h"
#include "PlmSimulatorProcess.h"
#include "ServicePaths.h"
#include "TemporaryDirectory.h"

namespace {

using qorppr::test::FixtureFolder;
using qorppr::test::kEcosystemPath;
using qorppr::test::kParameterSetLookupPath;
using qorppr::test::kPreferenceDocumentPath;
using qorppr::test::kRolesLayoutPage;
using qorppr::test::TemporaryDirectory;
using namespace std::chrono_literals;

// Identifiers of the small plant the tests write (32 upper-case hexadecimal digits).
constexpr char kProduct[] = "A0000000000000000000000000000001";
// The PlantFixtures constructor writes these same identifiers out as literals, so a changed digit
// has to be changed in both places, or the expected answers no longer match the plant on disk.
constexpr char kPart[] = "A0000000000000000000000000000002";
constexpr char kProcess[] = "A0000000000000000000000000000003";
constexpr char kOperation[] = "A0000000000000000000000000000004";
constexpr char kStation[] = "A0000000000000000000000000000005";
// Parameter-set identifiers begin with B and object identifiers with A, so the two kinds cannot be
// mixed up in a failure message. The third set, B0000000000000000000000000000003, has no constant
// because no expected answer contains it.
constexpr char kAssemblySet[] = "B0000000000000000000000000000001";
constexpr char kTestSet[] = "B0000000000000000000000000000002";
// Compared byte for byte with the served page, so the closing line feed counts as part of the
// text.
constexpr char kRolesText[] =
    "[{\"roles\":[{\"role\":\"Planner\",\"label\":\"Process Planner\"}]}]\n";
constexpr char kPreferencesText[] = "[{\"name\":\"TaktTime\",\"value\":\"92\"}]\n";
constexpr char kLayoutText[] = "<?xml version=\"1.0\"?>\n<Layout columns=\"3\"/>\n";
// The spaces and the ampersand are there on purpose. Put raw into a query, the ampersand would end
// the fileName argument after "Station Layout "; QueryComponent turns the name into
// "Station%20Layout%20%26%20Colours.xml".
constexpr char kLayoutName[] = "Station Layout & Colours.xml";

// A fixtures folder of a small plant: a product with one part, the process that implements it,
// one operation that consumes the part at one station, and three parameter sets.
class PlantFixtures {
 public:
  // The tests count and order these relations. The operation takes part in three (once as target,
  // twice as source), the product in two and the part in two. The expected lists name them in the
  // order of the Relation calls, so moving or adding a call changes what several tests must
  // expect.
  PlantFixtures() {
    folder_
        .Object("A0000000000000000000000000000001", "Drive Unit", "Product",
                {{"revision", "C"}, {"maturity", "RELEASED"}})
        .Object("A0000000000000000000000000000002", "Motor Housing", "Part", {{"revision", "D"}})
        .Object("A0000000000000000000000000000003", "Final Assembly", "Process")
        .Object("A0000000000000000000000000000004", "OP010 Press Bearings", "Operation",
                {{"cycleTime", "38 s"}})
        .Object("A0000000000000000000000000000005", "ST10 \"Press\" Station", "Station",
                {{"revision", "A"}})
        .Relation("ProductHasPart", "A0000000000000000000000000000001",
                  "A0000000000000000000000000000002")
        .Relation("ProcessImplementsProduct", "A0000000000000000000000000000003",
                  "A0000000000000000000000000000001")
        .Relation("ProcessHasOperation", "A0000000000000000000000000000003",
                  "A0000000000000000000000000000004")
        .Relation("OperationConsumesPart", "A0000000000000000000000000000004",
                  "A0000000000000000000000000000002")
        .Relation("OperationUsesResource", "A0000000000000000000000000000004",
                  "A0000000000000000000000000000005")
        .ParameterSet("Line3Assembly", "B0000000000000000000000000000001",
                      {{"Preferences.json", kPreferencesText}, {kLayoutName, kLayoutText}})
        .ParameterSet("Line3EndOfLineTest", "B0000000000000000000000000000002",
                      {{"Preferences.json", "[]\n"}})
        .ParameterSet("PaintShopDefaults", "B0000000000000000000000000000003", {})
        .RolesLayout(kRolesText);
  }

  const std::filesystem::path& Path() const { return folder_.Path(); }
  // Lets a test put its own text under the name of a fixture file. Tests call it before they start
  // the simulator, which reports bad fixtures while starting.
  void Write(std::string_view name, std::string_view bytes) const { folder_.Write(name, bytes); }

 private:
  FixtureFolder folder_;
};

// Binary mode keeps line feeds as they are on disk, as the results are compared with response
// bodies. A file that cannot be opened gives an empty string instead of an error, so the
// comparison that follows is where a missing file shows up.
std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// The simulator built beside the tests.
struct Simulator : qorppr::test::PlmSimulatorProcess {
  // QORPPR_PLM_SIM is a macro from the build that holds the executable's path. The base class puts
  // that path in front as argv[0], so `arguments` starts with the first real option.
  explicit Simulator(std::vector<std::string> arguments)
      : PlmSimulatorProcess(QORPPR_PLM_SIM, std::move(arguments)) {}
};

// A started simulator with its client, over plain HTTP.
struct Session {
  // Port 0 lets the system choose a free port, so tests running side by side do not collide.
  // Construction only starts the process; the first Port() call waits for it to listen. Declare
  // the fixtures before the session: destruction runs in reverse, so the child is stopped before
  // its folder is removed.
  explicit Session(const std::filesystem::path& fixtures)
      : simulator({"--port", "0", "--fixtures", fixtures.string()}) {}
  Simulator simulator;

  // Gives a new client with a connection of its own at each call. Port() reads the port once and
  // remembers it, so later calls do not wait. It is -1 when the simulator did not start, which is
  // why tests assert on Port() before they ask for a client.
  httplib::Client Client() {
    httplib::Client client("127.0.0.1", simulator.Port());
    // Both timeouts are in seconds. They turn a simulator that hangs into a failed request with an
    // error text, where otherwise the test would block.
    client.set_connection_timeout(5);
    client.set_read_timeout(30);
    return client;
  }
};

// The SecurityContext header is what gets a request past the simulator's 401, which comes even
// before a path is looked up. Tests that need other headers copy this map or build their own.
const httplib::Headers kContext = {{"SecurityContext", "ctx::Plant::Line3"},
                                   {"Accept", "application/json"}};

// `value` as one query component, as the library sends it: letters, digits and "-._~" kept,
// every other byte as %XX.
std::string QueryComponent(std::string_view value) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : value) {
    // The cast matters for bytes from 0x80 up: where char is signed they would be negative, which
    // std::isalnum does not accept and which would make the shift below index outside kHexDigits.
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
      encoded += c;
    } else {
      // The high four bits give the first digit and the low four the second. For '+', 0x2B, they
      // are 2 and B, so "%2B" is sent; a raw '+' in a query is commonly read as a space.
      encoded += '%';
      encoded += kHexDigits[byte >> 4];
      encoded += kHexDigits[byte & 0xF];
    }
  }
  return encoded;
}

// Joins the items as JSON strings without the brackets: {"A", "B"} gives "A","B" in quotes, and no
// items give an empty text. Nothing is escaped, so an item must not contain a quote, a backslash
// or a control character.
std::string QuotedList(const std::vector<std::string>& items) {
  std::string text;
  // Testing `text` for emptiness is enough to find the first item, even when that item is itself
  // empty: its two quotes already make `text` two characters long, so the next one gets its comma.
  for (const std::string& item : items) text += (text.empty() ? "\"" : ",\"") + item + "\"";
  return text;
}

// The ecosystem body laid out exactly as the library lays it out.
std::string EcosystemBody(const std::vector<std::string>& ids,
                          const std::vector<std::string>& relations,
                          const std::vector<std::string>& excluded, bool withDetail) {
  // The identifiers are the first parameter but the third member of the body. Empty lists are
  // still written, as "relations":[], and are not left out; bodies that omit members are written
  // by hand in the tests that need them.
  return "{\n\"relations\":[" + QuotedList(relations) + "],\"excludedRelations\":[" +
         QuotedList(excluded) + "],\"ids\":[" + QuotedList(ids) +
         "],\"ecoSystemWithDetail\":" + (withDetail ? "true" : "false") +
         ",\"trueREST\":true,\"displayTime\":true\n}";
}

// One entry of an ecosystem answer or one of its related objects, every member as text
// (booleans as "true"/"false"); "relations" is taken apart into `related`.
struct Entry {
  std::map<std::string, std::string> members;
  // A vector of the type being defined is allowed since C++17, as long as no member of the vector
  // is used before Entry is complete.
  std::vector<Entry> related;
  // Unlike std::map's operator[], this works on a const entry and inserts nothing. The marker
  // "<absent>" lets a test tell a member that is missing from one that is present with an empty
  // text.
  std::string operator[](const std::string& name) const {
    const auto found = members.find(name);
    return found == members.end() ? "<absent>" : found->second;
  }
};

// Sorts members by kind: "relations" becomes nested entries, booleans become text, and the rest
// must be strings. A number, a null or another nested value makes value() throw simdjson_error,
// which fails the test, so a new member type in the answer has to be handled here first.
Entry ReadEntry(simdjson::dom::object object) {
  Entry entry;
  for (const auto [key, value] : object) {
    if (key == "relations") {
      const simdjson::dom::array related = value.get_array().value();
      for (const simdjson::dom::element item : related) {
        // Related objects are read by the same function, so their "relation" and "direction" end
        // up in `members` like any other text.
        entry.related.push_back(ReadEntry(item.get_object().value()));
      }
    } else if (value.is_bool()) {
      entry.members[std::string(key)] = value.get_bool().value() ? "true" : "false";
    } else {
      // The copy into std::string is needed: the view points into memory of the parser, which is
      // local to ReadEcosystem and gone when the entries are used.
      entry.members[std::string(key)] = std::string(value.get_string().value());
    }
  }
  return entry;
}

// The entries of an ecosystem answer; an answer that is not an array of objects throws.
std::vector<Entry> ReadEcosystem(const std::string& answer) {
  // The elements below refer to this parser's memory, so it has to outlive the loop. Only the
  // copied texts in `entries` leave the function.
  simdjson::dom::parser parser;
  std::vector<Entry> entries;
  const simdjson::dom::array items = parser.parse(answer).get_array().value();
  for (const simdjson::dom::element item : items) {
    entries.push_back(ReadEntry(item.get_object().value()));
  }
  return entries;
}

// A plain TCP connection to 127.0.0.1, for requests sent in pieces or not at all.
class RawConnection {
 public:
  // A failure does not throw; it only leaves Connected() false. The port is truncated to 16 bits,
  // so callers check that Port() is positive before they come here.
  explicit RawConnection(int port) : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // connect is tried only on a valid descriptor. A socket that was opened but could not connect
    // is kept, and the destructor closes it.
    connected_ = socket_ >= 0 && ::connect(socket_, reinterpret_cast<const sockaddr*>(&address),
                                           sizeof address) == 0;
  }
  ~RawConnection() {
    if (socket_ >= 0) ::close(socket_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool Connected() const { return connected_; }

  bool Send(std::string_view bytes) {
    // MSG_NOSIGNAL is essential: writing to a connection that the server has already closed would
    // otherwise raise SIGPIPE and end the whole test process. Here it comes back as -1, which
    // compares unequal to the size and gives false, as does a partial send.
    return ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }

  // Whether the server has closed the connection, waiting for it at most `wait`; what the server
  // sent before closing is kept in Received().
  bool ClosedWithin(std::chrono::milliseconds wait) {
    // The wait becomes one fixed point in time, so it limits the whole call and does not start
    // again with each piece of data that arrives.
    return ClosedBy(std::chrono::steady_clock::now() + wait);
  }

  // As ClosedWithin, waiting until `deadline` at most.
  bool ClosedBy(std::chrono::steady_clock::time_point deadline) {
    // Goes round once for each piece received, keeping the data and then waiting only for what is
    // left of the time. It ends with false when nothing more is ready at the deadline, and with
    // true at the end of the connection.
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd ready{socket_, POLLIN, 0};
      // The lower bound of 0 matters because poll takes a negative timeout as "wait for ever".
      // With the deadline already passed, poll just reports what is ready now, which makes
      // ClosedWithin(0ms) a check that does not wait.
      if (::poll(&ready, 1, static_cast<int>(std::max<long>(0, left.count()))) <= 0) return false;
      char buffer[4096];
      const ssize_t count = ::recv(socket_, buffer, sizeof buffer, 0);
      // 0 is an orderly close and -1 an error such as a reset. Both mean that the server has let
      // go of the connection, and a server that closes with unread input typically causes the
      // latter.
      if (count <= 0) return true;
      received_.append(buffer, static_cast<std::size_t>(count));
    }
  }

  const std::string& Received() const { return received_; }

 private:
  int socket_ = -1;
  bool connected_ = false;
  std::string received_;
};

// `bytes` decoded from the content coding `coding` ("" for none) with the codecs' own decoders;
// "<undecodable>" when they refuse it.
std::string Decoded(const std::string& coding, const std::string& bytes) {
  // Failures come back as a marker text and not as an exception, so the caller's comparison with
  // the expected body fails and prints what went wrong.
  if (coding.empty()) return bytes;
  std::string out;
  if (coding == "gzip") {
    z_stream stream{};
    // 15 selects the largest window, and adding 16 tells zlib to accept a gzip wrapper only. A
    // bare zlib or raw deflate stream under the name gzip is therefore refused.
    if (inflateInit2(&stream, 15 + 16) != Z_OK) return "<undecodable>";
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    int status = Z_OK;
    // Each round hands inflate a fresh 16 KB output buffer while the input position carries over
    // in `stream`. Truncated input ends the loop too: once no progress is possible inflate gives
    // Z_BUF_ERROR, which is not Z_STREAM_END, so it counts as undecodable.
    while (status == Z_OK) {
      char buffer[16384];
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = sizeof buffer;
      status = inflate(&stream, Z_NO_FLUSH);
      // avail_out is what inflate left unused, so the difference is what it wrote; the last round
      // usually fills only part of the buffer.
      out.append(buffer, sizeof buffer - stream.avail_out);
    }
    inflateEnd(&stream);
    return status == Z_STREAM_END ? out : "<undecodable>";
  }
  if (coding == "br") {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    std::size_t inLeft = bytes.size();
    const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // `result` starts as "needs more output" just to enter the loop. The whole input is offered at
    // once, so a request for more input means a truncated stream, ends the loop and gives
    // "<undecodable>".
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      uint8_t buffer[16384];
      std::size_t outLeft = sizeof buffer;
      uint8_t* next = buffer;
      result = BrotliDecoderDecompressStream(state, &inLeft, &in, &outLeft, &next, nullptr);
      out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - outLeft);
    }
    BrotliDecoderDestroyInstance(state);
    return result == BROTLI_DECODER_RESULT_SUCCESS ? out : "<undecodable>";
  }
  if (coding == "zstd") {
    // The output is allocated from the size in the frame header, so a frame that does not state
    // its size is treated as undecodable. This check thus also requires the simulator to send
    // frames with a known content size.
    const unsigned long long size = ZSTD_getFrameContentSize(bytes.data(), bytes.size());
    if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) return "<undecodable>";
    out.resize(size);
    const std::size_t length = ZSTD_decompress(out.data(), out.size(), bytes.data(), bytes.size());
    // The length is compared as well as the error code, so a frame that decodes to fewer bytes
    // than its header promises does not pass with zero bytes at its end.
    return ZSTD_isError(length) || length != size ? "<undecodable>" : out;
  }
  return "<unknown coding " + coding + ">";
}

// Reads an object whose values are all strings, such as the lookup's answer from set names to
// identifiers; anything else throws. The sorted map makes comparisons independent of the order of
// members in the answer.
std::map<std::string, std::string> ReadStringObject(const std::string& answer) {
  simdjson::dom::parser parser;
  std::map<std::string, std::string> members;
  const simdjson::dom::object object = parser.parse(answer).get_object().value();
  for (const auto [key, value] : object) {
    members[std::string(key)] = std::string(value.get_string().value());
  }
  return members;
}

std::string ErrorReason(const std::string& answer) {
  simdjson::dom::parser parser;
  std::string_view reason;
  // simdjson carries the first error through the whole chain, so one test covers text that is not
  // JSON, a value that is not an object, a missing "error" and an "error" that is not a string.
  // The reason is then copied out before the parser that owns it is destroyed.
  if (parser.parse(answer)["error"].get_string().get(reason)) return "<no error member>";
  return std::string(reason);
}

TEST(PlmSimulator, EcosystemFollowsTheRequestedRelations) {
  const PlantFixtures fixtures;
  Session session(fixtures.Path());
  ASSERT_GT(session.simulator.Port(), 0);
  httplib::Client client = session.Client();

  struct Case {
    std::vector<std::string> relations;
    std::vector<std::string> excluded;
    std::vector<std::string> expected;  // relation names of the operation's ecosystem, in order
  };
  // The rules these rows fix: an empty request list means all relations, an exclusion wins over a
  // request, names are case-sensitive, and an unknown name selects nothing and is no error. The
  // third row asks for the two relations in reverse and still expects them in the order of the
  // fixtures.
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
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    ASSERT_EQ(result->status, 200) << result->body;
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
    const std::vector<Entry> entries = ReadEcosystem(result->body);
    // This has to stop the test on failure, since entries[0] is used right below.
    ASSERT_EQ(entries.size(), 1u);
    std::vector<std::string> names;
    for (const Entry& related : entries[0].related) names.push_back(related["relation"]);
    EXPECT_EQ(names, c.expected);
  }
}

TEST(PlmSimulator, EcosystemEntriesForKnownAndUnknownIdsWithAndWithoutDetail) {
  const PlantFixtures fixtures;
  Session session(fixtures.Path());
  ASSERT_GT(session.simulator.Port(), 0);
  httplib::Client client = session.Client();

  // A known identifier, an unknown one, an empty one and the first repeated. The answer must have
  // four entries in the same positions, which is why positions 0 and 3 are checked as the product
  // and 1 and 2 as unknown.
  const std::vector<std::string> ids = {kProduct, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", "", kProduct};
  for (const bool withDetail : {false, true}) {
    SCOPED_TRACE(withDetail ? "with detail" : "without detail");
    const auto result = client.Post(kEcosystemPath, kContext,
                                    EcosystemBody(ids, {}, {}, withDetail), "application/json");
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    ASSERT_EQ(result->status, 200) << result->body;
    const std::vector<Entry> entries = ReadEcosystem(result->body);
    ASSERT_EQ(entries.size(), ids.size()) << "one entry per requested id, repetitions included";

    for (const std::size_t position : {0u, 3u}) {
      const Entry& product = entries[position];
      EXPECT_EQ(product["id"], kProduct);
      EXPECT_EQ(product["found"], "true");
      EXPECT_EQ(product["name"], "Drive Unit");
      EXPECT_EQ(product["type"], "Product");
      // Attributes from the fixtures appear only when detail is asked for; id, name and type come
      // either way. The same holds for related objects, checked with the part's revision "D"
      // below.
      EXPECT_EQ(product["revision"], withDetail ? "C" : "<absent>");
      ASSERT_EQ(product.related.size(), 2u);
      EXPECT_EQ(product.related[0]["relation"], "ProductHasPart");
      EXPECT_EQ(product.related[0]["direction"], "outgoing");
      EXPECT_EQ(product.related[0]["id"], kPart);
      EXPECT_EQ(product.related[0]["name"], "Motor Housing");
      EXPECT_EQ(product.related[0]["type"], "Part");
      EXPECT_EQ(product.related[0]["revision"], withDetail ? "D" : "<absent>");
      // The product is the target of this relation, so it is reported as incoming, and the id is
      // that of the other end, the process. In ProductHasPart the product is the source, hence
      // "outgoing" above.
      EXPECT_EQ(product.related[1]["relation"], "ProcessImplementsProduct");
      EXPECT_EQ(product.related[1]["direction"], "incoming");
      EXPECT_EQ(product.related[1]["id"], kProcess);
    }
    for (const std::size_t position : {1u, 2u}) {
      // An unknown identifier does not fail the request: the status stays 200, and its own entry
      // carries found=false and an error, so the known identifiers beside it still get their data.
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

TEST(PlmSimulator, BodiesThatAreNotTheExpectedJsonGet400WithAReason) {
  const PlantFixtures fixtures;
  Session session(fixtures.Path());
  ASSERT_GT(session.simulator.Port(), 0);
  httplib::Client client = session.Client();

  // From broken JSON through a wrong top-level type to members of the wrong type. "{}" is refused
  // because ids is required, while relations and the flags may be left out. In the last body 0xC3
  // announces a two-byte character but 0x28 is no continuation byte, so the text is not valid
  // UTF-8.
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
    EXPECT_NE(ErrorReason(result->body), "<no error member>") << result->body;
  }
  // The connection is still good for a well-formed request.
  const auto good =
      client.Post(kEcosystemPath, kContext, EcosystemBody({}, {}, {}, false), "application/json");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->status, 200);
  EXPECT_EQ(good->body, "[]");
}

TEST(PlmSimulator, RequestsWithoutASecurityContextGet401) {
  const PlantFixtures fixtures;
  Session session(fixtures.Path());
  ASSERT_GT(session.simulator.Port(), 0);
  httplib::Client client = session.Client();
  // Keeping the connection alive is what gives the check at the end of the loop its meaning: bytes
  // of a refused body left unread would be taken for the start of the next request on the same
  // connection.
  client.set_keep_alive(true);

  const std::string body = EcosystemBody({kProduct}, {}, {}, true);
  // The cast gives the three items one common type, const char*; with a bare nullptr the list's
  // element type could not be deduced. Null stands for no header at all, as distinct from an empty
  // one and one of spaces only.
  for (const char* context : {static_cast<const char*>(nullptr), "", "   "}) {
    SCOPED_TRACE(context == nullptr ? "no header" : std::string("\"") + context + "\"");
    httplib::Headers headers = {{"Accept", "application/json"}};
    if (context != nullptr) headers.emplace("SecurityContext", context);
    // The results are moved into the vector one by one because httplib::Result owns its response
    // and cannot be copied, which an initializer list would need. The lambda lets the finished
    // vector be const.
    const std::vector<httplib::Result> results = [&] {
      std::vector<httplib::Result> all;
      all.push_back(client.Post(kEcosystemPath, headers, body, "application/json"));
      all.push_back(client.Get(kRolesLayoutPage, headers));
      all.push_back(client.Get(std::string(kParameterSetLookupPath) + ".%2A", headers));
      all.push_back(client.Get(std::string(kPreferenceDocumentPath) +
                                   "Preferences.json&custoParamSetPID=" + kAssemblySet,
                               headers));
      // An unknown path, with GET and with PUT, must also get 401 and not 404: the context is
      // checked before the path, so a caller without one learns nothing about which paths exist.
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

TEST(PlmSimulator, RolesPageLookupAndDocuments) {
  const PlantFixtures fixtures;
  Session session(fixtures.Path());
  ASSERT_GT(session.simulator.Port(), 0);
  httplib::Client client = session.Client();

  const auto roles = client.Get(kRolesLayoutPage, kContext);
  ASSERT_TRUE(roles) << httplib::to_string(roles.error());
  EXPECT_EQ(roles->status, 200);
  EXPECT_EQ(roles->body, kRolesText);
  // The page is found only when all its arguments match exactly. The first address ends in one
  // extra character, which changes argID, and the second has another paramID; both are well formed
  // and get 404.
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
  // An argument that is missing gives 400, in contrast to the 404 for arguments that are present
  // but name no page.
  EXPECT_EQ(missingArgument->status, 400);

  // The lookup matches whole set names, with the pattern percent-encoded as the library sends it.
  struct LookupCase {
    std::string pattern;
    int status;
    std::map<std::string, std::string> expected;
  };
  const std::map<std::string, std::string> line3 = {{"Line3Assembly", kAssemblySet},
                                                    {"Line3EndOfLineTest", kTestSet}};
  // In the fourth row the first alternative matches Line3EndOfLineTest and the second
  // Line3Assembly, while PaintShopDefaults matches neither. The row of nested repetitions ending
  // in x matches no name, and a backtracking matcher could take exponential time to find that out.
  // An unclosed group, a back-reference and a pattern of 257 characters are refused with 400.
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
    if (lookup.status == 200) {
      EXPECT_EQ(ReadStringObject(result->body), lookup.expected);
    } else {
      EXPECT_NE(ErrorReason(result->body), "<no error member>");
    }
  }

  struct DocumentCase {
    std::string path;
    int status;
    std::string body;
    std::string contentType;
  };
  // Held as a std::string so that the rows below can join it to literals with +, which two
  // character arrays do not allow.
  const std::string documents = kPreferenceDocumentPath;
  // The set identifier chooses the document: Preferences.json gives different text for the two
  // sets. The content type follows the file name's extension. An unknown set, a set named by its
  // name where its identifier belongs, an absent document, a name with "../" and another framework
  // name get 404; leaving out custoParamSetPID gets 400.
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

TEST(PlmSimulator, ServesHttpsWithACertificateMadeForTheTest) {
  const PlantFixtures fixtures;
  // Declared before the simulator so that it is destroyed after it; the key files stay on disk for
  // as long as the process runs.
  const TemporaryDirectory keys;
  const std::filesystem::path certificate = keys.Path() / "certificate.pem";
  const std::filesystem::path key = keys.Path() / "key.pem";
  const std::string command =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
      key.string() + "' -out '" + certificate.string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << "the openssl command made no certificate";

  Simulator simulator({"--port", "0", "--fixtures", fixtures.Path().string(), "--tls-cert",
                       certificate.string(), "--tls-key", key.string()});
  const int port = simulator.Port();
  ASSERT_GT(port, 0);

  httplib::SSLClient trusting("127.0.0.1", port);
  // The certificate is self-signed, so it serves as its own trust anchor and no separate CA is
  // needed.
  trusting.set_ca_cert_path(certificate.string());
  trusting.enable_server_certificate_verification(true);
  trusting.set_connection_timeout(5);
  trusting.set_read_timeout(30);
  const auto roles = trusting.Get(kRolesLayoutPage, kContext);
  ASSERT_TRUE(roles) << httplib::to_string(roles.error());
  EXPECT_EQ(roles->status, 200);
  EXPECT_EQ(roles->body, kRolesText);
  const auto ecosystem = trusting.Post(kEcosystemPath, kContext,
                                       EcosystemBody({kPart}, {}, {}, false), "application/json");
  ASSERT_TRUE(ecosystem) << httplib::to_string(ecosystem.error());
  // The part is the target of two relations, ProductHasPart and OperationConsumesPart. at(0)
  // throws when the answer is empty, where operator[] would read past the end.
  EXPECT_EQ(ReadEcosystem(ecosystem->body).at(0).related.size(), 2u);

  // A client that does not trust the certificate is refused the connection; plain HTTP gets no
  // answer.
  const TemporaryDirectory empty;
  httplib::SSLClient untrusting("127.0.0.1", port);
  // An empty CA file holds no trust anchor, so verification of the same certificate must fail here
  // and the request must give no result.
  untrusting.set_ca_cert_path(empty.Write("none.pem", "").string());
  untrusting.enable_server_certificate_verification(true);
  untrusting.set_connection_timeout(5);
  untrusting.set_read_timeout(10);
  EXPECT_FALSE(untrusting.Get(kRolesLayoutPage, kContext));
  httplib::Client plain("127.0.0.1", port);
  plain.set_connection_timeout(5);
  plain.set_read_timeout(10);
  const auto plainResult = plain.Get(kRolesLayoutPage, kContext);
  // Either outcome is accepted, no answer at all or one that is not 200, since the point is only
  // that content is not served over plain HTTP on the TLS port.
  EXPECT_TRUE(!plainResult || plainResult->status != 200);

  EXPECT_EQ(simulator.Stop(SIGTERM), 0) << simulator.Log();
}

TEST(PlmSimulator, LogNamesHeadersButNeverTheirValues) {
  const PlantFixtures fixtures;
  Session session(fixtures.Path());
  ASSERT_GT(session.simulator.Port(), 0);
  httplib::Client client = session.Client();

  // The two values are distinctive so that finding one in the log can only mean that it was
  // logged, not a chance match with a path or a message.
  const std::string token = "token-4f1c9a7e-never-logged";
  const std::string context = "context-82b6d0-never-logged";
  const httplib::Headers headers = {{"SecurityContext", context}, {"SecurityToken", token}};
  const httplib::Headers tokenOnly = {{"SecurityToken", token}};
  int sent = 0;
  // The counter goes up first, so it stays right even when the assertion fails: an ASSERT inside a
  // lambda leaves the lambda only, and the test goes on with the next request.
  const auto expect = [&](const httplib::Result& result, int status) {
    ++sent;
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, status);
  };
  expect(client.Post(kEcosystemPath, headers, EcosystemBody({kProduct}, {}, {}, true),
                     "application/json"),
         200);
  expect(client.Post(kEcosystemPath, headers, "{", "application/json"), 400);
  // A body sent as a form is still the body: none of it reaches the log.
  expect(client.Post(kEcosystemPath, headers, "{\"ids\":[\"" + token + "\"]}",
                     "application/x-www-form-urlencoded"),
         200);
  expect(client.Post(kEcosystemPath, tokenOnly, "{}", "application/json"), 401);
  expect(client.Get(kRolesLayoutPage, headers), 200);
  expect(client.Get(std::string(kParameterSetLookupPath) + QueryComponent("Line3.*"), headers),
         200);
  expect(client.Get(
             std::string(kPreferenceDocumentPath) + "Missing.xml&custoParamSetPID=" + kAssemblySet,
             headers),
         404);
  // A decoded line feed in a path must not start a log line of its own.
  expect(client.Get("/forged%0Aplm-sim: GET /fake", headers), 404);

  // The simulator is stopped before its log is read, so that the lines of all requests have been
  // written and the count below is final.
  ASSERT_EQ(session.simulator.Stop(SIGTERM), 0);
  const std::string log = session.simulator.Log();
  EXPECT_EQ(log.find(token), std::string::npos) << log;
  EXPECT_EQ(log.find(context), std::string::npos) << log;
  EXPECT_NE(log.find("SecurityToken"), std::string::npos) << "header names are logged";
  EXPECT_NE(log.find("GET /resources/qvmfg/private/V0/invoke/getCustoParametersSetsInfo"),
            std::string::npos)
      << log;
  int requestLines = 0;
  // Counts log lines by the line feed and prefix that begin them. Eight requests are sent above.
  // Had the decoded %0A of the forged path reached the log as a line feed, "plm-sim: GET /fake"
  // would count as a line of its own and give nine. Starting again at `at + 1` keeps the search
  // from finding the same line twice.
  for (std::size_t at = log.find("\nplm-sim: "); at != std::string::npos;
       at = log.find("\nplm-sim: ", at + 1)) {
    ++requestLines;
  }
  EXPECT_EQ(requestLines, sent) << "one log line per request\n" << log;
  // RestOfStdout reads until end of file, so it comes after Stop; with the child still running it
  // would block.
  EXPECT_EQ(session.simulator.RestOfStdout(), "") << "stdout holds the port line only";
}

TEST(PlmSimulator, ServesManyClientsAtOnce) {
  const PlantFixtures fixtures;
  Session session(fixtures.Path());
  // Read once on the main thread before the clients start, because the simulator object is not
  // meant to be used by several threads. The threads capture only the number.
  const int port = session.simulator.Port();
  ASSERT_GT(port, 0);

  constexpr int kClients = 32;
  constexpr int kRequestsEach = 20;
  // Each thread writes only its own element, so no lock is needed, and the elements are read only
  // after all threads are joined.
  std::vector<int> good(kClients, 0);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    // `c` is captured by value because the loop changes it while the threads run. The rest is
    // captured by reference, which holds because the threads are joined before any of it goes out
    // of scope.
    clients.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", port);
      client.set_keep_alive(true);
      client.set_tcp_nodelay(true);
      client.set_connection_timeout(5);
      client.set_read_timeout(30);
      // Clients with an even number ask for detail and the others do not, so both forms of answer
      // are produced at the same time.
      const std::string body = EcosystemBody({kOperation, kProduct}, {}, {}, c % 2 == 0);
      for (int r = 0; r < kRequestsEach; ++r) {
        const auto result = client.Post(kEcosystemPath, kContext, body, "application/json");
        // Threads only count successes and the main thread does the checking. A failed request
        // costs one point, so the final message shows which client fell short of 20.
        if (result && result->status == 200 && ReadEcosystem(result->body).size() == 2) ++good[c];
      }
    });
  }
  for (std::thread& client : clients) client.join();
  for (int c = 0; c < kClients; ++c) EXPECT_EQ(good[c], kRequestsEach) << "client " << c;
}

TEST(PlmSimulator, StopsCleanlyOnSigintAndSigterm) {
  const PlantFixtures fixtures;
  for (const int signalNumber : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signalNumber);
    // A new session for each signal, since the process has ended after the first.
    Session session(fixtures.Path());
    ASSERT_GT(session.simulator.Port(), 0);
    httplib::Client client = session.Client();
    const auto result = client.Get(kRolesLayoutPage, kContext);
    ASSERT_TRUE(result);
    // Stop gives 0 only for a normal exit with status 0. A process that the signal itself ended,
    // because it did not handle it, gives -1.
    EXPECT_EQ(session.simulator.Stop(signalNumber), 0) << session.simulator.Log();
  }
}

TEST(PlmSimulator, StopsAtOnceWhileAnswersAreHeldBack) {
  const PlantFixtures fixtures;
  struct Case {
    std::vector<std::string> options;
    bool firstBytesCome;  // the answer has started when the signal comes
  };
  // The first option holds the answer back in the middle, the second before its first byte. About
  // 40 KB at 1 kbit/s, or 125 bytes a second, takes some 320 s, and the latency is 600 s. Stop
  // waits 15 s, then kills the child and gives -1, so a simulator that finished the answer first
  // would fail the check.
  const Case cases[] = {
      {{"--bandwidth-kbps", "1"}, true},
      {{"--latency-ms", "600000"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.front());
    std::vector<std::string> arguments = {"--port", "0", "--fixtures", fixtures.Path().string()};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    Simulator simulator(arguments);
    ASSERT_GT(simulator.Port(), 0) << simulator.Log();
    // An answer of about 40 KB: minutes at 1 kbit/s.
    const std::string body = EcosystemBody(std::vector<std::string>(100, kProduct), {}, {}, true);
    RawConnection raw(simulator.Port());
    ASSERT_TRUE(raw.Send(std::string("POST ") + kEcosystemPath +
                         " HTTP/1.1\r\nHost: 127.0.0.1\r\nSecurityContext: ctx\r\n"
                         "Content-Type: application/json\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n" + body));
    if (c.firstBytesCome) {
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      // ClosedWithin is used here for its side effect as well: it gathers what has arrived into
      // Received(). It also has to give false, as the answer must still be under way and not cut
      // off.
      while (raw.Received().empty() && std::chrono::steady_clock::now() < deadline) {
        ASSERT_FALSE(raw.ClosedWithin(50ms));
      }
      ASSERT_NE(raw.Received(), "");
    } else {
      // With the latency no byte can show that the request has been taken in, so a short fixed
      // wait gives the simulator time to read it and start holding the answer.
      std::this_thread::sleep_for(200ms);
    }
    // Within the launcher's bounded wait, far below the minutes the answer would take.
    EXPECT_EQ(simulator.Stop(SIGTERM), 0) << simulator.Log();
    EXPECT_TRUE(raw.ClosedWithin(5s));
  }
}

TEST(PlmSimulator, RefusesFixturesThatDoNotHoldTogether) {
  struct Case {
    std::string file;
    std::string text;
    std::string named;  // what the message must name
  };
  // In order: an identifier in lower case, an attribute that would clash with the object's own
  // "id", a relation to an object that does not exist, a listed document with no file, a document
  // name with "../", and broken JSON. The message must name the file at fault, and for the absent
  // document that is the document itself.
  const Case cases[] = {
      {"objects.json",
       R"([{"id": "a0000000000000000000000000000001", "name": "x", "type": "Part"}])",
       "objects.json"},
      {"objects.json",
       R"([{"id": "A0000000000000000000000000000001", "name": "x", "type": "Part", "attributes": {"id": "y"}}])",
       "objects.json"},
      {"relations.json",
       R"([{"name": "ProductHasPart", "from": "A0000000000000000000000000000001", "to": "C0000000000000000000000000000000"}])",
       "relations.json"},
      {"parameter-sets.json",
       R"([{"name": "S", "id": "B0000000000000000000000000000001", "documents": ["Absent.xml"]}])",
       "Absent.xml"},
      {"parameter-sets.json",
       R"([{"name": "S", "id": "B0000000000000000000000000000001", "documents": ["../objects.json"]}])",
       "parameter-sets.json"},
      {"roles-layout.json", "{", "roles-layout.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + ": " + c.text);
    // Each case spoils one file, so each gets a fresh and otherwise valid folder.
    const PlantFixtures fixtures;
    fixtures.Write(c.file, c.text);
    Simulator simulator({"--port", "0", "--fixtures", fixtures.Path().string()});
    ASSERT_TRUE(simulator.Running());
    // Reap and not Stop: the child has to end by itself, without a signal. If it went on serving
    // it would be killed after the wait and give -1.
    EXPECT_EQ(simulator.Reap(), 1);
    EXPECT_NE(simulator.Log().find(c.named), std::string::npos) << simulator.Log();
    EXPECT_EQ(simulator.RestOfStdout(), "") << "no port is printed";
  }
  Simulator missing({"--port", "0", "--fixtures", "/nonexistent/fixtures"});
  EXPECT_EQ(missing.Reap(), 1);
  Simulator usage({"--no-such-option"});
  // A wrong command line exits with 2, fixtures that cannot be used with 1, so a script can tell
  // the two apart.
  EXPECT_EQ(usage.Reap(), 2);
}

TEST(PlmSimulator, ShippedFixturesLoadAndTheReplayFilesMatchThem) {
  const std::filesystem::path examples = QORPPR_EXAMPLES_DIR;
  // Started without --fixtures, so this also checks that the default folder can be found and
  // loaded.
  Simulator simulator({"--port", "0"});  // the fixtures folder it was built with
  ASSERT_GT(simulator.Port(), 0) << simulator.Log();
  httplib::Client client("127.0.0.1", simulator.Port());
  client.set_connection_timeout(5);
  client.set_read_timeout(30);

  const auto roles = client.Get(kRolesLayoutPage, kContext);
  ASSERT_TRUE(roles);
  EXPECT_EQ(roles->status, 200);
  EXPECT_EQ(roles->body, ReadFile(examples / "plm-sim" / "roles-layout.json"));
  // The replay copies must equal the served bytes exactly, so editing one of the two sample files
  // means editing the other.
  EXPECT_EQ(ReadFile(examples / "replay" / "roles-layout.json"), roles->body);

  const auto lookup =
      client.Get(std::string(kParameterSetLookupPath) + "DU250FinalAssembly", kContext);
  ASSERT_TRUE(lookup);
  const auto sets = ReadStringObject(lookup->body);
  // Stops the test when the set is missing, before sets.at() below would throw.
  ASSERT_EQ(sets.count("DU250FinalAssembly"), 1u) << lookup->body;
  const auto document =
      client.Get(std::string(kPreferenceDocumentPath) + "AssemblyPreferences.json" +
                     "&custoParamSetPID=" + sets.at("DU250FinalAssembly"),
                 kContext);
  ASSERT_TRUE(document);
  EXPECT_EQ(document->status, 200);
  EXPECT_EQ(ReadFile(examples / "replay" / "AssemblyPreferences.json"), document->body);

  // Every object of the plant answers with its relations.
  simdjson::dom::parser parser;
  const std::string objects = ReadFile(examples / "plm-sim" / "objects.json");
  std::vector<std::string> ids;
  const simdjson::dom::array plant = parser.parse(objects).get_array().value();
  for (const simdjson::dom::element object : plant) {
    ids.emplace_back(object["id"].get_string().value());
  }
  ASSERT_GE(ids.size(), 10u);
  const auto ecosystem =
      client.Post(kEcosystemPath, kContext, EcosystemBody(ids, {}, {}, true), "application/json");
  ASSERT_TRUE(ecosystem);
  const std::vector<Entry> entries = ReadEcosystem(ecosystem->body);
  ASSERT_EQ(entries.size(), ids.size());
  for (const Entry& entry : entries) {
    EXPECT_EQ(entry["found"], "true") << entry["id"];
    // A sample object that no relation mentions would load without complaint but give an empty
    // ecosystem, so this guards the sample data and not only the simulator.
    EXPECT_FALSE(entry.related.empty()) << entry["id"] << " stands alone";
  }
  EXPECT_EQ(simulator.Stop(SIGTERM), 0);
}

TEST(PlmSimulator, ASecondInstanceOnAPortInUseExitsWithAMessage) {
  const PlantFixtures fixtures;
  // The first instance stays alive to the end of the test and so keeps the port taken while the
  // second tries it.
  Session first(fixtures.Path());
  const int port = first.simulator.Port();
  ASSERT_GT(port, 0);

  Simulator second({"--port", std::to_string(port), "--fixtures", fixtures.Path().string()});
  ASSERT_TRUE(second.Running());
  EXPECT_EQ(second.Reap(), 1);
  EXPECT_NE(second.Log().find("cannot listen on 127.0.0.1 port " + std::to_string(port)),
            std::string::npos)
      << second.Log();
  EXPECT_EQ(second.RestOfStdout(), "") << "no port is printed";

  // Every connection still reaches the first instance.
  httplib::Client client = first.Client();
  // Two processes can share a port on Linux when both ask for it, and the kernel then spreads
  // connections between them. The client does not keep connections alive, so eight requests make
  // eight connections, and all of them must be answered by the first instance.
  for (int i = 0; i < 8; ++i) {
    const auto result = client.Get(kRolesLayoutPage, kContext);
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, 200);
  }
}

TEST(PlmSimulator, AnInstalledSimulatorAnswersFromTheFixturesOfItsPrefix) {
  const PlantFixtures fixtures;
  struct Case {
    const char* what;
    bool fixturesInstalled;
  };
  const Case cases[] = {{"fixtures installed", true}, {"no fixtures installed", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new prefix for each case, or the second would find the fixtures that the first installed.
    // It is declared before the simulator, so it is removed only after the process has stopped.
    const TemporaryDirectory prefix;
    const std::filesystem::path binary = prefix.Path() / "bin" / "qorppr-plm-sim";
    std::filesystem::create_directories(binary.parent_path());
    // The copy keeps the file's permissions, so it can be executed. Running it from another place
    // is the point: it has to find its fixtures from its own location, in share next to bin.
    std::filesystem::copy_file(QORPPR_PLM_SIM, binary);
    const std::filesystem::path share = prefix.Path() / "share/QORPPRWebServicesTools/plm-sim";
    if (c.fixturesInstalled) {
      std::filesystem::create_directories(share);
      std::filesystem::copy(fixtures.Path(), share, std::filesystem::copy_options::recursive);
    }

    // The base class is used directly because Simulator starts the executable in the build folder,
    // not this copy.
    qorppr::test::PlmSimulatorProcess simulator(binary.string(), {"--port", "0"});
    if (!c.fixturesInstalled) {
      EXPECT_EQ(simulator.Reap(), 1);
      EXPECT_NE(simulator.Log().find(share.string()), std::string::npos)
          << "the message names the installed folder, never the source tree\n"
          << simulator.Log();
      continue;
    }
    ASSERT_GT(simulator.Port(), 0) << simulator.Log();
    httplib::Client client("127.0.0.1", simulator.Port());
    client.set_connection_timeout(5);
    client.set_read_timeout(30);
    const auto roles = client.Get(kRolesLayoutPage, kContext);
    ASSERT_TRUE(roles) << httplib::to_string(roles.error());
    EXPECT_EQ(roles->body, kRolesText) << "the installed fixtures, not those of the source tree";
    EXPECT_EQ(simulator.Stop(SIGTERM), 0) << simulator.Log();
  }
}

TEST(PlmSimulator, SlowRequestHeadsAreClosedWhileOtherClientsAreAnswered) {
  const PlantFixtures fixtures;
  constexpr int kHeadTimeoutSeconds = 3;
  Simulator simulator({"--port", "0", "--fixtures", fixtures.Path().string(), "--head-timeout",
                       std::to_string(kHeadTimeoutSeconds)});
  const int port = simulator.Port();
  ASSERT_GT(port, 0) << simulator.Log();

  // Silent connections, connections stopped in the middle of their head, and one that keeps
  // sending a byte of its head now and then, more of them than the simulator has threads to spare.
  constexpr int kEachKind = 32;
  std::vector<std::unique_ptr<RawConnection>> slow;
  // The first 32 connections send nothing and the next 32 stop inside the Host header, so both a
  // head that never begins and one that never ends are covered.
  for (int i = 0; i < 2 * kEachKind; ++i) {
    // Held by pointer because RawConnection can be neither copied nor moved, which a growing
    // vector would require.
    slow.push_back(std::make_unique<RawConnection>(port));
    ASSERT_TRUE(slow.back()->Connected());
    if (i >= kEachKind) {
      ASSERT_TRUE(
          slow.back()->Send(std::string("GET ") + kRolesLayoutPage + " HTTP/1.1\r\nHost: "));
    }
  }
  RawConnection trickling(port);
  ASSERT_TRUE(trickling.Connected());
  ASSERT_TRUE(trickling.Send("GET / HTTP/1.1\r\nX-Slow: "));

  // A client that comes meanwhile is answered at once, while the slow ones are still open.
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(5);
  // Two seconds, less than the three after which slow heads are closed. An answer that had to wait
  // for the slow connections to be cleared away would come too late and fail the test.
  client.set_read_timeout(kHeadTimeoutSeconds - 1);
  const auto answered = client.Get(kRolesLayoutPage, kContext);
  ASSERT_TRUE(answered) << httplib::to_string(answered.error());
  EXPECT_EQ(answered->status, 200);
  int closedEarly = 0;
  // A wait of zero only looks at the state of each connection now, so the loop takes no time that
  // could bring the limit nearer.
  for (const auto& connection : slow) closedEarly += connection->ClosedWithin(0ms) ? 1 : 0;
  EXPECT_EQ(closedEarly, 0) << "closed before their time";

  // Every slow connection is closed once its time is up, the trickling one too.
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  bool tricklingClosed = false;
  while (!tricklingClosed && std::chrono::steady_clock::now() < deadline) {
    // Sends one byte about every 250 ms, so the connection is never idle for long. It must be
    // closed all the same, which shows that the limit covers the whole head and does not start
    // again with each byte. A failed send counts as closed too.
    tricklingClosed = !trickling.Send("x") || trickling.ClosedWithin(250ms);
  }
  EXPECT_TRUE(tricklingClosed);
  int closed = 0;
  // All 64 share one deadline, so the loop waits at most until then in total and not 15 s for each
  // connection.
  for (const auto& connection : slow) closed += connection->ClosedBy(deadline) ? 1 : 0;
  EXPECT_EQ(closed, 2 * kEachKind);
  EXPECT_EQ(simulator.Stop(SIGTERM), 0) << simulator.Log();
  EXPECT_NE(simulator.Log().find("no whole request head within 3000 ms"), std::string::npos)
      << simulator.Log();
}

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
  // The new objects.json keeps all five identifiers because relations.json still names them, and
  // the simulator refuses to start when a relation points to an object that is absent.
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
  // 20000 identifiers are accepted and one more is refused, which fixes the limit on both sides.
  // With detail, 20000 entries of 10000 bytes come to some 200 MB against a bound of 16777216
  // bytes. The last body is valid JSON with 9437184 spaces, past 8388608, so its size is the only
  // reason to refuse it.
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
      // Only the start of the body is printed, as a wrong answer here could be many megabytes
      // long.
      EXPECT_NE(ErrorReason(result->body), "<no error member>") << result->body.substr(0, 200);
    }
  }
  // The simulator is still there for a request within the bounds.
  const auto good = client.Post(kEcosystemPath, kContext, EcosystemBody({kProduct}, {}, {}, true),
                                "application/json");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->status, 200);
}

TEST(PlmSimulator, AnswersAreCompressedAsTheRequestAsks) {
  const PlantFixtures fixtures;
  Session session(fixtures.Path());
  ASSERT_GT(session.simulator.Port(), 0);
  httplib::Client client = session.Client();
  // Without this the client would unpack the body itself, and the test could not check the bytes
  // that were sent.
  client.set_decompress(false);

  const std::string body = EcosystemBody(std::vector<std::string>(50, kProduct), {}, {}, true);
  // This uncompressed answer is the reference that the decoded answers below must equal byte for
  // byte.
  const auto plain = client.Post(kEcosystemPath, kContext, body, "application/json");
  ASSERT_TRUE(plain) << httplib::to_string(plain.error());
  ASSERT_EQ(plain->status, 200);
  ASSERT_EQ(plain->get_header_value("Content-Encoding"), "");
  ASSERT_EQ(ReadEcosystem(plain->body).size(), 50u);

  struct Case {
    std::string acceptEncoding;  // "" for no header
    std::string coding;          // the Content-Encoding expected, "" for none
  };
  // At equal weight gzip is chosen whatever the order in the header; otherwise the higher q wins,
  // and q=0 rules a coding out. Names are compared without regard to case, and x-gzip counts as
  // gzip. When nothing offered is supported, the answer comes uncompressed with status 200 and not
  // as an error.
  const Case cases[] = {
      {"", ""},
      {"gzip", "gzip"},
      {"br", "br"},
      {"zstd", "zstd"},
      {"deflate, gzip, br, zstd", "gzip"},
      {"br;q=1.0, gzip;q=0.5", "br"},
      {"gzip;q=0.2, zstd;q=0.9", "zstd"},
      {"gzip;q=0, br", "br"},
      {"x-gzip", "gzip"},
      {"GZip", "gzip"},
      {"*", "gzip"},
      {"identity", ""},
      {"gzip;q=0", ""},
      {"compress, deflate", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("Accept-Encoding: " + c.acceptEncoding);
    httplib::Headers headers = kContext;
    if (!c.acceptEncoding.empty()) headers.emplace("Accept-Encoding", c.acceptEncoding);
    const auto result = client.Post(kEcosystemPath, headers, body, "application/json");
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->get_header_value("Content-Encoding"), c.coding);
    // Expected on uncompressed answers as well: a cache has to know that the same address can give
    // different bytes for another Accept-Encoding.
    EXPECT_EQ(result->get_header_value("Vary"), "Accept-Encoding");
    EXPECT_EQ(Decoded(c.coding, result->body), plain->body);
    if (!c.coding.empty()) {
      // Fifty copies of the same entry compress very well, so less than a quarter of the size is
      // an easy mark; it catches a coding that is named in the header but merely stores the data.
      EXPECT_LT(result->body.size(), plain->body.size() / 4);
    }
  }

  // The other answers and the error answers too.
  const httplib::Headers brotli = {{"SecurityContext", "ctx"}, {"Accept-Encoding", "br"}};
  const auto roles = client.Get(kRolesLayoutPage, brotli);
  ASSERT_TRUE(roles);
  EXPECT_EQ(roles->get_header_value("Content-Encoding"), "br");
  EXPECT_EQ(Decoded("br", roles->body), kRolesText);
  const auto unknown = client.Get("/no/such/path", brotli);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(unknown->get_header_value("Content-Encoding"), "br");
  EXPECT_NE(ErrorReason(Decoded("br", unknown->body)), "<no error member>");
}

TEST(PlmSimulator, NetworkConditionsAsTheOptionsAsk) {
  const PlantFixtures fixtures;
  // An answer of about 40 KB, that takes most of a second at 400 kbit/s.
  const std::string ecosystemBody =
      EcosystemBody(std::vector<std::string>(100, kProduct), {}, {}, true);
  struct Case {
    std::string what;
    std::vector<std::string> options;
    int status;                   // 0: the connection is closed without an answer
    std::string retryAfter;       // the Retry-After expected, "" for none
    int minimumMilliseconds = 0;  // that the ecosystem answer takes at least
  };
  // At 400 kbit/s, which is 50000 bytes a second, some 40 KB take about 0.8 s, so 500 ms leaves
  // room for a somewhat smaller answer. The rate 0 rows check that the other options do nothing
  // alone: --retry-after must not put its header on a 200.
  const Case cases[] = {
      {"every request fails, with a retry-after",
       {"--fail-rate", "1", "--retry-after", "7"},
       503,
       "7"},
      {"every request fails as asked", {"--fail-rate", "1.0", "--fail-status", "429"}, 429, ""},
      {"no request fails", {"--fail-rate", "0", "--retry-after", "7"}, 200, ""},
      {"every connection is dropped", {"--drop-rate", "1"}, 0, ""},
      {"no connection is dropped", {"--drop-rate", "0"}, 200, ""},
      {"a latency", {"--latency-ms", "300"}, 200, "", 300},
      {"a narrow link", {"--bandwidth-kbps", "400"}, 200, "", 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> arguments = {"--port", "0", "--fixtures", fixtures.Path().string()};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    Simulator simulator(arguments);
    ASSERT_GT(simulator.Port(), 0) << simulator.Log();
    httplib::Client client("127.0.0.1", simulator.Port());
    client.set_connection_timeout(5);
    client.set_read_timeout(10);

    // Only the first request is timed; the roles page is too short to show a narrow link.
    const auto started = std::chrono::steady_clock::now();
    const auto ecosystem = client.Post(kEcosystemPath, kContext, ecosystemBody, "application/json");
    const auto took = std::chrono::steady_clock::now() - started;
    const auto roles = client.Get(kRolesLayoutPage, kContext);
    // Pointers are used because the results cannot be copied into a list. Both requests must meet
    // the same condition, so the options are shown to apply to more than one path.
    for (const httplib::Result* result : {&ecosystem, &roles}) {
      if (c.status == 0) {
        EXPECT_FALSE(*result) << "an answer came: " << (*result)->status;
        continue;
      }
      ASSERT_TRUE(*result) << httplib::to_string(result->error());
      EXPECT_EQ((*result)->status, c.status);
      // get_header_value gives an empty text for a header that is absent, which is how "" in the
      // table stands for none.
      EXPECT_EQ((*result)->get_header_value("Retry-After"), c.retryAfter);
      if (c.status != 200) {
        EXPECT_NE(ErrorReason((*result)->body), "<no error member>");
      }
    }
    if (c.status == 200) {
      EXPECT_EQ(ReadEcosystem(ecosystem->body).size(), 100u);
      // Only a lower bound is checked, since a busy machine can make the answer slower but not
      // faster.
      EXPECT_GE(took, std::chrono::milliseconds(c.minimumMilliseconds));
    }
    if (c.status == 0) {
      // Not one byte of an answer comes before the connection ends.
      RawConnection raw(simulator.Port());
      // A raw socket is used because the HTTP client reports a connection that ends early as a
      // plain error and would not show whether part of an answer had come.
      ASSERT_TRUE(raw.Send(std::string("GET ") + kRolesLayoutPage +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nSecurityContext: ctx\r\n\r\n"));
      EXPECT_TRUE(raw.ClosedWithin(10s));
      EXPECT_EQ(raw.Received(), "");
    }
    EXPECT_EQ(simulator.Stop(SIGTERM), 0);
    if (c.status == 0) {
      EXPECT_NE(simulator.Log().find("-> dropped"), std::string::npos) << simulator.Log();
    }
  }
}

TEST(PlmSimulator, RatesBetweenNoneAndAllHitSomeRequests) {
  const PlantFixtures fixtures;
  constexpr int kRequests = 100;
  struct Case {
    std::string option;
    int missing;  // the status of a hit request; 0 for a dropped connection
  };
  for (const Case& c : {Case{"--fail-rate", 503}, Case{"--drop-rate", 0}}) {
    SCOPED_TRACE(c.option);
    Simulator simulator({"--port", "0", "--fixtures", fixtures.Path().string(), c.option, "0.5"});
    ASSERT_GT(simulator.Port(), 0) << simulator.Log();
    httplib::Client client("127.0.0.1", simulator.Port());
    client.set_connection_timeout(5);
    client.set_read_timeout(10);
    int hit = 0;
    int answered = 0;
    // The client opens a new connection for each request, so a dropped one costs exactly that
    // request and does not disturb the next.
    for (int i = 0; i < kRequests; ++i) {
      const auto result = client.Get(kRolesLayoutPage, kContext);
      // No result at all becomes 0, the value that the drop case uses for a hit. In the fail case
      // a lost connection is therefore neither a hit nor an answer, and the sum below no longer
      // reaches 100.
      const int status = result ? result->status : 0;
      if (status == c.missing) ++hit;
      if (status == 200) ++answered;
    }
    EXPECT_EQ(hit + answered, kRequests);
    // Far outside what a fair coin gives in a hundred throws.
    EXPECT_GT(hit, 20);
    EXPECT_GT(answered, 20);
  }
}

}  // namespace
