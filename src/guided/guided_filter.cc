#include "guided/guided_filter.h"

#include <algorithm>
#include <cstring>

namespace uvd {
namespace {

constexpr int32_t kAOne = 1 << kGuidedABits;
constexpr int32_t kAMax = 2 * kAOne;

// s = ceil(log2(N^2)): Vs = V >> s stays below 2^14, since V <= N^2 127.5^2.
int variance_shift(int n_samples) {
  int s = 0;
  while ((int64_t{1} << s) < int64_t{n_samples} * n_samples) ++s;
  return s;
}

// One channel's view of the padded strip: p and the guide I at output
// coordinates (y, x), which may reach kGuidedReach beyond the strip.
struct ChannelView {
  const uint8_t* chroma;
  ptrdiff_t chroma_stride;
  const uint8_t* guide;  // null: I is p
  ptrdiff_t guide_stride;
  int channel;

  int p(ptrdiff_t y, ptrdiff_t x) const { return chroma[y * chroma_stride + 2 * x + channel]; }
  int i(ptrdiff_t y, ptrdiff_t x) const { return guide ? guide[y * guide_stride + x] : p(y, x); }
};

// The window's a and B from its four sums (see the header for the scale).
void fit_window(int n_samples, int shift, uint32_t eps_s, uint32_t s_i, uint32_t s_p, uint32_t s_ii,
                uint32_t s_ip, int32_t* a_out, int32_t* b_out) {
  const auto n = static_cast<int64_t>(n_samples);
  const int64_t v = n * s_ii - int64_t{s_i} * s_i;
  const int64_t c = n * s_ip - int64_t{s_i} * s_p;
  const auto vs = static_cast<uint32_t>(v >> shift);
  const auto cs_magnitude = static_cast<uint32_t>((c < 0 ? -c : c) >> shift);
  const uint32_t den = vs + eps_s;
  const uint32_t quotient = ((cs_magnitude << kGuidedABits) + (den >> 1)) / den;
  const int32_t a = std::min<int32_t>(kAMax, static_cast<int32_t>(quotient));
  *a_out = c < 0 ? -a : a;
  *b_out = kAOne * static_cast<int32_t>(s_p) - *a_out * static_cast<int32_t>(s_i);
}

// Running sums over a window of `n` entries of `len` columns: out[j] is the
// sum of in[j .. j + n - 1].
template <typename T>
void window_sums(const T* in, size_t len_out, int n, T* out) {
  T sum = 0;
  for (int k = 0; k < n; ++k) sum += in[k];
  out[0] = sum;
  for (size_t j = 1; j < len_out; ++j) {
    sum += in[j + n - 1] - in[j - 1];
    out[j] = sum;
  }
}

struct Scratch {
  uint32_t* col[4];  // column sums of I, p, I^2, I p over the window's rows
  uint32_t* row[4];  // their window sums along the row
  int32_t* a;        // stage one: a and B of every window, (rows + 2r) x (pairs + 2r)
  int32_t* b;
  int32_t* col_a;  // stage two: column sums of a and B
  int32_t* col_b;
  int32_t* sum_a;
  int32_t* sum_b;
};

constexpr size_t kMaxPad = 2 * kGuidedReach;

Scratch carve(uint8_t* scratch, size_t rows, size_t pairs) {
  const size_t wide = pairs + kMaxPad;
  const size_t fits = (rows + kMaxPad) * wide;
  auto* p = reinterpret_cast<uint32_t*>(scratch);
  Scratch s{};
  for (int q = 0; q < 4; ++q, p += wide) s.col[q] = p;
  for (int q = 0; q < 4; ++q, p += wide) s.row[q] = p;
  auto* ip = reinterpret_cast<int32_t*>(p);
  s.a = ip;
  s.b = ip + fits;
  ip += 2 * fits;
  s.col_a = ip;
  s.col_b = ip + wide;
  s.sum_a = ip + 2 * wide;
  s.sum_b = ip + 3 * wide;
  return s;
}

void filter_channel(const ChannelView& v, const GuidedParams& params, size_t rows, size_t pairs,
                    uint8_t* dst, ptrdiff_t dst_stride, const Scratch& s) {
  const int r = params.radius, n = 2 * r + 1, n_samples = n * n;
  const int shift = variance_shift(n_samples);
  const auto rr = static_cast<ptrdiff_t>(r);
  // Stage one covers rows and pairs [-r, rows + r) x [-r, pairs + r); its
  // windows read [-2r, rows + 2r) x [-2r, pairs + 2r).
  const size_t w1 = pairs + 2 * r, h1 = rows + 2 * r, in_w = pairs + 4 * r;
  auto add_row = [&](ptrdiff_t y, int sign) {
    for (size_t k = 0; k < in_w; ++k) {
      const ptrdiff_t x = static_cast<ptrdiff_t>(k) - 2 * rr;
      const auto ii = static_cast<uint32_t>(v.i(y, x)), pp = static_cast<uint32_t>(v.p(y, x));
      const uint32_t q[4] = {ii, pp, ii * ii, ii * pp};
      for (int m = 0; m < 4; ++m) s.col[m][k] += sign > 0 ? q[m] : 0u - q[m];
    }
  };
  for (int m = 0; m < 4; ++m) std::fill(s.col[m], s.col[m] + in_w, 0u);
  for (ptrdiff_t y = -2 * rr; y < 0; ++y) add_row(y, +1);
  for (size_t i = 0; i < h1; ++i) {
    // Column sums over rows [i - 2r, i] in stage-one row i - r.
    const ptrdiff_t newest = static_cast<ptrdiff_t>(i);
    add_row(newest, +1);
    for (int m = 0; m < 4; ++m) window_sums(s.col[m], w1, n, s.row[m]);
    for (size_t j = 0; j < w1; ++j) {
      fit_window(n_samples, shift, params.eps_s, s.row[0][j], s.row[1][j], s.row[2][j], s.row[3][j],
                 &s.a[i * w1 + j], &s.b[i * w1 + j]);
    }
    add_row(newest - 2 * rr, -1);
  }
  // Stage two: sums of a and B over the windows around each output sample.
  const int64_t d = int64_t{n_samples} * n_samples * kAOne;
  std::fill(s.col_a, s.col_a + w1, 0);
  std::fill(s.col_b, s.col_b + w1, 0);
  auto add_ab_row = [&](size_t i, int sign) {
    for (size_t j = 0; j < w1; ++j) {
      s.col_a[j] += sign * s.a[i * w1 + j];
      s.col_b[j] += sign * s.b[i * w1 + j];
    }
  };
  for (int k = 0; k < 2 * r; ++k) add_ab_row(static_cast<size_t>(k), +1);
  for (size_t y = 0; y < rows; ++y) {
    add_ab_row(y + 2 * r, +1);
    window_sums(s.col_a, pairs, n, s.sum_a);
    window_sums(s.col_b, pairs, n, s.sum_b);
    uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dst_stride + v.channel;
    for (size_t x = 0; x < pairs; ++x) {
      const int32_t guide = v.i(static_cast<ptrdiff_t>(y), static_cast<ptrdiff_t>(x));
      const int32_t t = n_samples * s.sum_a[x] * guide + s.sum_b[x];
      const int64_t rounded = int64_t{t} + d / 2;
      const int32_t q =
          rounded < 0 ? 0
                      : static_cast<int32_t>((rounded >> kGuidedABits) / (n_samples * n_samples));
      out[2 * x] = static_cast<uint8_t>(std::min(q, 255));
    }
    add_ab_row(y, -1);
  }
}

}  // namespace

GuidedParams guided_params(uint32_t sigma_q4, bool correlated) {
  // eps = (k sigma)^2 with k = 2; Es = eps N^2 / 2^s, rounded, at least 1.
  constexpr uint64_t kEpsPerSigmaQ4 = 32;  // k = 2, in sixteenths
  GuidedParams p{};
  if (sigma_q4 < kLumaGuideFromSigmaQ4) {
    p.radius = correlated ? 2 : 1;
  } else {
    p.radius = sigma_q4 >= 10 * 16 ? 3 : 2;
  }
  const int n = 2 * p.radius + 1, n_samples = n * n;
  const int shift = variance_shift(n_samples);
  const uint64_t k_sigma = kEpsPerSigmaQ4 * sigma_q4;  // k sigma in 1/256 levels
  const uint64_t eps_q16 = k_sigma * k_sigma;          // eps in 1/65536 levels^2
  const uint64_t scaled = eps_q16 * static_cast<uint64_t>(n_samples) * n_samples;
  const uint64_t eps_s = (scaled + (uint64_t{1} << (15 + shift))) >> (16 + shift);
  p.eps_s = static_cast<uint32_t>(std::clamp<uint64_t>(eps_s, 1, 1u << 20));
  return p;
}

size_t guided_scratch_bytes(size_t rows, size_t pairs) {
  const size_t wide = pairs + kMaxPad;
  const size_t fits = (rows + kMaxPad) * wide;
  return (8 * wide + 2 * fits + 4 * wide) * sizeof(uint32_t);
}

void guided_strip_C(const GuidedStrip& in, const GuidedParams& params, uint8_t* dst,
                    ptrdiff_t dst_stride, uint8_t* scratch) {
  const Scratch s = carve(scratch, in.rows, in.pairs);
  for (int channel = 0; channel < 2; ++channel) {
    const ChannelView v{in.chroma, in.chroma_stride, in.guide, in.guide_stride, channel};
    filter_channel(v, params, in.rows, in.pairs, dst, dst_stride, s);
  }
}

GuidedStripFn select_guided_strip() { return guided_strip_C; }

}  // namespace uvd
