// Every operation at once from many threads against one PLM simulator child process, files in
// temporary folders and parsed answers: each answer is checked against what that thread asked for,
// so that any crossing of state between threads shows as a wrong text, not only as a bad status.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FixtureFolder.h"
#include "KOVBaseUnknown_var.h"
#include "KOVHttpExchangeObserver.h"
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
#include "PlmSimulatorProcess.h"
#include "QORPPRMultiModelComponents.h"
#include "QORPPRWebServicesCalls.h"
#include "ScopedEnvironment.h"
#include "ServicePaths.h"
#include "TemporaryDirectory.h"
#include "ZKWSysTSGetArg.h"

namespace {

using qorppr::test::FixtureFolder;
using qorppr::test::Items;
using qorppr::test::kEcosystemPath;
using qorppr::test::kReplayVariable;
using qorppr::test::kRolesLayoutPage;
using qorppr::test::List;
using qorppr::test::LoopbackServer;
using qorppr::test::PlmSimulatorProcess;
using qorppr::test::ScopedEnvironment;
using qorppr::test::TemporaryDirectory;
using qorppr::test::Text;
using Pairs = std::vector<std::pair<std::string, std::string>>;
using Texts = std::vector<std::string>;

// Thread numbers run from 0 to 15. The same number picks a thread's objects, its revision texts
// and its entry in the expected bodies, so raising this count also enlarges the fixtures.
constexpr int kThreads = 16;
// With 16 steps in a round, 500 calls make 31 full rounds, and 4 more calls repeat steps 0 to 3.
constexpr int kCallsPerThread = 500;
constexpr int kReplayCallsPerThread = 50;
// Far beyond what the runs need, also under ThreadSanitizer; a thread that reaches it stops.
constexpr auto kRunTimeLimit = std::chrono::seconds(240);

// Answers are compared with this text as a whole, so the newline at its end has to come back too.
constexpr char kRolesText[] =
    "[{\"roles\":[{\"role\":\"Planner\",\"label\":\"Process Planner\"},"
    "{\"role\":\"Supervisor\",\"label\":\"Line Supervisor\"}]}]\n";
// The pairs of kRolesText in document order. Names repeat, once for each role, which is why this
// is a list of pairs and not a map.
const Pairs kRolesPairs = {{"role", "Planner"},
                           {"label", "Process Planner"},
                           {"role", "Supervisor"},
                           {"label", "Line Supervisor"}};
constexpr int kParameterSets = 3;
// Holds spaces and an ampersand, characters that a URL query can carry as data only in escaped
// form.
constexpr char kDocumentName[] = "Station Layout & Colours.json";

// Physical identifiers of thread `t`'s objects: 32 upper-case hexadecimal digits, `family` first.
std::string PhysicalId(const char* family, int t) {
  // Two characters of family, 26 zeros and four digits of `t` make 32, and the last place is for
  // the terminating null. Thread 10's product is "A1", the zeros, then "000A". A longer family
  // would be cut off at the end, where the thread's number stands.
  char digits[33];
  std::snprintf(digits, sizeof digits, "%s00000000000000000000000000%04X", family, t);
  return digits;
}
std::string ProductId(int t) {
  return PhysicalId("A1", t);
}
std::string PartId(int t) {
  return PhysicalId("B2", t);
}
std::string DrawingId(int t) {
  return PhysicalId("D3", t);
}
std::string UnknownId(int t) {
  return PhysicalId("FF", t);
}  // in no fixture, never loaded

// Threads choose their set by `t_ % kParameterSets`, so threads 0, 3, 6, 9, 12 and 15 share
// "Line0Preferences" while neighbouring threads ask for different sets.
std::string SetName(int k) {
  return "Line" + std::to_string(k) + "Preferences";
}
std::string SetId(int k) {
  return PhysicalId("5E", k);
}
// The value differs by set: "90", "91" or "92". An answer that belongs to another set therefore
// fails the comparison.
std::string DocumentText(int k) {
  return "[{\"name\":\"TaktTime\",\"value\":\"9" + std::to_string(k) + "\"}]\n";
}

// Pairs the two lists by position and stops at the end of the shorter one. A surplus key or value
// does not show in the result, so callers that care compare the two sizes as well.
Pairs PairsOf(const KOVListValKOVUnicodeString& keys, const KOVListValKOVUnicodeString& values) {
  Pairs pairs;
  for (int position = 1; position <= keys.Size() && position <= values.Size(); ++position) {
    pairs.emplace_back(Text(keys[position]), Text(values[position]));
  }
  return pairs;
}

std::string Show(const Pairs& pairs) {
  std::string text;
  for (const auto& [key, value] : pairs) text += "(" + key + ", " + value + ") ";
  return text;
}

std::string QuotedList(const Texts& items) {
  std::string text;
  // The comma depends on whether anything has been written yet, so no items give an empty text and
  // two items a and b give "a","b".
  for (const std::string& item : items) text += (text.empty() ? "\"" : ",\"") + item + "\"";
  return text;
}

// The ecosystem body of items that need no escapes, written out independently of the library.
std::string EcosystemBody(const Texts& ids, const Texts& relations, const Texts& excluded,
                          bool withDetail) {
  // Line breaks and the order of members are part of the expectation, since the payload is
  // compared as text and not as parsed JSON.
  return "{\n\"relations\":[" + QuotedList(relations) + "],\"excludedRelations\":[" +
         QuotedList(excluded) + "],\"ids\":[" + QuotedList(ids) +
         "],\"ecoSystemWithDetail\":" + (withDetail ? "true" : "false") +
         ",\"trueREST\":true,\"displayTime\":true\n}";
}

// A fixtures folder with three objects per thread (a product, its part and its drawing), the
// roles-layout page and kParameterSets parameter sets with one document each.
class LoadFixtures {
 public:
  LoadFixtures() {
    // Each text carries its thread's number behind a letter of its own: R for the product's
    // revision, S for the part's and T for the drawing's. A wrong pair thus tells both whose
    // object it came from and which kind it is.
    for (int t = 0; t < kThreads; ++t) {
      const std::string n = std::to_string(t);
      folder_.Object(ProductId(t), "Product " + n, "Product", {{"revision", "R" + n}})
          .Object(PartId(t), "Part " + n, "Part", {{"revision", "S" + n}})
          .Object(DrawingId(t), "Drawing " + n, "Document", {{"revision", "T" + n}})
          .Relation("ProductHasPart", ProductId(t), PartId(t))
          .Relation("ProductDocumentedBy", ProductId(t), DrawingId(t));
    }
    for (int k = 0; k < kParameterSets; ++k) {
      folder_.ParameterSet(SetName(k), SetId(k), {{kDocumentName, DocumentText(k)}});
    }
    folder_.RolesLayout(kRolesText);
  }

