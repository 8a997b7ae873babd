// SPDX-License-Identifier: BSD-3-Clause
// A persistent pool of threads that runs the strips of one frame at a time:
// each thread, the caller's included, takes the next strip as it frees up.
#ifndef UVDENOISE_SRC_FRAME_STRIP_POOL_H_
#define UVDENOISE_SRC_FRAME_STRIP_POOL_H_

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace uvd {

// What the pool runs for each strip: a plain function and its context, so
// that handing a frame to the pool allocates nothing.
struct StripTask {
  void (*run)(void* context, int strip, int slot);
  void* context;
};

// A StripTask that calls `fn(strip, slot)` on a callable the caller keeps
// alive for the duration of the run.
template <typename Fn>
StripTask strip_task(Fn& fn) {
  return {[](void* context, int strip, int slot) { (*static_cast<Fn*>(context))(strip, slot); },
          &fn};
}

// Threads that take strips of a frame of `count` strips: never more than
// there are strips, so a frame needs scratch for this many slots only.
inline int strips_in_flight(int threads, int count) {
  return std::max(1, std::min(threads, count));
}

class StripPool {
 public:
  // Runs strips on `threads` threads in all: threads - 1 workers plus the
  // caller of run(). Throws std::system_error when a thread cannot start
  // and std::bad_alloc when memory runs out.
  explicit StripPool(int threads);
  ~StripPool();
  StripPool(const StripPool&) = delete;
  StripPool& operator=(const StripPool&) = delete;

  int threads() const { return threads_; }

  // Calls task.run(context, strip, slot) once for every strip in [0, count)
  // and returns when all have finished. `slot` is below
  // strips_in_flight(threads(), count) and no two strips run at once in the
  // same slot, so each slot can have its own scratch. The task must not
  // throw. Allocates nothing.
  void run(int count, StripTask task);

 private:
  void worker_loop(int thread);
  void stop_workers();
  void take_strips(int thread);

  const int threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  StripTask task_{};         // guarded by mutex_
  bool has_task_ = false;    // guarded by mutex_
  uint64_t generation_ = 0;  // guarded by mutex_
  int busy_workers_ = 0;     // guarded by mutex_
  bool stopping_ = false;    // guarded by mutex_
  int count_ = 0;
  int slots_ = 0;
  std::atomic<int> next_strip_{0};
  std::vector<std::thread> workers_;
};

}  // namespace uvd

#endif  // UVDENOISE_SRC_FRAME_STRIP_POOL_H_
