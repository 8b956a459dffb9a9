// The trust, the shares of DNS answers and TLS sessions, the CA stores and the thread's
// kept-alive connections; see KOVHttpConnections.h.

#include "KOVHttpConnections.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <netinet/in.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

namespace kov::http {

Trust Trust::FromEnvironment() {
  const char* setting = std::getenv("KOV_HTTP_CAINFO");
  Trust trust;
  if (setting == nullptr || *setting == '\0') return trust;
  trust.caFile = setting;
  trust.identity = IdentityOf(trust.caFile);
  return trust;
}

// Only a regular file has an identity: anything else (a FIFO, a device, a folder) is never
// opened, as if it were missing.
std::array<long long, 6> Trust::IdentityOf(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
  return IdentityOf(status);
}

std::array<long long, 6> Trust::IdentityOf(const struct stat& status) {
  return {1,
          static_cast<long long>(status.st_dev),
          static_cast<long long>(status.st_ino),
          static_cast<long long>(status.st_size),
          static_cast<long long>(status.st_mtim.tv_sec),
          static_cast<long long>(status.st_mtim.tv_nsec)};
}

bool Trust::operator<(const Trust& other) const {
  return std::tie(caFile, identity) < std::tie(other.caFile, other.identity);
}

namespace {

void InitializeLibcurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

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

  // The file as it is under `trust`'s identity: when the identity of what was opened is not that
  // one, the file changed meanwhile and what was read belongs to no known identity. The file is
  // opened without waiting (a FIFO put in its place gives nothing) and read whole, then parsed.
  static X509_STORE* LoadFile(const Trust& trust) {
    if (trust.identity[0] == 0) return nullptr;
    const std::optional<std::string> text = ReadRegularFile(trust);
    if (!text) return nullptr;
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) return nullptr;
    return Finish(store, AddCertificates(store, *text));
  }

  static std::optional<std::string> ReadRegularFile(const Trust& trust) {
    const int file = ::open(trust.caFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (file < 0) return std::nullopt;
    struct stat status {};
    std::string text;
    bool whole = false;
    if (::fstat(file, &status) == 0 && S_ISREG(status.st_mode) &&
        Trust::IdentityOf(status) == trust.identity) {
      text.resize(static_cast<std::size_t>(status.st_size));
      std::size_t read = 0;
      while (read < text.size()) {
        const ssize_t count = ::read(file, text.data() + read, text.size() - read);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        read += static_cast<std::size_t>(count);
      }
      whole = read == text.size();
    }
    ::close(file);
    if (!whole) return std::nullopt;
    return text;
  }

  // The PEM certificates and revocation lists of `text`; false when it gives no certificate.
  static bool AddCertificates(X509_STORE* store, const std::string& text) {
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    if (bio == nullptr) return false;
    STACK_OF(X509_INFO)* items = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (items == nullptr) return false;
    int certificates = 0;
    for (int i = 0; i < sk_X509_INFO_num(items); ++i) {
      const X509_INFO* item = sk_X509_INFO_value(items, i);
      if (item->x509 != nullptr && X509_STORE_add_cert(store, item->x509) == 1) ++certificates;
      if (item->crl != nullptr) X509_STORE_add_crl(store, item->crl);
    }
    sk_X509_INFO_pop_free(items, X509_INFO_free);
    return certificates > 0;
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

int PortOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  }
  return -1;
}

// The connections close their sockets as they go, through ConnectionSockets::Close.
void Release(TrustedHandle& handle) {
  if (handle.handle != nullptr) curl_easy_cleanup(std::exchange(handle.handle, nullptr));
  if (handle.connections != nullptr) curl_multi_cleanup(std::exchange(handle.connections, nullptr));
  handle.sockets.reset();
}

// Each thread's idle connections; the ones that a thread ends with are closed with it.
struct ThreadHandleSlot {
  TrustedHandle idle;
  ~ThreadHandleSlot() { Release(idle); }
};
thread_local ThreadHandleSlot threadHandle;

}  // namespace

curl_socket_t ConnectionSockets::Open(void* self, curlsocktype /*purpose*/,
                                      curl_sockaddr* address) {
  const int socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (socket < 0) return CURL_SOCKET_BAD;
  auto& sockets = *static_cast<ConnectionSockets*>(self);
  sockets.sockets_.insert_or_assign(socket, Opened{.serial = ++sockets.opened_});
  return socket;
}

int ConnectionSockets::Close(void* self, curl_socket_t socket) {
  static_cast<ConnectionSockets*>(self)->sockets_.erase(socket);
  return ::close(socket);
}

std::optional<ConnectionSockets::Found> ConnectionSockets::Find(int localPort, int peerPort) {
  for (auto& [socket, opened] : sockets_) {
    if (opened.peerPort < 0) {
      sockaddr_storage local{};
      sockaddr_storage peer{};
      socklen_t localLength = sizeof local;
      socklen_t peerLength = sizeof peer;
      // Not connected yet: asked again at the next search.
      if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
          ::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) {
        continue;
      }
      opened.localPort = PortOf(local);
      opened.peerPort = PortOf(peer);
    }
    if (opened.localPort == localPort && opened.peerPort == peerPort) {
      return Found{socket, opened.serial};
    }
  }
  return std::nullopt;
}

bool IsQuietIdleSocket(int socket) {
  pollfd idle{socket, POLLIN | POLLRDHUP, 0};
  return ::poll(&idle, 1, 0) == 0;
}

CURLcode InstallCaStore(CURL* handle, void* sslContext, void* trust) {
  X509_STORE* store = CaStoreCache::Instance().Acquire(*static_cast<const Trust*>(trust), handle);
  if (store == nullptr) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(sslContext), store);  // takes the reference
  return CURLE_OK;
}

TrustedHandle BorrowHandle() {
  return std::exchange(threadHandle.idle, TrustedHandle());
}

void ReturnHandle(TrustedHandle&& handle) {
  if (handle.connections != nullptr && threadHandle.idle.connections == nullptr) {
    threadHandle.idle = std::exchange(handle, TrustedHandle());
  } else {
    Release(handle);
  }
}

bool PrepareHandle(TrustedHandle& handle, Trust&& trust) {
  if (handle.connections != nullptr && handle.trust == trust) return true;
  Release(handle);
  InitializeLibcurlOnce();
  handle.trust = std::move(trust);
  handle.sockets = std::make_unique<ConnectionSockets>();
  handle.connections = curl_multi_init();
  return handle.connections != nullptr;
}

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

void EndAttempt(TrustedHandle& handle) {
  curl_easy_cleanup(std::exchange(handle.handle, nullptr));
}

}  // namespace kov::http
