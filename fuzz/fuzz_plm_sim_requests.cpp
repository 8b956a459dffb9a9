// The PLM simulator with raw request bytes over loopback, and its choice of a content coding.
//
// The simulator runs as a child process for the whole run (started in LLVMFuzzerInitialize on a
// port of its own choosing, stopped by its pid at exit); each input opens one connection, sends
// its bytes, closes its sending side and reads until the simulator closes, within a bound.
//
// Input: one byte at the very start whose low bit chooses the part; then, for the simulator, the
// request bytes as they go on the wire; for the coding, an Accept-Encoding value.
//
// Checks. Simulator: every answer that comes starts with an HTTP/1.1 status line whose status is
// below 500; the simulator still takes connections; and each line it logged since the last input
// has the form "plm-sim: METHOD PATH query=[names] headers=[names] -> status" (or a line about a
// connection), holds no control byte, and, for a request read as HTTP (not 400), names as query
// parameters only names of the request target's query and as headers only names of the request's
// header lines, so that no header or query value is logged. Coding: identity for an absent or blank
// header; otherwise a coding whose name (or "*" for gzip) the header holds.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Compression.h"
#include "FuzzSupport.h"
#include "PlmSimulatorProcess.h"

namespace {

namespace plmsim = qorppr::plmsim;

std::unique_ptr<qorppr::test::PlmSimulatorProcess> simulator;
int simulatorPort = -1;
std::size_t logRead = 0;  // how much of the simulator's log the checks have read

void StopSimulator() {
  simulator.reset();
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// The simulator's answer to `request` on a connection of its own; empty when it closed without
// one or did not answer within the bound.
std::string Exchange(std::string_view request) {
  const int connection = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  QORPPR_FUZZ_CHECK(connection >= 0);
  timeval bound{5, 0};
  ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(simulatorPort));
  // libFuzzer's timer interrupts calls now and then: an interrupted connect goes on by itself.
  if (::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    pollfd connecting{connection, POLLOUT, 0};
    int error = errno;
    if (error == EINTR && ::poll(&connecting, 1, 5000) == 1) {
      socklen_t length = sizeof error;
      ::getsockopt(connection, SOL_SOCKET, SO_ERROR, &error, &length);
    }
    if (error != 0) {
      errno = error;
      std::perror("connecting to the simulator");
      QORPPR_FUZZ_CHECK(false);
    }
  }
  while (!request.empty()) {
    const ssize_t sent = ::send(connection, request.data(), request.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) break;
    request.remove_prefix(static_cast<std::size_t>(sent));
  }
  ::shutdown(connection, SHUT_WR);
  std::string answer;
  char buffer[4096];
  while (answer.size() < (1u << 20)) {
    const ssize_t received = ::recv(connection, buffer, sizeof buffer, 0);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(received));
  }
  // Closed with a reset: a closing side that sent its FIN first would keep the port in TIME_WAIT,
  // and a run of hundreds of thousands of connections would use up the ephemeral ports.
  const linger reset{1, 0};
  ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(connection);
  return answer;
}

// The header names and the query's parameter names of a request, as its bytes hold them.
struct Names {
  std::vector<std::string> headers;  // lower case
  std::string target;
};

Names NamesOf(std::string_view request) {
  Names names;
  const std::size_t firstLineEnd = request.find('\n');
  std::string_view firstLine = request.substr(0, firstLineEnd);
  if (firstLine.ends_with('\r')) firstLine.remove_suffix(1);
  // The target is the second word of the first line; runs of blanks part words.
  std::vector<std::string_view> words;
  while (!firstLine.empty()) {
    const std::size_t space = firstLine.find(' ');
    if (space != 0) words.push_back(firstLine.substr(0, space));
    if (space == std::string_view::npos) break;
    firstLine.remove_prefix(space + 1);
  }
  // The server takes the target without its fragment.
  if (words.size() >= 2) names.target = std::string(words[1].substr(0, words[1].find('#')));
  std::string_view head = firstLineEnd == std::string_view::npos ? std::string_view()
                                                                 : request.substr(firstLineEnd + 1);
  while (!head.empty()) {
    const std::size_t end = head.find('\n');
    const std::string_view line = head.substr(0, end);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) names.headers.push_back(Lower(line.substr(0, colon)));
    if (end == std::string_view::npos) break;
    head.remove_prefix(end + 1);
  }
  return names;
}

// The text between the last `open` before `before` and the next "]" after it, split at commas.
// (The path, logged first, may hold either opening itself.)
std::vector<std::string> ListIn(std::string_view line, std::string_view open,
                                std::size_t before = std::string_view::npos) {
  const std::size_t start = line.rfind(open, before);
  QORPPR_FUZZ_CHECK(start != std::string_view::npos);
  const std::string_view rest = line.substr(start + open.size());
  const std::size_t end = rest.find(']');
  QORPPR_FUZZ_CHECK(end != std::string_view::npos);
  std::vector<std::string> items;
  std::string_view list = rest.substr(0, end);
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    items.emplace_back(list.substr(0, comma));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return items;
}

