// Bad input through every operation: invalid UTF-8, NUL bytes, control characters, texts of
// 10 MB, a million keys or identifiers, names that are directories, FIFOs or devices. Each gives
// a clear status, sends nothing it should not, and loses nothing: an output keeps what it held
// wherever the call failed.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KOVBaseUnknown_var.h"
#include "KOVHttpClient.h"
#include "KOVIAdpPLMIdentificator_var.h"
#include "KOVListValKOVBaseUnknown_var.h"
#include "KOVListValKOVUnicodeString.h"
#include "KOVOmxAny.h"
#include "KOVOmxJson.h"
#include "KOVOmxKeyString.h"
#include "KOVOmxUTF8String.h"
#include "KOVUnicodeStringBytes.h"
#include "LoopbackServer.h"
#include "PlatformTexts.h"
#include "QORPPRMultiModelComponents.h"
#include "QORPPRWebServicesCalls.h"
#include "ScopedEnvironment.h"
#include "ServicePaths.h"
#include "TemporaryDirectory.h"
#include "TextChecks.h"
#include "ZKWSysTSGetArg.h"

namespace {

using qorppr::test::IsValidUtf8;
using qorppr::test::Items;
using qorppr::test::JsonQuoted;
using qorppr::test::kEcosystemPath;
using qorppr::test::List;
using qorppr::test::Text;
using qorppr::test::Unicode;

using qorppr::test::HttpReply;
using qorppr::test::kReplayVariable;
using qorppr::test::LoopbackServer;
using qorppr::test::RecordedRequest;
using qorppr::test::Reply;
using qorppr::test::ScopedEnvironment;
using qorppr::test::TemporaryDirectory;
using Texts = std::vector<std::string>;

constexpr char kHeld[] = "what the output held before";
constexpr std::size_t kTenMegabytes = std::size_t{10} << 20;

constexpr HRESULT kNoSuchFile = HRESULTFromSystemError(ENOENT);
constexpr HRESULT kNoSuchDevice = HRESULTFromSystemError(ENXIO);
constexpr HRESULT kIsADirectory = HRESULTFromSystemError(EISDIR);
constexpr HRESULT kInvalidArgument = HRESULTFromSystemError(EINVAL);
constexpr HRESULT kNameTooLong = HRESULTFromSystemError(ENAMETOOLONG);
// What identifier parsing gives for any text that is no physical identifier.
constexpr HRESULT kNotAPhysicalId = E_INVALIDARG;

// A text for the trace: bytes outside printable ASCII as \xHH, and long texts cut short.
std::string Printable(std::string_view bytes) {
  std::string shown;
  for (const char c : bytes.substr(0, 60)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      shown += c;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      shown += escape;
    }
  }
  if (bytes.size() > 60) shown += "... (" + std::to_string(bytes.size()) + " bytes)";
  return shown;
}

// The texts that every operation is tried with.
struct BadText {
  const char* name;
  std::string bytes;
};

