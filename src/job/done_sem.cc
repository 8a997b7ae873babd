// SPDX-License-Identifier: BSD-3-Clause
#include "job/done_sem.h"

#include <semaphore.h>

namespace uvd {
namespace {

sem_t done_sem;

// Zeroed static storage is not a valid semaphore on every platform, so the
// count is set to 0 explicitly when the library is loaded.
__attribute__((constructor)) void init_done_sem() {
  sem_init(&done_sem, /*pshared=*/0, /*value=*/0);
}

}  // namespace

void post_done_sem() { sem_post(&done_sem); }

int done_sem_count_for_testing() {
  int value = 0;
  sem_getvalue(&done_sem, &value);
  return value;
}

}  // namespace uvd
