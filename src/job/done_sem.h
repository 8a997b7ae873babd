// SPDX-License-Identifier: BSD-3-Clause
// The library's one completion semaphore: count 0 at load, one post per
// accepted call. Nothing in the library waits on it.
#ifndef UVDENOISE_SRC_JOB_DONE_SEM_H_
#define UVDENOISE_SRC_JOB_DONE_SEM_H_

namespace uvd {

void post_done_sem();

// Test interface (not exported from the shared library): the current count.
int done_sem_count_for_testing();

}  // namespace uvd

#endif  // UVDENOISE_SRC_JOB_DONE_SEM_H_
