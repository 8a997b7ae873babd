// SPDX-License-Identifier: BSD-3-Clause
// The names the benchmarks and the instruction counter give the exported
// entries: the entry's symbol from the filter list without the prefix all
// of them share, "neon1" for uv_proc_func_neon1.
#ifndef UVDENOISE_BENCH_ENTRY_NAMES_H_
#define UVDENOISE_BENCH_ENTRY_NAMES_H_

#include <cstring>

#include "registry/filter_registry.h"

namespace uvd_bench {

inline constexpr char kEntryPrefix[] = "uv_proc_func_";

// The entry's name without kEntryPrefix (the whole name if it lacks it;
// "" for a filter without an entry).
inline const char* short_entry_name(const uvd::FilterInfo& filter) {
  if (!filter.has_entry()) return "";
  const size_t prefix = sizeof(kEntryPrefix) - 1;
  return std::strncmp(filter.entry.name, kEntryPrefix, prefix) == 0 ? filter.entry.name + prefix
                                                                    : filter.entry.name;
}

// The filter whose entry is called `name`, short or in full, or null.
inline const uvd::FilterInfo* find_entry(const char* name) {
  for (const uvd::FilterInfo& f : uvd::all_filters()) {
    if (!f.has_entry()) continue;
    if (std::strcmp(name, short_entry_name(f)) == 0 || std::strcmp(name, f.entry.name) == 0) {
      return &f;
    }
  }
  return nullptr;
}

}  // namespace uvd_bench

#endif  // UVDENOISE_BENCH_ENTRY_NAMES_H_
