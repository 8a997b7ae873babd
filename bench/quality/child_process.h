// SPDX-License-Identifier: BSD-3-Clause
// A peer program (FFmpeg) run as a child with pipes to its standard input
// and output, for the benchmarks that feed it frames.
#ifndef UVDENOISE_BENCH_QUALITY_CHILD_PROCESS_H_
#define UVDENOISE_BENCH_QUALITY_CHILD_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace uvq {

struct PipedChild {
  pid_t pid = -1;
  int to_child = -1;    // its standard input, ours to write and close
  int from_child = -1;  // its standard output, ours to read and close
};

// Starts `args` (args[0] looked up on the PATH). Returns "" and fills
// *child, or why it could not start. Writes to a child that has exited
// fail with EPIPE instead of ending the benchmark.
std::string StartPiped(const std::vector<std::string>& args, PipedChild* child);

// Waits for the child; "" when it exited with status 0, else why not.
std::string WaitForPiped(const PipedChild& child);

}  // namespace uvq

#endif  // UVDENOISE_BENCH_QUALITY_CHILD_PROCESS_H_
