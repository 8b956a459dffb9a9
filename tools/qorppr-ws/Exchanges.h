#pragma once

// What the HTTP client reports of the tool's exchanges: kept for the failure messages, shown on
// stderr with --verbose, and a progress line for a slow answer on a terminal.

#include <string>
#include <vector>

#include "KOVHttpExchangeObserver.h"

namespace qorppr::ws {

// The exchanges of this run, in the order they ended. One per process: it installs itself as the
// HTTP client's observer and is read on the thread that sends the requests.
class ExchangeLog {
 public:
  // Starts observing. `verbose` writes each exchange on stderr as it ends (see VerboseLine);
  // `progress` shows a progress line on stderr for an answer that takes more than a second.
  ExchangeLog(bool verbose, bool progress);
  ~ExchangeLog();
  ExchangeLog(const ExchangeLog&) = delete;
  ExchangeLog& operator=(const ExchangeLog&) = delete;

  const std::vector<KOVHttpExchangeRecord>& Records() const { return records_; }
  // The last exchange that got an answer from a server, or null when none did.
  const KOVHttpExchangeRecord* LastAnswered() const;
  const KOVHttpExchangeRecord* Last() const {
    return records_.empty() ? nullptr : &records_.back();
  }

 private:
  static void OnExchange(const KOVHttpExchangeRecord& record, void* self);
  static void OnProgress(std::uint64_t received, std::int64_t announced, double elapsedMs,
                         void* self);
  void EndProgressLine();

  bool verbose_;
  std::vector<KOVHttpExchangeRecord> records_;
  bool progressShown_ = false;
  double lastProgressMs_ = 0;
  std::size_t progressLength_ = 0;
};

// One exchange as one line: "* GET http://host:port/path?name&name status=200 bytes=12 ...", the
// query's names without their values, then name=value fields: status (the HTTP status, 0 without
// an answer), failure (the client's status below 100, only when there is one), bytes (the body as
// handed over), wire_bytes, sent, encoding (only with one), reused (yes/no), tls_resumed,
// attempt, lookup_ms, connect_ms, tls_ms, first_byte_ms, total_ms. The server's texts in it stand
// as they came: it is shown through ShownText.
std::string VerboseLine(const KOVHttpExchangeRecord& record);

}  // namespace qorppr::ws
