// Answers: the peak memory of one CallGETWebService, in a forked child, for a large gzip answer,
// a refusal (404) whose gzip body decodes to as much, and a 2xx answer whose Content-Length is
// past KOV_HTTP_MAX_ANSWER_BYTES. Each figure is the child's peak resident set beyond what it
// held after a first small request, against the size of the decoded answer.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "BenchEnvironment.h"
#include "KOVUnicodeString.h"
#include "QORPPRWebServicesCalls.h"
#include "ZKWSysTSGetArg.h"

namespace {

// Compresses in a single deflate call: the buffer is sized by deflateBound once the stream is set
// up, so Z_FINISH has room to write the whole result. The length goes through zlib's 32-bit uInt,
// so the text must stay below 4 GiB.
std::string Gzip(const std::string& text) {
  z_stream stream{};
  // Adding 16 to the window bits of 15 makes zlib write a gzip header and trailer instead of its
  // own, to match the Content-Encoding: gzip that the replies declare.
  if (deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  // Cuts the buffer from the upper bound to the bytes really produced, as Reply takes
  // Content-Length from the string's size.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// A JSON-like text of `bytes` bytes that compresses as answers do.
std::string AnswerText(std::size_t bytes) {
  std::string text = "[";
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    // The multiplier scatters the ids, so neighbouring items share less text: item 1 gets 7919,
    // and item 127 gets 1005713 % 1000003 = 5710.
    text += "{\"id\":\"" + std::to_string(i * 7919 % 1000003) + "\",\"name\":\"part " +
            std::to_string(i) + "\"},";
  }
  // Makes the size exact by cutting the last item where it stands. The array is never closed, so
  // the text must not be handed to a JSON parser.
  text.resize(bytes);
  return text;
}

// Answers each GET by its path with bytes made once, then keeps or closes the connection.
class AnswerServer {
 public:
  explicit AnswerServer(std::map<std::string, std::string> answers) : answers_(std::move(answers)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero here, so the system picks a free one; getsockname reads it back for
    // Url().
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) ||
        ::listen(listener_, 16) != 0) {
      throw std::runtime_error("the answer server cannot listen");
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, since the thread uses the listener as soon as it runs.
    acceptor_ = std::thread([this] { Accept(); });
  }
  // The order matters. The acceptor is joined first, so no socket or worker is added afterwards;
  // shutting the sockets down then wakes workers blocked in recv or send. Descriptors are closed
  // after the joins, so that no worker can touch a number the system has already given to
  // something else.
  ~AnswerServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      for (const int socket : sockets_) ::shutdown(socket, SHUT_RDWR);
    }
    for (std::thread& worker : workers_) worker.join();
    for (const int socket : sockets_) ::close(socket);
    ::close(listener_);
  }
  AnswerServer(const AnswerServer&) = delete;
  AnswerServer& operator=(const AnswerServer&) = delete;

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void Accept() {
    while (!stopping_) {
      pollfd listening{listener_, POLLIN, 0};
      // The 100 ms limit lets the loop look at stopping_ again even when nobody connects.
      if (::poll(&listening, 1, 100) <= 0) continue;
      const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (socket < 0) continue;
      std::lock_guard lock(mutex_);
      sockets_.push_back(socket);
      workers_.emplace_back([this, socket] { Serve(socket); });
    }
  }

  // Runs on one thread per connection, collecting bytes until a blank line ends a request head. A
  // request body is not expected. Returning leaves the socket open; the destructor closes it.
  void Serve(int socket) {
    std::string head;
    char bytes[8192];
    while (!stopping_) {
      const std::size_t end = head.find("\r\n\r\n");
      if (end == std::string::npos) {
        const ssize_t count = ::recv(socket, bytes, sizeof bytes, 0);
        if (count <= 0) return;
        head.append(bytes, static_cast<std::size_t>(count));
        continue;
      }
      // For "GET /gzip HTTP/1.1" start is 4 and the next space is at 9, which gives "/gzip".
      const std::size_t start = head.find(' ') + 1;
      const std::string path = head.substr(start, head.find(' ', start) - start);
      // Bytes past the blank line belong to the next request on this connection and are kept.
      head.erase(0, end + 4);
      const auto answer = answers_.find(path);
      if (answer == answers_.end()) return;
      for (std::size_t sent = 0; sent < answer->second.size();) {
        // A send may take just part of a large answer, hence the loop. MSG_NOSIGNAL turns a
        // connection the client has dropped into an error return; otherwise SIGPIPE would end the
        // whole benchmark.
        const ssize_t count = ::send(socket, answer->second.data() + sent,
                                     answer->second.size() - sent, MSG_NOSIGNAL);
        if (count <= 0) return;
        sent += static_cast<std::size_t>(count);
      }
    }
  }

  // Not changed after construction, so the workers read it without the mutex.
  std::map<std::string, std::string> answers_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<int> sockets_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// Each line in `headers` must end with its own CRLF, because the CRLF added after them is the