  const std::filesystem::path& Path() const { return folder_.Path(); }

 private:
  FixtureFolder folder_;
};

// A parsed document that every thread reads at once (the library's walks only read it).
struct SharedDocument {
  // Relies on `text` being declared before `root`, because members are initialised in the order of
  // declaration and the constructor's body parses one into the other.
  SharedDocument() {
    KOVOmxJson().parse(KOVOmxUTF8String(text), root);
    // Position 1 is the first element, the one with "v0" and the nested object. Position 2, used
    // below, holds "v1".
    object = root[1];
    const KOVUnicodeString key("k");
    // Takes the value itself out of the second element, so that RecordSharedString has a bare
    // string to pass on.
    root[2].MapGetValue(KOVOmxKeyString(key), string);
  }
  const KOVUnicodeString text = R"([{"k":"v0","n":7,"o":{"b":true,"k":"inner"}},{"k":"v1"}])";
  KOVOmxAny root;
  KOVOmxAny object;
  KOVOmxAny string;
};

// What the threads read and never change while they run.
struct Expectations {
  SharedDocument shared;
  std::vector<std::string> resultingProductBodies;  // one per thread, made before the run
};

// One thread's run: kCallsPerThread calls that go round every operation, each answer compared
// with what this thread asked for. Records the first failures it meets.
class Worker {
 public:
  // Keeps a reference to the expectations, so they have to outlive the worker.
  Worker(int index, Expectations& expectations) : t_(index), expected_(expectations) {}

