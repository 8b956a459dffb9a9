// The ecosystem relations query over real HTTP to a loopback server: what is sent, in which order,
// and what comes back.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BadInputs.h"
#include "HttpClientCalls.h"
#include "KOVBaseUnknown_var.h"
#include "KOVHttpClient.h"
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
#include "ServicePaths.h"
#include "ZKWSysTSGetArg.h"

namespace {

using qorppr::test::HttpReply;
using qorppr::test::kEcosystemPath;
using qorppr::test::List;
using qorppr::test::LoopbackServer;
using qorppr::test::RecordedRequest;
using qorppr::test::Text;

// A distinctive text, because the posting test searches the whole raw request for it. A short or
// common word could turn up there by chance and fail the test for the wrong reason.
constexpr char kToken[] = "token-that-must-not-travel";

using Items = std::vector<std::string>;

// Order, duplicates and empty handles are kept. List positions start at 1, so handles[0] becomes
// position 1.
KOVListValKOVBaseUnknown_var Objects(const std::vector<KOVBaseUnknown_var>& handles) {
  KOVListValKOVBaseUnknown_var objects;
  for (const KOVBaseUnknown_var& handle : handles) objects.Append(handle);
  return objects;
}

// The strings under `name` in the JSON object `text`.
Items StringsOf(const std::string& text, const char* name) {
  const KOVUnicodeString source = KOVUnicodeStringBytes::Make(text.data(), text.size());
  KOVOmxAny root;
  // EXPECT and not ASSERT, since a fatal assertion can't be used in a function that returns a
  // value. A failure is recorded and the function goes on.
  EXPECT_EQ(KOVOmxJson().parse(KOVOmxUTF8String(source), root), S_OK) << text;
  const KOVUnicodeString key(name);
  KOVOmxAny array;
  // A result of zero or more counts as found, a negative one as missing.
  EXPECT_GE(root.MapGetValue(KOVOmxKeyString(key), array), 0) << name;
  Items items;
  for (int position = 1; position <= array.Size(); ++position) {
    items.push_back(Text(static_cast<KOVUnicodeString>(array[position])));
  }
  return items;
}

// The status a client of the platform gets for the same POST, to compare with the query's.
int DirectPostStatus(const std::string& url) {
  // The body "{}" differs from the query's, which doesn't matter: the fixture's server picks its
  // reply from replyStatus_ and ignores the request.
  KOVHttpClient client(nullptr, 1, 1);
  // Starts as null so that the free below does nothing when no answer is handed back. Otherwise
  // this caller owns the buffer.
  char* answer = nullptr;
  int httpStatus = 0;
  int length = 0;
  const int status =
      client.Post(url.c_str(), 1, "{}", 2, KOVHttpFormatText, &httpStatus, &answer, &length);
  std::free(answer);
  return status;
}

// The query takes no address, context or token as parameters. They are set as named arguments
// before each test, which is how the query is led to this test's server.
class EcosystemQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<LoopbackServer>([this](const RecordedRequest&) {
      // Loaded once, so the status and the body chosen from it agree even if the test stores
      // another status meanwhile.
      const int status = replyStatus_.load();
      return HttpReply(status, status == 200 ? kAnswer : R"({"error":"server"})");
    });
    ZKWSysTSSetArg("Url", server_->Url().c_str());
    ZKWSysTSSetArg("Ctx", "ctx:ctx::Line3 Planner.Plant 3");
    ZKWSysTSSetArg("SecurityToken", kToken);
  }
  void TearDown() override {
    // The arguments are set outside the fixture, so they are reset to null here and don't leave
    // the next test with the URL of a stopped server.
    for (const char* name : {"Url", "Ctx", "SecurityToken"}) ZKWSysTSSetArg(name, nullptr);
  }

  static constexpr char kAnswer[] = R"({"ecosystem":[]})";
  std::atomic<int> replyStatus_{200};  // the server's threads read it
  // Declared after replyStatus_ on purpose: members are destroyed in reverse order, so the server
  // goes before the value its handler reads.
  std::unique_ptr<LoopbackServer> server_;
};