// blank line that ends the head.
std::string Reply(int status, const std::string& body, const std::string& headers) {
  return "HTTP/1.1 " + std::to_string(status) +
         " Bench\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers + "\r\n" +
         body;
}

std::size_t AnswerBytes() {
  return qorppr::bench::SmokeRun() ? std::size_t{4} << 20 : std::size_t{256} << 20;
}

// Built on the first call, which BM_AnswerPeak makes before it forks, so the text and its
// compression do not count towards a child's peak.
AnswerServer& Server() {
  static AnswerServer server([] {
    const std::string text = AnswerText(AnswerBytes());
    const std::string gzip = Gzip(text);
    // The announced length is 2 GiB, twice the limit of 1 GiB that BM_AnswerPeak sets.
    return std::map<std::string, std::string>{
        {"/warm", Reply(200, "{}", "")},
        {"/gzip", Reply(200, gzip, "Content-Encoding: gzip\r\n")},
        {"/refused", Reply(404, gzip, "Content-Encoding: gzip\r\n")},
        // The head alone: the body it announces never comes.
        {"/announced", "HTTP/1.1 200 Bench\r\nContent-Length: 2147483648\r\n\r\n"},
    };
  }());
  return server;
}

// The peak of one call in a forked child, beyond its resident set after a first small call; -1
// when the child failed.
long PeakKiB(const std::string& path, int& status) {
  int ends[2];
  if (::pipe(ends) != 0) return -1;
  std::fflush(stdout);
  const pid_t child = ::fork();
  // The child has no copy of the server's threads; its requests are answered by those of the
  // parent.
  if (child == 0) {
    ::close(ends[0]);
    KOVUnicodeString warm;
    // Takes the costs of a first request out of the difference measured below.
    QORPPRWebServicesCalls::CallGETWebService("/warm", warm);
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    KOVUnicodeString response;
    const int result = QORPPRWebServicesCalls::CallGETWebService(path.c_str(), response);
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    char line[64];
    // ru_maxrss is a high-water mark in KiB, so the difference is 0 when the second call stays
    // under the earlier peak.
    const int length =
        std::snprintf(line, sizeof line, "%d %ld\n", result, after.ru_maxrss - before.ru_maxrss);
    // _exit skips the static destructors; the server's would try to join threads that do not exist
    // in this process.
    if (::write(ends[1], line, static_cast<std::size_t>(length)) != length) ::_exit(1);
    ::_exit(0);
  }
  ::close(ends[1]);
  char line[64] = {};
  // The parent has closed its own write end, so a child that dies without reporting gives end of
  // file here rather than a wait without end.
  const ssize_t count = child > 0 ? ::read(ends[0], line, sizeof line - 1) : -1;
  ::close(ends[0]);
  if (child > 0) ::waitpid(child, nullptr, 0);
  long peak = -1;
  if (count <= 0 || std::sscanf(line, "%d %ld", &status, &peak) != 2) return -1;
  return peak;
}

// The address and the limit are set in the parent, and the child inherits both through the fork.
void BM_AnswerPeak(benchmark::State& state, std::string path, int expectedStatus) {
  ZKWSysTSSetArg("Url", Server().Url().c_str());
  ::setenv("KOV_HTTP_MAX_ANSWER_BYTES", std::to_string(std::size_t{1} << 30).c_str(), 1);
  long peak = 0;
  int status = -1;
  for (auto _ : state) peak = PeakKiB(path, status);
  // A call that ended with another status took a different path, so its memory figure is dropped.
  if (peak < 0 || status != expectedStatus) {
    state.SkipWithError(("status " + std::to_string(status)).c_str());
    return;
  }
  // The decoded size serves as the base for all three cases, even the announced one, whose body is
  // never sent. With 256 MiB, a peak of 262144 KiB gives a ratio of 1.0.
  const double answer = static_cast<double>(AnswerBytes());
  state.counters["answer_bytes"] = answer;
  state.counters["peak_bytes"] = static_cast<double>(peak) * 1024.0;
  state.counters["peak_ratio"] = static_cast<double>(peak) * 1024.0 / answer;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (const auto& [name, path, status] :
       {std::tuple{"AnswerPeak/gzip", "/gzip", 0},
        std::tuple{"AnswerPeak/refused", "/refused", 404},
        std::tuple{"AnswerPeak/announced-too-large", "/announced", 63}}) {
    // Another iteration would just overwrite the peak, so each case forks one child per run.
    benchmark::RegisterBenchmark(name, BM_AnswerPeak, std::string(path), status)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