  void Run(std::chrono::steady_clock::time_point deadline) {
    // The two components are made once on the worker's own thread and reused in each round. The
    // fixture's TearDown unloads them by the same identifiers.
    product_ = QORPPRMultiModelComponents::Create(ProductId(t_).c_str());
    part_ = QORPPRMultiModelComponents::Create(PartId(t_).c_str());
    // The order matters, because some steps use what an earlier one stored: 1 reads the page from
    // 0, 4 needs the answer that 3 got for the body from 2, 6 walks the answer from 5, and 12
    // compares with the handle from 11. A failed step leaves the older value in place, so one
    // fault can show up in the next step too.
    const std::vector<std::function<std::string(int)>> steps = {
        [this](int i) { return GetRolesPage(i); },
        [this](int i) { return FlattenRolesPage(i); },
        [this](int i) { return BuildEcosystemBody(i); },
        [this](int i) { return PostEcosystemBody(i); },
        [this](int i) { return FlattenEcosystemAnswer(i); },
        [this](int i) { return QueryEcosystemOfComponents(i); },
        [this](int i) { return WalkEcosystemOfComponents(i); },
        [this](int i) { return BuildResultingProductBody(i); },
        [this](int i) { return GetRolesPageThroughCustomization(i); },
        [this](int i) { return GetPreferences(i); },
        [this](int i) { return ReadOwnFile(i); },
        [this](int i) { return IdentifyOwnProduct(i); },
        [this](int i) { return IdentifyUnknownObject(i); },
        [this](int i) { return WalkSharedObject(i); },
        [this](int i) { return RecordSharedString(i); },
        [](int) {
          // The text literals become a std::string through the function type of the list. An empty
          // one means success, as with the other steps.
          return ARBELON_PRX2_INTERNAL_QORPPRWebServicesTools() == 1 ? "" : "marker is not 1";
        },
    };
    // The deadline is looked at between calls, so a call that is under way is not interrupted.
    for (int i = 0; i < kCallsPerThread && std::chrono::steady_clock::now() < deadline; ++i) {
      const std::size_t step = static_cast<std::size_t>(i) % steps.size();
      const std::string failure = steps[step](i);
      ++callsMade_;
      // Stops recording after five failures but goes on calling, so the load on the other threads
      // stays the same and the count of calls stays exact.
      if (!failure.empty() && failures_.size() < 5) {
        failures_.push_back("call " + std::to_string(i) + " (step " + std::to_string(step) +
                            "): " + failure);
      }
    }
  }

  // The short run in replay mode: the answers come from `replayFolder`, written before.
  void RunReplay(std::chrono::steady_clock::time_point deadline) {
    for (int i = 0; i < kReplayCallsPerThread && std::chrono::steady_clock::now() < deadline; ++i) {
      KOVUnicodeString response("before");
      std::string failure;
      // Even calls read a file common to all threads, odd calls one that belongs to this thread
      // alone, which makes 25 of each.
      if (i % 2 == 0) {
        const HRESULT status =
            QORPPRWebServicesCalls::GetCustoRoleAndNLSFromDMPage("roles.json", response);
        if (status != S_OK || Text(response) != kRolesText) failure = "replayed roles page";
      } else {
        // In replay mode the answer is found by this file name. The parameter set and document
        // passed with it are real ones, yet the text expected is the replayed one.
        const std::string name = "preferences-" + std::to_string(t_) + ".json";
        const HRESULT status = QORPPRWebServicesCalls::GetJSONPreferencesFromDocumentInDatabase(
            SetName(t_ % kParameterSets).c_str(), kDocumentName, name.c_str(), response);
        if (status != S_OK || Text(response) != ReplayedPreferences(t_)) {
          failure = "replayed preferences: " + Text(response);
        }
      }
      ++callsMade_;
      if (!failure.empty() && failures_.size() < 5) failures_.push_back(failure);
    }
  }

