// SPDX-License-Identifier: BSD-3-Clause
#include "frame/strip_pool.h"

namespace uvd {

StripPool::StripPool(int threads) : threads_(threads) {
  try {
    workers_.reserve(static_cast<size_t>(threads > 1 ? threads - 1 : 0));
    for (int t = 1; t < threads; ++t) workers_.emplace_back([this, t] { worker_loop(t); });
  } catch (...) {
    stop_workers();
    throw;
  }
}

StripPool::~StripPool() { stop_workers(); }

void StripPool::stop_workers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  workers_.clear();
}

void StripPool::take_strips(int thread) {
  for (int strip = next_strip_.fetch_add(1); strip < count_; strip = next_strip_.fetch_add(1)) {
    task_.run(task_.context, strip, thread);
  }
}

void StripPool::run(int count, StripTask task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    count_ = count;
    slots_ = strips_in_flight(threads_, count);
    next_strip_.store(0);
    task_ = task;
    has_task_ = true;
    ++generation_;
  }
  if (slots_ > 1) wake_.notify_all();
  take_strips(0);
  // Every strip has been taken; wait for the workers still running one. A
  // worker that wakes after this sees no task and sleeps again.
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return busy_workers_ == 0; });
  has_task_ = false;
}

void StripPool::worker_loop(int thread) {
  uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || (has_task_ && generation_ != seen); });
    if (stopping_) return;
    seen = generation_;
    // Threads beyond the frame's slots sit this frame out, so scratch is
    // needed only for the strips that can run at once.
    if (thread >= slots_) continue;
    ++busy_workers_;
    lock.unlock();
    take_strips(thread);
    lock.lock();
    if (--busy_workers_ == 0) idle_.notify_one();
  }
}

}  // namespace uvd
