// The exchanges of the stand-in HTTP client, on libcurl with its OpenSSL backend: the HTTP
// module, libKOVPlatformHttp.so, that libKOVPlatform loads at the first request (KOVHttpModule.h).
// The client's own front, its header lines and its refusals, is in KOVHttpClient.cpp.
//
// Trust: every request is made under the trust that KOV_HTTP_CAINFO names when it starts, the CA
// file's path and that file's identity (device, inode, size, modification time), or the system's
// bundle. What a TLS handshake made under one trust is never used under another: TLS sessions are
// shared only among requests of the same trust, and a thread's kept-alive connections are dropped
// when its next request comes under another.
//
// Process-wide state, all created at first use and kept until the process ends:
// - libcurl's global initialisation, run once;
// - one libcurl share per trust, holding the DNS answers and TLS sessions of every thread that
//   requests under it, with one lock per kind of data (connections are never shared: libcurl does
//   not support sharing its connection cache between threads);
// - the parsed CA stores, one per trust, guarded by their own lock; a store read from an earlier
//   identity of a file is forgotten when the file's new identity is read.
// Per thread: one idle easy handle with the trust it was made for, lent to one client at a time,
// so that clients made one after another on a thread reuse its kept-alive connections.

#include "KOVHttpClient.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "KOVHttpAttemptRecord.h"
#include "KOVHttpHeaderLine.h"
#include "KOVHttpModule.h"
#include "KOVHttpRetryPolicy.h"

