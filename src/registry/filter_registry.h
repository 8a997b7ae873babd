// The one list of filters. Each row names everything the rest of the code
// needs of a filter: the name users type, its frame filter id, how far its
// window reaches (so the frame helper knows the border a strip needs), its
// row kernel, and the exported entry that runs it on caller-cut strips with
// that entry's strip frame and log line. The frame helper, the tests, the
// fuzz targets, the benchmarks, the instruction counter and the tool all
// loop over this table; adding a filter is its kernel files and one row.
#ifndef UVDENOISE_SRC_REGISTRY_FILTER_REGISTRY_H_
#define UVDENOISE_SRC_REGISTRY_FILTER_REGISTRY_H_

#include <cstddef>
#include <cstdint>

#include "guided/guided_filter.h"
#include "multiscale/multiscale_row.h"
#include "strip_rows/strip_row_driver.h"
#include "uv_denoise.h"

namespace uvd {

enum class FilterKind {
  kRowKernel,   // a StripRowKernelFn over whole 8-byte groups
  kMultiscale,  // a MultiscaleRowFn over pairs, steered by three thresholds
  kGuided,      // a GuidedStripFn over whole strips, set by a strength
};

// How an exported entry expects its strip (see uv_denoise.h).
enum class EntryStrip {
  kNone,             // no exported entry: only the frame helper runs the filter
  kBandsAndMargins,  // two-row edge bands, 24-byte margins copied (strip row driver)
  kBorderPadded,     // a 12-row, 12-pair border around the interior it writes
};

struct FilterInfo {
  const char* name;     // as users type it, e.g. "mean3"
  uint32_t id;          // uv_frame_filter
  const char* summary;  // one line for help texts
  FilterKind kind;
  // Rows above and below, and pairs left and right, that one output sample
  // reads: the border a strip needs.
  int reach;
  StripRowKernelFn (*select_row_kernel)();     // kRowKernel, else null
  MultiscaleRowFn (*select_multiscale_row)();  // kMultiscale, else null
  // Per-lane portable reference of a row kernel (null for multi-scale,
  // whose sample also takes thresholds: multiscale_sample).
  uint8_t (*reference_sample)(const uint8_t* p, ptrdiff_t rowbytes);
  // The weighted mean is rounded to nearest (else truncated, as the
  // range-weighted mean entries define it).
  bool rounds_to_nearest;

  // kGuided: the strip kernel, whether the frame's luma guides it (else
  // each chroma channel guides itself), its radius and regulariser for a
  // noise level, and its scratch for a strip.
  GuidedStripFn (*select_guided_strip)();
  bool guided_by_luma;
  GuidedParams (*guided_params)(uint32_t sigma_q4, bool correlated);
  size_t (*guided_scratch_bytes)(size_t rows, size_t pairs);

  // The exported entry that runs this filter on strips the caller cuts, or
  // null for the filters that only the frame helper runs.
  int (*entry)(uv_proc_param*);
  const char* entry_name;
  EntryStrip entry_strip;
  const char* log_text;  // the line the entry logs per accepted call, or null

  bool has_entry() const { return entry != nullptr; }
  bool takes_strength() const { return kind == FilterKind::kGuided; }
};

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