TEST_F(EcosystemQuery, NoObjectsSendsNothing) {
  KOVUnicodeString response("kept");
  EXPECT_EQ(QORPPRWebServicesCalls::GetRelationsFromEcoSystemService(
                KOVListValKOVBaseUnknown_var(), List({"R"}), List({}), response, 1),
            -1);
  EXPECT_EQ(Text(response), "kept");
  // Checked apart from the request count, because a connection opened without sending a request
  // would show up only here.
  EXPECT_EQ(server_->ConnectionCount(), 0);
  EXPECT_EQ(server_->RequestCount(), 0);
}

TEST_F(EcosystemQuery, PostsTheBodyToTheNavigationPathWithoutTheToken) {
  const Items ids = {"0123456789ABCDEF0123456789ABCDEF", "second object", "third"};
  std::vector<KOVBaseUnknown_var> handles;
  for (const std::string& id : ids)
    handles.push_back(QORPPRMultiModelComponents::Create(id.c_str()));
  const KOVListValKOVBaseUnknown_var objects = Objects(handles);

  KOVUnicodeString response("stale");
  ASSERT_EQ(QORPPRWebServicesCalls::GetRelationsFromEcoSystemService(objects, List({"R1", "R2"}),
                                                                     List({"X"}), response, 1),
            0);
  EXPECT_EQ(Text(response), kAnswer);

  const std::vector<RecordedRequest> requests = server_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, kEcosystemPath);
  const auto hasLine = [&](const std::string& line) {
    return std::count(request.headerLines.begin(), request.headerLines.end(), line) == 1;
  };
  EXPECT_TRUE(hasLine("SecurityContext: ctx:ctx::Line3 Planner.Plant 3"));
  EXPECT_TRUE(hasLine("Accept: application/json"));
  EXPECT_TRUE(hasLine("Content-Type: application/json"));
  EXPECT_EQ(request.HeaderCount("SecurityContext"), 1);
  EXPECT_EQ(request.HeaderCount("Accept"), 1);
  EXPECT_EQ(request.HeaderCount("Content-Type"), 1);
  EXPECT_EQ(request.HeaderCount("SecurityToken"), 0);
  EXPECT_EQ(request.raw.find(kToken), std::string::npos) << request.raw;
  EXPECT_EQ(request.body,
            "{\n\"relations\":[\"R1\",\"R2\"],\"excludedRelations\":[\"X\"],"
            "\"ids\":[\"0123456789ABCDEF0123456789ABCDEF\",\"second object\",\"third\"],"
            "\"ecoSystemWithDetail\":true,\"trueREST\":true,\"displayTime\":true\n}");
  EXPECT_EQ(StringsOf(request.body, "ids"), ids);

  QORPPRMultiModelComponents::Unload(ids[0].c_str());
}

TEST_F(EcosystemQuery, IdsStandInTheObjectsOrderWithEmptyOnesInPlace) {
  const KOVBaseUnknown_var first = QORPPRMultiModelComponents::Create("first");
  const KOVBaseUnknown_var last = QORPPRMultiModelComponents::Create("last");
  const std::vector<KOVBaseUnknown_var> handles = {
      first,
      KOVBaseUnknown_var(),                    // designates nothing
      KOVBaseUnknown_var(new KOVBaseUnknown),  // carries no physical identifier
      QORPPRMultiModelComponents::Create(""),  // carries the empty one
      last,
      first};  // twice, so its identifier twice
  const Items ids = {"first", "", "", "", "last", "first"};
  const KOVListValKOVBaseUnknown_var objects = Objects(handles);
  const unsigned long referencesBefore = first->AddRef() - 1;
  first->Release();

  for (const unsigned char withDetail : {0, 1, 2}) {
    KOVUnicodeString response;
    ASSERT_EQ(QORPPRWebServicesCalls::GetRelationsFromEcoSystemService(objects, List({}), List({}),
                                                                       response, withDetail),
              0);
    const std::vector<RecordedRequest> requests = server_->Requests();
    ASSERT_FALSE(requests.empty());
    const std::string& body = requests.back().body;
    EXPECT_EQ(body, std::string("{\n\"relations\":[],\"excludedRelations\":[],"
                                "\"ids\":[\"first\",\"\",\"\",\"\",\"last\",\"first\"],"
                                "\"ecoSystemWithDetail\":") +
                        (withDetail != 0 ? "true" : "false") +
                        ",\"trueREST\":true,\"displayTime\":true\n}")
        << "detail flag " << int{withDetail};
    EXPECT_EQ(StringsOf(body, "ids"), ids);
  }

  // The caller's list is only read: the same handles, holding no extra reference.
  ASSERT_EQ(objects.Size(), 6);
  for (int position = 1; position <= objects.Size(); ++position) {
    EXPECT_EQ(objects[position], handles[static_cast<std::size_t>(position - 1)]);
  }
  EXPECT_EQ(first->AddRef() - 1, referencesBefore);
  first->Release();
}