namespace {

using kov::http::EqualsIgnoringCase;
using kov::http::HeaderLine;
using kov::http::TrimWhitespace;

// What libKOVPlatform lends the module (the observers, the trace, the settings), given once by the
// entry point before any other call.
const kov::http::HostServices* hostServices = nullptr;

// Content-Length sizes the body's block up front only up to this; past it, a claimed length is
// not trusted with one allocation and the block grows with what actually arrives.
constexpr std::size_t kLargestReservation = std::size_t{1} << 30;
constexpr std::size_t kFirstBlockSize = std::size_t{16} * 1024;

void InitializeLibcurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The trust of one request: the CA file named by KOV_HTTP_CAINFO (empty for the system's bundle)
// and the identity that file had when the request began (all zero when it could not be read).
struct Trust {
  std::string caFile;
  std::array<long long, 6> identity{};  // present, device, inode, size, mtime s, mtime ns

  static Trust FromEnvironment() {
    const char* setting = std::getenv("KOV_HTTP_CAINFO");
    Trust trust;
    if (setting == nullptr || *setting == '\0') return trust;
    trust.caFile = setting;
    trust.identity = IdentityOf(trust.caFile);
    return trust;
  }

  static std::array<long long, 6> IdentityOf(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return {};
    return {1,
            static_cast<long long>(status.st_dev),
            static_cast<long long>(status.st_ino),
            static_cast<long long>(status.st_size),
            static_cast<long long>(status.st_mtim.tv_sec),
            static_cast<long long>(status.st_mtim.tv_nsec)};
  }

  bool operator==(const Trust&) const = default;
  bool operator<(const Trust& other) const {
    return std::tie(caFile, identity) < std::tie(other.caFile, other.identity);
  }
};

// One libcurl share: DNS answers and TLS sessions, one lock per kind of data.
class Share {
 public:
  // The share of `trust`, made at its first request. Never destroyed: easy handles of threads
  // that end late may still detach from it. Null when libcurl cannot make one.
  static CURLSH* For(const Trust& trust) {
    static std::mutex mutex;
    static auto* const shares = new std::map<Trust, Share*>;
    std::lock_guard lock(mutex);
    Share*& share = (*shares)[trust];
    if (share == nullptr) share = new Share;
    return share->handle_;
  }

 private:
  Share() {
    InitializeLibcurlOnce();
    handle_ = curl_share_init();
    if (handle_ == nullptr) return;
    curl_share_setopt(handle_, CURLSHOPT_LOCKFUNC, &Share::Lock);
    curl_share_setopt(handle_, CURLSHOPT_UNLOCKFUNC, &Share::Unlock);
    curl_share_setopt(handle_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  std::mutex& LockOf(curl_lock_data data) {
    const auto index = static_cast<std::size_t>(data);
    return locks_[index < locks_.size() ? index : 0];
  }
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Share*>(self)->LockOf(data).lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Share*>(self)->LockOf(data).unlock();
  }

  CURLSH* handle_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

// Parsed CA stores by trust; the empty path stands for the system's bundle. A store is loaded at
// the first TLS connection that needs it and never reloaded for that trust; every new TLS context
// takes its own reference, so a store is shared by all threads (X509_STORE locks itself).
class CaStoreCache {
 public:
  // Never destroyed: TLS contexts that outlive static destruction still hold references.
  static CaStoreCache& Instance() {
    static auto* const cache = new CaStoreCache;
    return *cache;
  }

  // A new reference to the store of `trust`, or null when its file gives no certificates or was
  // changed while being read. A failed load is not kept, so a file that appears later is read
  // then.
  X509_STORE* Acquire(const Trust& trust, CURL* handle) {
    std::lock_guard lock(mutex_);
    if (const auto known = stores_.find(trust); known != stores_.end()) {
      X509_STORE_up_ref(known->second);
      return known->second;
    }
    X509_STORE* store = trust.caFile.empty() ? LoadSystemBundle(handle) : LoadFile(trust);
    if (store == nullptr) return nullptr;
    ForgetEarlierIdentities(trust.caFile);
    stores_.emplace(trust, store);
    X509_STORE_up_ref(store);
    return store;
  }

 private:
  // The stores of `caFile`'s earlier identities will not be asked for again; the TLS contexts
  // that use them keep their own references.
  void ForgetEarlierIdentities(const std::string& caFile) {
    std::erase_if(stores_, [&caFile](const auto& entry) {
      if (entry.first.caFile != caFile) return false;
      X509_STORE_free(entry.second);
      return true;
    });
  }

  // The same verification flags as libcurl gives its own stores. OpenSSL fills in a certificate's
  // decoded extensions at its first use; doing it here, before the store is shared, leaves the
  // certificates only read by the threads that verify against them.
  static X509_STORE* Finish(X509_STORE* store, bool loaded) {
    if (loaded) {
      STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
      for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        X509* certificate = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
        if (certificate != nullptr) X509_check_purpose(certificate, -1, 0);
      }
    }
    ERR_clear_error();  // a failed load must not show up as the error of a later TLS call
    if (!loaded) {
      X509_STORE_free(store);
      return nullptr;
    }
    X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    return store;
  }

  // The file as it is under `trust`'s identity: when the identity is not the same after the read,
  // the file changed meanwhile and what was read belongs to no known identity.
  static X509_STORE* LoadFile(const Trust& trust) {
    if (trust.identity[0] == 0) return nullptr;
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) return nullptr;
    const bool loaded = X509_STORE_load_file(store, trust.caFile.c_str()) == 1 &&
                        Trust::IdentityOf(trust.caFile) == trust.identity;
    return Finish(store, loaded);
  }

  // libcurl's built-in bundle and folder, or OpenSSL's default places when it has neither.
  static X509_STORE* LoadSystemBundle(CURL* handle) {
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) return nullptr;
    char* bundle = nullptr;
    char* folder = nullptr;
    curl_easy_getinfo(handle, CURLINFO_CAINFO, &bundle);
    curl_easy_getinfo(handle, CURLINFO_CAPATH, &folder);
    bool loaded = false;
    if (bundle != nullptr && X509_STORE_load_file(store, bundle) == 1) loaded = true;
    if (folder != nullptr && X509_STORE_load_path(store, folder) == 1) loaded = true;
    if (bundle == nullptr && folder == nullptr) loaded = X509_STORE_set_default_paths(store) == 1;
    return Finish(store, loaded);
  }

  std::mutex mutex_;
  std::map<Trust, X509_STORE*> stores_;
};

// Installed in every new TLS context (libcurl's SSL_CTX callback): its trust is the cached store
// of the trust that the request was made under.
CURLcode InstallCaStore(CURL* handle, void* sslContext, void* trust) {
  X509_STORE* store = CaStoreCache::Instance().Acquire(*static_cast<const Trust*>(trust), handle);
  if (store == nullptr) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(sslContext), store);  // takes the reference
  return CURLE_OK;
}

// The kept-alive connections made under one trust, in a multi handle, and the easy handle of the
// attempt under way (null between attempts), which joins the share of that trust. Each attempt
// has an easy handle of its own: libcurl up to 8.0 keeps a pointer to the last header of a
// handle's previous answer and follows it, after that header was freed, when the next answer
// starts with a folded header line. The connections outlive the easy handles in the multi handle.
struct TrustedHandle {
  CURLM* connections = nullptr;
  CURL* handle = nullptr;
  Trust trust;
};

void Release(TrustedHandle& handle) {
  if (handle.handle != nullptr) curl_easy_cleanup(std::exchange(handle.handle, nullptr));
  if (handle.connections != nullptr) curl_multi_cleanup(std::exchange(handle.connections, nullptr));
}

// Each thread's idle connections; the ones that a thread ends with are closed with it.
struct ThreadHandleSlot {
  TrustedHandle idle;
  ~ThreadHandleSlot() { Release(idle); }
};
thread_local ThreadHandleSlot threadHandle;