  // Public and static because the test writes the replay files with it. The name "Replayed" occurs
  // in no fixture document, so an answer from the simulator cannot pass for one from the folder.
  static std::string ReplayedPreferences(int t) {
    return "[{\"name\":\"Replayed\",\"value\":\"" + std::to_string(t) + "\"}]";
  }

  int CallsMade() const { return callsMade_; }
  const std::vector<std::string>& Failures() const { return failures_; }

 private:
  // `i / 16` is the number of the round, and 16 has to stay equal to the number of steps in Run.
  // Calls 0 to 15 ask without detail, calls 16 to 31 with it.
  bool WithDetail(int i) const { return (i / 16) % 2 == 1; }

  std::string GetRolesPage(int) {
    // The text put in beforehand must be gone afterwards: an answer that was appended, or never
    // stored, fails the comparison.
    KOVUnicodeString response("before");
    const int status = QORPPRWebServicesCalls::CallGETWebService(kRolesLayoutPage, response);
    if (status != 0) return "GET status " + std::to_string(status);
    if (Text(response) != kRolesText) return "GET answer " + Text(response);
    rolesAnswer_ = response;
    return {};
  }

  std::string FlattenRolesPage(int) {
    // `keys` works in both directions: it names the members to look for and comes back with the
    // names found. "roles" is listed so that the array is entered, and it yields no pair of its
    // own.
    KOVListValKOVUnicodeString keys = List({"role", "label", "roles"});
    KOVListValKOVUnicodeString values = List({"kept"});
    const HRESULT status = QORPPRWebServicesCalls::ParseJSONFile(rolesAnswer_, keys, values);
    if (status < 0) return "roles flattening status " + std::to_string(status);
    // `keys` is emptied before it is refilled; `values` keeps what it held and is appended to.
    Texts expectedKeys;
    Texts expectedValues = {"kept"};
    for (const auto& [key, value] : kRolesPairs) {
      expectedKeys.push_back(key);
      expectedValues.push_back(value);
    }
    if (Items(keys) != expectedKeys || Items(values) != expectedValues) {
      return "roles pairs " + Show(PairsOf(keys, values));
    }
    return {};
  }

  std::string BuildEcosystemBody(int i) {
    ecosystemIds_ = {UnknownId(t_), ProductId(t_)};
    // Rounds 0, 3, 6 and so on leave out the drawing. Together with the detail flag, which changes
    // every round, all four combinations occur within six rounds: round 0 excludes without detail,
    // round 3 excludes with it.
    ecosystemExcluded_ = (i / 16) % 3 == 0 ? Texts{"ProductDocumentedBy"} : Texts{};
    ecosystemDetail_ = WithDetail(i);
    KOVUnicodeString payload("prefix");
    const HRESULT status = QORPPRWebServicesCalls::PreparePayLoadForGetEcoSystemWebService(
        List(ecosystemIds_), List({}), List(ecosystemExcluded_), payload,
        static_cast<unsigned char>(ecosystemDetail_ ? 2 : 0));
    const std::string expected =
        "prefix" + EcosystemBody(ecosystemIds_, {}, ecosystemExcluded_, ecosystemDetail_);
    if (status != S_OK || Text(payload) != expected) return "ecosystem body " + Text(payload);
    // Skips the six characters of "prefix", which are there to show that the payload is appended
    // to. What is posted next is the expected text, by now known to equal the library's.
    ecosystemBody_ = KOVUnicodeStringBytes::Make(expected.data() + 6, expected.size() - 6);
    return {};
  }

