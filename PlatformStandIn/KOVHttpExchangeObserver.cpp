// The observers of the HTTP client's exchanges, and the record's JSON line.

#include "KOVHttpExchangeObserver.h"

#include <simdjson.h>

#include <charconv>
#include <mutex>

#include "JsonText.h"
#include "KOVHttpExchangeObservers.h"
#include "KOVHttpTrace.h"

namespace {

thread_local kov::http::BodySink threadBodySink;

// The host's observers, set from any thread while requests run on others: read and written under
// their lock, and read as a copy.
std::mutex observersLock;
kov::http::Observers processObservers;

kov::http::Observers ObserversNow() {
  const std::lock_guard<std::mutex> lock(observersLock);
  return processObservers;
}

// `name` is one of the fixed member names below, which need no escaping.
void AppendMember(std::string& out, const char* name) {
  // The text starts as "{", so a size of 1 means that no member has been written yet and no comma
  // is due. This holds only while `out` contains this one object and nothing before it.
  if (out.size() > 1) out += ',';
  out += '"';
  out += name;
  out += "\":";
}

// Appends `text` as a JSON string of valid UTF-8, which every JSON reader takes: a byte that is
// not part of a valid UTF-8 sequence (an address may hold any byte) goes as "%XX", as it would
// in an address.
void AppendText(std::string& out, std::string_view text) {
  if (simdjson::validate_utf8(text.data(), text.size())) {
    qorppr::json::AppendJsonString(out, text);
    return;
  }
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string valid;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte only proposes a length, for example 0xC3 two bytes and 0xE2 three. A stray
    // continuation byte such as 0x80 also gets two, and the validation below then rejects it.
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    // The bounds test comes first, so a sequence cut off at the end of the text is never read past
    // it.
    if (i + length <= text.size() && simdjson::validate_utf8(text.data() + i, length)) {
      valid.append(text.substr(i, length));
      i += length;
    } else {
      // Only the one bad byte is consumed, so a valid character right after it survives: the bytes
      // 'a', 0xFF, 'b' become "a%FFb".
      valid += '%';
      valid += kHexDigits[lead >> 4];
      valid += kHexDigits[lead & 0xF];
      ++i;
    }
  }
  qorppr::json::AppendJsonString(out, valid);
}

void AppendString(std::string& out, const char* name, std::string_view value) {
  AppendMember(out, name);
  AppendText(out, value);
}

template <class Integer>
void AppendNumber(std::string& out, const char* name, Integer value) {
  AppendMember(out, name);
  // The longest 64-bit value, -9223372036854775808, takes 20 characters. to_chars writes no
  // terminator, so the append goes by the end pointer.
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// Milliseconds to the microsecond, the resolution of libcurl's timers.
void AppendMilliseconds(std::string& out, const char* name, double value) {
  AppendMember(out, name);
  char digits[32];
  const auto [end, error] =
      std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 3);
  // A value too long for the buffer, such as 1e30, contributes no digits and is written as 0, so
  // that the member still has a value. 1.5 is written as 1.500.
  out.append(digits, error == std::errc() ? end : digits);
  if (error != std::errc()) out += '0';
}

void AppendFlag(std::string& out, const char* name, bool value) {
  AppendMember(out, name);
  out += value ? "true" : "false";
}

}  // namespace

namespace kov::http {

BodySink CurrentBodySink() {
  return threadBodySink;
}

const Observers& CurrentObservers() {
  thread_local Observers observers;
  observers = ObserversNow();
  return observers;
}

bool ExchangeReportsWanted() {
  return ObserversNow().exchange != nullptr || TraceWanted();
}

void ReportExchange(const KOVHttpExchangeRecord& record) {
  const Observers observers = ObserversNow();
  if (observers.exchange != nullptr) observers.exchange(record, observers.exchangeContext);
  if (TraceWanted()) WriteTraceLine(KOVHttpExchangeRecordAsJson(record));
}

}  // namespace kov::http

void KOVHttpSetExchangeObserver(KOVHttpExchangeObserver observer, void* context) {
  const std::lock_guard<std::mutex> lock(observersLock);
  processObservers.exchange = observer;
  processObservers.exchangeContext = context;
}

void KOVHttpSetBodySink(KOVHttpBodySink sink, void* context) {
  threadBodySink = {sink, sink != nullptr ? context : nullptr};
}

void KOVHttpSetProgressObserver(KOVHttpProgressObserver observer, void* context) {
  const std::lock_guard<std::mutex> lock(observersLock);
  processObservers.progress = observer;
  processObservers.progressContext = context;
}

std::string KOVHttpExchangeRecordAsJson(const KOVHttpExchangeRecord& record) {
  std::string out = "{";
  out.reserve(512);
  AppendString(out, "utcTime", record.utcTime);
  AppendNumber(out, "thread", record.thread);
  AppendString(out, "method", record.method);
  AppendString(out, "scheme", record.scheme);
  AppendString(out, "host", record.host);
  AppendNumber(out, "port", record.port);
  AppendString(out, "path", record.path);
  AppendMember(out, "queryNames");
  out += '[';
  for (std::size_t i = 0; i < record.queryNames.size(); ++i) {
    if (i > 0) out += ',';
    AppendText(out, record.queryNames[i]);
  }
  out += ']';
  AppendNumber(out, "httpStatus", record.httpStatus);
  AppendNumber(out, "transportStatus", record.transportStatus);
  AppendNumber(out, "attempt", record.attempt);
  AppendFlag(out, "connectionReused", record.connectionReused);
  AppendFlag(out, "tlsSessionReused", record.tlsSessionReused);
  if (!record.proxy.empty()) AppendString(out, "proxy", record.proxy);
  if (!record.location.empty()) AppendString(out, "location", record.location);
  AppendNumber(out, "bytesSent", record.bytesSent);
  AppendNumber(out, "bytesReceivedOnWire", record.bytesReceivedOnWire);
  AppendNumber(out, "bytesReceivedDecoded", record.bytesReceivedDecoded);
  AppendString(out, "contentEncoding", record.contentEncoding);
  AppendMilliseconds(out, "nameLookupMs", record.nameLookupMs);
  AppendMilliseconds(out, "connectMs", record.connectMs);
  AppendMilliseconds(out, "tlsMs", record.tlsMs);
  AppendMilliseconds(out, "firstByteMs", record.firstByteMs);
  AppendMilliseconds(out, "totalMs", record.totalMs);
  out += '}';
  return out;
}