// The thread's connections when they are idle, otherwise none; they are made at the first request.
TrustedHandle BorrowHandle() {
  return std::exchange(threadHandle.idle, TrustedHandle());
}

// Keeps the live connections as the thread's idle ones, unless the thread already has some.
void ReturnHandle(TrustedHandle&& handle) {
  if (handle.connections != nullptr && threadHandle.idle.connections == nullptr) {
    threadHandle.idle = std::exchange(handle, TrustedHandle());
  } else {
    Release(handle);
  }
}

// Makes `handle` one for `trust`: connections made under another trust are closed, and new ones
// will be made under `trust`. False when libcurl cannot keep connections.
bool PrepareHandle(TrustedHandle& handle, Trust&& trust) {
  if (handle.connections != nullptr && handle.trust == trust) return true;
  Release(handle);
  InitializeLibcurlOnce();
  handle.trust = std::move(trust);
  handle.connections = curl_multi_init();
  return handle.connections != nullptr;
}

// A new easy handle for one attempt, in the share of the handle's trust. False when libcurl
// cannot make one.
bool StartAttempt(TrustedHandle& handle) {
  CURLSH* share = Share::For(handle.trust);
  if (share == nullptr) return false;
  handle.handle = curl_easy_init();
  if (handle.handle == nullptr) return false;
  if (curl_easy_setopt(handle.handle, CURLOPT_SHARE, share) != CURLE_OK) {
    curl_easy_cleanup(std::exchange(handle.handle, nullptr));
    return false;
  }
  return true;
}

// Runs the attempt's exchange on the handle's connections, which keep its connection afterwards.
CURLcode Perform(TrustedHandle& handle) {
  if (curl_multi_add_handle(handle.connections, handle.handle) != CURLM_OK) {
    return CURLE_FAILED_INIT;
  }
  std::optional<CURLcode> result;
  while (!result) {
    int running = 0;
    if (curl_multi_perform(handle.connections, &running) != CURLM_OK) result = CURLE_FAILED_INIT;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(handle.connections, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == handle.handle) {
        result = message->data.result;
      }
    }
    // The wait ends early on activity and on libcurl's own timeouts.
    if (!result && curl_multi_poll(handle.connections, nullptr, 0, 1000, nullptr) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
    }
  }
  curl_multi_remove_handle(handle.connections, handle.handle);
  return *result;
}

// What the head of the answer showed, line by line as libcurl hands it over: whether the final
// answer's head ended with its empty line, whether its status line is well formed, and whether
// its Content-Length values leave the body's end unknown (values that disagree, one that is not a
// plain decimal number of at most 63 bits, one folded onto the next line). An interim (1xx)
// answer or a proxy's answer to CONNECT starts the count again at the next status line; trailers
// after the head are not looked at. Once the head is found unusable, the exchange ends: libcurl
// closes the connection, whose next bytes may still belong to this answer.
class AnswerHead {
 public:
  static std::size_t Line(char* bytes, std::size_t size, std::size_t count, void* self) {
    auto& head = *static_cast<AnswerHead*>(self);
    head.Take(std::string_view(bytes, size * count));
    return head.Unusable() ? 0 : size * count;
  }

  bool Started() const { return started_; }
  bool Complete() const { return complete_; }
  bool StatusLineValid() const { return statusLineValid_; }
  // The status line starts with "HTTP/" but is malformed, or the body's end is unknown.
  bool Unusable() const { return (started_ && !statusLineValid_) || bodyEndUnknown_; }

 private:
  // "HTTP/1.1 200 OK": the version (one digit, a point and one digit, or one digit alone as
  // libcurl writes HTTP/2 answers), a space and three digits, then a space or the line's end.
  // libcurl takes any line that starts with "HTTP/" for a 200 answer.
  static bool IsStatusLine(std::string_view line) {
    const auto digit = [&line](std::size_t at) {
      return at < line.size() && line[at] >= '0' && line[at] <= '9';
    };
    std::size_t at = 5;
    if (!digit(at++)) return false;
    if (at < line.size() && line[at] == '.') {
      if (!digit(++at)) return false;
      ++at;
    }
    if (at >= line.size() || line[at++] != ' ') return false;
    if (!digit(at) || !digit(at + 1) || !digit(at + 2) || line[at] == '0') return false;
    at += 3;
    return at == line.size() || line[at] == ' ' || line[at] == '\r' || line[at] == '\n';
  }