  std::string PostEcosystemBody(int i) {
    KOVUnicodeString response("before");
    const int status = QORPPRWebServicesCalls::CallPOSTWebService(
        ecosystemBody_, kEcosystemPath, response, static_cast<unsigned char>(i % 2));
    if (status != 0) return "POST status " + std::to_string(status);
    // Stored without a look at its content; FlattenEcosystemAnswer, the next step, checks it.
    ecosystemAnswer_ = response;
    return {};
  }

  std::string FlattenEcosystemAnswer(int) {
    KOVListValKOVUnicodeString keys = List({"id", "name", "revision", "relations"});
    KOVListValKOVUnicodeString values;
    const HRESULT status = QORPPRWebServicesCalls::ParseJSONFile(ecosystemAnswer_, keys, values);
    const std::string n = std::to_string(t_);
    // The unknown object comes back with its identifier alone. After it come the product, its part
    // and, unless excluded, its drawing. Round 0 gives 5 pairs, round 1 with detail and drawing
    // gives 10, and round 2 with the drawing but no detail gives 7.
    Pairs expected = {{"id", UnknownId(t_)}, {"id", ProductId(t_)}, {"name", "Product " + n}};
    if (ecosystemDetail_) expected.emplace_back("revision", "R" + n);
    expected.emplace_back("id", PartId(t_));
    expected.emplace_back("name", "Part " + n);
    if (ecosystemDetail_) expected.emplace_back("revision", "S" + n);
    if (ecosystemExcluded_.empty()) {
      expected.emplace_back("id", DrawingId(t_));
      expected.emplace_back("name", "Drawing " + n);
      if (ecosystemDetail_) expected.emplace_back("revision", "T" + n);
    }
    if (status < 0) return "ecosystem flattening status " + std::to_string(status);
    // The sizes are compared too, as PairsOf would drop a surplus entry at the end of either list.
    if (PairsOf(keys, values) != expected || keys.Size() != values.Size()) {
      return "ecosystem pairs " + Show(PairsOf(keys, values)) + "from " + Text(ecosystemAnswer_);
    }
    return {};
  }

  std::string QueryEcosystemOfComponents(int i) {
    KOVListValKOVBaseUnknown_var objects;
    objects.Append(product_);
    objects.Append(part_);
    KOVUnicodeString response("before");
    const int status = QORPPRWebServicesCalls::GetRelationsFromEcoSystemService(
        objects, List({"ProductHasPart"}), List({}), response,
        static_cast<unsigned char>(1 + i % 2));
    if (status != 0) return "ecosystem query status " + std::to_string(status);
    componentsAnswer_ = response;
    return {};
  }

  std::string WalkEcosystemOfComponents(int) {
    KOVOmxAny root;
    if (KOVOmxJson().parse(KOVOmxUTF8String(componentsAnswer_), root) < 0) {
      return "ecosystem query answer is not JSON: " + Text(componentsAnswer_);
    }
    // Unlike ParseJSONFile, GetMapValue takes the wanted names in a list of their own and appends
    // to both results, so the "held" pair must still come first.
    KOVListValKOVUnicodeString keys = List({"held"});
    KOVListValKOVUnicodeString values = List({"held"});
    QORPPRWebServicesCalls::GetMapValue(root, List({"id", "revision", "relations"}), keys, values);
    const std::string n = std::to_string(t_);
    // The relation is reported from both ends: the product followed by its part, then the part
    // followed by its product. That is why each of the two occurs twice.
    const Pairs expected = {{"held", "held"},      {"id", ProductId(t_)}, {"revision", "R" + n},
                            {"id", PartId(t_)},    {"revision", "S" + n}, {"id", PartId(t_)},
                            {"revision", "S" + n}, {"id", ProductId(t_)}, {"revision", "R" + n}};
    if (PairsOf(keys, values) != expected || keys.Size() != values.Size()) {
      return "ecosystem query pairs " + Show(PairsOf(keys, values));
    }
    return {};
  }

