#include "KOVKeptMemory.h"

#include <exception>
#include <fstream>
#include <string>
#include <thread>

bool KOVMemoryIsShort() {
  std::ifstream meminfo("/proc/meminfo");
  std::string name;
  long long kibibytes = 0;
  std::string unit;
  long long total = 0;
  long long available = -1;
  while (meminfo >> name >> kibibytes) {
    std::getline(meminfo, unit);
    if (name == "MemTotal:") total = kibibytes;
    if (name == "MemAvailable:") available = kibibytes;
    if (total > 0 && available >= 0) return available < total / 8;
  }
  return false;
}

void KOVKeptMemory::Used(std::unique_lock<std::mutex>& lock, std::size_t keptBytes) {
  Taken();
  constexpr double GiB = 1024.0 * 1024.0 * 1024.0;
  quietPeriod_ = QuietPeriod + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   QuietPeriodPerGiB * (static_cast<double>(keptBytes) / GiB));
  if (releaserRunning_) return;
  try {
    std::thread([this] { ReleaseWhenQuiet(); }).detach();
    releaserRunning_ = true;
  } catch (const std::exception&) {  // no thread to be had, or no memory for one
    ReleaseAll(lock);
  }
}

// Runs until nothing is kept: every CheckInterval, releases what is kept once it has not been
// used for its quiet period or when memory is short.
void KOVKeptMemory::ReleaseWhenQuiet() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (HoldsAnything()) {
    lock.unlock();
    std::this_thread::sleep_for(CheckInterval);
    const bool memoryShort = KOVMemoryIsShort();
    lock.lock();
    if (memoryShort || std::chrono::steady_clock::now() - lastUse_ >= quietPeriod_) {
      ReleaseAll(lock);
    }
  }
  releaserRunning_ = false;
}
