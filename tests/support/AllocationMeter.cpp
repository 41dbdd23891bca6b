/*
 * Replaces the global operator new and delete so every allocation is counted. Each block stores
 * its size in a header just before the returned pointer; new adds that size to a live total and
 * raises a shared peak, and delete subtracts it. AllocationMeter records the live total as its
 * baseline and resets the peak to it.
 */
#include "tests/support/AllocationMeter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

constexpr size_t kHeader = alignof(std::max_align_t);

}  // namespace

void* operator new(std::size_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (block == nullptr) throw std::bad_alloc();
  *reinterpret_cast<std::size_t*>(block) = size;
  const int64_t now = g_live.fetch_add(static_cast<int64_t>(size)) + static_cast<int64_t>(size);
  int64_t peak = g_peak.load();
  // A failed exchange reloads peak, so the loop also ends when another thread has stored a value
  // at least as high.
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
  return block + kHeader;
}

void operator delete(void* memory) noexcept {
  if (memory == nullptr) return;
  auto* block = static_cast<unsigned char*>(memory) - kHeader;
  g_live.fetch_sub(static_cast<int64_t>(*reinterpret_cast<std::size_t*>(block)));
  std::free(block);
}

void operator delete(void* memory, std::size_t) noexcept { operator delete(memory); }

namespace vt::test {

AllocationMeter::AllocationMeter() : baseline_(g_live.load()) { g_peak.store(baseline_); }

int64_t AllocationMeter::PeakBytes() const { return g_peak.load() - baseline_; }

}  // namespace vt::test
