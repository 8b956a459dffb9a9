// get and post: a service path of the user's, and the answer as it came.

#include <string>

#include "AnswerOutput.h"
#include "FailedRequests.h"
#include "Inputs.h"
#include "Messages.h"
#include "QORPPRWebServicesCalls.h"
#include "StreamedAnswer.h"
#include "Subcommands.h"
#include "Texts.h"

namespace qorppr::ws {
namespace {

int Get(const CommandLine& line) {
  return RequestStreamed(line.global, "get " + line.path, line.global.url + line.path,
                         [&line](KOVUnicodeString& answer) {
                           return QORPPRWebServicesCalls::CallGETWebService(StringOf(line.path),
                                                                            answer);
                         });
}

int Post(const CommandLine& line) {
  std::string body;
  if (!line.bodyFile.empty()) {
    if (auto refused = ReadInputFile("--body-file", line.bodyFile, kNoLimit, body)) {
      return Refusal(*refused);
    }
  }
  return RequestStreamed(line.global, "post " + line.path, line.global.url + line.path,
                         [&line, &body](KOVUnicodeString& answer) {
                           return QORPPRWebServicesCalls::CallPOSTWebService(
                               StringOf(body), StringOf(line.path), answer, line.withToken ? 1 : 0);
                         });
}

void DefineGet(CLI::App& command, CommandLine& line) {
  command.add_option("PATH", line.path, "Service path, appended to the server address")->required();
}

void DefinePost(CLI::App& command, CommandLine& line) {
  command.add_option("PATH", line.path, "Service path, appended to the server address")->required();
  command.add_option("--body-file", line.bodyFile,
                     "File holding the body, - for stdin (default: empty)");
  command.add_flag("--with-token", line.withToken, "Send the security token header");
}

}  // namespace

const Subcommand kGet{nullptr,   "get", "GET a service path and print the answer",
                      DefineGet, Get,   Reads::Server};
const Subcommand kPost{nullptr,    "post", "POST a body to a service path and print the answer",
                       DefinePost, Post,   Reads::Server};

}  // namespace qorppr::ws
