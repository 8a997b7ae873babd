// SPDX-License-Identifier: BSD-3-Clause
// The one list of filters. Each row names everything the rest of the code
// needs of a filter: the name users type, its frame filter id, how far its
// window reaches (so the frame helper knows the border a strip needs), its
// kernel with what its kind needs besides, and the exported entry that runs
// it on caller-cut strips with that entry's strip frame and log line. The
// entries, the frame helper, the tests, the fuzz targets, the benchmarks,
// the instruction counter and the tool all take a filter from this table;
// adding a filter is its kernel files and one row.
//
// The table is constexpr and defined here, so the entries read their
// kernel and log line from it at compile time: no order of static
// initialisation is involved.
#ifndef UVDENOISE_SRC_REGISTRY_FILTER_REGISTRY_H_
#define UVDENOISE_SRC_REGISTRY_FILTER_REGISTRY_H_

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "guided/guided_color.h"
#include "guided/guided_filter.h"
#include "guided/guided_multires.h"
#include "guided/noise_model.h"
#include "multiscale/multiscale_row.h"
#include "strip_rows/range_mean.h"
#include "strip_rows/range_spatial.h"
#include "strip_rows/strip_row_kernel.h"
#include "uv_denoise.h"
#include "uv_denoise_frame.h"

namespace uvd {

enum class FilterKind {
  kRowKernel,   // a StripRowKernelFn over whole 8-byte groups
  kMultiscale,  // a MultiscaleRowFn over pairs, steered by three thresholds
  kGuided,      // a GuidedStripFn over whole strips, set by a strength
  kMultires,    // a MultiresStripFn over whole strips, set by a noise model
};

// How an exported entry expects its strip (see uv_denoise.h).
enum class EntryStrip {
  kNone,             // no exported entry: only the frame helper runs the filter
  kBandsAndMargins,  // two-row edge bands, 24-byte margins copied (strip row driver)
  kBorderPadded,     // a 12-row, 12-pair border around the interior it writes
};

// How a weighted mean is rounded: truncated, as the range-weighted mean
// entries define it, or to nearest.
enum class Rounding { kTruncate, kToNearest };

// What guides a guided filter where the frame gives a luma plane (each
// chroma channel guides itself without one).
enum class Guide { kSelf, kLuma };

// The name users type (e.g. "mean3"), the uv_frame_filter id, and one line
// for help texts.
struct FilterNames {
  const char* name;
  uint32_t id;
  const char* summary;
};

// kRowKernel: the window radius in rows and pairs, the kernel, its per-lane
// portable reference, and how it rounds.
struct RowKernelFilter {
  int radius;
  StripRowKernelFn (*select)();
  uint8_t (*reference_sample)(const uint8_t* p, ptrdiff_t rowbytes);
  Rounding rounding;
};

// kMultiscale: the row kernel (its per-sample reference, which also takes
// the thresholds, is multiscale_sample).
struct MultiscaleFilter {
  MultiscaleRowFn (*select)();
};

// kGuided: the strip kernel, its guide, its radius and regulariser for a
// noise level, and its scratch for a strip.
struct GuidedFilter {
  GuidedStripFn (*select)();
  Guide guide;
  GuidedParams (*params)(uint32_t sigma_q4, bool correlated);
  size_t (*scratch_bytes)(size_t rows, size_t pairs);
};

// kMultires: the strip kernel (guided by the luma where the frame has one),
// its radius and regulariser table for a noise model, and its scratch.
struct MultiresFilter {
  MultiresStripFn (*select)();
  MultiresParams (*params)(const NoiseModel& noise);
  size_t (*scratch_bytes)(size_t rows, size_t pairs);
};

// The exported entry that runs a filter on strips the caller cuts: the
// function and its name, the strip it takes, and the line it logs per
// accepted call (null: it logs nothing). All null for the filters that
// only the frame helper runs.
struct FilterEntry {
  int (*run)(uv_proc_param*);
  const char* name;
  EntryStrip strip;
  const char* log_text;
};

struct FilterInfo {
  const char* name;
  uint32_t id;
  const char* summary;
  FilterKind kind;
  // Rows above and below, and pairs left and right, that one output sample
  // reads: the border a strip needs.
  int reach;
  RowKernelFilter row_kernel;   // kRowKernel, else empty
  MultiscaleFilter multiscale;  // kMultiscale, else empty
  GuidedFilter guided;          // kGuided, else empty
  MultiresFilter multires;      // kMultires, else empty
  FilterEntry entry;

