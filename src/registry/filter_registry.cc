// SPDX-License-Identifier: BSD-3-Clause
#include "registry/filter_registry.h"

#include <cstring>
#include <iterator>

namespace uvd {
namespace {

// Row i has id i, so an id indexes the table.
constexpr bool ids_are_indices() {
  for (size_t i = 0; i < std::size(kFilters); ++i) {
    if (kFilters[i].id != i) return false;
  }
  return true;
}
// Lookups by id index the table directly, so a misplaced row would return another filter.
static_assert(ids_are_indices(), "filter rows must be in the order of their ids");

}  // namespace

const FilterInfo* filters_begin() { return std::begin(kFilters); }
const FilterInfo* filters_end() { return std::end(kFilters); }
size_t filter_count() { return std::size(kFilters); }

const FilterInfo* find_filter(uint32_t id) {
  // With nine rows, id 8 finds the last and 9 gives null.
  return id < std::size(kFilters) ? &kFilters[id] : nullptr;
}

const FilterInfo* find_filter(const char* name) {
  // strcmp needs a real string, so null is answered here.
  if (name == nullptr) return nullptr;
  for (const FilterInfo& f : kFilters) {
    // The match is exact and case-sensitive: "Mean3" does not find "mean3".
    if (std::strcmp(f.name, name) == 0) return &f;
  }
  return nullptr;
}

}  // namespace uvd