  std::string BuildResultingProductBody(int) {
    KOVUnicodeString payload;
    const HRESULT status = QORPPRWebServicesCalls::PreparePayLoadForResultingProduct(
        List({ProductId(t_), PartId(t_)}), payload);
    if (status != S_OK || Text(payload) != expected_.resultingProductBodies[t_]) {
      return "resulting-product body " + Text(payload);
    }
    return {};
  }

  std::string GetRolesPageThroughCustomization(int) {
    KOVUnicodeString response("before");
    const HRESULT status =
        QORPPRWebServicesCalls::GetCustoRoleAndNLSFromDMPage("not-read.json", response);
    if (status != S_OK || Text(response) != kRolesText) {
      return "customization page " + std::to_string(status) + " " + Text(response);
    }
    return {};
  }

  std::string GetPreferences(int) {
    const int k = t_ % kParameterSets;
    KOVUnicodeString response("before");
    const HRESULT status = QORPPRWebServicesCalls::GetJSONPreferencesFromDocumentInDatabase(
        SetName(k).c_str(), kDocumentName, "not-read.json", response);
    if (status != S_OK || Text(response) != DocumentText(k)) {
      return "preferences " + std::to_string(status) + " " + Text(response);
    }
    return {};
  }

  std::string ReadOwnFile(int i) {
    const std::string name = "answer-" + std::to_string(i % 4) + ".json";
    // Thread and call number are both in the text, so contents left from an earlier round or taken
    // from another thread would differ. The folder belongs to this worker, which keeps equal file
    // names of different threads apart.
    const std::string text =
        "{\"thread\":" + std::to_string(t_) + ",\"call\":" + std::to_string(i) + "}";
    folder_.Write(name, text);
    // Written with the application's separator, which the file functions take as "/".
    const std::string path = folder_.Path().string() + "\\" + name;
    KOVUnicodeString contents("older text that is replaced whole");
    const HRESULT status = QORPPRWebServicesCalls::ReadFileOnDisk(path.c_str(), contents);
    if (status != S_OK || Text(contents) != text) return "file read " + Text(contents);
    return {};
  }

  std::string IdentifyOwnProduct(int i) {
    std::string physicalId = ProductId(t_);
    if (i % 2 == 1) {
      // An identifier given in lower case must still lead to the product, and GetPhysicalId is
      // expected to return the upper-case spelling.
      for (char& c : physicalId) c = static_cast<char>(std::tolower(c));
    }
    const HRESULT status =
        QORPPRWebServicesCalls::CreateAdpIDFromPhysicalId(physicalId.c_str(), identificator_);
    if (status < 0 || !identificator_) return "identificator status " + std::to_string(status);
    KOVUnicodeString found;
    identificator_->GetPhysicalId(found);
    if (Text(found) != ProductId(t_)) return "identificator of " + Text(found);
    return {};
  }

  std::string IdentifyUnknownObject(int) {
    // A second handle to the product found in the step before. The failed lookup has to leave
    // `identificator_` equal to it, neither emptied nor replaced.
    const KOVIAdpPLMIdentificator_var before = identificator_;
    const HRESULT status =
        QORPPRWebServicesCalls::CreateAdpIDFromPhysicalId(UnknownId(t_).c_str(), identificator_);
    if (status != E_FAIL) return "unknown object status " + std::to_string(status);
    if (!(identificator_ == before)) return "unknown object changed the handle";
    return {};
  }