const std::vector<BadText>& BadTexts() {
  static const std::vector<BadText> texts = {
      {"invalid UTF-8: a lone continuation byte", "a\x80z"},
      {"invalid UTF-8: a truncated sequence", "a\xE2\x82"},
      {"invalid UTF-8: an overlong form", "\xC0\xAF"},
      {"invalid UTF-8: a surrogate", "\xED\xA0\x80"},
      {"invalid UTF-8: bytes FF and FE", "\xFF\xFE"},
      {"a NUL inside", std::string("ab\0cd", 5)},
      {"a NUL first", std::string("\0ab", 3)},
      {"control characters", "\x01\x1F\x7F\t\b"},
      {"CR LF and a header line", "a\r\nInjected: yes"},
      {"a double quote and backslashes", "a\"b\\c\\"},
      {"10 MB", std::string(kTenMegabytes, 'K')},
      {"the empty text", ""},
  };
  return texts;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of the query parameter `name` of `target`, percent-decoded; nullopt when it is
// absent or holds a byte that cannot stand in a request line.
std::optional<std::string> QueryValue(const std::string& target, std::string_view name) {
  const std::size_t question = target.find('?');
  if (question == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(target).substr(question + 1);
  while (!rest.empty()) {
    const std::string_view pair = rest.substr(0, rest.find('&'));
    rest.remove_prefix(std::min(rest.size(), pair.size() + 1));
    if (pair.substr(0, pair.find('=')) != name || pair.find('=') == std::string_view::npos) {
      continue;
    }
    const std::string_view raw = pair.substr(pair.find('=') + 1);
    std::string value;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      const char c = raw[i];
      if (c == '%' && i + 2 < raw.size() && HexValue(raw[i + 1]) >= 0 &&
          HexValue(raw[i + 2]) >= 0) {
        value += static_cast<char>(HexValue(raw[i + 1]) * 16 + HexValue(raw[i + 2]));
        i += 2;
      } else if (c > ' ' && c < '\x7F' && c != '#') {
        value += c;
      } else {
        return std::nullopt;
      }
    }
    return value;
  }
  return std::nullopt;
}

// The string items of the array member `name` of the JSON object `body`; nullopt when the body is
// not such an object.
std::optional<Texts> StringArray(const KOVUnicodeString& body, const char* name) {
  KOVOmxAny root;
  if (KOVOmxJson().parse(KOVOmxUTF8String(body), root) < 0) return std::nullopt;
  const KOVUnicodeString key(name);
  KOVOmxAny array;
  if (root.MapGetValue(KOVOmxKeyString(key), array) < 0 || array.GetKind() != KOVOmxKindArray) {
    return std::nullopt;
  }
  Texts items;
  items.reserve(static_cast<std::size_t>(array.Size()));
  for (int position = 1; position <= array.Size(); ++position) {
    items.push_back(Text(static_cast<KOVUnicodeString>(array[position])));
  }
  return items;
}

// Every test runs in server mode, with the runtime arguments cleared afterwards.
class BadInput : public ::testing::Test {
 protected:
  void SetUp() override {
    ZKWSysTSSetArg("Ctx", "ctx::Plant::Line3");
    ZKWSysTSSetArg("SecurityToken", "token");
  }
  void TearDown() override {
    for (const char* name : {"Url", "Ctx", "SecurityToken"}) ZKWSysTSSetArg(name, nullptr);
  }

 private:
  ScopedEnvironment serverMode_{kReplayVariable, nullptr};
};

// --- Transport -------------------------------------------------------------------------------

TEST_F(BadInput, ServicePathsGiveOneWellFormedRequestLineOrARefusal) {
  // Refused before anything is sent: control characters cannot stand in an address, and the
  // client takes no address of 8 MB or more.
  const std::vector<std::pair<std::string, int>> refused = {
      {"control characters", KOVHttpMalformedAddress},
      {"CR LF and a header line", KOVHttpMalformedAddress},
      {"10 MB", KOVHttpRequestRefused},
  };
  const LoopbackServer server;
  ZKWSysTSSetArg("Url", server.Url().c_str());
  for (const BadText& bad : BadTexts()) {
    for (const bool post : {false, true}) {
      SCOPED_TRACE(std::string(bad.name) + (post ? ", POST" : ", GET"));
      const std::string path = "/svc/" + bad.bytes;
      const int requestsBefore = server.RequestCount();
      KOVUnicodeString response(kHeld);
      const int status =
          post ? QORPPRWebServicesCalls::CallPOSTWebService("{}", Unicode(path), response, 1)
               : QORPPRWebServicesCalls::CallGETWebService(Unicode(path), response);
      int expected = 0;
      for (const auto& [name, code] : refused) {
        if (name == bad.name) expected = code;
      }
      EXPECT_EQ(status, expected);
      if (status != 0) {
        EXPECT_EQ(Text(response), kHeld);
        EXPECT_EQ(server.RequestCount(), requestsBefore) << "a refused request was sent";
        continue;
      }
      EXPECT_EQ(Text(response), "{}");
      ASSERT_EQ(server.RequestCount(), requestsBefore + 1);
      const RecordedRequest request = server.Requests().back();
      // One request line of three parts: the target holds no space and no control character.
      EXPECT_EQ(request.target.rfind("/svc/", 0), 0u) << Printable(request.target);
      for (const char c : request.target) {
        EXPECT_TRUE(static_cast<unsigned char>(c) > 0x20 && c != 0x7F) << Printable(request.target);
      }
      EXPECT_EQ(request.HeaderCount("Injected"), 0);
      if (bad.bytes.find('\0') != std::string::npos) {
        // The address goes to the client as NUL-terminated text: it ends at the NUL, and nothing
        // after it reaches the server.
        EXPECT_EQ(request.target, "/svc/" + bad.bytes.substr(0, bad.bytes.find('\0')));
      }
    }
  }
}

TEST_F(BadInput, PostBodiesTravelByteForByte) {
  const LoopbackServer server;
  ZKWSysTSSetArg("Url", server.Url().c_str());
  for (const BadText& bad : BadTexts()) {
    SCOPED_TRACE(bad.name);
    KOVUnicodeString response(kHeld);
    ASSERT_EQ(
        QORPPRWebServicesCalls::CallPOSTWebService(Unicode(bad.bytes), kEcosystemPath, response, 0),
        0);
    EXPECT_EQ(Text(response), "{}");
    const RecordedRequest request = server.Requests().back();
    EXPECT_EQ(request.body.size(), bad.bytes.size());
    EXPECT_TRUE(request.body == bad.bytes) << Printable(request.body);
    ASSERT_NE(request.Header("Content-Length"), nullptr);
    EXPECT_EQ(*request.Header("Content-Length"), std::to_string(bad.bytes.size()));
  }
}

// --- Request payloads ------------------------------------------------------------------------

// The ecosystem body written by hand, for items that need no escape.
std::string EcosystemBody(const Texts& ids, const Texts& relations, const Texts& excluded) {
  auto quoted = [](const Texts& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "\"" : ",\"") + item + "\"";
    return text;
  };
  return "{\n\"relations\":[" + quoted(relations) + "],\"excludedRelations\":[" + quoted(excluded) +
         "],\"ids\":[" + quoted(ids) +
         "],\"ecoSystemWithDetail\":true,\"trueREST\":true,\"displayTime\":true\n}";
}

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
        EXPECT_TRUE(Text(body) == EcosystemBody(ids, relations, excluded)) << Printable(text);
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
    EXPECT_EQ(Text(ecosystem).size(), EcosystemBody(ids, ids, {}).size());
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

