#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qorppr::bench {

// A minimal HTTP/1.1 server on 127.0.0.1 and an ephemeral port, for runs without the driver's
// nginx (the smoke run): every GET is answered with `getAnswer`, every POST, whatever its body,
// with `postAnswer`, on kept-alive connections. One thread per connection; the destructor stops
// the server and joins them.
class TinyHttpServer {
 public:
  TinyHttpServer(std::string getAnswer, std::string postAnswer);
  ~TinyHttpServer();
  TinyHttpServer(const TinyHttpServer&) = delete;
  TinyHttpServer& operator=(const TinyHttpServer&) = delete;

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void AcceptLoop();
  void Serve(int socket);

  std::string getReply_;
  std::string postReply_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<int> sockets_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace qorppr::bench
