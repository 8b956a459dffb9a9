#pragma once

// How much slower the code runs when the test was built with a sanitizer (AddressSanitizer,
// ThreadSanitizer). An upper bound on how long something may take is loosened by it; a lower
// bound, which a slower run only meets sooner, stays as it is.

namespace qorppr::test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int kSanitizerSlowdown = 5;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr int kSanitizerSlowdown = 5;
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif

// `bound` as an upper bound on a duration in this build.
template <class Duration>
constexpr Duration Loosened(Duration bound) {
  return bound * kSanitizerSlowdown;
}

}  // namespace qorppr::test