  void Take(std::string_view line) {
    // A status line opens a head as the answer's first line or after an interim (1xx) head; a
    // header line inside a head that merely starts with "HTTP/" opens nothing.
    if (line.starts_with("HTTP/") && (!started_ || complete_)) {
      *this = AnswerHead();
      started_ = true;
      statusLineValid_ = IsStatusLine(line);
      return;
    }
    started_ = true;
    if (complete_) return;
    if (line == "\r\n" || line == "\n") {
      complete_ = true;
      return;
    }
    // A folded line continues the header before it: a length so continued cannot be read.
    const bool folded = !line.empty() && (line.front() == ' ' || line.front() == '\t');
    if (folded && afterLength_) bodyEndUnknown_ = true;
    afterLength_ = false;
    constexpr std::string_view kName = "Content-Length:";
    if (line.size() < kName.size() || !EqualsIgnoringCase(line.substr(0, kName.size()), kName)) {
      return;
    }
    afterLength_ = true;
    // A list value ("2, 3") counts as one value per member.
    std::string_view values = line.substr(kName.size());
    while (!values.empty()) {
      const std::size_t comma = values.find(',');
      std::string_view value = TrimWhitespace(values.substr(0, comma));
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n'))
        value.remove_suffix(1);
      if (!IsLength(value) || (length_ && *length_ != value)) bodyEndUnknown_ = true;
      if (!length_) length_ = std::string(value);
      values = comma == std::string_view::npos ? std::string_view() : values.substr(comma + 1);
    }
  }

  // Digits only, of a number that fits in 63 bits.
  static bool IsLength(std::string_view value) {
    std::int64_t length = 0;
    const auto [stop, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    return !value.empty() && value.front() >= '0' && value.front() <= '9' && error == std::errc() &&
           stop == value.data() + value.size();
  }

  bool started_ = false;
  bool statusLineValid_ = false;
  bool complete_ = false;
  bool afterLength_ = false;  // the line before was a Content-Length
  bool bodyEndUnknown_ = false;
  std::optional<std::string> length_;
};

// The answer's body in one malloc'd block, sized from Content-Length when the server gives one
// and otherwise grown geometrically, so every byte is copied once and the block is handed over
// as it stands. It holds at most `largest` bytes after decoding: past that the exchange ends and
// the block is released with the body.
class ResponseBody {
 public:
  ResponseBody(CURL* handle, std::uint64_t largest) : handle_(handle), largest_(largest) {}
  ~ResponseBody() { std::free(data_); }
  ResponseBody(const ResponseBody&) = delete;
  ResponseBody& operator=(const ResponseBody&) = delete;

  static std::size_t Write(char* bytes, std::size_t size, std::size_t count, void* self) {
    return static_cast<ResponseBody*>(self)->Append(bytes, size * count);
  }

  std::uint64_t Size() const { return size_; }
  bool TooLarge() const { return tooLarge_; }
  // The first `count` bytes received, or fewer.
  std::string_view Head(std::size_t count) const {
    return {data_ != nullptr ? data_ : "", size_ < count ? size_ : count};
  }

  // The NUL-terminated body for the caller to free(), or null when it is empty. The length
  // saturates at INT_MAX; the text itself is whole.
  char* Release(int& length) {
    length = size_ > INT_MAX ? INT_MAX : static_cast<int>(size_);
    if (size_ == 0) return nullptr;
    data_[size_] = '\0';
    if (capacity_ > size_ + 1) {
      if (char* fitted = static_cast<char*>(std::realloc(data_, size_ + 1))) data_ = fitted;
    }
    return std::exchange(data_, nullptr);
  }

 private:
  // Returns the count taken; a short count makes libcurl end the exchange with a write error.
  std::size_t Append(const char* bytes, std::size_t count) {
    if (count > largest_ || size_ > largest_ - count) {
      tooLarge_ = true;
      return 0;
    }
    if (count > SIZE_MAX - size_ - 1) return 0;
    const std::size_t needed = size_ + count + 1;
    if (needed > capacity_ && !Grow(needed)) return 0;
    std::memcpy(data_ + size_, bytes, count);
    size_ += count;
    return count;
  }

  bool Grow(std::size_t needed) {
    std::size_t capacity = capacity_ > SIZE_MAX / 2 ? needed : capacity_ * 2;
    if (capacity_ == 0) {
      capacity = kFirstBlockSize;
      curl_off_t announced = -1;
      if (curl_easy_getinfo(handle_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
          announced > 0 && static_cast<std::size_t>(announced) < kLargestReservation &&
          static_cast<std::uint64_t>(announced) <= largest_) {
        capacity = static_cast<std::size_t>(announced) + 1;
      }
    }
    if (capacity < needed) capacity = needed;
    char* grown = static_cast<char*>(std::realloc(data_, capacity));
    if (grown == nullptr) return false;
    data_ = grown;
    capacity_ = capacity;
    return true;
  }

  CURL* handle_;
  std::uint64_t largest_;
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool tooLarge_ = false;
};

// Collects the first failing option; the rest are still set, and the exchange is not started.
class OptionSetter {
 public:
  explicit OptionSetter(CURL* handle) : handle_(handle) {}
  template <class Value>
  void Set(CURLoption option, Value value) {
    const CURLcode result = curl_easy_setopt(handle_, option, value);
    if (result_ == CURLE_OK) result_ = result;
  }
  CURLcode Result() const { return result_; }

