#pragma once

// How much slower the code runs when the test was built with a sanitizer (AddressSanitizer,
// ThreadSanitizer). An upper bound on how long something may take is loosened by it; a lower
// bound, which a slower run only meets sooner, stays as it is.

namespace qorppr::test {

#if defined(__has_feature)
#define QORPPR_TEST_HAS_FEATURE(feature) __has_feature(feature)
#else
#define QORPPR_TEST_HAS_FEATURE(feature) 0
#endif

#if defined(__SANITIZE_ADDRESS__) || QORPPR_TEST_HAS_FEATURE(address_sanitizer)
inline constexpr bool kUnderAddressSanitizer = true;
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif
#if defined(__SANITIZE_THREAD__) || QORPPR_TEST_HAS_FEATURE(thread_sanitizer)
inline constexpr bool kUnderThreadSanitizer = true;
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
