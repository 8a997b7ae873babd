// SPDX-License-Identifier: BSD-3-Clause
// Constant weight tables shared by the filters.
#ifndef UVDENOISE_SRC_TABLES_WEIGHT_TABLES_H_
#define UVDENOISE_SRC_TABLES_WEIGHT_TABLES_H_

#include <cstdint>

namespace uvd {

// Range weights indexed by the absolute difference of two samples; a
// difference at or past the end of a table has weight 0.
inline constexpr int kRangeWeight16Size = 16;
inline constexpr int kRangeWeight32Size = 32;
extern const uint8_t range_weight16[kRangeWeight16Size];
extern const uint8_t range_weight32[kRangeWeight32Size];

// Spatial weights of the range-and-spatial filters, in window order: top
// row first, each row left to right, the centre in the middle.
// Constant expressions, so the vector kernels can group the places of
// equal weight at compile time.
inline constexpr int kSpatialWeight3Size = 9;
inline constexpr int kSpatialWeight5Size = 25;
// clang-format off
inline constexpr uint8_t spatial_weight3[kSpatialWeight3Size] = {
    28, 31, 28,
    31, 32, 31,
    28, 31, 28,
};
inline constexpr uint8_t spatial_weight5[kSpatialWeight5Size] = {
    30, 31, 31, 31, 30,
    31, 31, 31, 31, 31,
    31, 31, 32, 31, 31,
    31, 31, 31, 31, 31,
    30, 31, 31, 31, 30,
};
// clang-format on

// Window spacing of the multi-scale filter, indexed by the flatness class
// code (flat at 4) + 2 * (flat at 8) + 4 * (flat at 12). A constant
// expression, so the vector kernels can check at compile time which tests
// a flat result at a larger distance makes moot.
inline constexpr int kStepTableSize = 8;
inline constexpr uint8_t step_table[kStepTableSize] = {1, 2, 4, 4, 6, 6, 6, 6};

}  // namespace uvd

#endif  // UVDENOISE_SRC_TABLES_WEIGHT_TABLES_H_