// The body is written while the identifiers are read, its room foreseen from the first one: an
// empty or short first identifier, longer ones after it and identifiers to escape must still
// travel whole.
TEST_F(EcosystemQuery, IdentifiersLongerThanTheFirstOrToEscapeTravelWhole) {
  const std::string longId(100, 'L');
  const std::string thirtyTwo = "0123456789abcdef0123456789ABCDEF";
  struct Case {
    Items ids;
    std::string written;  // the ids as they stand in the body
  };
  const std::vector<Case> cases = {
      {{"", longId, thirtyTwo}, "\"\",\"" + longId + "\",\"" + thirtyTwo + "\""},
      {{"a", "quote\"back\\slash\ttab", longId + "\"" + longId},
       "\"a\",\"quote\\\"back\\\\slash\\ttab\",\"" + longId + "\\\"" + longId + "\""},
      {{thirtyTwo.substr(0, 31) + "\"", thirtyTwo},
       "\"" + thirtyTwo.substr(0, 31) + "\\\"\",\"" + thirtyTwo + "\""},
  };
  for (const Case& c : cases) {
    std::vector<KOVBaseUnknown_var> handles;
    for (const std::string& id : c.ids) {
      handles.push_back(QORPPRMultiModelComponents::CreateWithoutIdentificator(
          KOVUnicodeStringBytes::Make(id.data(), id.size())));
    }
    KOVUnicodeString response;
    ASSERT_EQ(QORPPRWebServicesCalls::GetRelationsFromEcoSystemService(
                  Objects(handles), List({"R"}), List({}), response, 0),
              0);
    const std::string body = server_->Requests().back().body;
    EXPECT_EQ(body,
              "{\n\"relations\":[\"R\"],\"excludedRelations\":[],\"ids\":[" + c.written +
                  "],\"ecoSystemWithDetail\":false,\"trueREST\":true,\"displayTime\":true\n}");
    EXPECT_EQ(StringsOf(body, "ids"), c.ids);
  }
}

TEST_F(EcosystemQuery, FailedRequestReturnsTheClientStatusAndKeepsTheResponse) {
  const KOVListValKOVBaseUnknown_var objects =
      Objects({QORPPRMultiModelComponents::Create("object")});

  replyStatus_ = 500;
  KOVUnicodeString response("kept");
  const int serverError = QORPPRWebServicesCalls::GetRelationsFromEcoSystemService(
      objects, List({"R"}), List({}), response, 1);
  EXPECT_EQ(serverError, 500);
  EXPECT_EQ(serverError, DirectPostStatus(server_->Url() + kEcosystemPath));
  EXPECT_EQ(Text(response), "kept");
  EXPECT_EQ(server_->Requests().front().target, kEcosystemPath);

  // Nothing listens at the address.
  const std::string closed = "http://127.0.0.1:" + std::to_string(qorppr::test::ClosedPort());
  ZKWSysTSSetArg("Url", closed.c_str());
  const int refused = QORPPRWebServicesCalls::GetRelationsFromEcoSystemService(
      objects, List({"R"}), List({}), response, 1);
  EXPECT_GT(refused, 0);
  EXPECT_LT(refused, 100) << "a failure below HTTP";
  EXPECT_EQ(refused, DirectPostStatus(closed + kEcosystemPath));
  EXPECT_EQ(Text(response), "kept");
}

// Bad input, from the table every operation is tried with.

using namespace qorppr::test::bad_input;

TEST_F(BadInput, EcosystemQueryPostsAnyIdentifiersAndNamesEscapedAsJson) {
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
    const std::string body = server.Requests().back().body;
    EXPECT_TRUE(body == EcosystemBody(ids, {bad.bytes}, {bad.bytes, "x"})) << Printable(body);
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

}  // namespace