// --- Response flattening ---------------------------------------------------------------------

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

// --- Local response files --------------------------------------------------------------------

// A folder of files with awkward names, a FIFO and a folder.
class AwkwardFolder {
 public:
  AwkwardFolder() {
    folder_.Write("plain.json", "plain");
    folder_.Write("\x01\x1F\x7F\t\n name", "control");
    folder_.Write("\xFF\xFE.json", "bytes");
    folder_.Write("x\\y", "a name with a backslash in it");
    std::filesystem::create_directories(folder_.Path() / "sub");
    folder_.Write("sub/inner.json", "inner");
    std::filesystem::create_directories(folder_.Path() / "dir");
    fifo_ = ::mkfifo((folder_.Path() / "fifo").c_str(), 0600) == 0;
  }
  std::string Path() const { return folder_.Path().string(); }
  bool HasFifo() const { return fifo_; }

 private:
  TemporaryDirectory folder_;
  bool fifo_ = false;
};

struct FileCase {
  const char* name;
  std::string fileName;  // in the folder
  HRESULT status;
  const char* contents;  // after the call; kHeld when it is unchanged
};

std::vector<FileCase> FileCases() {
  return {
      {"control characters in the name", "\x01\x1F\x7F\t\n name", S_OK, "control"},
      {"invalid UTF-8 in the name", "\xFF\xFE.json", S_OK, "bytes"},
      {"a backslash as the separator", "sub\\inner.json", S_OK, "inner"},
      {"a backslash and a slash", "sub\\..\\sub/inner.json", S_OK, "inner"},
      {"a backslash that is part of a file's name", "x\\y", kNoSuchFile, kHeld},
      {"a NUL after a file's name", std::string("plain.json\0.txt", 15), kInvalidArgument, kHeld},
      {"a NUL inside", std::string("pla\0in.json", 11), kInvalidArgument, kHeld},
      {"a name of 10 MB", std::string(kTenMegabytes, 'n'), kNameTooLong, kHeld},
      {"a folder", "dir", kIsADirectory, kHeld},
      {"the folder itself", "", kIsADirectory, kHeld},
      {"a FIFO with no writer", "fifo", kNoSuchDevice, kHeld},
      {"a missing file", "missing.json", kNoSuchFile, kHeld},
  };
}

