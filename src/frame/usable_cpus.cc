// SPDX-License-Identifier: BSD-3-Clause
#include "frame/usable_cpus.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace uvd {
namespace {

// The whole of a small text file, or "" when it cannot be read.
std::string read_small_file(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "re")) {
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && text.size() < 65536) {
      text.append(buffer, n);
    }
    std::fclose(f);
  }
  return text;
}

int affinity_cpus() {
#if defined(__linux__)
  // Masks as large as the kernel may use; the first size that fits wins.
  for (int cpus = 1024; cpus <= 65536; cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) break;
    const size_t bytes = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(bytes, set);
    const bool ok = sched_getaffinity(0, bytes, set) == 0;
    const int count = ok ? CPU_COUNT_S(bytes, set) : 0;
    CPU_FREE(set);
    if (ok) return count;
    if (errno != EINVAL) break;
  }
#endif
  return static_cast<int>(std::thread::hardware_concurrency());
}

// The tightest quota of the process's cgroup and its ancestors (a child
// cgroup never gets more time than its parent grants).
int cgroup_quota_cpus() {
#if defined(__linux__)
  std::string path = cgroup_v2_path(read_small_file("/proc/self/cgroup"));
  if (path.empty()) return 0;
  int tightest = 0;
  for (;;) {
    const int cpus = cpus_of_cpu_max(read_small_file("/sys/fs/cgroup" + path + "/cpu.max"));
    if (cpus > 0 && (tightest == 0 || cpus < tightest)) tightest = cpus;
    if (path == "/" || path.empty()) break;
    const size_t slash = path.rfind('/');
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
  return tightest;
#else
  return 0;
#endif
}

}  // namespace

int cpus_of_cpu_max(const std::string& text) {
  const char* p = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long long quota = std::strtoll(p, &end, 10);
  if (end == p || errno != 0 || quota <= 0 || *end != ' ') return 0;  // "max", or not a number
  p = end;
  const long long period = std::strtoll(p, &end, 10);
  if (end == p || errno != 0 || period <= 0) return 0;
  const long long cpus = quota / period + (quota % period != 0);
  return static_cast<int>(std::min<long long>(cpus, INT_MAX));
}

std::string cgroup_v2_path(const std::string& proc_self_cgroup) {
  // The v2 hierarchy is the line "0::PATH".
  size_t line = 0;
  while (line < proc_self_cgroup.size()) {
    size_t end = proc_self_cgroup.find('\n', line);
    if (end == std::string::npos) end = proc_self_cgroup.size();
    if (proc_self_cgroup.compare(line, 3, "0::") == 0 && end > line + 3 &&
        proc_self_cgroup[line + 3] == '/') {
      return proc_self_cgroup.substr(line + 3, end - line - 3);
    }
    line = end + 1;
  }
  return "";
}

int usable_cpus() {
  int cpus = affinity_cpus();
  const int quota = cgroup_quota_cpus();
  if (quota > 0 && (cpus <= 0 || quota < cpus)) cpus = quota;
  return std::max(cpus, 1);
}

}  // namespace uvd