 private:
  CURL* handle_;
  CURLcode result_ = CURLE_OK;
};

long CurlHttpVersion(short majorVersion, short minorVersion) {
  if (majorVersion == 1 && minorVersion == 0) return CURL_HTTP_VERSION_1_0;
  if (majorVersion == 2) return CURL_HTTP_VERSION_2TLS;
  return CURL_HTTP_VERSION_1_1;
}

struct RequestBody {
  const char* bytes;
  unsigned long long length;
};

// The settings of one call, read from the environment once at its start.
struct CallSettings {
  long connectTimeoutMs = 0;
  long lowSpeedLimit = 0;
  long lowSpeedTime = 0;
  bool compression = true;
  std::uint64_t maxAnswerBytes = 0;
  kov::http::RetryLimits retry;

  static CallSettings FromEnvironment() {
    using kov::http::Setting;
    const auto SettingValue = hostServices->settingValue;
    CallSettings settings;
    settings.connectTimeoutMs = static_cast<long>(SettingValue(Setting::ConnectTimeoutMs));
    settings.lowSpeedLimit = static_cast<long>(SettingValue(Setting::LowSpeedLimit));
    settings.lowSpeedTime = static_cast<long>(SettingValue(Setting::LowSpeedTime));
    settings.compression = SettingValue(Setting::Compression) != 0;
    settings.maxAnswerBytes = static_cast<std::uint64_t>(SettingValue(Setting::MaxAnswerBytes));
    settings.retry.retries = SettingValue(Setting::Retries);
    settings.retry.maxWaitMs = SettingValue(Setting::RetryMaxWaitMs);
    settings.retry.timeoutMs = SettingValue(Setting::TimeoutMs);
    return settings;
  }
};

// The times libcurl sends the request of one attempt. libcurl sends it again by itself when a
// kept-alive connection closes before any byte of the answer; the server may have acted on the
// first sending, so a POST's second one is stopped and the attempt ends as unanswered.
class RequestSendings {
 public:
  explicit RequestSendings(bool post) : post_(post) {}

  static int BeforeSending(void* self, char* /*peer*/, char* /*local*/, int /*peerPort*/,
                           int /*localPort*/) {
    auto& sendings = *static_cast<RequestSendings*>(self);
    ++sendings.count_;
    return sendings.PostSentAgain() ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
  }
  bool PostSentAgain() const { return post_ && count_ > 1; }