// Runs `read` on a thread of its own; when it has not returned within a bounded time (a FIFO that
// waits for a writer), gives the FIFO of `folder` a writer so that it ends, and fails.
HRESULT ReadWithoutBlocking(const std::function<HRESULT()>& read, const AwkwardFolder& folder) {
  auto call = std::async(std::launch::async, read);
  if (call.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    const int writer = ::open((folder.Path() + "/fifo").c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    ADD_FAILURE() << "the read did not return";
  }
  return call.get();
}

TEST_F(BadInput, FileNamesAndPathsGiveTheFileStatusAndKeepTheContents) {
  const AwkwardFolder folder;
  ASSERT_TRUE(folder.HasFifo());
  std::vector<std::pair<FileCase, std::string>> cases;  // with the path read
  for (const FileCase& c : FileCases()) cases.emplace_back(c, folder.Path() + "/" + c.fileName);
  cases.push_back({{"a character device that never ends", "", kNoSuchDevice, kHeld}, "/dev/zero"});
  cases.push_back({{"the empty path", "", kNoSuchFile, kHeld}, ""});
  for (const auto& [c, path] : cases) {
    SCOPED_TRACE(c.name);
    KOVUnicodeString contents(kHeld);
    const HRESULT status = ReadWithoutBlocking(
        [&, &path = path] {
          return QORPPRWebServicesCalls::ReadFileOnDisk(Unicode(path), contents);
        },
        folder);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(Text(contents), c.contents);
  }
}

TEST_F(BadInput, ReplayFileNamesGiveTheFileStatusAndSendNothing) {
  const AwkwardFolder folder;
  ASSERT_TRUE(folder.HasFifo());
  const LoopbackServer server;
  ZKWSysTSSetArg("Url", server.Url().c_str());
  const ScopedEnvironment replay(kReplayVariable, folder.Path().c_str());
  for (const FileCase& c : FileCases()) {
    SCOPED_TRACE(c.name);
    KOVUnicodeString page(kHeld);
    EXPECT_EQ(ReadWithoutBlocking(
                  [&] {
                    return QORPPRWebServicesCalls::GetCustoRoleAndNLSFromDMPage(Unicode(c.fileName),
                                                                                page);
                  },
                  folder),
              c.status);
    EXPECT_EQ(Text(page), c.contents);
    KOVUnicodeString preferences(kHeld);
    EXPECT_EQ(ReadWithoutBlocking(
                  [&] {
                    return QORPPRWebServicesCalls::GetJSONPreferencesFromDocumentInDatabase(
                        "Line3Assembly", "Preferences.json", Unicode(c.fileName), preferences);
                  },
                  folder),
              c.status);
    EXPECT_EQ(Text(preferences), c.contents);
  }
  EXPECT_EQ(server.ConnectionCount(), 0);
}

// --- Customization parameters and preferences in server mode ---------------------------------

TEST_F(BadInput, PreferenceNamesReachTheServerAsOneQueryValueEach) {
  constexpr char kLookup[] = "/resources/qvmfg/private/V0/invoke/getCustoParametersSetsInfo?";
  constexpr char kDocument[] = "/resources/qvmfg/private/V0/invoke/configurationXML?";
  constexpr char kSetId[] = "B0000000000000000000000000000001";
  // The lookup names the set it was asked for when that name can be written as JSON.
  const LoopbackServer server([&](const RecordedRequest& request) -> Reply {
    if (request.target.rfind(kLookup, 0) == 0) {
      const std::optional<std::string> name = QueryValue(request.target, "custoParameterRegExp");
      if (!name || !IsValidUtf8(*name)) return HttpReply(200, "{}");
      return HttpReply(200, "{" + JsonQuoted(*name) + ":\"" + kSetId + "\"}");
    }
    if (request.target.rfind(kDocument, 0) == 0) return HttpReply(200, "the document");
    return HttpReply(404, "");
  });
  ZKWSysTSSetArg("Url", server.Url().c_str());

  for (const BadText& bad : BadTexts()) {
    for (const bool asSetName : {true, false}) {
      SCOPED_TRACE(std::string(bad.name) + (asSetName ? " as the set name" : " as the document"));
      const std::string setName = asSetName ? bad.bytes : "Line3Assembly";
      const std::string documentName = asSetName ? "Preferences.json" : bad.bytes;
      const int requestsBefore = server.RequestCount();
      KOVUnicodeString response(kHeld);
      EXPECT_EQ(QORPPRWebServicesCalls::GetJSONPreferencesFromDocumentInDatabase(
                    Unicode(setName), Unicode(documentName), "unused.json", response),
                S_OK);
      const std::vector<RecordedRequest> all = server.Requests();
      const std::vector<RecordedRequest> requests(all.begin() + requestsBefore, all.end());
      const bool tooLong = bad.bytes.size() == kTenMegabytes;
      if (tooLong && asSetName) {
        // An address too long for the client: refused before sending, and nothing changed.
        EXPECT_TRUE(requests.empty());
        EXPECT_EQ(Text(response), kHeld);
        continue;
      }
      ASSERT_GE(requests.size(), 1u);
      EXPECT_TRUE(QueryValue(requests[0].target, "custoParameterRegExp") == setName)
          << Printable(requests[0].target);
      if (!IsValidUtf8(setName) || tooLong) {
        EXPECT_EQ(requests.size(), 1u) << "no document is fetched without a set identifier";
        EXPECT_EQ(Text(response), kHeld);
        continue;
      }
      ASSERT_EQ(requests.size(), 2u);
      EXPECT_TRUE(QueryValue(requests[1].target, "fileName") == documentName)
          << Printable(requests[1].target);
      EXPECT_TRUE(QueryValue(requests[1].target, "custoParamSetPID") == std::string(kSetId));
      EXPECT_EQ(Text(response), "the document");
    }
  }
}

// --- Ecosystem relations query ---------------------------------------------------------------

TEST_F(BadInput, EcosystemQueryPostsAnyIdentifiersAndNamesAsTheBuilderLaysThemDown) {
  const LoopbackServer server;
  ZKWSysTSSetArg("Url", server.Url().c_str());
  const KOVBaseUnknown_var known =
      QORPPRMultiModelComponents::Create("A0000000000000000000000000000001");
  for (const BadText& bad : BadTexts()) {
    SCOPED_TRACE(bad.name);
    KOVListValKOVBaseUnknown_var objects;
    objects.Append(QORPPRMultiModelComponents::Create(Unicode(bad.bytes)));
    objects.Append(known);
    const Texts ids = {bad.bytes, "A0000000000000000000000000000001"};
    KOVUnicodeString response(kHeld);
    ASSERT_EQ(QORPPRWebServicesCalls::GetRelationsFromEcoSystemService(
                  objects, List({bad.bytes}), List({bad.bytes, "x"}), response, 1),
              0);
    EXPECT_EQ(Text(response), "{}");
    KOVUnicodeString expected;
    QORPPRWebServicesCalls::PreparePayLoadForGetEcoSystemWebService(
        List(ids), List({bad.bytes}), List({bad.bytes, "x"}), expected, 1);
    const std::string body = server.Requests().back().body;
    EXPECT_TRUE(body == Text(expected)) << Printable(body);
    if (IsValidUtf8(bad.bytes)) {
      EXPECT_EQ(StringArray(Unicode(body), "ids"), ids);
    }
  }
  QORPPRMultiModelComponents::Unload("A0000000000000000000000000000001");
}

TEST_F(BadInput, EcosystemQueryOfNoObjectsOrAMillion) {
  const LoopbackServer server;
  ZKWSysTSSetArg("Url", server.Url().c_str());
  KOVUnicodeString response(kHeld);
  EXPECT_EQ(QORPPRWebServicesCalls::GetRelationsFromEcoSystemService(
                KOVListValKOVBaseUnknown_var(), List({}), List({}), response, 0),
            -1);
  EXPECT_EQ(Text(response), kHeld);
  EXPECT_EQ(server.ConnectionCount(), 0);

  constexpr int kObjects = 1'000'000;
  const KOVBaseUnknown_var component =
      QORPPRMultiModelComponents::Create("A0000000000000000000000000000002");
  KOVListValKOVBaseUnknown_var objects;
  for (int i = 0; i < kObjects; ++i) objects.Append(component);
  ASSERT_EQ(QORPPRWebServicesCalls::GetRelationsFromEcoSystemService(objects, List({}), List({}),
                                                                     response, 0),
            0);
  EXPECT_EQ(Text(response), "{}");
  ASSERT_EQ(server.RequestCount(), 1);
  const std::optional<Texts> ids = StringArray(Unicode(server.Requests().back().body), "ids");
  ASSERT_TRUE(ids.has_value());
  EXPECT_EQ(*ids, Texts(kObjects, "A0000000000000000000000000000002"));
  QORPPRMultiModelComponents::Unload("A0000000000000000000000000000002");
}

// --- Identifier conversion -------------------------------------------------------------------

TEST_F(BadInput, IdentifierConversionRefusesEveryOtherTextAndKeepsTheHandle) {
  const std::string loaded = "C0FFEE00000000000000000000000001";
  QORPPRMultiModelComponents::Create(loaded.c_str());
  KOVIAdpPLMIdentificator_var before;
  ASSERT_EQ(QORPPRWebServicesCalls::CreateAdpIDFromPhysicalId(loaded.c_str(), before), S_OK);
  ASSERT_TRUE(before);

  std::vector<BadText> texts = BadTexts();
  texts.push_back({"the loaded identifier, a NUL and more", loaded + std::string("\0FF", 3)});
  texts.push_back({"a NUL and the loaded identifier", std::string("\0", 1) + loaded});
  texts.push_back({"the loaded identifier cut after a NUL", loaded.substr(0, 31) + '\0'});
  texts.push_back({"the loaded identifier and a space", loaded + " "});
  texts.push_back({"the loaded identifier and CR LF", loaded + "\r\n"});
  texts.push_back({"31 digits", loaded.substr(0, 31)});
  texts.push_back({"a digit that is not hexadecimal", loaded.substr(0, 31) + "G"});
  texts.push_back({"the loaded identifier in full-width digits",
                   "\xEF\xBC\xA3" + loaded.substr(1)});  // same character count, more bytes
  texts.push_back({"10 MB of hexadecimal digits", std::string(kTenMegabytes, 'C')});
  for (const BadText& bad : texts) {
    SCOPED_TRACE(bad.name);
    KOVIAdpPLMIdentificator_var identificator = before;
    EXPECT_EQ(QORPPRWebServicesCalls::CreateAdpIDFromPhysicalId(Unicode(bad.bytes), identificator),
              kNotAPhysicalId);
    EXPECT_TRUE(identificator == before);
  }
  QORPPRMultiModelComponents::Unload(loaded.c_str());
}

}  // namespace
