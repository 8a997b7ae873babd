// SPDX-License-Identifier: BSD-3-Clause
// Scratch memory for the strips of a frame that can run at once: one block
// of equal slots, kept for later frames and grown only when a frame needs
// more than it holds.
#ifndef UVDENOISE_SRC_FRAME_STRIP_SCRATCH_H_
#define UVDENOISE_SRC_FRAME_STRIP_SCRATCH_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "frame/checked_size.h"

namespace uvd {

class StripScratch {
 public:
  // Lays the block out as `slots` slots of `slot_bytes` each. Returns false,
  // holding no block, when the total overflows size_t or cannot be
  // allocated; the scratch stays usable for the next frame.
  bool reserve(size_t slots, size_t slot_bytes) {
    size_t total = 0;
    if (!checked_mul(slots, slot_bytes, &total)) return release();
    if (total > capacity_) {
      // Free the old block first: the peak is the new size, not both.
      release();
      block_.reset(new (std::nothrow) uint8_t[total]);
      if (block_ == nullptr) return false;
      capacity_ = total;
    }
    slot_bytes_ = slot_bytes;
    return true;
  }

  uint8_t* slot(size_t i) const { return block_ ? block_.get() + i * slot_bytes_ : nullptr; }
  size_t capacity() const { return capacity_; }

 private:
  bool release() {
    block_.reset();
    capacity_ = slot_bytes_ = 0;
    return false;
  }

  std::unique_ptr<uint8_t[]> block_;
  size_t capacity_ = 0;
  size_t slot_bytes_ = 0;
};

}  // namespace uvd

#endif  // UVDENOISE_SRC_FRAME_STRIP_SCRATCH_H_