 private:
  bool post_;
  int count_ = 0;
};

// What one attempt ended with.
struct AttemptResult {
  int status = KOVHttpOk;  // below HTTP; KOVHttpOk when an answer came whole
  long httpCode = 0;       // 0 when no answer came
  kov::http::AttemptOutcome outcome;
};

// What Get or Post returns for an attempt that ended so.
int CallStatus(int status, long httpCode) {
  if (status != KOVHttpOk) return status;
  if (httpCode < 200) return KOVHttpBadAnswer;
  return httpCode < 300 ? KOVHttpOk : static_cast<int>(httpCode);
}

// The wait that the answer's Retry-After asks for, if it has a readable one.
std::optional<std::int64_t> RetryAfterOf(CURL* handle) {
  curl_header* header = nullptr;
  if (curl_easy_header(handle, "Retry-After", 0, CURLH_HEADER, -1, &header) != CURLHE_OK ||
      header == nullptr || header->value == nullptr) {
    return std::nullopt;
  }
  return kov::http::RetryAfterMs(header->value, std::time(nullptr));
}

bool IsHttps(std::string_view url) {
  return url.size() >= 6 && EqualsIgnoringCase(url.substr(0, 6), "https:");
}

// A draw in [0, 1) for the jitter of a backoff.
double JitterDraw() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

std::int64_t MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// The client's named status for libcurl's result: the one place where libcurl's codes are read.
int TransportStatus(CURLcode result) {
  switch (result) {
    case CURLE_OK:
      return KOVHttpOk;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return KOVHttpUnsupportedScheme;
    case CURLE_URL_MALFORMAT:
      return KOVHttpMalformedAddress;
    case CURLE_COULDNT_RESOLVE_PROXY:
      return KOVHttpProxyNotFound;
    case CURLE_COULDNT_RESOLVE_HOST:
      return KOVHttpHostNotFound;
    case CURLE_COULDNT_CONNECT:
      return KOVHttpCannotConnect;
    case CURLE_WEIRD_SERVER_REPLY:
      return KOVHttpBadAnswer;
    case CURLE_PARTIAL_FILE:
      return KOVHttpAnswerCutOff;
    case CURLE_OUT_OF_MEMORY:
    case CURLE_WRITE_ERROR:  // the body's block could not grow
      return KOVHttpOutOfMemory;
    case CURLE_OPERATION_TIMEDOUT:
      return KOVHttpTimedOut;
    case CURLE_SSL_CONNECT_ERROR:
      return KOVHttpTlsFailed;
    case CURLE_BAD_FUNCTION_ARGUMENT:
      return KOVHttpRequestRefused;
    case CURLE_GOT_NOTHING:
      return KOVHttpNothingAnswered;
    case CURLE_SEND_ERROR:
      return KOVHttpSendFailed;
    case CURLE_RECV_ERROR:
      return KOVHttpReceiveFailed;
    case CURLE_PEER_FAILED_VERIFICATION:
      return KOVHttpPeerNotTrusted;
    case CURLE_BAD_CONTENT_ENCODING:
      return KOVHttpBadContentEncoding;
    case CURLE_FILESIZE_EXCEEDED:
      return KOVHttpAnswerTooLarge;
    case CURLE_SSL_CACERT_BADFILE:
      return KOVHttpCaFileUnusable;
    default:
      return KOVHttpOtherFailure;
  }
}

// An exchange that libcurl took for complete is a bad answer when its head was cut off before its
// empty line, and any exchange is one when its head is unusable (a malformed status line, a
// body's end unknown) or when libcurl refused to store one of its header lines (which it
// reports as a bad argument, as if the request had not been sent).
int WholeAnswerStatus(int status, const AnswerHead& head) {
  if (head.Unusable()) return KOVHttpBadAnswer;
  if (status == KOVHttpRequestRefused && head.Started()) return KOVHttpBadAnswer;
  if (status == KOVHttpOk && (!head.Complete() || !head.StatusLineValid())) return KOVHttpBadAnswer;
  return status;
}

// One Get or Post of a client, on the connections it borrowed from its thread.
class Call {
 public:
  Call(TrustedHandle& borrowed, const kov::http::Request& request)
      : connection(borrowed),
        userAgent(request.userAgent),
        httpVersion(CurlHttpVersion(request.majorVersion, request.minorVersion)),
        headers(*request.headers) {}

  int Exchange(const char* url, const RequestBody* post, char** response, int* httpStatus,
               int* responseLength);

 private:
  TrustedHandle& connection;  // its handle made at the first request, and again at a new trust
  const char* userAgent;
  long httpVersion;
  const std::vector<HeaderLine>& headers;

  bool HasHeader(std::string_view name) const {
    return std::ranges::any_of(headers, [name](const HeaderLine& header) {
      return EqualsIgnoringCase(header.Name(), name);
    });
  }

  // Our lines, then empty ones that keep libcurl from adding its own Accept, Expect and
  // Content-Type. libcurl drops a line with nothing after its colon, so an empty value goes in
  // its "Name;" form, which libcurl sends as "Name:".
  curl_slist* HeaderList() const {
    curl_slist* list = nullptr;
    auto append = [&list](const std::string& line) {
      curl_slist* longer = curl_slist_append(list, line.c_str());
      if (longer == nullptr) return false;
      list = longer;
      return true;
    };
    bool complete = true;
    for (const HeaderLine& header : headers) {
      complete = complete &&
                 append(header.Value().empty() ? std::string(header.Name()) + ";" : header.line);
    }
    for (const char* name : {"Accept", "Expect", "Content-Type"}) {
      if (!HasHeader(name)) complete = complete && append(std::string(name) + ":");
    }
    if (!complete) {
      curl_slist_free_all(list);
      return nullptr;
    }
    return list;
  }