// A logged name as it stood in the request: the log writes bytes outside printable ASCII, and
// the backslash, as \xHH.
std::string Unescaped(std::string_view logged) {
  std::string text;
  for (std::size_t k = 0; k < logged.size(); ++k) {
    if (logged[k] == '\\' && k + 3 < logged.size() && logged[k + 1] == 'x') {
      text += static_cast<char>(std::stoi(std::string(logged.substr(k + 2, 2)), nullptr, 16));
      k += 3;
    } else {
      text += logged[k];
    }
  }
  return text;
}

void CheckLogLine(std::string_view line, const Names& names) {
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    QORPPR_FUZZ_CHECK(byte >= 0x20 && byte != 0x7F);
  }
  if (!line.starts_with("plm-sim: ")) return;  // a line about a connection
  QORPPR_FUZZ_CHECK(line.find(" -> ") != std::string_view::npos);
  // A request that the server could not read as HTTP (400) has no names and values of its own to
  // tell apart.
  if (line.ends_with(" -> 400")) return;
  // The names are searched for in the request's bytes, so that a bare line end or a repeated
  // name read otherwise than here is no false alarm; a value is never a whole name there.
  const std::size_t question = names.target.find('?');
  const std::string query = question == std::string::npos ? "" : names.target.substr(question + 1);
  const std::size_t headersAt = line.rfind(" headers=[");
  QORPPR_FUZZ_CHECK(headersAt != std::string_view::npos);
  // A name with a comma, a bracket or a blank cannot be told apart in the log's lists (a blank
  // lets it hold " query=[" or " headers=["): such a request's lists are not checked.
  const auto ambiguous = [](std::string_view text) {
    return text.find_first_of(",[] ") != std::string_view::npos;
  };
  const bool ambiguousHeaders = std::any_of(names.headers.begin(), names.headers.end(), ambiguous);
  for (const std::string& logged : ambiguous(query) || ambiguousHeaders
                                       ? std::vector<std::string>()
                                       : ListIn(line, " query=[", headersAt)) {
    const std::string name = Unescaped(logged);
    bool found = false;
    for (std::size_t at = query.find(name); at != std::string::npos && !found;
         at = query.find(name, at + 1)) {
      const bool starts = at == 0 || query[at - 1] == '&';
      const std::size_t after = at + name.size();
      found = starts && (after == query.size() || query[after] == '=' || query[after] == '&');
    }
    QORPPR_FUZZ_CHECK(found);
  }
  for (const std::string& logged :
       ambiguousHeaders ? std::vector<std::string>() : ListIn(line, " headers=[")) {
    const std::string name = Lower(Unescaped(logged));
    const bool found =
        std::any_of(names.headers.begin(), names.headers.end(), [&](const std::string& header) {
          return header == name || header.find(name) != std::string::npos;
        });
    QORPPR_FUZZ_CHECK(found);
  }
}

std::string NewLogText() {
  std::ifstream stream(simulator->LogPath(), std::ios::binary);
  stream.seekg(static_cast<std::streamoff>(logRead));
  std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  // Only whole lines: the rest is read with the next input.
  const std::size_t end = text.rfind('\n');
  text.resize(end == std::string::npos ? 0 : end + 1);
  logRead += text.size();
  return text;
}

void CheckSimulator(std::string_view request) {
  const std::string answer = Exchange(request);
  if (!answer.empty()) {
    QORPPR_FUZZ_CHECK(answer.starts_with("HTTP/1.1 ") && answer.size() >= 12);
    const std::string_view code = std::string_view(answer).substr(9, 3);
    QORPPR_FUZZ_CHECK(std::all_of(code.begin(), code.end(), ::isdigit));
    QORPPR_FUZZ_CHECK(code < "500");
  }
  const Names names = NamesOf(request);
  const std::string logText = NewLogText();
  std::string_view log = logText;
  while (!log.empty()) {
    const std::size_t end = log.find('\n');
    CheckLogLine(log.substr(0, end), names);
    log.remove_prefix(end + 1);
  }
}

void CheckCoding(std::string_view acceptEncoding) {
  const plmsim::ContentCoding coding = plmsim::ChooseCoding(acceptEncoding);
  const std::string lower = Lower(acceptEncoding);
  if (lower.find_first_not_of(" \t") == std::string::npos) {
    QORPPR_FUZZ_CHECK(coding == plmsim::ContentCoding::kIdentity);
  }
  switch (coding) {
    case plmsim::ContentCoding::kGzip:
      QORPPR_FUZZ_CHECK(lower.find("gzip") != std::string::npos ||
                        lower.find('*') != std::string::npos);
      break;
    case plmsim::ContentCoding::kBrotli:
      QORPPR_FUZZ_CHECK(lower.find("br") != std::string::npos);
      break;
    case plmsim::ContentCoding::kZstd:
      QORPPR_FUZZ_CHECK(lower.find("zstd") != std::string::npos);
      break;
    case plmsim::ContentCoding::kIdentity:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  simulator = std::make_unique<qorppr::test::PlmSimulatorProcess>(
      QORPPR_PLM_SIM, std::vector<std::string>{"--port", "0"});
  simulatorPort = simulator->Port();
  QORPPR_FUZZ_CHECK(simulatorPort > 0);
  std::atexit(StopSimulator);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((data[0] & 1u) == 0) {
    CheckSimulator(rest);
  } else {
    CheckCoding(rest);
  }
  return 0;
}
