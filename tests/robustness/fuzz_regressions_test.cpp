// Inputs on which the fuzz targets (fuzz/) once found a fault, kept as ordinary tests. Each table
// row names the target that found it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "HttpClientCalls.h"
#include "KOVHttpClient.h"
#include "KOVOmxAny.h"
#include "KOVOmxJson.h"
#include "KOVOmxKeyString.h"
#include "KOVOmxUTF8String.h"
#include "KOVUnicodeStringBytes.h"
#include "LoopbackServer.h"
#include "PlatformTexts.h"
#include "QORPPRWebServicesCalls.h"
#include "ScopedEnvironment.h"
#include "TemporaryDirectory.h"

#ifdef QORPPR_PLM_SIM_FIXTURES_DIR
#include "Answers.h"
#include "Fixtures.h"
#endif

#ifdef QORPPR_WS_SOURCES
#include "EcosystemGraph.h"
#include "Exchanges.h"
#endif

namespace {

using qorppr::test::Text;
using qorppr::test::Unicode;
// The string elements of the array member `name` of the JSON object `body`.
std::vector<std::string> StringArray(const KOVUnicodeString& body, const char* name) {
  KOVOmxJson parser;
  KOVOmxAny root;
  EXPECT_GE(parser.parse(KOVOmxUTF8String(body), root), 0) << Text(body);
  const KOVUnicodeString nameText(name);
  KOVOmxAny array;
  EXPECT_GE(root.MapGetValue(KOVOmxKeyString(nameText), array), 0) << name;
  EXPECT_EQ(array.GetKind(), KOVOmxKindArray) << name;
  std::vector<std::string> items;
  for (int position = 1; position <= array.Size(); ++position) {
    items.push_back(Text(static_cast<KOVUnicodeString>(array[position])));
  }
  return items;
}

TEST(FuzzRegressions, PayloadItemsComeBackFromTheParsedBody) {
  struct Case {
    const char* foundBy;
    std::string item;
  };
  // fuzz_payloads: the resulting-product identifier was written between two pairs of quotes, so
  // that no body was valid JSON (first input: five empty identifiers).
  const Case cases[] = {
      {"fuzz_payloads: empty identifier", ""},
      {"fuzz_payloads: plain identifier", "u"},
      {"fuzz_payloads: escaped bytes", std::string("q\"b\\s\x01n\0l\x7f", 10)},
      {"fuzz_payloads: two-byte character", "\xC3\xA9"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.foundBy);
    KOVListValKOVUnicodeString ids;
    for (int i = 0; i < 5; ++i) ids.Append(Unicode(row.item));

    KOVUnicodeString product;
    EXPECT_EQ(QORPPRWebServicesCalls::PreparePayLoadForResultingProduct(ids, product), S_OK);
    EXPECT_EQ(StringArray(product, "input_physical_ids"), std::vector<std::string>{row.item});

    KOVUnicodeString ecosystem;
    EXPECT_EQ(QORPPRWebServicesCalls::PreparePayLoadForGetEcoSystemWebService(ids, ids, ids,
                                                                              ecosystem, 1),
              S_OK);
    const std::vector<std::string> expected(5, row.item);
    for (const char* member : {"relations", "excludedRelations", "ids"}) {
      EXPECT_EQ(StringArray(ecosystem, member), expected) << member;
    }
  }
}

TEST(FuzzRegressions, ReplayNamesThatAreNoRegularFileFailAtOnce) {
  struct Case {
    const char* foundBy;
    const char* name;
  };
  // fuzz_replay_files: opening a FIFO of the replay folder waited for a writer that never came.
  const Case cases[] = {
      {"fuzz_replay_files: FIFO", "fifo"},
      {"fuzz_replay_files: folder", "folder"},
  };
  const qorppr::test::TemporaryDirectory directory;
  ASSERT_EQ(::mkfifo((directory.Path() / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((directory.Path() / "folder").c_str(), 0700), 0);
  const qorppr::test::ScopedEnvironment replay(qorppr::test::kReplayVariable,
                                               directory.Path().c_str());

  for (const Case& row : cases) {
    SCOPED_TRACE(row.foundBy);
    KOVUnicodeString response("unchanged");
    auto call = std::async(std::launch::async, [&] {
      return QORPPRWebServicesCalls::GetCustoRoleAndNLSFromDMPage(row.name, response);
    });
    if (call.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Release a blocked open by giving the FIFO a writer, so that the test still ends.
      const int writer = ::open((directory.Path() / row.name).c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
      ADD_FAILURE() << "the read did not return";
    }
    EXPECT_LT(call.get(), 0);
    EXPECT_EQ(Text(response), "unchanged");
  }
}

using FuzzRegressionsOverHttp = qorppr::test::HttpClient;

TEST_F(FuzzRegressionsOverHttp, FoldedFirstHeaderLineAfterAKeptAnswerIsAFailure) {
  // fuzz_http_answers: libcurl up to 8.0 followed a pointer to the last header of the handle's
  // previous answer, already freed, when the next answer began with a folded header line; the
  // client kept one easy handle per thread, so any server could make it read freed memory.
  const char* const cases[] = {
      "HTTP/1.1 200 OK\r\n X: y\r\n\r\n",
      "HTTP/1.1 200 OK\r\n\tX: y\r\nContent-Length: 0\r\n\r\n",
      "HTTP/1.1 200\n TK\rrOansfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
      "HTTP/o0\n O\rCKntent-Length: 2 OK\r\nContent-Length: 2\r\n\r\n{}",
  };
  const qorppr::test::ScopedEnvironment oneAttempt("KOV_HTTP_RETRIES", "0");
  for (const char* folded : cases) {
    SCOPED_TRACE(folded);
    std::atomic<int> requests{0};
    qorppr::test::LoopbackServer server([&](const qorppr::test::RecordedRequest&) {
      if (++requests == 2) return qorppr::test::Reply{folded, /*close=*/true};
      return qorppr::test::HttpReply(200, "{}", "Content-Type: application/json\r\n");
    });
    const std::string url = server.Url() + "/answer";
    EXPECT_EQ(qorppr::test::Get(url).status, KOVHttpOk);
    const qorppr::test::Answer answer = qorppr::test::Get(url);
    EXPECT_GT(answer.status, 0);
    EXPECT_LT(answer.status, 100);
    EXPECT_FALSE(answer.body.has_value());
    // The client goes on, and keeps its connections alive from one call to the next.
    EXPECT_EQ(qorppr::test::Get(url).body, "{}");
    EXPECT_EQ(qorppr::test::Get(url).body, "{}");
    EXPECT_EQ(server.ConnectionCount(), 2);
  }
}

TEST_F(FuzzRegressionsOverHttp, HeadsThatLibcurlTakesButAreNotHttpAreBadAnswers) {
  struct Case {
    const char* foundBy;
    const char* answer;
  };
  const Case cases[] = {
      // A header line that starts with "HTTP/" was taken for a new status line, which forgot the
      // Content-Length seen before it.
      {"fuzz_http_answers: lengths around a status-like line",
       "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"},
      // libcurl takes any first line that starts with "HTTP/" for a 200 answer, and a four-digit
      // code for a status.
      {"fuzz_http_answers: no version", "HTTP/o0\r\nContent-Length: 2\r\n\r\n{}"},
      {"fuzz_http_answers: four-digit code", "HTTP/2 1010 OK\r\nContent-Length: 2\r\n\r\n{}"},
  };
  const qorppr::test::ScopedEnvironment oneAttempt("KOV_HTTP_RETRIES", "0");
  for (const Case& row : cases) {
    SCOPED_TRACE(row.foundBy);
    qorppr::test::LoopbackServer server([&](const qorppr::test::RecordedRequest&) {
      return qorppr::test::Reply{row.answer, /*close=*/true};
    });
    const qorppr::test::Answer answer = qorppr::test::Get(server.Url() + "/answer");
    EXPECT_EQ(answer.status, KOVHttpBadAnswer);
    EXPECT_FALSE(answer.body.has_value());
  }
}

TEST_F(FuzzRegressionsOverHttp, ContentLengthBlanksBeforeTheLineEndAreTrimmed) {
  struct Case {
    const char* foundBy;
    const char* answer;
    int status;
  };
  // fuzz_http_answer_rules: the line end was taken off after the blanks, so a blank between the
  // value and the line end made a valid length unreadable, and the answer a bad one.
  const Case cases[] = {
      {"fuzz_http_answer_rules: blank before CRLF",
       "HTTP/1.1 200 OK\r\nContent-Length: 2 \r\n\r\n{}", KOVHttpOk},
      {"fuzz_http_answer_rules: tab before CRLF",
       "HTTP/1.1 200 OK\r\nContent-Length:\t2\t\r\n\r\n{}", KOVHttpOk},
      {"fuzz_http_answer_rules: blank before LF", "HTTP/1.1 200 OK\nContent-Length: 2 \n\n{}",
       KOVHttpOk},
      {"fuzz_http_answer_rules: list with blanks",
       "HTTP/1.1 200 OK\r\nContent-Length: 2 , 2 \r\n\r\n{}", KOVHttpOk},
      // Still refused: no value at all, and an empty member of a list.
      {"fuzz_http_answer_rules: empty value", "HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n{}",
       KOVHttpBadAnswer},
      {"fuzz_http_answer_rules: empty member", "HTTP/1.1 200 OK\r\nContent-Length: 2,\r\n\r\n{}",
       KOVHttpBadAnswer},
  };
  ASSERT_EQ(::setenv("KOV_HTTP_RETRIES", "0", 1), 0);
  for (const Case& row : cases) {
    SCOPED_TRACE(row.foundBy);
    qorppr::test::LoopbackServer server([&](const qorppr::test::RecordedRequest&) {
      return qorppr::test::Reply{row.answer, /*close=*/true};
    });
    const qorppr::test::Answer answer = qorppr::test::Get(server.Url() + "/answer");
    EXPECT_EQ(answer.status, row.status);
    if (row.status == KOVHttpOk) {
      EXPECT_EQ(answer.body, "{}");
    }
  }
}

#ifdef QORPPR_PLM_SIM_FIXTURES_DIR
TEST(FuzzRegressions, SimulatorRefusalsAreJson) {
  struct Case {
    const char* foundBy;
    std::string pattern;
  };
  // fuzz_plm_sim_answers: the refusal of a pattern quoted its bytes, so a pattern that was not
  // UTF-8 gave an error answer that was not JSON.
  const Case cases[] = {
      {"fuzz_plm_sim_answers: syntax error around a stray byte", "e\"a\\Wit).\x01\x90Wit)."},
      {"fuzz_plm_sim_answers: stray byte alone", "\x90"},
      {"fuzz_plm_sim_answers: UTF-8 syntax error", "(\xC3\xA9"},
  };
  const auto fixtures = qorppr::plmsim::LoadFixtures(QORPPR_PLM_SIM_FIXTURES_DIR);
  for (const Case& row : cases) {
    SCOPED_TRACE(row.foundBy);
    const qorppr::plmsim::Answer answer =
        qorppr::plmsim::ParameterSetLookupAnswer(fixtures, {{"custoParameterRegExp", row.pattern}});
    EXPECT_EQ(answer.status, 400);
    KOVOmxJson parser;
    KOVOmxAny root;
    ASSERT_EQ(parser.parse(KOVOmxUTF8String(Unicode(answer.body)), root), S_OK) << answer.body;
    KOVOmxAny reason;
    EXPECT_EQ(root.MapGetValue(KOVOmxKeyString(KOVUnicodeString("error")), reason), S_OK);
    EXPECT_EQ(reason.GetKind(), KOVOmxKindString);
  }
}
#endif

#ifdef QORPPR_WS_SOURCES
TEST(FuzzRegressions, GraphEdgesJoinNamedObjectsOnly) {
  struct Case {
    const char* foundBy;
    const char* answer;
  };
  // fuzz_tool_outputs: a relation whose object has no id, or an entry without an id that has
  // relations, drew an edge to or from a node "" that no statement declared.
  const Case cases[] = {
      {"fuzz_tool_outputs: relation without an id",
       R"([{"id":"A1","relations":[{"relation":"Uses","direction":"incoming","$d":"C3"}]}])"},
      {"fuzz_tool_outputs: entry without an id",
       R"([{"name":"x","relations":[{"relation":"Uses","id":"C3"}]}])"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.foundBy);
    const std::optional<std::string> dot = qorppr::ws::EcosystemAsDot(row.answer);
    ASSERT_TRUE(dot.has_value());
    EXPECT_EQ(dot->find("\"\""), std::string::npos) << *dot;
    EXPECT_EQ(dot->find("->"), std::string::npos) << *dot;
  }
}

TEST(FuzzRegressions, VerboseLinesCarryNoControlByte) {
  // fuzz_exchange_trace: the -v line wrote the answer's Content-Encoding and the address's parts
  // as they came, so that a server's header could send control sequences to the terminal.
  KOVHttpExchangeRecord record;
  record.method = "GET";
  record.scheme = "http";
  record.host = "plm\x07.example";
  record.port = 80;
  record.path = "/a\x1B[2Jb";
  record.queryNames = {"n\x7F"};
  record.contentEncoding = "gzip\x1B]0;title\x07";
  const std::string line = qorppr::ws::VerboseLine(record);
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte >= 0x20 && byte != 0x7F) << line;
  }
  EXPECT_NE(line.find("plm\\x07.example:80/a\\x1B[2Jb?n\\x7F"), std::string::npos) << line;
  EXPECT_NE(line.find(" encoding=gzip\\x1B]0;title\\x07 "), std::string::npos) << line;
}
#endif

}  // namespace
