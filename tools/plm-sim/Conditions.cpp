#include "Conditions.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "Compression.h"

namespace qorppr::plmsim {
namespace {

// Bytes of a bandwidth-limited answer written at once: a twentieth of a second's worth.
constexpr std::size_t kSlicesPerSecond = 20;

std::atomic<bool> stopWaiting{false};

// Sleeps until `deadline`, in short steps so that StopWaiting ends it early. False when it did.
bool SleepUntil(std::chrono::steady_clock::time_point deadline) {
  constexpr auto kStep = std::chrono::milliseconds(50);
  while (!stopWaiting) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return true;
    std::this_thread::sleep_until(std::min(deadline, now + kStep));
  }
  return false;
}

bool Happens(double rate) {
  if (rate <= 0) return false;
  if (rate >= 1) return true;
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return std::uniform_real_distribution<double>(0, 1)(generator) < rate;
}

// Writes `bytes` from `offset` on, no faster than `bytesPerSecond` (all at once when 0), counted
// from the first byte of the answer.
httplib::ContentProvider PacedWriter(std::shared_ptr<const std::string> bytes,
                                     std::size_t bytesPerSecond) {
  std::optional<std::chrono::steady_clock::time_point> firstByte;
  return [bytes = std::move(bytes), bytesPerSecond, firstByte](
             std::size_t offset, std::size_t length, httplib::DataSink& sink) mutable {
    if (bytesPerSecond == 0) return sink.write(bytes->data() + offset, length);
    if (!firstByte) firstByte = std::chrono::steady_clock::now();
    // The byte at `offset` is due offset / bytesPerSecond seconds after the first one.
    const auto due =
        *firstByte + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(static_cast<double>(offset) /
                                                       static_cast<double>(bytesPerSecond)));
    if (!SleepUntil(due)) return false;
    const std::size_t slice = std::max<std::size_t>(1, bytesPerSecond / kSlicesPerSecond);
    return sink.write(bytes->data() + offset, std::min(slice, length));
  };
}

}  // namespace

void StopWaiting() {
  stopWaiting = true;
}

Fate DecideFate(const NetworkConditions& conditions) {
  if (conditions.latencyMs > 0) {
    SleepUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(conditions.latencyMs));
  }
  if (Happens(conditions.dropRate)) return Fate::kDrop;
  if (Happens(conditions.failRate)) return Fate::kFail;
  return Fate::kAnswer;
}

Answer FailureAnswer(const NetworkConditions& conditions) {
  Answer answer =
      ErrorAnswer(conditions.failStatus, "a failure of the server, as --fail-rate asks");
  if (conditions.retryAfterSeconds >= 0) {
    answer.headers.emplace_back("Retry-After", std::to_string(conditions.retryAfterSeconds));
  }
  return answer;
}

void Deliver(const Answer& answer, const httplib::Request& request, httplib::Response& response,
             const NetworkConditions& conditions) {
  response.status = answer.status;
  for (const auto& [name, value] : answer.headers) response.set_header(name, value);
  response.set_header("Vary", "Accept-Encoding");
  if (answer.body.empty()) {
    response.set_content("", answer.contentType);
    return;
  }
  const ContentCoding coding = ChooseCoding(request.get_header_value("Accept-Encoding"));
  if (coding != ContentCoding::kIdentity) {
    response.set_header("Content-Encoding", std::string(CodingName(coding)));
  }
  // Written through a provider, which the HTTP server sends as it is, never compressing it again.
  auto bytes = std::make_shared<const std::string>(Encode(coding, answer.body));
  const std::size_t length = bytes->size();
  response.set_content_provider(
      length, answer.contentType,
      PacedWriter(std::move(bytes), static_cast<std::size_t>(conditions.bandwidthKbps) * 125));
}

}  // namespace qorppr::plmsim