  constexpr bool has_entry() const { return entry.run != nullptr; }
  constexpr bool takes_strength() const {
    return kind == FilterKind::kGuided || kind == FilterKind::kMultires;
  }
  constexpr bool guided_by_luma() const {
    return kind == FilterKind::kMultires || guided.guide == Guide::kLuma;
  }
  constexpr bool rounds_to_nearest() const { return row_kernel.rounding == Rounding::kToNearest; }
};

namespace filter_rows {

// One row of each kind, each field set by name: each takes only what its
// kind uses and leaves the other kinds' parts empty.
constexpr FilterInfo named(FilterNames names, FilterKind kind, int reach) {
  FilterInfo f{};
  f.name = names.name;
  f.id = names.id;
  f.summary = names.summary;
  f.kind = kind;
  f.reach = reach;
  f.entry.strip = EntryStrip::kNone;
  return f;
}

constexpr FilterInfo multiscale(FilterNames names, MultiscaleFilter kernel, FilterEntry entry) {
  FilterInfo f = named(names, FilterKind::kMultiscale, kMultiscaleBorder);
  f.multiscale = kernel;
  f.entry = entry;
  return f;
}

constexpr FilterInfo row_kernel(FilterNames names, RowKernelFilter kernel, FilterEntry entry) {
  FilterInfo f = named(names, FilterKind::kRowKernel, kernel.radius);
  f.row_kernel = kernel;
  f.entry = entry;
  return f;
}

constexpr FilterInfo guided(FilterNames names, GuidedFilter kernel) {
  FilterInfo f = named(names, FilterKind::kGuided, kGuidedReach);
  f.guided = kernel;
  return f;
}

constexpr FilterInfo multires(FilterNames names, MultiresFilter kernel) {
  FilterInfo f = named(names, FilterKind::kMultires, kMultiresReach);
  f.multires = kernel;
  return f;
}

}  // namespace filter_rows

inline constexpr FilterInfo kFilters[] = {
    filter_rows::multiscale(
        FilterNames{"multiscale", UV_FRAME_FILTER_MULTISCALE,
                    "3x3 range-weighted mean at a spacing set by flatness"},
        MultiscaleFilter{select_multiscale_row},
        FilterEntry{uv_proc_func_neon0, "uv_proc_func_neon0", EntryStrip::kBorderPadded,
                    "[UV_denoise] alg_0 called!8/26 add border version\n"}),
    filter_rows::row_kernel(
        FilterNames{"mean3", UV_FRAME_FILTER_MEAN3, "3x3 same-channel range-weighted mean"},
        RowKernelFilter{kRangeMean3Radius, select_range_mean3_row, range_mean3_sample,
                        Rounding::kTruncate},
        FilterEntry{uv_proc_func_neon1, "uv_proc_func_neon1", EntryStrip::kBandsAndMargins,
                    "[UV_denoise] alg_1 called!\n"}),
    filter_rows::row_kernel(
        FilterNames{"mean5", UV_FRAME_FILTER_MEAN5, "5x5 same-channel range-weighted mean"},
        RowKernelFilter{kRangeMean5Radius, select_range_mean5_row, range_mean5_sample,
                        Rounding::kTruncate},
        FilterEntry{uv_proc_func_neon2, "uv_proc_func_neon2", EntryStrip::kBandsAndMargins,
                    "[UV_denoise] alg_2 called!\n"}),
    filter_rows::row_kernel(FilterNames{"bilateral3", UV_FRAME_FILTER_BILATERAL3,
                                        "3x3 mean weighted by value difference and place"},
                            RowKernelFilter{kRangeSpatial3Radius, select_range_spatial3_row,
                                            range_spatial3_sample, Rounding::kToNearest},
                            FilterEntry{uv_proc_func_neon725, "uv_proc_func_neon725",
                                        EntryStrip::kBandsAndMargins, nullptr}),
    filter_rows::row_kernel(FilterNames{"bilateral5", UV_FRAME_FILTER_BILATERAL5,
                                        "5x5 mean weighted by value difference and place"},
                            RowKernelFilter{kRangeSpatial5Radius, select_range_spatial5_row,
                                            range_spatial5_sample, Rounding::kToNearest},
                            FilterEntry{uv_proc_func_neon730, "uv_proc_func_neon730",
                                        EntryStrip::kBandsAndMargins, nullptr}),
    filter_rows::guided(
        FilterNames{"guided", UV_FRAME_FILTER_GUIDED,
                    "guided filter led by the luma, strength from the noise"},
        GuidedFilter{select_guided_strip, Guide::kLuma, guided_params, guided_scratch_bytes}),
    filter_rows::guided(
        FilterNames{"guided_self", UV_FRAME_FILTER_GUIDED_SELF,
                    "guided filter led by each chroma channel itself"},
        GuidedFilter{select_guided_strip, Guide::kSelf, guided_params, guided_scratch_bytes}),
    filter_rows::guided(
        FilterNames{"guided_color", UV_FRAME_FILTER_GUIDED_COLOR,
                    "guided filter led by luma and both chroma channels together (strongest)"},
        GuidedFilter{select_guided_color_strip, Guide::kLuma, guided_color_params,
                     guided_color_scratch_bytes}),
    filter_rows::multires(
        FilterNames{"guided_multires", UV_FRAME_FILTER_GUIDED_MULTIRES,
                    "multi-resolution guided filter led by the luma, noise level by brightness "
                    "(the default)"},
        MultiresFilter{select_guided_multires_strip, guided_multires_params,
                       guided_multires_scratch_bytes}),
};

// The row of an id known at compile time (the entries take theirs so).
constexpr const FilterInfo& filter_row(uint32_t id) { return kFilters[id]; }

// Every filter, in the order of their ids (row i has id i).
const FilterInfo* filters_begin();
const FilterInfo* filters_end();
size_t filter_count();

// The filter of an id or a name, or null.
const FilterInfo* find_filter(uint32_t id);
const FilterInfo* find_filter(const char* name);

// A range-for over every filter: for (const FilterInfo& f : all_filters()).
struct FilterRange {
  const FilterInfo* begin() const { return filters_begin(); }
  const FilterInfo* end() const { return filters_end(); }
};
inline FilterRange all_filters() { return {}; }

}  // namespace uvd

#endif  // UVDENOISE_SRC_REGISTRY_FILTER_REGISTRY_H_
