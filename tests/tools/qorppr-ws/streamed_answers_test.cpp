// get and flatten stream to their output as their input arrives: a failure after some bytes were
// written is said on stderr after them on stdout, and leaves no --output file; a bound set on
// purpose stops a stream, the bound on what is held does not.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LoopbackServer.h"
#include "ToolRuns.h"

namespace qorppr::test {
namespace {

// A body of `size` bytes, each line telling its place, so that a prefix of it shows where it ends.
std::string NumberedBody(std::size_t size) {
  std::string body;
  for (int line = 0; body.size() < size; ++line) body += "line " + std::to_string(line) + "\n";
  body.resize(size);
  return body;
}

struct FailedAnswer {
  const char* name;
  Reply reply;
  std::vector<std::string> options;
  std::vector<std::string> words;  // in the message on stderr
  std::string body;                // what the whole answer would have been, decoded
};

class StreamedAnswerTest : public QorpprWsLoopbackTest {};

TEST_F(StreamedAnswerTest, AnAnswerThatFailsIsSaidAfterItsBytesAndLeavesNoFile) {
  const std::string body = NumberedBody(300000);
  const std::string gzipped = Encoded(body, "gzip");
  const std::string gzipHead = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                               std::to_string(gzipped.size()) + "\r\n\r\n";
  const std::vector<FailedAnswer> cases = {
      {"cut",
       {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
            body.substr(0, 200000),
        true},
       {},
       {"0x00000012 answer cut off"},
       body},
      {"compressed, then cut",
       {gzipHead + gzipped.substr(0, gzipped.size() / 2), true},
       {},
       {"0x00000012 answer cut off"},
       body},
      {"compressed stream that ends early",
       {"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
        std::to_string(gzipped.size() / 2) + "\r\n\r\n" + gzipped.substr(0, gzipped.size() / 2)},
       {},
       {"0x00000012 answer cut off"},
       body},
      {"longer than --max-bytes",
       HttpReply(200, body),
       {"--max-bytes", "100000"},
       {"longer than --max-bytes 100000"},
       body},
  };
  for (const FailedAnswer& failed : cases) {
    SCOPED_TRACE(failed.name);
    LoopbackServer server([&failed](const RecordedRequest&) { return failed.reply; });
    const std::vector<std::string> environment =
        With(CleanEnvironment(),
             {"QORPPR_URL=" + server.Url(), "QORPPR_CTX=ctx::Line3", "KOV_HTTP_RETRIES=0"});

    const Outcome toStdout =
        RunChild(kTool, Concat({"get", "/answer"}, failed.options), environment);
    EXPECT_EQ(toStdout.exitCode, 1) << toStdout;
    EXPECT_TRUE(HasAll(toStdout.err, failed.words)) << toStdout;
    EXPECT_FALSE(toStdout.out.empty());
    EXPECT_LT(toStdout.out.size(), failed.body.size());
    EXPECT_TRUE(failed.body.starts_with(toStdout.out)) << toStdout.out.size() << " bytes";

    const std::filesystem::path output = folder_.Path() / "answer.json";
    const Outcome toFile = RunChild(
        kTool, Concat({"get", "/answer", "-o", output.string()}, failed.options), environment);
    EXPECT_EQ(toFile.exitCode, 1) << toFile;
    EXPECT_TRUE(HasAll(toFile.err, failed.words)) << toFile;
    EXPECT_EQ(toFile.out, "");
    EXPECT_FALSE(std::filesystem::exists(output));
  }
}

TEST_F(StreamedAnswerTest, TheBoundOnWhatIsHeldLetsAStreamedAnswerPass) {
  const std::string body = NumberedBody(200000);
  LoopbackServer server([&body](const RecordedRequest&) { return HttpReply(200, body); });
  const std::vector<std::string> environment = With(
      CleanEnvironment(),
      {"QORPPR_URL=" + server.Url(), "QORPPR_CTX=ctx::Line3", "KOV_HTTP_MAX_ANSWER_BYTES=1000"});
  const std::filesystem::path output = folder_.Path() / "answer.json";
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"get", "/answer"},
        std::vector<std::string>{"get", "/answer", "-o", output.string()},
        std::vector<std::string>{"get", "/answer", "--max-bytes", "200000"}}) {
    const Outcome outcome = RunChild(kTool, arguments, environment);
    EXPECT_EQ(outcome.exitCode, 0) << outcome;
    EXPECT_TRUE((arguments.size() == 4 && arguments[2] == "-o" ? ReadWhole(output) : outcome.out) ==
                body);
  }
}

// flatten writes each batch of elements as it is walked: a text that fails after them is said
// after their pairs on stdout, and leaves an --output file as it was.
TEST(QorpprWsLocalTest, FlattenThatFailsSaysSoAfterItsPairsAndLeavesTheFileAsItWas) {
  std::string text = "[";
  for (int k = 0; k < 100000; ++k) text += R"({"k":"v)" + std::to_string(k) + R"("},)";
  const std::string cut = text + R"({"k":"w)";
  TemporaryDirectory folder;
  const std::filesystem::path output = folder.Write("pairs.tsv", "as it was\n");

  const Outcome toStdout = RunChild(kTool, {"flatten", "--key", "k"}, NoServer(), cut);
  EXPECT_EQ(toStdout.exitCode, 1) << toStdout;
  EXPECT_TRUE(HasAll(toStdout.err, {"flatten -", "not valid JSON"})) << toStdout;
  EXPECT_TRUE(toStdout.out.starts_with("k\tv0\nk\tv1\n")) << toStdout.out.substr(0, 100);
  EXPECT_TRUE(toStdout.out.ends_with("k\tv99999\n")) << toStdout.out.size() << " bytes";

  const Outcome toFile =
      RunChild(kTool, {"flatten", "--key", "k", "-o", output.string()}, NoServer(), cut);
  EXPECT_EQ(toFile.exitCode, 1) << toFile;
  EXPECT_EQ(toFile.out, "");
  EXPECT_EQ(ReadWhole(output), "as it was\n");
}

}  // namespace
}  // namespace qorppr::test
