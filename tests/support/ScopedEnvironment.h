#pragma once

// A variable of the process's environment set (or unset) for a scope, and given back the value it
// had when the scope ends. The environment is process-wide: not for tests whose threads read it
// meanwhile.

#include <cstdlib>
#include <optional>
#include <string>

namespace qorppr::test {

// The variable that switches the customization reads to a replay folder.
inline constexpr char kReplayVariable[] = "QORPPR_ODT_JSONRESPONSE_FILEPATH";

class ScopedEnvironment {
 public:
  // `value` null unsets the variable.
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    Set(value);
  }
  ~ScopedEnvironment() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  // Another value for the rest of the scope (null unsets); the end of the scope still gives back
  // the value from before it.
  void Set(const char* value) const {
    if (value != nullptr) {
      ::setenv(name_, value, 1);
    } else {
      ::unsetenv(name_);
    }
  }
  void Set(const std::string& value) const { Set(value.c_str()); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace qorppr::test
