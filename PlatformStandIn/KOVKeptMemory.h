#pragma once

// Private to the stand-in: memory kept after a use for the next use of its kind, so that the next
// one writes into pages the process already has instead of faulting in fresh ones. A keeper holds
// a bounded amount, and a thread of its own, running only while something is kept, releases it
// once it has not been used for its quiet period or as soon as the system runs short of memory.
// The quiet period grows with what is kept: a use of a larger text lasts longer (a flattening of
// 1000 MiB takes seconds), and the next use should still find it.

#include <chrono>
#include <cstddef>
#include <mutex>

// Whether the system runs short of memory: less than an eighth of it is available. False where
// the kernel does not say.
bool KOVMemoryIsShort();

class KOVKeptMemory {
 public:
  // Quiet period: QuietPeriod, and QuietPeriodPerGiB more per GiB kept.
  static constexpr auto QuietPeriod = std::chrono::seconds(2);
  static constexpr auto QuietPeriodPerGiB = std::chrono::seconds(2);
  static constexpr auto CheckInterval = std::chrono::milliseconds(250);

  KOVKeptMemory() = default;
  KOVKeptMemory(const KOVKeptMemory&) = delete;
  KOVKeptMemory& operator=(const KOVKeptMemory&) = delete;

 protected:
  // Keepers live as long as the process: what they keep may be given back during static
  // destruction.
  ~KOVKeptMemory() = default;

  // Notes a use now, mutex_ held: what is kept is taken again.
  void Taken() { lastUse_ = std::chrono::steady_clock::now(); }
  // Notes a use now, `lock` holding mutex_, that left `keptBytes` bytes kept in all, and starts
  // the releasing thread when none runs; what cannot be released later, for want of a thread, is
  // released now.
  void Used(std::unique_lock<std::mutex>& lock, std::size_t keptBytes);

  std::mutex mutex_;

 private:
  // Whether anything is kept; called with mutex_ held.
  virtual bool HoldsAnything() const = 0;
  // Releases everything kept; called with `lock` holding mutex_, which it may give up while it
  // frees and must hold again when it returns.
  virtual void ReleaseAll(std::unique_lock<std::mutex>& lock) = 0;

  void ReleaseWhenQuiet();

  std::chrono::steady_clock::time_point lastUse_;
  std::chrono::steady_clock::duration quietPeriod_ = QuietPeriod;
  bool releaserRunning_ = false;
};
