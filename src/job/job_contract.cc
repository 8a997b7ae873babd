// SPDX-License-Identifier: BSD-3-Clause
#include "job/job_contract.h"

#include "job/done_sem.h"
#include "job/log.h"

namespace uvd {

bool is_inner_strip(uint32_t strip_pos) {
  return strip_pos == UV_STRIP_INNER || strip_pos == UV_STRIP_INNER_ALT;
}

void set_out_fields(uv_proc_param* param, OutHeightRule rule) {
  // With kStripRowsOutHeight, a height of 100 becomes 96 for an inner strip and 98 for any other
  // strip_pos.
  const uint32_t loss = is_inner_strip(param->strip_pos) ? rule.inner_loss : rule.edge_loss;
  param->out_width = param->width;
  param->out_height = param->height - loss;
}

void finish_accepted_call(const char* log_text) {
  // The post comes first, so a waiter may wake before the log line is written.
  post_done_sem();
  if (log_text != nullptr) log_error_line(log_text);
}

}  // namespace uvd