  std::string WalkSharedObject(int) {
    KOVListValKOVUnicodeString keys;
    KOVListValKOVUnicodeString values;
    // Both walks append to the same lists: the first gives three pairs, the second five. Inside an
    // object the order is that of the names asked for, not of the document: "k" comes before "b"
    // in the nested object although the text has them the other way round. The number arrives as
    // "7" and true as "1".
    QORPPRWebServicesCalls::GetArrayValue(expected_.shared.object, List({"k", "b", "o"}), keys,
                                          values);
    QORPPRWebServicesCalls::GetMapValue(expected_.shared.root, List({"k", "n", "o", "b"}), keys,
                                        values);
    const Pairs expected = {{"k", "v0"}, {"k", "inner"}, {"b", "1"}, {"k", "v0"},
                            {"n", "7"},  {"k", "inner"}, {"b", "1"}, {"k", "v1"}};
    if (PairsOf(keys, values) != expected) return "shared walk " + Show(PairsOf(keys, values));
    return {};
  }

  std::string RecordSharedString(int) {
    KOVListValKOVUnicodeString keys = List({"a"});
    KOVListValKOVUnicodeString values = List({"b"});
    // The string is shared but the key is this thread's own, so a key from another thread would
    // show in the recorded pair.
    const std::string key = "thread" + std::to_string(t_);
    QORPPRWebServicesCalls::GetStringValue(expected_.shared.string, key.c_str(), keys, values);
    if (PairsOf(keys, values) != Pairs{{"a", "b"}, {key, "v1"}}) return "shared string value";
    return {};
  }

  const int t_;
  Expectations& expected_;
  TemporaryDirectory folder_;
  KOVBaseUnknown_var product_;
  KOVBaseUnknown_var part_;
  KOVIAdpPLMIdentificator_var identificator_;
  KOVUnicodeString rolesAnswer_;
  Texts ecosystemIds_;
  Texts ecosystemExcluded_;
  bool ecosystemDetail_ = false;
  KOVUnicodeString ecosystemBody_;
  KOVUnicodeString ecosystemAnswer_;
  KOVUnicodeString componentsAnswer_;
  int callsMade_ = 0;
  std::vector<std::string> failures_;
};

// Runs `run` on every worker, each on a thread of its own, and joins them.
void RunAll(const std::vector<std::unique_ptr<Worker>>& workers,
            void (Worker::*run)(std::chrono::steady_clock::time_point)) {
  // One deadline for all threads, counted from before the first one starts. The replay run gets a
  // new one.
  const auto deadline = std::chrono::steady_clock::now() + kRunTimeLimit;
  std::vector<std::thread> threads;
  for (const std::unique_ptr<Worker>& worker : workers) {
    threads.emplace_back([worker = worker.get(), run, deadline] { (worker->*run)(deadline); });
  }
  // After the joins the caller can read the workers' counters and failures without a lock, since a
  // finished join orders the thread's writes before those reads.
  for (std::thread& thread : threads) thread.join();
}

class Concurrency : public ::testing::Test {
 protected:
  // GoogleTest calls this after a failed ASSERT as well, so arguments and loaded components do not
  // reach a later test in this process.
  void TearDown() override {
    for (const char* name : {"Url", "Ctx", "SecurityToken"}) ZKWSysTSSetArg(name, nullptr);
    for (int t = 0; t < kThreads; ++t) {
      for (const std::string& id : {ProductId(t), PartId(t)}) {
        QORPPRMultiModelComponents::Unload(id.c_str());
      }
    }
  }

