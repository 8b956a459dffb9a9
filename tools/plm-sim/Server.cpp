#include "Server.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "Answers.h"
#include "Conditions.h"
#include "Log.h"

namespace qorppr::plmsim {
namespace {

// Request bodies beyond this size are refused (413) before they are read whole.
constexpr std::size_t kMaximumBodyLength = 8u << 20;
// Requests served on one connection before the server closes it.
constexpr std::size_t kKeepAliveMaximumCount = 100000;

// Marks the response of a request whose connection was dropped, for the log; nothing of it is
// sent.
constexpr char kDroppedMark[] = "X-Plm-Sim-Dropped";

constexpr char kNoSecurityContext[] = "the SecurityContext header is missing or empty";

// Headers that the HTTP server adds to a request itself; they did not come from the client.
bool IsConnectionDetail(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

void LogRequest(const httplib::Request& request, const httplib::Response& response) {
  std::string line = "plm-sim: ";
  AppendPrintable(line, request.method.empty() ? "-" : request.method);
  line += ' ';
  AppendPrintable(line, request.path.empty() ? "-" : request.path);
  line += " query=[";
  // Names only, as the target carries them: a query value is as much the client's business as a
  // header value, and the parsed parameters would also hold a form body's content.
  const char* separator = "";
  const std::string_view target = request.target;
  const std::size_t question = target.find('?');
  std::string_view query = question == std::string_view::npos ? "" : target.substr(question + 1);
  while (!query.empty()) {
    const std::string_view parameter = query.substr(0, query.find('&'));
    query.remove_prefix(std::min(query.size(), parameter.size() + 1));
    const std::string_view name = parameter.substr(0, parameter.find('='));
    if (name.empty()) continue;
    line += separator;
    AppendPrintable(line, name);
    separator = ",";
  }
  line += "] headers=[";
  separator = "";
  for (const auto& header : request.headers) {
    if (IsConnectionDetail(header.first)) continue;
    line += separator;
    AppendPrintable(line, header.first);
    separator = ",";
  }
  line += "] -> ";
  line += response.has_header(kDroppedMark) ? "dropped" : std::to_string(response.status);
  line += "\n";
  WriteLogLine(line);
}

bool HasSecurityContext(const httplib::Request& request) {
  const std::string value = request.get_header_value("SecurityContext");
  return value.find_first_not_of(" \t") != std::string::npos;
}

// `serve` behind the network conditions and the check of the security context. The check is made
// in the handler, once the body has been read, rather than before routing: a request refused
// before its body is read would leave that body on a kept-alive connection, to be taken for the
// next request.
httplib::Server::Handler Served(std::function<Answer(const httplib::Request&)> serve,
                                const NetworkConditions& conditions) {
  return [serve = std::move(serve), conditions](const httplib::Request& request,
                                                httplib::Response& response) {
    switch (DecideFate(conditions)) {
      case Fate::kDrop:
        if (ShutDownConnectionOf(request)) {
          response.set_header(kDroppedMark, "1");
          return;
        }
        break;
      case Fate::kFail:
        Deliver(FailureAnswer(conditions), request, response, conditions);
        return;
      case Fate::kAnswer:
        break;
    }
    Deliver(HasSecurityContext(request) ? serve(request) : ErrorAnswer(401, kNoSecurityContext),
            request, response, conditions);
  };
}

}  // namespace

void ConfigureServer(httplib::Server& server, const Fixtures& fixtures,
                     const ServerSettings& settings) {
  server.new_task_queue = [threads = settings.threads] { return new httplib::ThreadPool(threads); };
  server.set_keep_alive_max_count(kKeepAliveMaximumCount);
  server.set_tcp_nodelay(true);
  server.set_payload_max_length(kMaximumBodyLength);
  HeadDeadline* const deadline = settings.headDeadline;
  // The head is whole once the server routes the request, before its body is read.
  server.set_pre_routing_handler([deadline](const httplib::Request& request, httplib::Response&) {
    if (deadline != nullptr) deadline->HeadArrived(PeerOf(request));
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.set_logger([deadline](const httplib::Request& request, const httplib::Response& response) {
    if (deadline != nullptr) deadline->Answered(PeerOf(request));
    LogRequest(request, response);
  });

  // Errors of the HTTP server itself come without content, unlike the answers of the handlers. An
  // unknown path is one of them, and is refused for a missing security context like every other
  // request; its body, if any, has been read by then.
  const NetworkConditions conditions = settings.conditions;
  server.set_error_handler(
      [conditions](const httplib::Request& request, httplib::Response& response) {
        if (response.has_header("Content-Type")) return;
        if (response.status == 404 && !HasSecurityContext(request)) {
          Deliver(ErrorAnswer(401, kNoSecurityContext), request, response, conditions);
          return;
        }
        const std::string reason = response.status == 404   ? "no such service path"
                                   : response.status == 413 ? "the request body is too large"
                                                            : "the request was refused";
        Deliver(ErrorAnswer(response.status, reason), request, response, conditions);
      });

  server.set_exception_handler([conditions](const httplib::Request& request,
                                            httplib::Response& response,
                                            std::exception_ptr failure) {
    std::string what = "unknown exception";
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      what = error.what();
    } catch (...) {
    }
    WriteLogLine("plm-sim: internal error: " + what + "\n");
    Deliver(ErrorAnswer(500, "internal error of the simulator"), request, response, conditions);
  });

  server.Post(kEcosystemPath,
              Served(
                  [&fixtures, limits = settings.ecosystemLimits](const httplib::Request& request) {
                    return EcosystemAnswer(fixtures, request.body, limits);
                  },
                  conditions));
  server.Get(kRolesLayoutPath, Served(
                                   [&fixtures](const httplib::Request& request) {
                                     return RolesLayoutAnswer(fixtures, request.params);
                                   },
                                   conditions));
  server.Get(kParameterSetLookupPath, Served(
                                          [&fixtures](const httplib::Request& request) {
                                            return ParameterSetLookupAnswer(fixtures,
                                                                            request.params);
                                          },
                                          conditions));
  server.Get(kDocumentPath, Served(
                                [&fixtures](const httplib::Request& request) {
                                  return DocumentAnswer(fixtures, request.params);
                                },
                                conditions));
}

}  // namespace qorppr::plmsim
