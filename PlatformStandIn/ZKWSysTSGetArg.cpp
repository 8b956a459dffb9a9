/*
 * Keeps named text arguments for the whole process in one locked map, filled one at a time or from
 * a command line and read back into either of two string classes. Both readers wrap their string
 * in a small target with an Assign method, so a single template does the lookup and sets the
 * status for both. Values are copied out under the lock, so a later write does not affect a string
 * already returned.
 */
#include "ZKWSysTSGetArg.h"
#include "KOVUnicodeStringBytes.h"

#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace {

// The process-wide table of runtime arguments, guarded by its own lock.
class RuntimeArguments {
 public:
  static RuntimeArguments& Instance() {
    static RuntimeArguments instance;
    return instance;
  }

  // The value of `name`, or null when it is not set; copied under the lock.
  bool Read(const std::string& name, std::string& value) const {
    std::shared_lock lock(mutex_);
    const auto found = values_.find(name);
    if (found == values_.end()) return false;
    value = found->second;
    return true;
  }

  void Write(std::string name, const char* value) {
    std::unique_lock lock(mutex_);
    if (value == nullptr) {
      // Null removes the argument, whereas an empty value stays in the table and counts as set.
      values_.erase(name);
    } else {
      values_.insert_or_assign(std::move(name), std::string(value));
    }
  }

 private:
  mutable std::shared_mutex mutex_;
  std::map<std::string, std::string, std::less<>> values_;
};

bool IsName(const char* name) {
  return name != nullptr && *name != '\0';
}

// Returns E_FAIL for a null or empty name, S_FALSE for a name that is not set and S_OK otherwise.
// A set but empty value gives found 1 and byteCount 0.
template <class Value>
HRESULT GetArgument(const char* name, int& found, int& byteCount, Value& value) {
  found = 0;
  byteCount = 0;
  std::string text;
  const bool isSet = IsName(name) && RuntimeArguments::Instance().Read(name, text);
  // Done before the status is decided, so the caller's string is emptied rather than left with old
  // text when nothing is found.
  value.Assign(text.data(), text.size());
  if (!IsName(name)) return E_FAIL;
  if (!isSet) return S_FALSE;
  found = 1;
  byteCount = static_cast<int>(text.size());
  return S_OK;
}

}  // namespace

// How the stand-in's lookup fills the string form of the runtime arguments.
struct KOVSysTSUnicodeStringAccess {
  KOVSysTSUnicodeString& target;
  void Assign(const char* bytes, std::size_t byteCount) { target.text_.assign(bytes, byteCount); }
};

namespace {

// Lets both string forms take the value the same way.
struct UnicodeTarget {
  KOVUnicodeString& target;
  void Assign(const char* bytes, std::size_t byteCount) {
    target = KOVUnicodeStringBytes::Make(bytes, byteCount);
  }
};

}  // namespace

HRESULT ZKWSysTSGetArg(const char* name, int& found, int& byteCount, KOVSysTSUnicodeString& value) {
  KOVSysTSUnicodeStringAccess target{value};
  return GetArgument(name, found, byteCount, target);
}

HRESULT ZKWSysTSGetArg(const char* name, int& found, int& byteCount, KOVUnicodeString& value) {
  UnicodeTarget target{value};
  return GetArgument(name, found, byteCount, target);
}

HRESULT ZKWSysTSSetArg(const char* name, const char* value) {
  if (!IsName(name)) return E_FAIL;
  RuntimeArguments::Instance().Write(name, value);
  return S_OK;
}

HRESULT ZKWSysTSSetArgs(int argc, const char* const* argv) {
  if (argc < 0 || (argc > 0 && argv == nullptr)) return E_FAIL;
  // Starts at 1 because argv[0] is by convention the program's name.
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    if (word == nullptr || word[0] != '-' || word[1] == '\0') continue;
    const bool hasValue = i + 1 < argc && argv[i + 1] != nullptr;
    // The next word is taken as the value even if it starts with a dash: "-a -b x" sets a to "-b"
    // and then skips x. A last word without a follower gets the empty value.
    ZKWSysTSSetArg(word + 1, hasValue ? argv[++i] : "");
  }
  return S_OK;
}
