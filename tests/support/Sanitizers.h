#pragma once

// How much slower the code runs when the test was built with a sanitizer (AddressSanitizer,
// ThreadSanitizer). An upper bound on how long something may take is loosened by it; a lower
// bound, which a slower run only meets sooner, stays as it is.

namespace qorppr::test {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
inline constexpr bool kUnderAddressSanitizer = __has_feature(address_sanitizer);
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderThreadSanitizer = true;
#elif defined(__has_feature)
inline constexpr bool kUnderThreadSanitizer = __has_feature(thread_sanitizer);
#else
inline constexpr bool kUnderThreadSanitizer = false;
#endif

inline constexpr int kSanitizerSlowdown = kUnderAddressSanitizer || kUnderThreadSanitizer ? 5 : 1;

// `bound` as an upper bound on a duration in this build.
template <class Duration>
constexpr Duration Loosened(Duration bound) {
  return bound * kSanitizerSlowdown;
}

}  // namespace qorppr::test
