#include "registry/filter_registry.h"

#include <cstring>
#include <iterator>

#include "guided/guided_color.h"
#include "strip_rows/range_mean.h"
#include "strip_rows/range_spatial.h"
#include "uv_denoise_frame.h"

namespace uvd {
namespace {

// One row of each kind, so every row names only what its kind uses.
constexpr FilterInfo multiscale_filter(const char* name, uint32_t id, const char* summary,
                                       int (*entry)(uv_proc_param*), const char* entry_name,
                                       const char* log_text) {
  return {name,
          id,
          summary,
          FilterKind::kMultiscale,
          kMultiscaleBorder,
          nullptr,
          select_multiscale_row,
          nullptr,
          false,
          nullptr,
          false,
          nullptr,
          nullptr,
          entry,
          entry_name,
          EntryStrip::kBorderPadded,
          log_text};
}

constexpr FilterInfo row_filter(const char* name, uint32_t id, const char* summary, int radius,
                                StripRowKernelFn (*select)(),
                                uint8_t (*reference_sample)(const uint8_t*, ptrdiff_t),
                                bool rounds_to_nearest, int (*entry)(uv_proc_param*),
                                const char* entry_name, const char* log_text) {
  return {name,
          id,
          summary,
          FilterKind::kRowKernel,
          radius,
          select,
          nullptr,
          reference_sample,
          rounds_to_nearest,
          nullptr,
          false,
          nullptr,
          nullptr,
          entry,
          entry_name,
          EntryStrip::kBandsAndMargins,
          log_text};
}

constexpr FilterInfo guided_filter(const char* name, uint32_t id, const char* summary,
                                   GuidedStripFn (*select)(), bool guided_by_luma,
                                   GuidedParams (*params)(uint32_t, bool),
                                   size_t (*scratch_bytes)(size_t, size_t)) {
  return {name,          id,      summary,        FilterKind::kGuided,
          kGuidedReach,  nullptr, nullptr,        nullptr,
          true,          select,  guided_by_luma, params,
          scratch_bytes, nullptr, nullptr,        EntryStrip::kNone,
          nullptr};
}

constexpr FilterInfo kFilters[] = {
    multiscale_filter("multiscale", UV_FRAME_FILTER_MULTISCALE,
                      "3x3 range-weighted mean at a spacing set by flatness", uv_proc_func_neon0,
                      "uv_proc_func_neon0", "[UV_denoise] alg_0 called!8/26 add border version\n"),
    row_filter("mean3", UV_FRAME_FILTER_MEAN3, "3x3 same-channel range-weighted mean",
               kRangeMean3Radius, select_range_mean3_row, range_mean3_sample, false,
               uv_proc_func_neon1, "uv_proc_func_neon1", "[UV_denoise] alg_1 called!\n"),
    row_filter("mean5", UV_FRAME_FILTER_MEAN5, "5x5 same-channel range-weighted mean",
               kRangeMean5Radius, select_range_mean5_row, range_mean5_sample, false,
               uv_proc_func_neon2, "uv_proc_func_neon2", "[UV_denoise] alg_2 called!\n"),
    row_filter("bilateral3", UV_FRAME_FILTER_BILATERAL3,
               "3x3 mean weighted by value difference and place", kRangeSpatial3Radius,
               select_range_spatial3_row, range_spatial3_sample, true, uv_proc_func_neon725,
               "uv_proc_func_neon725", nullptr),
    row_filter("bilateral5", UV_FRAME_FILTER_BILATERAL5,
               "5x5 mean weighted by value difference and place", kRangeSpatial5Radius,
               select_range_spatial5_row, range_spatial5_sample, true, uv_proc_func_neon730,
               "uv_proc_func_neon730", nullptr),
    guided_filter("guided", UV_FRAME_FILTER_GUIDED,
                  "guided filter led by the luma, strength from the noise", select_guided_strip,
                  true, guided_params, guided_scratch_bytes),
    guided_filter("guided_self", UV_FRAME_FILTER_GUIDED_SELF,
                  "guided filter led by each chroma channel itself", select_guided_strip, false,
                  guided_params, guided_scratch_bytes),
    guided_filter("guided_color", UV_FRAME_FILTER_GUIDED_COLOR,
                  "guided filter led by luma and both chroma channels together (strongest)",
                  select_guided_color_strip, true, guided_color_params, guided_color_scratch_bytes),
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
