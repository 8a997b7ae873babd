// A persistent pool of threads that runs the strips of one frame at a time:
// each thread, the caller's included, takes the next strip as it frees up.
#ifndef UVDENOISE_SRC_FRAME_STRIP_POOL_H_
#define UVDENOISE_SRC_FRAME_STRIP_POOL_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace uvd {

class StripPool {
 public:
  // Runs strips on `threads` threads in all: threads - 1 workers plus the
  // caller of run(). Throws std::system_error when a thread cannot start.
  explicit StripPool(int threads);
  ~StripPool();
  StripPool(const StripPool&) = delete;
  StripPool& operator=(const StripPool&) = delete;

  int threads() const { return static_cast<int>(workers_.size()) + 1; }

  // Calls task(strip, thread) once for every strip in [0, count) and returns
  // when all have finished. `thread` (0 for the caller) tells which thread
  // runs the strip, so each can use its own scratch. The task must not throw.
  void run(int count, const std::function<void(int strip, int thread)>& task);

 private:
  void worker_loop(int thread);
  void stop_workers();
  void take_strips(int thread);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  const std::function<void(int, int)>* task_ = nullptr;  // guarded by mutex_
  uint64_t generation_ = 0;                              // guarded by mutex_
  int busy_workers_ = 0;                                 // guarded by mutex_
  bool stopping_ = false;                                // guarded by mutex_
  int count_ = 0;
  std::atomic<int> next_strip_{0};
  std::vector<std::thread> workers_;
};

}  // namespace uvd

#endif  // UVDENOISE_SRC_FRAME_STRIP_POOL_H_