 private:
  // As a member it is in force before the test body starts and lasts until after TearDown, so a
  // replay variable in the caller's environment does not decide the mode of the first run.
  ScopedEnvironment serverMode_{kReplayVariable, nullptr};
};

TEST_F(Concurrency, SixteenThreadsMixEveryOperationAndEachGetsItsOwnAnswers) {
  const LoadFixtures fixtures;
  PlmSimulatorProcess simulator(
      QORPPR_PLM_SIM, {"--port", "0", "--fixtures", fixtures.Path().string(), "--threads", "64"});
  const int port = simulator.Port();
  ASSERT_GT(port, 0) << simulator.Log();
  ZKWSysTSSetArg("Url", ("http://127.0.0.1:" + std::to_string(port)).c_str());
  ZKWSysTSSetArg("Ctx", "ctx::Plant::Line3");
  ZKWSysTSSetArg("SecurityToken", "token");

  Expectations expectations;
  for (int t = 0; t < kThreads; ++t) {
    KOVUnicodeString body;
    QORPPRWebServicesCalls::PreparePayLoadForResultingProduct(List({ProductId(t)}), body);
    ASSERT_NE(Text(body).find(ProductId(t)), std::string::npos);
    expectations.resultingProductBodies.push_back(Text(body));
  }

  std::vector<std::unique_ptr<Worker>> workers;
  for (int t = 0; t < kThreads; ++t) workers.push_back(std::make_unique<Worker>(t, expectations));

  // Server mode: the replay variable is not set, and nobody changes it while the threads run.
  RunAll(workers, &Worker::Run);
  int calls = 0;
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE("thread " + std::to_string(t));
    EXPECT_EQ(workers[t]->CallsMade(), kCallsPerThread) << "the run reached its time limit";
    EXPECT_EQ(workers[t]->Failures(), std::vector<std::string>());
    calls += workers[t]->CallsMade();
  }
  EXPECT_EQ(calls, kThreads * kCallsPerThread);

  // Replay mode, switched only now that every thread has ended. Nothing is to be sent: the
  // address now names a server that counts what reaches it.
  const TemporaryDirectory replay;
  replay.Write("roles.json", kRolesText);
  for (int t = 0; t < kThreads; ++t) {
    replay.Write("preferences-" + std::to_string(t) + ".json", Worker::ReplayedPreferences(t));
  }
  const LoopbackServer counter;
  ZKWSysTSSetArg("Url", counter.Url().c_str());
  {
    const ScopedEnvironment replayMode(kReplayVariable, replay.Path().c_str());
    RunAll(workers, &Worker::RunReplay);
  }
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE("thread " + std::to_string(t));
    EXPECT_EQ(workers[t]->CallsMade(), kCallsPerThread + kReplayCallsPerThread);
    EXPECT_EQ(workers[t]->Failures(), std::vector<std::string>());
  }
  EXPECT_EQ(counter.ConnectionCount(), 0);

  // The simulator (built with the same sanitizer as the test) reports into its own log.
  const std::string log = simulator.Log();
  EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
  EXPECT_EQ(simulator.Stop(SIGTERM), 0);
}

// A host may install or remove its exchange observer while other threads send requests: each
// request sees the observer whole (function and context together) or none.
TEST(ConcurrencyObservers, ObserverChangedWhileRequestsRun) {
  const LoopbackServer server;
  ZKWSysTSSetArg("Url", server.Url().c_str());
  ZKWSysTSSetArg("Ctx", "ctx");
  std::atomic<int> observed{0};
  std::atomic<bool> mismatched{false};
  const auto observer = [](const KOVHttpExchangeRecord&, void* context) {
    static_cast<std::atomic<int>*>(context)->fetch_add(1);
  };
  constexpr int kRequestThreads = 4;
  constexpr int kRequestsPerThread = 50;
  std::atomic<int> running{kRequestThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kRequestThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRequestsPerThread; ++i) {
        KOVUnicodeString answer;
        if (QORPPRWebServicesCalls::CallGETWebService("/x", answer) != 0) mismatched = true;
      }
      --running;
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int i = 0; running > 0 && std::chrono::steady_clock::now() < deadline; ++i) {
    KOVHttpSetExchangeObserver(i % 2 == 0 ? +observer : nullptr, &observed);
    std::this_thread::yield();
  }
  for (std::thread& thread : threads) thread.join();
  KOVHttpSetExchangeObserver(nullptr, nullptr);
  ZKWSysTSSetArg("Url", nullptr);
  ZKWSysTSSetArg("Ctx", nullptr);
  EXPECT_FALSE(mismatched);
  EXPECT_LE(observed.load(), kRequestThreads * kRequestsPerThread);
}

}  // namespace