  CURLcode SetOptions(const char* url, const RequestBody* post, curl_slist* headerList,
                      AnswerHead& head, ResponseBody& body, RequestSendings& sendings,
                      const CallSettings& settings, std::int64_t timeoutMs,
                      kov::http::AttemptWatch* watch);
  AttemptResult Attempt(const char* url, const RequestBody* post, curl_slist* headerList,
                        ResponseBody& body, const CallSettings& settings, int attempt,
                        std::int64_t timeoutMs);
};

// Sets every option of one request on the handle; the first failure is returned.
CURLcode Call::SetOptions(const char* url, const RequestBody* post, curl_slist* headerList,
                          AnswerHead& head, ResponseBody& body, RequestSendings& sendings,
                          const CallSettings& settings, std::int64_t timeoutMs,
                          kov::http::AttemptWatch* watch) {
  OptionSetter options(connection.handle);
  options.Set(CURLOPT_URL, url);
  options.Set(CURLOPT_PATH_AS_IS, 1L);  // "/a/../b" goes out as it was written
  options.Set(CURLOPT_PROTOCOLS_STR, "http,https");
  options.Set(CURLOPT_NOSIGNAL, 1L);
  options.Set(CURLOPT_HTTP_VERSION, httpVersion);
  options.Set(CURLOPT_USERAGENT, userAgent);
  options.Set(CURLOPT_HTTPHEADER, headerList);
  options.Set(CURLOPT_WRITEFUNCTION, &ResponseBody::Write);
  options.Set(CURLOPT_WRITEDATA, &body);
  options.Set(CURLOPT_HEADERFUNCTION, &AnswerHead::Line);
  options.Set(CURLOPT_HEADERDATA, &head);
  options.Set(CURLOPT_PREREQFUNCTION, &RequestSendings::BeforeSending);
  options.Set(CURLOPT_PREREQDATA, &sendings);
  options.Set(CURLOPT_CONNECTTIMEOUT_MS, settings.connectTimeoutMs);
  options.Set(CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
  options.Set(CURLOPT_LOW_SPEED_LIMIT, settings.lowSpeedLimit);
  options.Set(CURLOPT_LOW_SPEED_TIME, settings.lowSpeedTime);
  // The empty text asks for every encoding this libcurl decodes; the body is handed over decoded.
  if (settings.compression) options.Set(CURLOPT_ACCEPT_ENCODING, "");
  if (watch != nullptr) {
    options.Set(CURLOPT_XFERINFOFUNCTION, &kov::http::AttemptWatch::OnProgress);
    options.Set(CURLOPT_XFERINFODATA, watch);
    options.Set(CURLOPT_NOPROGRESS, 0L);
  }
  // Trust comes only from the cached store installed in each new TLS context; libcurl loads no
  // bundle of its own, and verification stays on.
  options.Set(CURLOPT_SSL_VERIFYPEER, 1L);
  options.Set(CURLOPT_SSL_VERIFYHOST, 2L);
  options.Set(CURLOPT_CAINFO, static_cast<char*>(nullptr));
  options.Set(CURLOPT_CAPATH, static_cast<char*>(nullptr));
  options.Set(CURLOPT_PROXY_CAINFO, static_cast<char*>(nullptr));
  options.Set(CURLOPT_PROXY_CAPATH, static_cast<char*>(nullptr));
  options.Set(CURLOPT_CA_CACHE_TIMEOUT, 0L);
  options.Set(CURLOPT_SSL_CTX_FUNCTION, &InstallCaStore);
  options.Set(CURLOPT_SSL_CTX_DATA, &connection.trust);
  if (post != nullptr) {
    options.Set(CURLOPT_POST, 1L);
    options.Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post->length));
    options.Set(CURLOPT_POSTFIELDS, post->bytes != nullptr ? post->bytes : "");
  } else {
    options.Set(CURLOPT_HTTPGET, 1L);
  }
  return options.Result();
}

// Runs one attempt when the options were all taken, reads what a retry and the reports need of it
// and cleans up the attempt's easy handle; its connection stays with the handle's connections.
AttemptResult Call::Attempt(const char* url, const RequestBody* post, curl_slist* headerList,
                            ResponseBody& body, const CallSettings& settings, int attempt,
                            std::int64_t timeoutMs) {
  const bool reporting = hostServices->exchangeReportsWanted();
  const kov::http::Observers& observers = hostServices->currentObservers();
  // The watch for the host's progress observer, or for the record of a TLS session's reuse.
  std::optional<kov::http::AttemptWatch> watch;
  if (observers.progress != nullptr || (reporting && IsHttps(url))) {
    watch.emplace(connection.handle, observers.progress, observers.progressContext);
  }
  AnswerHead head;
  RequestSendings sendings(post != nullptr);
  const CURLcode optionsResult = SetOptions(url, post, headerList, head, body, sendings, settings,
                                            timeoutMs, watch ? &*watch : nullptr);
  const CURLcode result = optionsResult == CURLE_OK ? Perform(connection) : optionsResult;

  AttemptResult ended;
  if (body.TooLarge()) {
    ended.status = KOVHttpAnswerTooLarge;
  } else if (sendings.PostSentAgain()) {
    ended.status = KOVHttpNothingAnswered;
  } else {
    ended.status = WholeAnswerStatus(TransportStatus(result), head);
  }
  curl_easy_getinfo(connection.handle, CURLINFO_RESPONSE_CODE, &ended.httpCode);
  long headerBytes = 0;
  curl_easy_getinfo(connection.handle, CURLINFO_HEADER_SIZE, &headerBytes);
  ended.outcome.idempotent = post == nullptr;
  ended.outcome.transportStatus = ended.status;
  ended.outcome.httpStatus = static_cast<int>(ended.httpCode);
  ended.outcome.answerStarted = headerBytes > 0;
  if (ended.httpCode >= 400) ended.outcome.retryAfterMs = RetryAfterOf(connection.handle);
  if (reporting) {
    kov::http::AttemptFacts facts;
    facts.url = url;
    facts.method = post != nullptr ? "POST" : "GET";
    facts.attempt = attempt;
    facts.transportStatus = CallStatus(ended.status, ended.httpCode);
    facts.bytesDecoded = body.Size();
    facts.tlsSessionReused = watch && watch->TlsSessionReused();
    if (ended.httpCode >= 300) facts.answerHead = body.Head(kKOVHttpAnswerHeadBytes);
    hostServices->reportExchange(kov::http::RecordOfAttempt(connection.handle, facts));
  }
  curl_easy_cleanup(std::exchange(connection.handle, nullptr));
  return ended;
}

// Tries a GET again while its failure may pass (see kov::http::WaitBeforeRetry); a POST once.
// The answer handed back is the last attempt's.
// The client has made the refusals that need no libcurl (KOVHttpClient.cpp) and set the outputs
// to their empty values.
int Call::Exchange(const char* url, const RequestBody* post, char** response, int* httpStatus,
                   int* responseLength) {
  if (post != nullptr &&
      post->length > static_cast<unsigned long long>(std::numeric_limits<curl_off_t>::max())) {
    return KOVHttpRequestRefused;
  }

  if (!PrepareHandle(connection, Trust::FromEnvironment())) return KOVHttpOtherFailure;
  const CallSettings settings = CallSettings::FromEnvironment();
  const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(
      HeaderList(), &curl_slist_free_all);
  if (headerList == nullptr) return KOVHttpOutOfMemory;

  const auto start = std::chrono::steady_clock::now();
  for (int attempt = 1;; ++attempt) {
    if (!StartAttempt(connection)) return KOVHttpOtherFailure;
    ResponseBody body(connection.handle, settings.maxAnswerBytes);
    const std::int64_t timeLeftMs =
        std::max<std::int64_t>(settings.retry.timeoutMs - MillisecondsSince(start), 1);
    const AttemptResult ended =
        Attempt(url, post, headerList.get(), body, settings, attempt, timeLeftMs);
    // The draw only for a failure that may be retried: a call that succeeds draws nothing.
    const double jitter = kov::http::IsRetriableFailure(ended.outcome) ? JitterDraw() : 0.5;
    const std::optional<std::int64_t> waitMs = kov::http::WaitBeforeRetry(
        ended.outcome, settings.retry, attempt, MillisecondsSince(start), jitter);
    if (waitMs) {
      std::this_thread::sleep_for(std::chrono::milliseconds(*waitMs));
      continue;
    }

    if (httpStatus != nullptr) *httpStatus = static_cast<int>(ended.httpCode);
    const int status = CallStatus(ended.status, ended.httpCode);
    // A failure below HTTP hands over no buffer: an incomplete body is never passed on.
    if (ended.status != KOVHttpOk || ended.httpCode < 200) return status;
    int length = 0;
    char* text = body.Release(length);
    if (responseLength != nullptr) *responseLength = length;
    if (response != nullptr) {
      *response = text;
    } else {
      std::free(text);
    }
    return status;
  }
}

}  // namespace

