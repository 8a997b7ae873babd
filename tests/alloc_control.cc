// SPDX-License-Identifier: BSD-3-Clause
#include "alloc_control.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace uvd_test {
namespace {

// Each block carries its size in front, at the strictest fundamental
// alignment so the caller's part stays aligned.
constexpr size_t kHeader = alignof(std::max_align_t);

// Counters shared by every operator new and delete below, atomic because threads may allocate at
// once. They count the sizes callers asked for, without the header.
std::atomic<size_t> live{0};
std::atomic<size_t> peak{0};
std::atomic<long> countdown{0};  // > 0: calls left until the one that fails
std::atomic<bool> did_fail{false};

bool this_call_fails() {
  if (countdown.load(std::memory_order_relaxed) <= 0) return false;
  // fetch_sub returns the value before the decrement, so just the call that sees 1 fails: armed
  // with 3, the calls see 3, 2 and 1. Later calls find zero and pass.
  if (countdown.fetch_sub(1) != 1) return false;
  did_fail.store(true);
  return true;
}

void* counted_alloc(size_t size) {
  // Tested before malloc, so a forced failure leaves the byte counters untouched.
  if (this_call_fails()) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (block == nullptr) return nullptr;
  *reinterpret_cast<size_t*>(block) = size;
  const size_t now = live.fetch_add(size) + size;
  size_t seen = peak.load();
  // A failed exchange reloads seen, so the loop ends once this total is stored or another thread
  // has recorded one at least as high.
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
  return block + kHeader;
}

void counted_free(void* p) {
  if (p == nullptr) return;
  auto* block = static_cast<unsigned char*>(p) - kHeader;
  // The size must be read from the header before the block is freed.
  live.fetch_sub(*reinterpret_cast<size_t*>(block));
  std::free(block);
}

void* throwing_alloc(size_t size) {
  void* p = counted_alloc(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

size_t live_heap_bytes() { return live.load(); }
size_t peak_heap_bytes() { return peak.load(); }
// Restarts from the live bytes, not zero, so blocks still held count towards the next peak.
void reset_peak_heap_bytes() { peak.store(live.load()); }

FailNthAllocation::FailNthAllocation(long k) {
  did_fail.store(false);
  countdown.store(k);
}
FailNthAllocation::~FailNthAllocation() { countdown.store(0); }
bool FailNthAllocation::failed() const { return did_fail.load(); }

}  // namespace uvd_test

// Each replaced form goes through counted_alloc or counted_free, so a pointer given to delete has
// the header that counted_free steps back to.
void* operator new(size_t size) { return uvd_test::throwing_alloc(size); }
void* operator new[](size_t size) { return uvd_test::throwing_alloc(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return uvd_test::counted_alloc(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return uvd_test::counted_alloc(size);
}
void operator delete(void* p) noexcept { uvd_test::counted_free(p); }
void operator delete[](void* p) noexcept { uvd_test::counted_free(p); }
void operator delete(void* p, size_t) noexcept { uvd_test::counted_free(p); }
void operator delete[](void* p, size_t) noexcept { uvd_test::counted_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { uvd_test::counted_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { uvd_test::counted_free(p); }
