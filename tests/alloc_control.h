// SPDX-License-Identifier: BSD-3-Clause
// A replaced global operator new for one test binary: it counts the bytes
// live and their peak, and can fail one chosen allocation, so tests can hold
// code to a memory formula and to clean handling of every failure.
#ifndef UVDENOISE_TESTS_ALLOC_CONTROL_H_
#define UVDENOISE_TESTS_ALLOC_CONTROL_H_

#include <cstddef>

namespace uvd_test {

// Bytes allocated through operator new and not yet freed, process-wide.
size_t live_heap_bytes();

// Highest live_heap_bytes() since the last reset_peak_heap_bytes().
size_t peak_heap_bytes();
void reset_peak_heap_bytes();

// While alive, the k-th operator new call from now (k >= 1) fails: it throws
// std::bad_alloc, or returns null for the nothrow forms. Reports whether
// that call happened.
class FailNthAllocation {
 public:
  explicit FailNthAllocation(long k);
  ~FailNthAllocation();
  FailNthAllocation(const FailNthAllocation&) = delete;
  FailNthAllocation& operator=(const FailNthAllocation&) = delete;
  bool failed() const;
};

}  // namespace uvd_test

#endif  // UVDENOISE_TESTS_ALLOC_CONTROL_H_
