#include "registry/filter_registry.h"

#include <cstring>
#include <iterator>

#include "strip_rows/range_mean.h"
#include "strip_rows/range_spatial.h"
#include "uv_denoise_frame.h"

namespace uvd {
namespace {

constexpr FilterInfo kFilters[] = {
    {"multiscale", UV_FRAME_FILTER_MULTISCALE,
     "3x3 range-weighted mean at a spacing set by flatness", FilterKind::kMultiscale,
     kMultiscaleBorder, nullptr, select_multiscale_row, nullptr, false, uv_proc_func_neon0,
     "uv_proc_func_neon0", EntryStrip::kBorderPadded,
     "[UV_denoise] alg_0 called!8/26 add border version\n"},
    {"mean3", UV_FRAME_FILTER_MEAN3, "3x3 same-channel range-weighted mean", FilterKind::kRowKernel,
     kRangeMean3Radius, select_range_mean3_row, nullptr, range_mean3_sample, false,
     uv_proc_func_neon1, "uv_proc_func_neon1", EntryStrip::kBandsAndMargins,
     "[UV_denoise] alg_1 called!\n"},
    {"mean5", UV_FRAME_FILTER_MEAN5, "5x5 same-channel range-weighted mean", FilterKind::kRowKernel,
     kRangeMean5Radius, select_range_mean5_row, nullptr, range_mean5_sample, false,
     uv_proc_func_neon2, "uv_proc_func_neon2", EntryStrip::kBandsAndMargins,
     "[UV_denoise] alg_2 called!\n"},
    {"bilateral3", UV_FRAME_FILTER_BILATERAL3, "3x3 mean weighted by value difference and place",
     FilterKind::kRowKernel, kRangeSpatial3Radius, select_range_spatial3_row, nullptr,
     range_spatial3_sample, true, uv_proc_func_neon725, "uv_proc_func_neon725",
     EntryStrip::kBandsAndMargins, nullptr},
    {"bilateral5", UV_FRAME_FILTER_BILATERAL5, "5x5 mean weighted by value difference and place",
     FilterKind::kRowKernel, kRangeSpatial5Radius, select_range_spatial5_row, nullptr,
     range_spatial5_sample, true, uv_proc_func_neon730, "uv_proc_func_neon730",
     EntryStrip::kBandsAndMargins, nullptr},
};

// Row i has id i, so an id indexes the table.
constexpr bool ids_are_indices() {
  for (size_t i = 0; i < std::size(kFilters); ++i) {
    if (kFilters[i].id != i) return false;
  }
  return true;
}
static_assert(ids_are_indices(), "filter rows must be in the order of their ids");

}  // namespace

const FilterInfo* filters_begin() { return std::begin(kFilters); }
const FilterInfo* filters_end() { return std::end(kFilters); }
size_t filter_count() { return std::size(kFilters); }

const FilterInfo* find_filter(uint32_t id) {
  return id < std::size(kFilters) ? &kFilters[id] : nullptr;
}

const FilterInfo* find_filter(const char* name) {
  if (name == nullptr) return nullptr;
  for (const FilterInfo& f : kFilters) {
    if (std::strcmp(f.name, name) == 0) return &f;
  }
  return nullptr;
}

}  // namespace uvd
