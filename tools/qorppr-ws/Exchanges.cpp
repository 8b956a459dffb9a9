/*
 * Records the HTTP client's exchanges and reports them on stderr. The constructor registers static
 * callbacks with the object's address, and the client calls them back while requests run.
 * OnProgress keeps rewriting one line, which OnExchange ends before it stores the record and, if
 * asked, prints it through VerboseLine.
 */
#include "Exchanges.h"

#include <algorithm>
#include <cstdio>

#include "Messages.h"

namespace qorppr::ws {
namespace {

constexpr double kProgressAfterMs = 1000;
constexpr double kProgressEveryMs = 100;

std::string Milliseconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

std::string Mebibytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

}  // namespace

ExchangeLog::ExchangeLog(bool verbose, bool progress) : verbose_(verbose) {
  // The client holds this address until the destructor clears it, so the object must not move in
  // the meantime.
  KOVHttpSetExchangeObserver(&ExchangeLog::OnExchange, this);
  if (progress) KOVHttpSetProgressObserver(&ExchangeLog::OnProgress, this);
}

ExchangeLog::~ExchangeLog() {
  KOVHttpSetExchangeObserver(nullptr, nullptr);
  KOVHttpSetProgressObserver(nullptr, nullptr);
}

// Searches from the newest record back and skips those with status 0, which got no HTTP answer.
// The pointer leads into records_; it is null when there was no answer.
const KOVHttpExchangeRecord* ExchangeLog::LastAnswered() const {
  const auto answered =
      std::find_if(records_.rbegin(), records_.rend(),
                   [](const KOVHttpExchangeRecord& record) { return record.httpStatus != 0; });
  return answered == records_.rend() ? nullptr : &*answered;
}

void ExchangeLog::OnExchange(const KOVHttpExchangeRecord& record, void* self) {
  auto& log = *static_cast<ExchangeLog*>(self);
  // Comes first so that the verbose line starts on a line of its own, not behind the progress
  // text.
  log.EndProgressLine();
  log.records_.push_back(record);
  if (log.verbose_) std::fprintf(stderr, "%s\n", VerboseLine(record).c_str());
}

void ExchangeLog::OnProgress(std::uint64_t received, std::int64_t announced, double elapsedMs,
                             void* self) {
  auto& log = *static_cast<ExchangeLog*>(self);
  // Quick answers show nothing. After the first second, updates are at least 100 ms apart: one at
  // 1000 ms, none at 1050, the next at 1100.
  if (elapsedMs < kProgressAfterMs || elapsedMs - log.lastProgressMs_ < kProgressEveryMs) return;
  log.lastProgressMs_ = elapsedMs;
  log.progressShown_ = true;
  std::string line = "qorppr-ws: received " + Mebibytes(received);
  // Without an announced length there is no share to show, and the test also keeps the division
  // from a zero divisor. Whole percents are cut, not rounded: 3 of 8 bytes give 37 %.
  if (announced > 0) {
    const auto whole = static_cast<std::uint64_t>(announced);
    line += " of " + Mebibytes(whole) + " (" + std::to_string(received * 100 / whole) + " %)";
  }
  char rateAndSeconds[64];
  std::snprintf(rateAndSeconds, sizeof rateAndSeconds, ", %.1f MiB/s, %.1f s",
                static_cast<double>(received) / (1024.0 * 1024.0) / (elapsedMs / 1000),
                elapsedMs / 1000);
  line += rateAndSeconds;
  // Blanks over what is left of a longer line before it.
  const std::size_t length = line.size();
  if (length < log.progressLength_) line.append(log.progressLength_ - length, ' ');
  // Keeps the length without the added blanks. After a line of 60 characters, one of 55 gets 5
  // blanks, and the next is compared with 55.
  log.progressLength_ = length;
  // The carriage return goes back to the line's start, so each update overwrites the last one.
  std::fputs(("\r" + line).c_str(), stderr);
  std::fflush(stderr);
}

void ExchangeLog::EndProgressLine() {
  if (!progressShown_) return;
  std::fputs("\n", stderr);
  progressShown_ = false;
  // The elapsed time starts anew with another exchange; an old value here would hold back its
  // first updates.
  lastProgressMs_ = 0;
  progressLength_ = 0;
}

std::string VerboseLine(const KOVHttpExchangeRecord& record) {
  std::string line = "* " + record.method + " " + record.scheme + "://" + record.host + ":" +
                     std::to_string(record.port) + record.path;
  // Only the names of the query's parameters are shown, as in "?a&b", without their values.
  for (std::size_t k = 0; k < record.queryNames.size(); ++k) {
    line += (k == 0 ? "?" : "&") + record.queryNames[k];
  }
  line += " status=" + std::to_string(record.httpStatus);
  // A transport status outside 1 to 99 is not printed as a failure.
  if (record.transportStatus > 0 && record.transportStatus < 100) {
    line += " failure=" + std::to_string(record.transportStatus);
  }
  line += " bytes=" + std::to_string(record.bytesReceivedDecoded);
  line += " wire_bytes=" + std::to_string(record.bytesReceivedOnWire);
  line += " sent=" + std::to_string(record.bytesSent);
  if (!record.contentEncoding.empty()) line += " encoding=" + record.contentEncoding;
  if (!record.location.empty()) line += " location=" + record.location;
  if (!record.proxy.empty()) line += " proxy=" + record.proxy;
  line += std::string(" reused=") + (record.connectionReused ? "yes" : "no");
  line += std::string(" tls_resumed=") + (record.tlsSessionReused ? "yes" : "no");
  line += " attempt=" + std::to_string(record.attempt);
  line += " lookup_ms=" + Milliseconds(record.nameLookupMs);
  line += " connect_ms=" + Milliseconds(record.connectMs);
  line += " tls_ms=" + Milliseconds(record.tlsMs);
  line += " first_byte_ms=" + Milliseconds(record.firstByteMs);
  line += " total_ms=" + Milliseconds(record.totalMs);
  // The address's parts, the encoding and the location come from outside: shown escaped, so that
  // a server's text sends no control byte to the terminal.
  return ShownText(line);
}

}  // namespace qorppr::ws
