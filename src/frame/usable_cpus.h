// SPDX-License-Identifier: BSD-3-Clause
// How many CPUs this process may run on: the CPUs of its affinity mask,
// fewer when a Linux cgroup v2 CPU quota allows less time than that.
#ifndef UVDENOISE_SRC_FRAME_USABLE_CPUS_H_
#define UVDENOISE_SRC_FRAME_USABLE_CPUS_H_

#include <string>

namespace uvd {

// At least 1.
int usable_cpus();

// CPUs' worth of time that a cgroup v2 `cpu.max` text ("QUOTA PERIOD" or
// "max PERIOD") grants, rounded up; 0 when it sets no limit or cannot be
// read.
int cpus_of_cpu_max(const std::string& text);

// The cgroup v2 path ("/a/b") in a /proc/self/cgroup text, or "" when the
// process is in no v2 hierarchy.
std::string cgroup_v2_path(const std::string& proc_self_cgroup);

}  // namespace uvd

#endif  // UVDENOISE_SRC_FRAME_USABLE_CPUS_H_
