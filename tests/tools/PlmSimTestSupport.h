#pragma once

// What the tests of the PLM simulator share: the small plant they write, the simulator started on
// it, and readers of its answers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <brotli/decode.h>
#include <httplib.h>
#include <simdjson.h>
#include <zlib.h>
#include <zstd.h>

#include "ExpectedBodies.h"
#include "FixtureFolder.h"
#include "PlmSimulatorProcess.h"
#include "ServicePaths.h"
#include "TemporaryDirectory.h"

namespace qorppr::test::plm_sim {

// What the tests take from the test support.
using qorppr::test::EcosystemBody;
using qorppr::test::FixtureFolder;
using qorppr::test::kEcosystemPath;
using qorppr::test::kParameterSetLookupPath;
using qorppr::test::kPreferenceDocumentPath;
using qorppr::test::kRolesLayoutPage;
using qorppr::test::QuotedList;
using qorppr::test::ReadWholeFile;
using qorppr::test::TemporaryDirectory;

// Identifiers of the small plant the tests write (32 upper-case hexadecimal digits).
constexpr char kProduct[] = "A0000000000000000000000000000001";
constexpr char kPart[] = "A0000000000000000000000000000002";
constexpr char kProcess[] = "A0000000000000000000000000000003";
constexpr char kOperation[] = "A0000000000000000000000000000004";
constexpr char kStation[] = "A0000000000000000000000000000005";
constexpr char kAssemblySet[] = "B0000000000000000000000000000001";
constexpr char kTestSet[] = "B0000000000000000000000000000002";
constexpr char kRolesText[] =
    "[{\"roles\":[{\"role\":\"Planner\",\"label\":\"Process Planner\"}]}]\n";
constexpr char kPreferencesText[] = "[{\"name\":\"TaktTime\",\"value\":\"92\"}]\n";
constexpr char kLayoutText[] = "<?xml version=\"1.0\"?>\n<Layout columns=\"3\"/>\n";
constexpr char kLayoutName[] = "Station Layout & Colours.xml";

// A fixtures folder of a small plant: a product with one part, the process that implements it,
// one operation that consumes the part at one station, and three parameter sets.
class PlantFixtures {
 public:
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
  void Write(std::string_view name, std::string_view bytes) const { folder_.Write(name, bytes); }

 private:
  FixtureFolder folder_;
};

// The simulator built beside the tests.
struct Simulator : qorppr::test::PlmSimulatorProcess {
  explicit Simulator(std::vector<std::string> arguments)
      : PlmSimulatorProcess(QORPPR_PLM_SIM, std::move(arguments)) {}
};

// A started simulator with its client, over plain HTTP.
struct Session {
  explicit Session(const std::filesystem::path& fixtures)
      : simulator({"--port", "0", "--fixtures", fixtures.string()}) {}
  Simulator simulator;

  httplib::Client Client() {
    httplib::Client client("127.0.0.1", simulator.Port());
    client.set_connection_timeout(5);
    client.set_read_timeout(30);
    return client;
  }
};

const httplib::Headers kContext = {{"SecurityContext", "ctx::Plant::Line3"},
                                   {"Accept", "application/json"}};

// `value` as one query component, as the library sends it: letters, digits and "-._~" kept,
// every other byte as %XX.
inline std::string QueryComponent(std::string_view value) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHexDigits[byte >> 4];
      encoded += kHexDigits[byte & 0xF];
    }
  }
  return encoded;
}

// One entry of an ecosystem answer or one of its related objects, every member as text
// (booleans as "true"/"false"); "relations" is taken apart into `related`.
struct Entry {
  std::map<std::string, std::string> members;
  std::vector<Entry> related;
  std::string operator[](const std::string& name) const {
    const auto found = members.find(name);
    return found == members.end() ? "<absent>" : found->second;
  }
};

inline Entry ReadEntry(simdjson::dom::object object) {
  Entry entry;
  for (const auto [key, value] : object) {
    if (key == "relations") {
      const simdjson::dom::array related = value.get_array().value();
      for (const simdjson::dom::element item : related) {
        entry.related.push_back(ReadEntry(item.get_object().value()));
      }
    } else if (value.is_bool()) {
      entry.members[std::string(key)] = value.get_bool().value() ? "true" : "false";
    } else {
      entry.members[std::string(key)] = std::string(value.get_string().value());
    }
  }
  return entry;
}

// The entries of an ecosystem answer; an answer that is not an array of objects throws.
inline std::vector<Entry> ReadEcosystem(const std::string& answer) {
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
  explicit RawConnection(int port) : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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
    return ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }

  // Whether the server has closed the connection, waiting for it at most `wait`; what the server
  // sent before closing is kept in Received().
  bool ClosedWithin(std::chrono::milliseconds wait) {
    return ClosedBy(std::chrono::steady_clock::now() + wait);
  }

  // As ClosedWithin, waiting until `deadline` at most.
  bool ClosedBy(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd ready{socket_, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(std::max<long>(0, left.count()))) <= 0) return false;
      char buffer[4096];
      const ssize_t count = ::recv(socket_, buffer, sizeof buffer, 0);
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
inline std::string Decoded(const std::string& coding, const std::string& bytes) {
  if (coding.empty()) return bytes;
  std::string out;
  if (coding == "gzip") {
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK) return "<undecodable>";
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    int status = Z_OK;
    while (status == Z_OK) {
      char buffer[16384];
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = sizeof buffer;
      status = inflate(&stream, Z_NO_FLUSH);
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
    const unsigned long long size = ZSTD_getFrameContentSize(bytes.data(), bytes.size());
    if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) return "<undecodable>";
    out.resize(size);
    const std::size_t length = ZSTD_decompress(out.data(), out.size(), bytes.data(), bytes.size());
    return ZSTD_isError(length) || length != size ? "<undecodable>" : out;
  }
  return "<unknown coding " + coding + ">";
}

inline std::map<std::string, std::string> ReadStringObject(const std::string& answer) {
  simdjson::dom::parser parser;
  std::map<std::string, std::string> members;
  const simdjson::dom::object object = parser.parse(answer).get_object().value();
  for (const auto [key, value] : object) {
    members[std::string(key)] = std::string(value.get_string().value());
  }
  return members;
}

inline std::string ErrorReason(const std::string& answer) {
  simdjson::dom::parser parser;
  std::string_view reason;
  if (parser.parse(answer)["error"].get_string().get(reason)) return "<no error member>";
  return std::string(reason);
}

}  // namespace qorppr::test::plm_sim