struct kov::http::Connections {
  TrustedHandle connection;
};

namespace {

kov::http::Connections* BorrowConnections() {
  return new kov::http::Connections{BorrowHandle()};
}

void ReturnConnections(kov::http::Connections* connections) {
  ReturnHandle(std::move(connections->connection));
  delete connections;
}

int Exchange(kov::http::Connections* connections, const kov::http::Request& request,
             char** response, int* httpStatus, int* responseLength) {
  Call call(connections->connection, request);
  if (request.post) {
    const RequestBody body{request.body, request.bodyLength};
    return call.Exchange(request.url, &body, response, httpStatus, responseLength);
  }
  return call.Exchange(request.url, nullptr, response, httpStatus, responseLength);
}

}  // namespace

// The module's one exported name; see KOVHttpModule.h. Called once, by libKOVPlatform's loader.
extern "C" __attribute__((visibility("default"))) const kov::http::ModuleServices*
KOVPlatformHttpServices(const kov::http::HostServices* host) {
  if (host == nullptr || host->interfaceVersion != kov::http::kModuleInterfaceVersion ||
      host->size != sizeof(kov::http::HostServices)) {
    return nullptr;
  }
  hostServices = host;
  static const kov::http::ModuleServices services{
      .borrowConnections = &BorrowConnections,
      .returnConnections = &ReturnConnections,
      .exchange = &Exchange,
  };
  return &services;
}
