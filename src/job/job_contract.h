// SPDX-License-Identifier: BSD-3-Clause
// The contract every entry shares: the output fields of the job record, the
// completion semaphore and the one log line written after a successful pass.
#ifndef UVDENOISE_SRC_JOB_JOB_CONTRACT_H_
#define UVDENOISE_SRC_JOB_JOB_CONTRACT_H_

#include <cstdint>

#include "uv_denoise.h"

namespace uvd {

// Rows that out_height drops, for an inner strip (strip_pos 2 or 3) and for
// any other strip. Strip row filters lose their two-row bands; the
// multi-scale filter loses its 12-row borders (counted in luma rows).
struct OutHeightRule {
  uint32_t inner_loss;
  uint32_t edge_loss;
};
inline constexpr OutHeightRule kStripRowsOutHeight{4, 2};
inline constexpr OutHeightRule kMultiscaleOutHeight{24, 12};

bool is_inner_strip(uint32_t strip_pos);

// Sets out_width and out_height. Unsigned 32-bit arithmetic: a height smaller
// than the loss wraps, as the record's fields are defined.
void set_out_fields(uv_proc_param* param, OutHeightRule rule);

// Ends an accepted call: posts the completion semaphore once, then writes
// log_text (when not null) at error priority with no tag.
void finish_accepted_call(const char* log_text);

}  // namespace uvd

#endif  // UVDENOISE_SRC_JOB_JOB_CONTRACT_H_
