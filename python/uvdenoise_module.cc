// SPDX-License-Identifier: BSD-3-Clause
// The Python module `uvdenoise`: the frame helper on numpy arrays, with the
// command-line tool's seeded noise and chroma PSNR beside it.
//
// A frame of any format of the frame helper (NV12 by default) comes as one
// array of width samples a row holding the frame as a file stores it (luma
// rows, then the chroma), or as its planes: a luma plane and a chroma plane
// of pairs (rows x samples, or rows x pairs x 2) for the semi-planar
// formats, a luma, a U and a V plane for the planar ones. Samples are uint8
// for the 8-bit formats and little-endian uint16 (the format's words, as
// the helper takes them) for the deeper ones. Rows may be any stride apart;
// within a row the samples must be adjacent, as the frame helper reads
// them. Beside them: RGB to each format and back with
// the tool's conversions, and the noise estimate the automatic strength uses.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "frame.h"
#include "noise.h"
#include "quality.h"
#include "uv_denoise_frame.h"
#include "yuv_convert.h"

namespace py = pybind11;

namespace {

// --- Refusals --------------------------------------------------------------

[[noreturn]] void Refuse(const std::string& what) { throw py::value_error(what); }
[[noreturn]] void RefuseType(const std::string& what) { throw py::type_error(what); }

// ", got VALUE" for a refusal: an array by its shape and dtype, anything
// else by its repr, cut short.
std::string Got(const py::handle& value) {
  constexpr size_t kMaxReprChars = 40;
  if (py::isinstance<py::array>(value)) {
    const auto a = py::reinterpret_borrow<py::array>(value);
    std::string shape = "(";
    for (py::ssize_t d = 0; d < a.ndim(); ++d) {
      shape += (d ? ", " : "") + std::to_string(a.shape(d));
    }
    shape += a.ndim() == 1 ? ",)" : ")";
    return ", got an array of shape " + shape + " and dtype " +
           py::str(a.dtype()).cast<std::string>();
  }
  std::string text = py::repr(value).cast<std::string>();
  if (text.size() > kMaxReprChars) text = text.substr(0, kMaxReprChars - 3) + "...";
  return ", got " + text;
}

// --- Planes --------------------------------------------------------------

// Rows of bytes in memory the way the frame helper takes them.
struct Plane {
  uint8_t* data = nullptr;
  size_t rows = 0;
  size_t row_bytes = 0;
  ptrdiff_t stride = 0;
};

// A frame's planes and luma size; luma.data is null without a luma plane.
struct FramePlanes {
  uint32_t width = 0;
  uint32_t height = 0;
  Plane luma;
  Plane chroma;  // the pairs, or a planar format's U plane
  Plane v;       // a planar format's V plane
};

// An array of the object (a numpy array as it is; anything else converted,
// as numpy.asarray does).
py::array AsArray(const py::object& object, const char* name) {
  py::array a = py::array::ensure(object);
  if (!a) RefuseType(std::string(name) + " must be an array" + Got(object));
  return a;
}

std::string ShapeText(const py::array& a) {
  std::string text = "(";
  for (py::ssize_t d = 0; d < a.ndim(); ++d) {
    text += (d ? ", " : "") + std::to_string(a.shape(d));
  }
  return text + (a.ndim() == 1 ? ",)" : ")");
}

void RequireBytes(const py::array& a, const char* name) {
  if (a.dtype().kind() != 'u' || a.itemsize() != 1) {
    Refuse(std::string(name) + ": dtype must be uint8, not " +
           py::str(a.dtype()).cast<std::string>());
  }
}

// Samples of `sample_bytes` each: uint8, or uint16 in the machine's
// (little-endian) byte order for the formats deeper than 8 bits, which hold
// 16-bit little-endian words.
void RequireSamples(const py::array& a, const char* name, size_t sample_bytes) {
  if (sample_bytes == 1) {
    RequireBytes(a, name);
    return;
  }
  const std::string dtype = py::str(a.dtype()).cast<std::string>();
  if (a.dtype().kind() != 'u' || a.itemsize() != 2) {
    Refuse(std::string(name) + ": dtype must be uint16 for a format of more than 8 bits, not " +
           dtype);
  }
  if (a.dtype().attr("byteorder").cast<std::string>() == ">") {
    Refuse(std::string(name) + ": uint16 samples must be little-endian, not " + dtype +
           "; pass a.astype('<u2')");
  }
}

uint32_t Dimension(py::ssize_t n) {
  // Larger than any frame the helper takes, so its size check refuses it.
  return static_cast<uint32_t>(std::min<py::ssize_t>(n, UV_FRAME_MAX_DIMENSION + 1));
}

// Rows must follow each other in memory, each past the last: the frame
// helper takes neither reversed rows nor rows that share bytes.
void RequireIncreasingRows(const Plane& p, const char* name) {
  if (p.rows <= 1 || p.row_bytes == 0) return;
  if (p.stride < 0) {
    Refuse(std::string(name) +
           ": rows must run forwards in memory (reversed rows, as a[::-1] gives, are not "
           "taken); pass numpy.ascontiguousarray(...)");
  }
  if (static_cast<size_t>(p.stride) < p.row_bytes) {
    Refuse(std::string(name) + ": rows must not share bytes (a row stride of " +
           std::to_string(p.stride) + " bytes for rows of " + std::to_string(p.row_bytes) +
           "); pass numpy.ascontiguousarray(...)");
  }
}

// Rows of a 2-D array (or of a rows x pairs x 2 array, pairs = true) of
// samples of `sample_bytes` each (1: uint8, 2: uint16). The samples of a row
// must be adjacent: the frame helper takes a row stride only, in bytes, and
// for 16-bit samples an even one from a 2-byte aligned start.
Plane RowsOf(const py::array& a, const char* name, bool pairs_allowed, size_t sample_bytes = 1) {
  RequireSamples(a, name, sample_bytes);
  const auto s = static_cast<py::ssize_t>(sample_bytes);
  const bool pairs = pairs_allowed && a.ndim() == 3;
  if (a.ndim() != 2 && !pairs) {
    Refuse(std::string(name) + ": must have 2 dimensions" +
           (pairs_allowed ? " (rows, bytes) or 3 (rows, pairs, 2)" : " (rows, bytes)") +
           ", not shape " + ShapeText(a));
  }
  if (pairs && a.shape(2) != 2) {
    Refuse(std::string(name) + ": a 3-dimensional chroma plane is (rows, pairs, 2), not " +
           ShapeText(a));
  }
  const bool adjacent =
      a.size() == 0 || (pairs ? (a.shape(1) <= 1 || a.strides(1) == 2 * s) && a.strides(2) == s
                              : a.shape(1) <= 1 || a.strides(1) == s);
  if (!adjacent) {
    Refuse(std::string(name) +
           ": the bytes of a row must be adjacent (rows may be strided, columns may not); "
           "pass numpy.ascontiguousarray(...)");
  }
  Plane p;
  p.data = static_cast<uint8_t*>(const_cast<void*>(a.data()));
  p.rows = static_cast<size_t>(a.shape(0));
  p.row_bytes = static_cast<size_t>(a.shape(1)) * (pairs ? 2 : 1) * sample_bytes;
  // A single row's (or an empty array's) stride is whatever numpy chose.
  p.stride = a.shape(0) <= 1 || a.size() == 0 ? static_cast<ptrdiff_t>(p.row_bytes) : a.strides(0);
  RequireIncreasingRows(p, name);
  if (sample_bytes == 2 && (reinterpret_cast<uintptr_t>(p.data) % 2 != 0 || p.stride % 2 != 0)) {
    Refuse(std::string(name) +
           ": 16-bit samples must be 2-byte aligned, rows an even number of bytes apart; pass "
           "numpy.ascontiguousarray(...)");
  }
  return p;
}

// --- Formats -------------------------------------------------------------

// A pixel format as the module reads its arrays.
struct Layout {
  int format = UV_FRAME_FORMAT_NV12;
  std::string name;          // as uv_frame_format_name gives it
  bool planar = false;       // U and V planes of their own
  bool halve_across = true;  // chroma samples a row: half the luma's (4:2:0, 4:2:2)
  bool halve_down = true;    // chroma rows: half the luma's (4:2:0)
  bool v_first = false;      // V before U: in a semi-planar pair, or in a planar file
  int bits = 8;              // bits of a sample
  size_t sample_bytes = 1;   // 2 (uint16 arrays) for the formats deeper than 8 bits
};

// The two planar formats store their planes in files as Y, U, V but YV12,
// which stores Y, V, U; the semi-planar ones named with V first pair V, U.
bool VFirst(int format) {
  return format == UV_FRAME_FORMAT_NV21 || format == UV_FRAME_FORMAT_NV61 ||
         format == UV_FRAME_FORMAT_NV42 || format == UV_FRAME_FORMAT_YV12;
}

Layout LayoutOf(int format) {
  Layout l;
  l.format = format;
  l.name = uv_frame_format_name(format);
  l.planar = uv_frame_format_is_planar(format) != 0;
  // A luma size of 2 shows the subsampling: 1 chroma sample or row for 2.
  l.halve_across = uv_frame_format_chroma_width(format, 2) == 1;
  l.halve_down = uv_frame_format_chroma_height(format, 2) == 1;
  l.v_first = VFirst(format);
  l.bits = uv_frame_format_bits(format);
  l.sample_bytes = static_cast<size_t>(uv_frame_format_sample_bytes(format));
  return l;
}

std::string FormatNames() {
  std::string names;
  for (int i = 0; i < UV_FRAME_FORMAT_COUNT; ++i) {
    names += (i ? ", " : "") + std::string(uv_frame_format_name(i));
  }
  return names;
}

Layout FormatArgument(const py::object& value) {
  const std::string refusal = "format must be one of " + FormatNames() + Got(value);
  if (!py::isinstance<py::str>(value)) RefuseType(refusal);
  const int id = uv_frame_format_from_name(value.cast<std::string>().c_str());
  if (id < 0) Refuse(refusal);
  return LayoutOf(id);
}

size_t ChromaWidthOf(const Layout& l, uint32_t width) {
  return uv_frame_format_chroma_width(l.format, width);
}
size_t ChromaHeightOf(const Layout& l, uint32_t height) {
  return uv_frame_format_chroma_height(l.format, height);
}

// The rows of a one-array frame of the format, in terms of its height.
std::string FrameRowsText(const Layout& l) {
  if (l.halve_down) return "height + (height + 1) // 2";
  return l.halve_across ? "2 * height" : "3 * height";
}

// The luma height of a one-array frame of `rows` rows of `width` bytes:
// its luma rows and both chroma channels' bytes fill the rows exactly.
bool LumaRowsOfFrame(const Layout& l, size_t rows, size_t width, size_t* luma_rows) {
  // Array rows that one chroma row of both channels fills.
  const size_t chroma_rows_per_row = l.halve_across ? 1 : 2;
  const size_t h =
      l.halve_down ? (2 * rows) / (2 + chroma_rows_per_row) : rows / (1 + chroma_rows_per_row);
  const size_t chroma_rows = l.halve_down ? (h + 1) / 2 : h;
  const size_t chroma_width = l.halve_across ? width / 2 : width;
  if (h * width + 2 * chroma_width * chroma_rows != rows * width) return false;
  *luma_rows = h;
  return true;
}

// A plane of `rows` rows of `row_bytes` bytes, packed, at `offset` bytes
// into the packed rows of `all`.
Plane PackedSubplane(const Plane& all, size_t offset, size_t rows, size_t row_bytes) {
  return Plane{all.data + offset, rows, row_bytes, static_cast<ptrdiff_t>(row_bytes)};
}

// The planes of a frame stored as one array of `width` bytes a row, in the
// format's file order: luma, then the chroma (pairs, or U and V planes, V
// first for YV12). Where the chroma rows are whole rows of the array, the
// array's rows may be any stride apart; elsewhere (half-width planes, and
// 4:4:4 pairs twice as wide as the luma) a chroma row spans or shares array
// rows, so the rows must be packed.
FramePlanes OneArrayFrame(const py::array& frame, const Layout& l, const char* name) {
  const Plane all = RowsOf(frame, name, false, l.sample_bytes);
  const size_t width = all.row_bytes / l.sample_bytes;
  if (l.halve_across && width % 2 != 0) {
    Refuse(std::string(name) + ": a frame of odd width " + std::to_string(width) +
           " has wider chroma rows than luma rows; pass its planes apart");
  }
  size_t luma_rows = 0;
  if (!LumaRowsOfFrame(l, all.rows, width, &luma_rows)) {
    Refuse(std::string(name) + ": " + std::to_string(all.rows) + " rows is no frame's (" +
           FrameRowsText(l) + " rows for " + l.name + ")");
  }
  FramePlanes f;
  f.width = Dimension(static_cast<py::ssize_t>(width));
  f.height = Dimension(static_cast<py::ssize_t>(luma_rows));
  f.luma = all;
  f.luma.rows = luma_rows;
  const size_t chroma_rows = ChromaHeightOf(l, f.height);
  const size_t chroma_width = ChromaWidthOf(l, f.width);
  const size_t plane_row_bytes = (l.planar ? chroma_width : 2 * chroma_width) * l.sample_bytes;
  uint8_t* const chroma_start = all.data + static_cast<ptrdiff_t>(luma_rows) * all.stride;
  if (plane_row_bytes == all.row_bytes) {
    // Each chroma row is one row of the array.
    f.chroma = Plane{chroma_start, chroma_rows, plane_row_bytes, all.stride};
    if (l.planar) {
      f.v = f.chroma;
      f.v.data = chroma_start + static_cast<ptrdiff_t>(chroma_rows) * all.stride;
    }
  } else {
    if (all.stride != static_cast<ptrdiff_t>(all.row_bytes)) {
      Refuse(std::string(name) + ": " + l.name + " frames in one array must have packed rows (" +
             std::to_string(all.row_bytes) + " bytes apart, not " + std::to_string(all.stride) +
             "), as its chroma rows do not fall on the array's; pass numpy.ascontiguousarray(...) "
             "or the planes apart");
    }
    const size_t luma_bytes = luma_rows * all.row_bytes;
    f.chroma = PackedSubplane(all, luma_bytes, chroma_rows, plane_row_bytes);
    if (l.planar) {
      f.v = PackedSubplane(all, luma_bytes + chroma_rows * plane_row_bytes, chroma_rows,
                           plane_row_bytes);
    }
  }
  if (l.planar && l.v_first) std::swap(f.chroma.data, f.v.data);
  return f;
}

// The names of the chroma arguments in refusals.
const char* ChromaName(const Layout& l) { return l.planar ? "u" : "chroma"; }

std::string GeometryText(const Layout& l, size_t rows, size_t row_bytes) {
  const bool samples = l.planar || l.sample_bytes > 1;
  return std::to_string(rows) + " rows of " + std::to_string(row_bytes / l.sample_bytes) +
         (samples ? " samples" : " bytes") + " (" + l.name + ")";
}

// A luma plane (or None) and the chroma planes of the matching size: one
// plane of pairs for semi-planar formats, U and V planes for planar ones.
FramePlanes PlanesFrame(const py::object& luma, const py::array& chroma, const py::array& v,
                        const Layout& l) {
  FramePlanes f;
  const char* chroma_name = ChromaName(l);
  f.chroma = RowsOf(chroma, chroma_name, !l.planar, l.sample_bytes);
  if (l.planar) f.v = RowsOf(v, "v", false, l.sample_bytes);
  if (luma.is_none()) {
    // The chroma alone: a frame of even size where the chroma is subsampled.
    if (!l.planar && f.chroma.row_bytes % (2 * l.sample_bytes) != 0) {
      Refuse(std::string("chroma: rows of U,V pairs have an even number of ") +
             (l.sample_bytes > 1 ? "samples" : "bytes") + ", not shape " + ShapeText(chroma));
    }
    if (l.planar && (f.v.rows != f.chroma.rows || f.v.row_bytes != f.chroma.row_bytes)) {
      Refuse("v: shape " + ShapeText(v) + " is not the U plane's " + ShapeText(chroma));
    }
    const size_t row_samples = f.chroma.row_bytes / l.sample_bytes;
    const size_t samples = l.planar ? row_samples : row_samples / 2;
    f.width = Dimension(static_cast<py::ssize_t>(l.halve_across ? 2 * samples : samples));
    f.height =
        Dimension(static_cast<py::ssize_t>(l.halve_down ? 2 * f.chroma.rows : f.chroma.rows));
    return f;
  }
  f.luma = RowsOf(AsArray(luma, "luma"), "luma", false, l.sample_bytes);
  f.width = Dimension(static_cast<py::ssize_t>(f.luma.row_bytes / l.sample_bytes));
  f.height = Dimension(static_cast<py::ssize_t>(f.luma.rows));
  const size_t rows = ChromaHeightOf(l, f.height);
  const size_t bytes = (l.planar ? 1 : 2) * ChromaWidthOf(l, f.width) * l.sample_bytes;
  const auto require_geometry = [&](const Plane& p, const py::array& a, const char* name,
                                    const char* plane) {
    if (p.rows != rows || p.row_bytes != bytes) {
      Refuse(std::string(name) + ": a " + std::to_string(f.width) + " x " +
             std::to_string(f.luma.rows) + " frame's " + plane + " plane is " +
             GeometryText(l, rows, bytes) + ", not " + ShapeText(a));
    }
  };
  require_geometry(f.chroma, chroma, chroma_name, l.planar ? "U" : "chroma");
  if (l.planar) require_geometry(f.v, v, "v", "V");
  return f;
}

// The frame helper's size limits, checked before it is called so that the
// message names the argument.
void RequireFrameSize(uint32_t width, uint32_t height, const char* name) {
  if (width == 0 || height == 0 || width > UV_FRAME_MAX_DIMENSION ||
      height > UV_FRAME_MAX_DIMENSION) {
    Refuse(std::string(name) + ": a frame must be 1 to " + std::to_string(UV_FRAME_MAX_DIMENSION) +
           " pixels wide and high, got " + std::to_string(width) + " x " + std::to_string(height));
  }
}

// The arguments as arrays, held for as long as their planes are used.
struct Input {
  py::array main;    // the one-array frame, or the chroma (planar: U) plane
  py::array second;  // planar planes: the V plane
  py::object luma;
  bool one_array = false;
  Layout layout;
  const char* name = "frame";  // the argument the frame's size came from
  FramePlanes planes;
};

Input ReadInput(const py::object& frame_or_luma, const py::object& chroma, const py::object& v,
                const Layout& layout) {
  Input in;
  in.layout = layout;
  in.one_array = chroma.is_none() && v.is_none();
  if (in.one_array) {
    if (frame_or_luma.is_none()) Refuse("frame: None (give a frame or its chroma planes)");
    in.main = AsArray(frame_or_luma, "frame");
    in.planes = OneArrayFrame(in.main, layout, "frame");
  } else {
    const char* chroma_name = ChromaName(layout);
    if (chroma.is_none()) Refuse(std::string(chroma_name) + ": None beside a V plane");
    if (!layout.planar && !v.is_none()) {
      Refuse("v: " + layout.name +
             " frames have one chroma plane of pairs; pass (luma, chroma) without v");
    }
    if (layout.planar && v.is_none()) {
      Refuse("v: None, but " + layout.name + " frames have planes (luma, u, v)");
    }
    in.main = AsArray(chroma, chroma_name);
    if (layout.planar) in.second = AsArray(v, "v");
    in.luma = frame_or_luma.is_none() ? py::object(py::none()) : AsArray(frame_or_luma, "luma");
    in.name = frame_or_luma.is_none() ? chroma_name : "luma";
    in.planes = PlanesFrame(in.luma, in.main, in.second, layout);
  }
  RequireFrameSize(in.planes.width, in.planes.height, in.name);
  return in;
}

// First and one past the last byte a plane covers (empty planes: none).
std::pair<uintptr_t, uintptr_t> Extent(const Plane& p) {
  if (p.data == nullptr || p.rows == 0 || p.row_bytes == 0) return {0, 0};
  const auto base = reinterpret_cast<uintptr_t>(p.data);
  const ptrdiff_t last_row = static_cast<ptrdiff_t>(p.rows - 1) * p.stride;
  const uintptr_t low = last_row < 0 ? base + last_row : base;
  const uintptr_t high = (last_row < 0 ? base : base + last_row) + p.row_bytes;
  return {low, high};
}

bool Overlap(const Plane& a, const Plane& b) {
  const auto x = Extent(a), y = Extent(b);
  return x.first < x.second && y.first < y.second && x.first < y.second && y.first < x.second;
}

void CopyRows(const Plane& from, const Plane& to) {
  for (size_t r = 0; r < from.rows; ++r) {
    std::memcpy(to.data + static_cast<ptrdiff_t>(r) * to.stride,
                from.data + static_cast<ptrdiff_t>(r) * from.stride, from.row_bytes);
  }
}

// A packed plane over a vector's bytes.
Plane PackedPlane(uint8_t* data, size_t rows, size_t row_bytes) {
  return Plane{data, rows, row_bytes, static_cast<ptrdiff_t>(row_bytes)};
}

// A new array of the input's shape (C order), or `out` checked against it.
py::array OutputLike(const py::array& input, const py::object& out, size_t sample_bytes,
                     const char* name = "out") {
  if (out.is_none()) {
    std::vector<py::ssize_t> shape(input.shape(), input.shape() + input.ndim());
    return sample_bytes == 2 ? py::array(py::dtype::of<uint16_t>(), shape)
                             : py::array(py::dtype::of<uint8_t>(), shape);
  }
  py::array a = AsArray(out, name);
  RequireSamples(a, name, sample_bytes);
  if (a.ndim() != input.ndim() || !std::equal(a.shape(), a.shape() + a.ndim(), input.shape())) {
    Refuse(std::string(name) + ": shape " + ShapeText(a) + " is not the input's " +
           ShapeText(input));
  }
  if (!a.writeable()) Refuse(std::string(name) + ": read-only array");
  return a;
}

// What a call returns (an array, or a planar format's (u, v) pair) and the
// planes it writes.
struct Output {
  py::object result;
  FramePlanes planes;
};

// The output of the input's form: a frame as one array, a chroma plane, or
// (u, v) planes; `out` (None: new arrays) is checked against it.
Output MakeOutput(const Input& in, const py::object& out) {
  Output o;
  if (in.one_array || !in.layout.planar) {
    const py::array a = OutputLike(in.main, out, in.layout.sample_bytes);
    if (in.one_array) {
      o.planes = OneArrayFrame(a, in.layout, "out");
    } else {
      o.planes.chroma = RowsOf(a, "out", true, in.layout.sample_bytes);
    }
    o.result = a;
    return o;
  }
  py::object u_out = py::none(), v_out = py::none();
  if (!out.is_none()) {
    const bool pair =
        (py::isinstance<py::tuple>(out) || py::isinstance<py::list>(out)) && py::len(out) == 2;
    if (!pair) RefuseType("out must be a pair (u, v) of arrays for planar planes" + Got(out));
    u_out = out[py::int_(0)];
    v_out = out[py::int_(1)];
  }
  const size_t sample_bytes = in.layout.sample_bytes;
  const py::array u = OutputLike(in.main, u_out, sample_bytes, "out[0]");
  const py::array v = OutputLike(in.second, v_out, sample_bytes, "out[1]");
  o.planes.chroma = RowsOf(u, "out[0]", false, sample_bytes);
  o.planes.v = RowsOf(v, "out[1]", false, sample_bytes);
  if (Overlap(o.planes.chroma, o.planes.v)) Refuse("out: the U and V planes must not share memory");
  o.result = py::make_tuple(u, v);
  return o;
}

// --- Arguments -------------------------------------------------------------

// An integer argument (int, numpy integer, anything with __index__; not a
// bool) from `low` to `high`; `expected` says what it must be.
long long IntegerArgument(const py::handle& value, const std::string& name, long long low,
                          long long high, const std::string& expected) {
  const std::string refusal = name + " must be " + expected + Got(value);
  if (py::isinstance<py::bool_>(value) || !PyIndex_Check(value.ptr())) RefuseType(refusal);
  const auto index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!index) throw py::error_already_set();
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (overflow != 0 || v < low || v > high) Refuse(refusal);
  return v;
}

int ThreadsArgument(const py::object& value) {
  return static_cast<int>(
      IntegerArgument(value, "threads", 0, UV_FRAME_MAX_THREADS,
                      "0 (one per usable CPU) or 1 to " + std::to_string(UV_FRAME_MAX_THREADS)));
}

uint32_t StripRowsArgument(const py::object& value) {
  constexpr long long kMaxStripRows = std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(IntegerArgument(
      value, "strip_rows", 0, kMaxStripRows,
      "0 (the helper's choice) or chroma rows from 1 to " + std::to_string(kMaxStripRows)));
}

// The multi-scale filter's flatness multipliers, which its kernels hold in
// 16 bits.
constexpr long long kMaxThreshold = 65535;

std::array<uint32_t, 3> ThresholdsArgument(const py::object& value) {
  const std::string expected =
      "3 integers from 0 to " + std::to_string(kMaxThreshold) + " (thr12, thr8, thr4)";
  const bool sequence = PySequence_Check(value.ptr()) && !py::isinstance<py::str>(value) &&
                        !py::isinstance<py::bytes>(value);
  if (!sequence) RefuseType("thresholds must be " + expected + Got(value));
  const auto items = py::reinterpret_borrow<py::sequence>(value);
  if (items.size() != 3) Refuse("thresholds must be " + expected + Got(value));
  std::array<uint32_t, 3> thresholds{};
  for (size_t i = 0; i < 3; ++i) {
    try {
      thresholds[i] = static_cast<uint32_t>(
          IntegerArgument(items[i], "thresholds", 0, kMaxThreshold, expected));
    } catch (const py::type_error&) {
      RefuseType("thresholds must be " + expected + Got(value));
    } catch (const py::value_error&) {
      Refuse("thresholds must be " + expected + Got(value));
    }
  }
  return thresholds;
}

// 'auto' or None: the frame's own noise estimate; else a number from 0 to
// 64 levels, in the frame's own levels (times 2^(bits - 8) for a frame of
// more than 8 bits: 256 at 10 bits), as the frame helper takes it (a Python
// or numpy number, or a 0-dimensional array; not a bool).
float StrengthArgument(const py::object& value, int bits) {
  const double max = std::ldexp(static_cast<double>(UV_FRAME_MAX_STRENGTH), bits - 8);
  const std::string refusal = "strength must be 'auto', None or a number from 0 to " +
                              std::to_string(static_cast<long long>(max)) + Got(value);
  if (value.is_none()) return UV_FRAME_STRENGTH_AUTO;
  if (py::isinstance<py::str>(value)) {
    if (value.cast<std::string>() == "auto") return UV_FRAME_STRENGTH_AUTO;
    Refuse(refusal);
  }
  const bool array_of_many =
      py::isinstance<py::array>(value) && py::reinterpret_borrow<py::array>(value).ndim() != 0;
  if (py::isinstance<py::bool_>(value) || array_of_many || !PyNumber_Check(value.ptr())) {
    RefuseType(refusal);
  }
  const double level = PyFloat_AsDouble(value.ptr());
  if (level == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    RefuseType(refusal);
  }
  if (!(level >= 0.0 && level <= max)) Refuse(refusal);
  return static_cast<float>(level);
}

// A filter that does not take the format (the formats of more than 8 bits
// are taken by guided_multires alone) is refused before the arrays are read.
void RequireFilterTakesFormat(uint32_t filter, const Layout& layout) {
  if (uv_frame_filter_takes_format(static_cast<int>(filter), layout.format)) return;
  Refuse(std::string("filter '") + uv_frame_filter_name(static_cast<int>(filter)) +
         "' does not take " + layout.name + " frames; '" +
         uv_frame_filter_name(UV_FRAME_FILTER_GUIDED_MULTIRES) + "' does");
}

std::string FilterNames() {
  std::string names;
  for (int i = 0; i < uv_frame_filter_count(); ++i) {
    names += (i ? ", " : "") + std::string(uv_frame_filter_name(i));
  }
  return names;
}

uint32_t FilterArgument(const py::object& value, const char* name) {
  const std::string refusal = std::string(name) + " must be one of " + FilterNames() + Got(value);
  if (!py::isinstance<py::str>(value)) RefuseType(refusal);
  const int id = uv_frame_filter_from_name(value.cast<std::string>().c_str());
  if (id < 0) Refuse(refusal);
  return static_cast<uint32_t>(id);
}

// A choice among names, e.g. matrix='bt601' or 'bt709'.
size_t ChoiceArgument(const py::object& value, const char* name,
                      std::initializer_list<const char*> choices) {
  std::string expected;
  for (const char* c : choices)
    expected += (expected.empty() ? "'" : " or '") + std::string(c) + "'";
  const std::string refusal = std::string(name) + " must be " + expected + Got(value);
  if (!py::isinstance<py::str>(value)) RefuseType(refusal);
  const std::string text = value.cast<std::string>();
  size_t i = 0;
  for (const char* c : choices) {
    if (text == c) return i;
    ++i;
  }
  Refuse(refusal);
}

// --- Pools -----------------------------------------------------------------

class Pool {
 public:
  explicit Pool(uv_frame_pool* pool) : pool_(pool) {}
  ~Pool() { uv_frame_pool_destroy(pool_); }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  uv_frame_pool* get() const { return pool_; }

 private:
  uv_frame_pool* pool_;
};

// The pools of the last few thread counts asked for, most recent first. A
// call holds its pool while it runs (with the GIL released), so a pool that
// leaves the cache is destroyed when the last call on it returns; a program
// that walks through many thread counts keeps only these pools' threads.
// The cache is only touched with the GIL held, and emptied at interpreter
// exit (an atexit hook), while the C++ runtime is still whole.
constexpr size_t kCachedPools = 3;

struct CachedPool {
  int threads;
  std::shared_ptr<Pool> pool;
};

std::list<CachedPool>& PoolCache() {
  // Never destroyed as a static: the atexit hook empties it in time.
  static auto* cache = new std::list<CachedPool>();
  return *cache;
}

void ReleasePools() { PoolCache().clear(); }

// Called with the GIL held. 1 thread runs on the calling thread, no pool.
std::shared_ptr<Pool> PoolFor(int threads) {
  if (threads == 1) return std::make_shared<Pool>(nullptr);
  std::list<CachedPool>& cache = PoolCache();
  auto it = std::find_if(cache.begin(), cache.end(),
                         [threads](const CachedPool& c) { return c.threads == threads; });
  // A pool made before fork() has no threads in the child: make a new one.
  if (it != cache.end() && uv_frame_pool_threads(it->pool->get()) > 0) {
    cache.splice(cache.begin(), cache, it);
    return cache.front().pool;
  }
  if (it != cache.end()) cache.erase(it);
  uv_frame_pool* pool = nullptr;
  const int status = uv_frame_pool_create(threads, &pool);
  if (status == UV_FRAME_ERR_NO_MEMORY) throw std::bad_alloc();
  if (status != UV_FRAME_OK) {
    throw std::runtime_error("threads=" + std::to_string(threads) +
                             ": the thread pool could not start (" + uv_frame_strerror(status) +
                             ")");
  }
  cache.push_front(CachedPool{threads, std::make_shared<Pool>(pool)});
  while (cache.size() > kCachedPools) cache.pop_back();
  return cache.front().pool;
}

// A status of a call on checked arguments: memory or threads that failed.
[[noreturn]] void RaiseStatus(int status, const char* name) {
  if (status == UV_FRAME_ERR_NO_MEMORY) throw std::bad_alloc();
  if (status == UV_FRAME_ERR_STRIDE) {
    Refuse(std::string(name) + ": the planes reach past the end of the address space");
  }
  throw std::runtime_error(std::string("uvdenoise: ") + uv_frame_strerror(status));
}

// --- Work without the GIL ----------------------------------------------------

bool InterpreterFinalizing() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

// Runs `work` with the GIL released; an exception it throws (memory) is
// raised once the GIL is back. A daemon thread whose work ends while the
// interpreter exits must not take the GIL back: Python would end the thread
// from inside the call, unwinding C++ frames that cannot be unwound (the
// process aborts). Such a thread waits here for the process to end.
template <typename Work>
void WithoutGil(Work&& work) {
  std::exception_ptr failure;
  PyThreadState* state = PyEval_SaveThread();
  try {
    work();
  } catch (...) {
    failure = std::current_exception();
  }
  while (InterpreterFinalizing()) pause();
  PyEval_RestoreThread(state);
  if (failure) std::rethrow_exception(failure);
}

// --- Functions -----------------------------------------------------------

struct Settings {
  uint32_t filter = UV_FRAME_FILTER_DEFAULT;
  float strength = UV_FRAME_STRENGTH_AUTO;
  std::array<uint32_t, 3> thresholds{UV_FRAME_DEFAULT_THR12, UV_FRAME_DEFAULT_THR8,
                                     UV_FRAME_DEFAULT_THR4};
  uint32_t strip_rows = 0;
  int threads = 0;
};

uv_frame_job JobFor(const FramePlanes& in, const Layout& layout, const Settings& s) {
  uv_frame_job job;
  uv_frame_job_init(&job);
  job.format = static_cast<uint32_t>(layout.format);
  job.src = in.chroma.data;
  job.src_stride = in.chroma.stride;
  job.src_v = in.v.data;
  job.src_v_stride = in.v.stride;
  job.width = in.width;
  job.height = in.height;
  job.filter = s.filter;
  job.thr12 = s.thresholds[0];
  job.thr8 = s.thresholds[1];
  job.thr4 = s.thresholds[2];
  job.strength = s.strength;
  job.strip_rows = s.strip_rows;
  job.luma = in.luma.data;
  job.luma_stride = in.luma.stride;
  return job;
}

// The job from `in` to `out`, whose planes are checked not to overlap the
// input's.
uv_frame_job OutputJob(const Input& in, const FramePlanes& out, const Settings& s) {
  const FramePlanes& src = in.planes;
  for (const Plane* written : {&out.luma, &out.chroma, &out.v}) {
    for (const Plane* read : {&src.luma, &src.chroma, &src.v}) {
      if (Overlap(*written, *read)) Refuse("out: must not share memory with the input");
    }
  }
  uv_frame_job job = JobFor(src, in.layout, s);
  job.dst = out.chroma.data;
  job.dst_stride = out.chroma.stride;
  job.dst_v = out.v.data;
  job.dst_v_stride = out.v.stride;
  return job;
}

// Denoises the chroma of `in` into `out`; a luma plane of `out` gets the
// input's luma. Both are checked before anything is written.
void DenoisePlanes(const Input& in, const FramePlanes& out, const Settings& s) {
  const FramePlanes& src = in.planes;
  const uv_frame_job job = OutputJob(in, out, s);
  const std::shared_ptr<Pool> pool = PoolFor(s.threads);
  int status = UV_FRAME_OK;
  WithoutGil([&] {
    status = uv_frame_denoise(pool->get(), &job);
    if (status == UV_FRAME_OK && out.luma.data != nullptr) CopyRows(src.luma, out.luma);
  });
  if (status != UV_FRAME_OK) RaiseStatus(status, in.name);
}

py::object Denoise(const py::object& frame_or_luma, const py::object& chroma, const py::object& v,
                   const py::object& out, const py::object& format, const py::object& filter,
                   const py::object& strength, const py::object& thresholds,
                   const py::object& threads, const py::object& strip_rows) {
  const Layout layout = FormatArgument(format);
  Settings s;
  s.filter = FilterArgument(filter, "filter");
  RequireFilterTakesFormat(s.filter, layout);
  s.strength = StrengthArgument(strength, layout.bits);
  s.thresholds = ThresholdsArgument(thresholds);
  s.threads = ThreadsArgument(threads);
  s.strip_rows = StripRowsArgument(strip_rows);
  const Input in = ReadInput(frame_or_luma, chroma, v, layout);
  const Output o = MakeOutput(in, out);
  DenoisePlanes(in, o.planes, s);
  return o.result;
}

// --- Streams -----------------------------------------------------------------

// The frame helper's temporal stream for the frames of a video, in order:
// each frame is averaged with the ones before it where they match, then
// filtered spatially. Python threads may share a Stream: its calls take
// turns (the stream's lock is taken with the GIL released).
class Stream {
 public:
  Stream(const py::object& width, const py::object& height, const py::object& format,
         const py::object& threads)
      : layout_(FormatArgument(format)),
        width_(SideArgument(width, "width")),
        height_(SideArgument(height, "height")),
        pool_(PoolFor(ThreadsArgument(threads))) {
    const int status =
        uv_frame_stream_create(pool_->get(), layout_.format, width_, height_, &stream_);
    if (status == UV_FRAME_ERR_FORMAT) {
      Refuse("format: a Stream does not take " + layout_.name + " frames");
    }
    if (status != UV_FRAME_OK) RaiseStatus(status, "Stream");
  }
  ~Stream() { uv_frame_stream_destroy(stream_); }  // before the pool it runs on
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  const std::string& format() const { return layout_.name; }
  bool closed() const { return closed_; }

  py::object Denoise(const py::object& frame_or_luma, const py::object& chroma, const py::object& v,
                     const py::object& out, const py::object& filter, const py::object& strength,
                     const py::object& strip_rows) {
    Settings s;
    s.filter = FilterArgument(filter, "filter");
    s.strength = StrengthArgument(strength, layout_.bits);
    s.strip_rows = StripRowsArgument(strip_rows);
    const Input in = ReadInput(frame_or_luma, chroma, v, layout_);
    RequireStreamFrame(in);
    const Output o = MakeOutput(in, out);
    const uv_frame_job job = OutputJob(in, o.planes, s);
    int status = UV_FRAME_OK;
    WithStream([&](uv_frame_stream* stream) {
      status = uv_frame_stream_denoise(stream, &job);
      if (status == UV_FRAME_OK && o.planes.luma.data != nullptr) {
        CopyRows(in.planes.luma, o.planes.luma);
      }
    });
    if (status == UV_FRAME_ERR_FILTER) {
      Refuse("filter: a Stream does not take '" + filter.cast<std::string>() +
             "' as its spatial filter ('" + uv_frame_filter_name(UV_FRAME_FILTER_DEFAULT) +
             "', the default, is one it takes)");
    }
    if (status == UV_FRAME_ERR_FORKED) {
      throw std::runtime_error(
          "uvdenoise: the Stream was made in another process (before fork()); make a new one");
    }
    if (status != UV_FRAME_OK) RaiseStatus(status, in.name);
    return o.result;
  }

  void Reset() {
    WithStream([](uv_frame_stream* stream) { uv_frame_stream_reset(stream); });
  }

  bool LastReset() {
    bool reset = false;
    WithStream([&](uv_frame_stream* stream) { reset = uv_frame_stream_last_reset(stream) != 0; });
    return reset;
  }

  // Frees the stream; its later calls raise ValueError. Closing twice is
  // allowed.
  void Close() {
    WithoutGil([&] {
      std::lock_guard<std::mutex> lock(mutex_);
      uv_frame_stream_destroy(stream_);
      stream_ = nullptr;
      closed_ = true;
    });
  }

 private:
  static uint32_t SideArgument(const py::object& value, const char* name) {
    return static_cast<uint32_t>(
        IntegerArgument(value, name, 1, UV_FRAME_MAX_DIMENSION,
                        "a number of pixels from 1 to " + std::to_string(UV_FRAME_MAX_DIMENSION)));
  }

  // The frame must be of the stream's size, with its luma (which the
  // stream's motion search reads).
  void RequireStreamFrame(const Input& in) const {
    if (in.planes.luma.data == nullptr) {
      Refuse("luma: None (a Stream follows motion on the luma: pass the frame or its luma)");
    }
    if (in.planes.width != width_ || in.planes.height != height_) {
      Refuse(std::string(in.name) + ": a " + std::to_string(in.planes.width) + " x " +
             std::to_string(in.planes.height) + " frame, but the Stream's frames are " +
             std::to_string(width_) + " x " + std::to_string(height_));
    }
  }

  // Runs `work` on the open stream with the GIL released and the stream's
  // lock held.
  template <typename Work>
  void WithStream(Work&& work) {
    bool open = true;
    WithoutGil([&] {
      std::lock_guard<std::mutex> lock(mutex_);
      open = stream_ != nullptr;
      if (open) work(stream_);
    });
    if (!open) Refuse("the Stream is closed");
  }

  const Layout layout_;
  const uint32_t width_, height_;
  const std::shared_ptr<Pool> pool_;  // outlives stream_
  std::mutex mutex_;
  uv_frame_stream* stream_ = nullptr;  // guarded by mutex_
  std::atomic<bool> closed_{false};    // read without the lock
};

// The noise model of a frame as strength='auto' measures it for `filter`
// (the luma, where given, weighs the noise by brightness for the filters
// that read it).
uv_frame_noise_model MeasureNoiseModel(const py::object& frame_or_luma, const py::object& chroma,
                                       const py::object& v, const py::object& format,
                                       const py::object& filter, const py::object& threads) {
  const Layout layout = FormatArgument(format);
  Settings s;
  s.filter = filter.is_none()
                 ? static_cast<uint32_t>(layout.sample_bytes > 1 ? UV_FRAME_FILTER_GUIDED_MULTIRES
                                                                 : UV_FRAME_FILTER_GUIDED)
                 : FilterArgument(filter, "filter");
  RequireFilterTakesFormat(s.filter, layout);
  s.threads = ThreadsArgument(threads);
  const Input in = ReadInput(frame_or_luma, chroma, v, layout);
  const uv_frame_job job = JobFor(in.planes, in.layout, s);
  const std::shared_ptr<Pool> pool = PoolFor(s.threads);
  uv_frame_noise_model model{};
  model.struct_size = sizeof(model);
  int status = UV_FRAME_OK;
  WithoutGil([&] { status = uv_frame_estimate_noise_model(pool->get(), &job, &model); });
  if (status != UV_FRAME_OK) RaiseStatus(status, in.name);
  return model;
}

double EstimateNoise(const py::object& frame_or_luma, const py::object& chroma, const py::object& v,
                     const py::object& format, const py::object& filter,
                     const py::object& threads) {
  return MeasureNoiseModel(frame_or_luma, chroma, v, format, filter, threads).overall;
}

py::dict EstimateNoiseModel(const py::object& frame_or_luma, const py::object& chroma,
                            const py::object& v, const py::object& format, const py::object& filter,
                            const py::object& threads) {
  const uv_frame_noise_model m =
      MeasureNoiseModel(frame_or_luma, chroma, v, format, filter, threads);
  py::list bands, sigma, blocks;
  for (uint32_t b = 0; b < m.bands && b < UV_FRAME_NOISE_BANDS; ++b) {
    bands.append(py::make_tuple(b * m.luma_per_band, (b + 1) * m.luma_per_band - 1));
    sigma.append(static_cast<double>(m.sigma[b]));
    blocks.append(m.blocks[b]);
  }
  py::dict d;
  d["bands"] = bands;
  d["sigma"] = sigma;
  d["blocks"] = blocks;
  d["coarse_ratio"] = static_cast<double>(m.coarse_ratio);
  d["overall"] = static_cast<double>(m.overall);
  d["correlated"] = m.correlated != 0;
  return d;
}

// The chroma plane packed as the tool's frames carry it.
uvd::Frame PackedChroma(const Plane& chroma) {
  uvd::Frame f;
  f.width = static_cast<uint32_t>(chroma.row_bytes);
  f.height = static_cast<uint32_t>(2 * chroma.rows);
  f.uv.resize(chroma.row_bytes * chroma.rows);
  CopyRows(chroma, PackedPlane(f.uv.data(), chroma.rows, chroma.row_bytes));
  return f;
}

py::object AddNoise(const py::object& frame_or_luma, const py::object& chroma, double sigma,
                    const py::object& kind, uint64_t seed, uint64_t frame_index) {
  const uvd::NoiseKind noise_kind = ChoiceArgument(kind, "kind", {"correlated", "independent"}) == 0
                                        ? uvd::NoiseKind::kCorrelated
                                        : uvd::NoiseKind::kIndependent;
  if (!(sigma >= 0)) Refuse("sigma must be a number of 0 or more" + Got(py::float_(sigma)));
  const Input in = ReadInput(frame_or_luma, chroma, py::none(), LayoutOf(UV_FRAME_FORMAT_NV12));
  const Output o = MakeOutput(in, py::none());
  const py::object result = o.result;
  const FramePlanes& out = o.planes;
  WithoutGil([&] {
    uvd::Frame noisy = PackedChroma(in.planes.chroma);
    uvd::AddChromaNoise(&noisy, sigma, noise_kind, uvd::FrameSeed(seed, frame_index));
    CopyRows(PackedPlane(noisy.uv.data(), out.chroma.rows, out.chroma.row_bytes), out.chroma);
    if (out.luma.data != nullptr) CopyRows(in.planes.luma, out.luma);
  });
  return result;
}

double ChromaPsnr(const py::array& reference, const py::array& test) {
  const Plane a = RowsOf(reference, "reference", true);
  const Plane b = RowsOf(test, "test", true);
  if (a.rows != b.rows || a.row_bytes != b.row_bytes) {
    Refuse("test: shape " + ShapeText(test) + " is not the reference's " + ShapeText(reference));
  }
  if (a.row_bytes % 2 != 0) {
    Refuse("reference: a chroma plane has rows of U,V pairs, not shape " + ShapeText(reference));
  }
  RequireFrameSize(Dimension(static_cast<py::ssize_t>(a.row_bytes)),
                   Dimension(static_cast<py::ssize_t>(2 * a.rows)), "reference");
  double psnr = 0;
  WithoutGil([&] {
    uvd::ChromaQuality quality;
    quality.Add(PackedChroma(a), PackedChroma(b));
    psnr = quality.Identical() ? std::numeric_limits<double>::infinity() : quality.Psnr();
  });
  return psnr;
}

py::tuple Split(const py::array& frame) {
  const FramePlanes f = OneArrayFrame(frame, LayoutOf(UV_FRAME_FORMAT_NV12), "frame");
  const auto luma_rows = static_cast<py::ssize_t>(f.luma.rows);
  py::object luma = frame[py::slice(0, luma_rows, 1)];
  py::object chroma =
      frame[py::slice(luma_rows, static_cast<py::ssize_t>(f.luma.rows + f.chroma.rows), 1)];
  return py::make_tuple(luma, chroma);
}

// --- RGB -------------------------------------------------------------------

constexpr size_t kRgbBytes = 3;

struct Colour {
  uvd::YuvMatrix matrix;
  bool full_range;
};

Colour ColourArguments(const py::object& matrix, const py::object& range) {
  Colour c;
  c.matrix = ChoiceArgument(matrix, "matrix", {"bt601", "bt709"}) == 0 ? uvd::YuvMatrix::kBt601
                                                                       : uvd::YuvMatrix::kBt709;
  c.full_range = ChoiceArgument(range, "range", {"limited", "full"}) == 1;
  return c;
}

// The rows of an (height, width, 3) array, pixels packed in a row: uint8,
// or uint16 (sample_bytes 2) for the 16-bit conversions.
Plane RgbRows(const py::array& rgb, size_t sample_bytes = 1) {
  RequireSamples(rgb, "rgb", sample_bytes);
  if (rgb.ndim() != 3 || rgb.shape(2) != 3) {
    Refuse("rgb: must have shape (height, width, 3), not " + ShapeText(rgb));
  }
  RequireFrameSize(Dimension(rgb.shape(1)), Dimension(rgb.shape(0)), "rgb");
  const auto s = static_cast<py::ssize_t>(sample_bytes);
  if (rgb.strides(2) != s || (rgb.shape(1) > 1 && rgb.strides(1) != 3 * s)) {
    Refuse(std::string("rgb: the pixels of a row must be packed R, G, B ") +
           (sample_bytes > 1 ? "samples" : "bytes") + "; pass numpy.ascontiguousarray(...)");
  }
  Plane p;
  p.data = static_cast<uint8_t*>(const_cast<void*>(rgb.data()));
  p.rows = static_cast<size_t>(rgb.shape(0));
  p.row_bytes = static_cast<size_t>(rgb.shape(1)) * kRgbBytes * sample_bytes;
  p.stride = p.rows <= 1 ? static_cast<ptrdiff_t>(p.row_bytes) : rgb.strides(0);
  RequireIncreasingRows(p, "rgb");
  return p;
}

py::tuple RgbToNv12(const py::object& rgb_object, const py::object& matrix,
                    const py::object& range) {
  const Colour colour = ColourArguments(matrix, range);
  const py::array rgb = AsArray(rgb_object, "rgb");
  const Plane in = RgbRows(rgb);
  const auto width = static_cast<uint32_t>(in.row_bytes / kRgbBytes);
  const auto height = static_cast<uint32_t>(in.rows);
  py::array luma(py::dtype::of<uint8_t>(), std::vector<py::ssize_t>{height, width});
  const size_t chroma_rows = uv_frame_chroma_rows(height);
  const size_t chroma_bytes = uv_frame_chroma_row_bytes(width);
  py::array chroma(py::dtype::of<uint8_t>(),
                   std::vector<py::ssize_t>{static_cast<py::ssize_t>(chroma_rows),
                                            static_cast<py::ssize_t>(chroma_bytes)});
  auto* luma_data = static_cast<uint8_t*>(luma.mutable_data());
  auto* chroma_data = static_cast<uint8_t*>(chroma.mutable_data());
  WithoutGil([&] {
    uvd::RgbImage image;
    image.width = width;
    image.height = height;
    image.rgb.resize(in.rows * in.row_bytes);
    CopyRows(in, PackedPlane(image.rgb.data(), in.rows, in.row_bytes));
    const uvd::Frame frame = uvd::RgbToFrame(image, colour.matrix, colour.full_range);
    std::memcpy(luma_data, frame.y.data(), frame.y.size());
    std::memcpy(chroma_data, frame.uv.data(), frame.uv.size());
  });
  return py::make_tuple(luma, chroma);
}

py::array Nv12ToRgb(const py::object& frame_or_luma, const py::object& chroma,
                    const py::object& matrix, const py::object& range) {
  const Colour colour = ColourArguments(matrix, range);
  if (frame_or_luma.is_none() && !chroma.is_none()) {
    Refuse("luma: None (RGB needs the luma plane)");
  }
  const Input in = ReadInput(frame_or_luma, chroma, py::none(), LayoutOf(UV_FRAME_FORMAT_NV12));
  const FramePlanes& f = in.planes;
  py::array rgb(py::dtype::of<uint8_t>(),
                std::vector<py::ssize_t>{f.height, f.width, static_cast<py::ssize_t>(kRgbBytes)});
  auto* rgb_data = static_cast<uint8_t*>(rgb.mutable_data());
  WithoutGil([&] {
    uvd::Frame frame;
    frame.Resize(f.width, f.height, uvd::ChromaOrder::kUV);
    CopyRows(f.luma, PackedPlane(frame.y.data(), f.height, f.width));
    CopyRows(f.chroma, PackedPlane(frame.uv.data(), frame.chroma_rows(), frame.chroma_row_bytes()));
    const uvd::RgbImage image = uvd::FrameToRgb(frame, colour.matrix, colour.full_range);
    std::memcpy(rgb_data, image.rgb.data(), image.rgb.size());
  });
  return rgb;
}

uvd::ChromaSampling SamplingOf(const Layout& l) {
  if (l.halve_down) return uvd::ChromaSampling::k420;
  return l.halve_across ? uvd::ChromaSampling::k422 : uvd::ChromaSampling::k444;
}

// Luma rows converted at once where BT.709 4:2:2 or 4:4:4 goes through the
// 4:2:0 conversion on repeated pixels (below).
constexpr uint32_t kRepeatedStripRows = 64;

// RGB rows [first, first + rows) with each row twice, and each pixel twice
// across where `twice_across`.
uvd::RgbImage RepeatedPixels(const uvd::RgbImage& image, uint32_t first, uint32_t rows,
                             bool twice_across) {
  uvd::RgbImage out;
  out.width = twice_across ? 2 * image.width : image.width;
  out.height = 2 * rows;
  const size_t in_row = static_cast<size_t>(image.width) * kRgbBytes;
  const size_t out_row = static_cast<size_t>(out.width) * kRgbBytes;
  out.rgb.resize(out_row * out.height);
  for (uint32_t r = 0; r < rows; ++r) {
    const uint8_t* src = &image.rgb[(first + r) * in_row];
    uint8_t* dst = &out.rgb[2 * r * out_row];
    if (twice_across) {
      for (size_t x = 0; x < image.width; ++x) {
        std::memcpy(dst + 2 * x * kRgbBytes, src + x * kRgbBytes, kRgbBytes);
        std::memcpy(dst + (2 * x + 1) * kRgbBytes, src + x * kRgbBytes, kRgbBytes);
      }
    } else {
      std::memcpy(dst, src, in_row);
    }
    std::memcpy(dst + out_row, dst, out_row);
  }
  return out;
}

// The tool converts BT.709 to 4:2:0 only, each chroma pair from the mean
// RGB of its 2 x 2 pixels. Over pixels repeated twice down (4:2:2), or down
// and across (4:4:4), those blocks are the pixels a 4:2:2 or 4:4:4 sample
// covers, each counted equally often, so the pairs are that sampling's and
// every second luma sample is the image's.
uvd::Frame RgbToBt709ByRepeatedPixels(const uvd::RgbImage& image, bool full_range,
                                      uvd::ChromaSampling sampling) {
  uvd::Frame frame;
  frame.Resize(image.width, image.height, uvd::ChromaOrder::kUV, sampling);
  const bool twice_across = sampling == uvd::ChromaSampling::k444;
  const size_t w = image.width, row_bytes = frame.chroma_row_bytes();
  for (uint32_t first = 0; first < image.height; first += kRepeatedStripRows) {
    const uint32_t rows = std::min(kRepeatedStripRows, image.height - first);
    const uvd::Frame part = uvd::RgbToFrame(RepeatedPixels(image, first, rows, twice_across),
                                            uvd::YuvMatrix::kBt709, full_range);
    for (uint32_t r = 0; r < rows; ++r) {
      const uint8_t* luma = &part.y[2 * r * part.width];
      uint8_t* out = &frame.y[(first + r) * w];
      for (size_t x = 0; x < w; ++x) out[x] = luma[twice_across ? 2 * x : x];
      std::memcpy(&frame.uv[(first + r) * row_bytes], &part.uv[r * part.chroma_row_bytes()],
                  row_bytes);
    }
  }
  return frame;
}

uvd::Frame ConvertRgb(const uvd::RgbImage& image, const Colour& colour,
                      uvd::ChromaSampling sampling) {
  if (colour.matrix == uvd::YuvMatrix::kBt601) {
    return uvd::RgbToFrame(image, colour.full_range, sampling);
  }
  if (sampling == uvd::ChromaSampling::k420) {
    return uvd::RgbToFrame(image, colour.matrix, colour.full_range);
  }
  return RgbToBt709ByRepeatedPixels(image, colour.full_range, sampling);
}

// A new array of `rows` rows of `samples` samples: uint8, or uint16 for
// sample_bytes 2.
py::array NewArray(std::vector<py::ssize_t> shape, size_t sample_bytes) {
  return sample_bytes == 2 ? py::array(py::dtype::of<uint16_t>(), shape)
                           : py::array(py::dtype::of<uint8_t>(), shape);
}

py::array NewPlane(size_t rows, size_t samples, size_t sample_bytes = 1) {
  return NewArray({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(samples)},
                  sample_bytes);
}

// Bits between a semi-planar deep format's value and the low end of its
// words (P010's 6), else 0.
int HighEndShift(const Layout& l) { return l.sample_bytes > 1 && !l.planar ? 16 - l.bits : 0; }

// The formats deeper than 8 bits convert by BT.601 at 16 bits.
void RequireDeepMatrix(const Layout& layout, const Colour& colour) {
  if (layout.sample_bytes > 1 && colour.matrix != uvd::YuvMatrix::kBt601) {
    Refuse("matrix: " + layout.name + " converts with 'bt601' only ('bt709' is for the 8-bit " +
           "formats)");
  }
}

uint8_t* BytesOf(py::array& a) { return static_cast<uint8_t*>(a.mutable_data()); }

py::tuple RgbToYuv(const py::object& rgb_object, const py::object& format, const py::object& matrix,
                   const py::object& range) {
  const Layout layout = FormatArgument(format);
  const Colour colour = ColourArguments(matrix, range);
  RequireDeepMatrix(layout, colour);
  const size_t sample_bytes = layout.sample_bytes;
  const py::array rgb = AsArray(rgb_object, "rgb");
  const Plane in = RgbRows(rgb, sample_bytes);
  const auto width = static_cast<uint32_t>(in.row_bytes / (kRgbBytes * sample_bytes));
  const auto height = static_cast<uint32_t>(in.rows);
  const size_t chroma_rows = ChromaHeightOf(layout, height);
  const size_t chroma_width = ChromaWidthOf(layout, width);
  py::array luma = NewPlane(height, width, sample_bytes);
  py::array first =
      NewPlane(chroma_rows, layout.planar ? chroma_width : 2 * chroma_width, sample_bytes);
  py::array second =
      layout.planar ? NewPlane(chroma_rows, chroma_width, sample_bytes) : py::array();
  uint8_t* const luma_data = BytesOf(luma);
  uint8_t* const first_data = BytesOf(first);
  uint8_t* const second_data = layout.planar ? BytesOf(second) : nullptr;
  WithoutGil([&] {
    uvd::RgbImage image;
    image.width = width;
    image.height = height;
    image.bits = sample_bytes > 1 ? uvd::kMaxSampleBits : uvd::kByteBits;
    image.rgb.resize(in.rows * in.row_bytes);
    CopyRows(in, PackedPlane(image.rgb.data(), in.rows, in.row_bytes));
    uvd::Frame frame;
    if (sample_bytes > 1) {
      // 16-bit RGB to 16-bit YUV, then to the format's depth and end.
      frame = uvd::Rgb16ToFrame(image, colour.full_range, SamplingOf(layout));
      uvd::SetBitDepth(&frame, static_cast<uint32_t>(layout.bits));
      if (const int shift = HighEndShift(layout)) {
        uvd::ShiftWords(&frame.y, shift);
        uvd::ShiftWords(&frame.uv, shift);
      }
    } else {
      frame = ConvertRgb(image, colour, SamplingOf(layout));
    }
    std::memcpy(luma_data, frame.y.data(), frame.y.size());
    if (layout.planar) {
      uvd::DeinterleaveChroma(frame.uv.data(), first_data, second_data, width, height,
                              frame.sampling, sample_bytes);
    } else {
      if (layout.v_first) uvd::SetChromaOrder(&frame, uvd::ChromaOrder::kVU);
      std::memcpy(first_data, frame.uv.data(), frame.uv.size());
    }
  });
  if (layout.planar) return py::make_tuple(luma, first, second);
  return py::make_tuple(luma, first);
}

py::array YuvToRgb(const py::object& frame_or_luma, const py::object& chroma, const py::object& v,
                   const py::object& format, const py::object& matrix, const py::object& range) {
  const Layout layout = FormatArgument(format);
  const Colour colour = ColourArguments(matrix, range);
  RequireDeepMatrix(layout, colour);
  if (frame_or_luma.is_none() && !(chroma.is_none() && v.is_none())) {
    Refuse("luma: None (RGB needs the luma plane)");
  }
  const Input in = ReadInput(frame_or_luma, chroma, v, layout);
  const FramePlanes& f = in.planes;
  const size_t sample_bytes = layout.sample_bytes;
  py::array rgb = NewArray({f.height, f.width, static_cast<py::ssize_t>(kRgbBytes)}, sample_bytes);
  uint8_t* const rgb_data = BytesOf(rgb);
  WithoutGil([&] {
    uvd::Frame frame;
    frame.Resize(f.width, f.height,
                 layout.v_first && !layout.planar ? uvd::ChromaOrder::kVU : uvd::ChromaOrder::kUV,
                 SamplingOf(layout), static_cast<uint32_t>(layout.bits));
    CopyRows(f.luma, PackedPlane(frame.y.data(), f.height, frame.luma_row_bytes()));
    if (layout.planar) {
      const size_t rows = frame.chroma_rows(), row_bytes = frame.chroma_row_bytes() / 2;
      std::vector<uint8_t> u(rows * row_bytes), v_plane(rows * row_bytes);
      CopyRows(f.chroma, PackedPlane(u.data(), rows, row_bytes));
      CopyRows(f.v, PackedPlane(v_plane.data(), rows, row_bytes));
      uvd::InterleaveChroma(u.data(), v_plane.data(), frame.uv.data(), f.width, f.height,
                            frame.sampling, sample_bytes);
    } else {
      CopyRows(f.chroma,
               PackedPlane(frame.uv.data(), frame.chroma_rows(), frame.chroma_row_bytes()));
    }
    if (const int shift = HighEndShift(layout)) {
      uvd::ShiftWords(&frame.y, -shift);
      uvd::ShiftWords(&frame.uv, -shift);
    }
    const uvd::RgbImage image = sample_bytes > 1
                                    ? uvd::FrameToRgb16(frame, colour.full_range)
                                    : uvd::FrameToRgb(frame, colour.matrix, colour.full_range);
    std::memcpy(rgb_data, image.rgb.data(), image.rgb.size());
  });
  return rgb;
}

}  // namespace

PYBIND11_MODULE(uvdenoise, m) {
  m.doc() =
      "Chroma denoising of 8-bit YUV frames with uvdenoise's frame helper.\n\n"
      "format= names the layout (formats() lists them; 'nv12' by default). An NV12 frame is\n"
      "one uint8 array of height + (height + 1) // 2 rows of width bytes (luma rows, then\n"
      "interleaved chroma rows), or a luma plane and a chroma plane ((height + 1) // 2 rows\n"
      "of 2 * ((width + 1) // 2) bytes, or rows x pairs x 2). Other semi-planar formats\n"
      "(nv21, nv16, nv61, nv24, nv42) take (luma, chroma) with their chroma's geometry,\n"
      "planar ones (i420, yv12, i422, i444) (luma, u, v); one array holds a frame in its\n"
      "file layout (YV12: V plane before U). Rows may be any stride apart, in increasing\n"
      "memory order; the bytes within a row must be adjacent.\n\n"
      "Refused arguments raise ValueError (a wrong value) or TypeError (a wrong type) with a\n"
      "message that names the argument and what it must be.";
  m.attr("__version__") = uv_frame_version_string();

  const py::tuple default_thresholds =
      py::make_tuple(UV_FRAME_DEFAULT_THR12, UV_FRAME_DEFAULT_THR8, UV_FRAME_DEFAULT_THR4);
  m.def("denoise", &Denoise, py::arg("frame"), py::arg("chroma") = py::none(),
        py::arg("v") = py::none(), py::kw_only(), py::arg("out") = py::none(),
        py::arg("format") = "nv12",
        py::arg("filter") = uv_frame_filter_name(UV_FRAME_FILTER_DEFAULT),
        py::arg("strength") = py::str("auto"), py::arg("thresholds") = default_thresholds,
        py::arg("threads") = 0, py::arg("strip_rows") = 0,
        "Filters the chroma of a frame.\n\n"
        "denoise(frame) takes and returns a whole frame (luma copied); denoise(luma, chroma)\n"
        "or denoise(None, chroma) returns the filtered chroma plane (the luma guides the\n"
        "guided filters); for a planar format, denoise(luma, u, v) returns (u, v). out=\n"
        "receives the result instead of new arrays (a (u, v) pair for planar planes) and is\n"
        "returned.\n\n"
        "format: one of formats(), the frame's layout ('nv12' by default); the 8-bit ones\n"
        "take uint8 arrays, the deeper ones (p010, p012, p016: 10, 12, 16 bits in the high end\n"
        "of each word; i010, i210, i410: 10 bits in the low end; i416) little-endian uint16\n"
        "arrays of the format's words, and only the filter guided_multires.\n"
        "filter: one of filters(). strength (guided filters): 'auto' or None to measure the\n"
        "noise from the frame (estimate_noise() gives the level it measures), or a number\n"
        "from 0 to 64, the chroma noise's standard deviation in levels, in the frame's own\n"
        "levels (up to 64 * 2 ** (bits - 8): 256 at 10 bits). thresholds: the\n"
        "multi-scale filter's 3 integers from 0 to 65535 (thr12, thr8, thr4). threads: 0\n"
        "for one per usable CPU, or 1 to 256; pools of the last 3 counts are kept for later\n"
        "calls (release_pools() frees them). strip_rows: 0 for the helper's choice, or the\n"
        "chroma rows of a strip.\n\n"
        "The GIL is released while the frame is filtered. Raises ValueError or TypeError\n"
        "naming the argument it refuses.");
  m.def("estimate_noise", &EstimateNoise, py::arg("frame"), py::arg("chroma") = py::none(),
        py::arg("v") = py::none(), py::kw_only(), py::arg("format") = "nv12",
        py::arg("filter") = py::none(), py::arg("threads") = 0,
        "The chroma noise of a frame as strength='auto' measures it: its standard deviation\n"
        "in the frame's own levels, the strength the guided filters then use (denoise(...,\n"
        "filter=f, strength=estimate_noise(..., filter=f)) gives the samples of\n"
        "strength='auto'). Takes the frames, format, filter and threads denoise() takes (the\n"
        "luma weighs the noise by brightness for the filters that read it); filter=None is\n"
        "'guided' for the 8-bit formats and 'guided_multires' for the deeper ones, which it\n"
        "alone takes. Releases the GIL.");
  m.def("estimate_noise_model", &EstimateNoiseModel, py::arg("frame"),
        py::arg("chroma") = py::none(), py::arg("v") = py::none(), py::kw_only(),
        py::arg("format") = "nv12", py::arg("filter") = py::none(), py::arg("threads") = 0,
        "The chroma noise of a frame by brightness, as strength='auto' measures it, as a\n"
        "dict: 'bands', the (lowest, highest) luma of each band; 'sigma', the noise's\n"
        "standard deviation in levels per band; 'blocks', the 16 x 16 blocks (each chroma\n"
        "channel apart) that measured each band (a band with few takes its level from its\n"
        "neighbours); 'coarse_ratio', the noise of 2 x 2 means over the samples' (0.5 for\n"
        "white noise, up to 1); 'overall', the level estimate_noise() gives; 'correlated',\n"
        "whether neighbouring samples' noise is alike. Without a luma every band holds one\n"
        "level. Arguments as estimate_noise(); releases the GIL.");
  m.def("rgb_to_nv12", &RgbToNv12, py::arg("rgb"), py::kw_only(), py::arg("matrix") = "bt601",
        py::arg("range") = "limited",
        "Converts an RGB image, a uint8 array of shape (height, width, 3), to NV12 and\n"
        "returns (luma, chroma): a (height, width) luma plane and a ((height + 1) // 2,\n"
        "2 * ((width + 1) // 2)) plane of U,V pairs, each pair from the mean colour of its\n"
        "2 x 2 pixels. matrix: 'bt601' or 'bt709'; range: 'limited' (luma 16 to 235, chroma\n"
        "16 to 240) or 'full' (0 to 255). The uvdenoise tool's conversion; releases the GIL.");
  m.def("nv12_to_rgb", &Nv12ToRgb, py::arg("frame"), py::arg("chroma") = py::none(), py::kw_only(),
        py::arg("matrix") = "bt601", py::arg("range") = "limited",
        "Converts an NV12 frame (one array, or luma and chroma planes as denoise() takes\n"
        "them) to an RGB uint8 array of shape (height, width, 3), each chroma pair spread\n"
        "over its 2 x 2 pixels. matrix and range as for rgb_to_nv12(). Releases the GIL.");
  m.def("rgb_to_yuv", &RgbToYuv, py::arg("rgb"), py::kw_only(), py::arg("format") = "nv12",
        py::arg("matrix") = "bt601", py::arg("range") = "limited",
        "Converts an RGB image, a uint8 array of shape (height, width, 3), to a frame of the\n"
        "format (one of formats()) and returns its planes as denoise() takes them: (luma,\n"
        "chroma) for a semi-planar format, its pairs in the format's order, or (luma, u, v)\n"
        "for a planar one (YV12 too). Each chroma sample comes from the mean colour of the\n"
        "pixels it covers (2 x 2 for 4:2:0, 2 x 1 for 4:2:2, 1 for 4:4:4). matrix and range\n"
        "as for rgb_to_nv12(). A format deeper than 8 bits takes a uint16 image of 16-bit\n"
        "levels, converts by BT.601 at 16 bits (matrix='bt601' only) and gives uint16 planes\n"
        "of its depth and words. The uvdenoise tool's conversions; releases the GIL.");
  m.def("yuv_to_rgb", &YuvToRgb, py::arg("frame"), py::arg("chroma") = py::none(),
        py::arg("v") = py::none(), py::kw_only(), py::arg("format") = "nv12",
        py::arg("matrix") = "bt601", py::arg("range") = "limited",
        "Converts a frame of the format (one array, or the planes, as denoise() takes them)\n"
        "to an RGB uint8 array of shape (height, width, 3), each chroma sample spread over\n"
        "the pixels it covers; a format deeper than 8 bits to a uint16 one of 16-bit levels\n"
        "(BT.601). matrix and range as for rgb_to_nv12(). Releases the GIL.");
  m.def(
      "filters",
      [] {
        py::list names;
        for (int i = 0; i < uv_frame_filter_count(); ++i) names.append(uv_frame_filter_name(i));
        return names;
      },
      "The filter names denoise() takes, the default ('guided_multires') among them.");
  m.def(
      "formats",
      [] {
        py::list names;
        for (int i = 0; i < UV_FRAME_FORMAT_COUNT; ++i) names.append(uv_frame_format_name(i));
        return names;
      },
      "The pixel format names denoise() and the conversions take, 'nv12' first.");
  m.def(
      "filter_summary",
      [](const py::object& name) {
        return std::string(uv_frame_filter_summary(static_cast<int>(FilterArgument(name, "name"))));
      },
      py::arg("name"), "A one-line description of a filter.");
  m.def("add_noise", &AddNoise, py::arg("frame"), py::arg("chroma") = py::none(), py::kw_only(),
        py::arg("sigma"), py::arg("kind") = "correlated", py::arg("seed") = 1,
        py::arg("frame_index") = 0,
        "A copy with seeded Gaussian chroma noise of standard deviation sigma, the noise of\n"
        "the uvdenoise tool's --add-noise SIGMA --seed SEED on its frame number frame_index:\n"
        "'correlated' (white noise blurred by a 3x3 binomial kernel and rescaled) or\n"
        "'independent' per sample. Takes and returns what denoise() does.");
  m.def("chroma_psnr", &ChromaPsnr, py::arg("reference"), py::arg("test"),
        "PSNR in dB of a chroma plane against a reference chroma plane, over every U and V\n"
        "sample, as the uvdenoise tool's --psnr computes it (inf for equal planes). Takes\n"
        "chroma planes; split(frame)[1] is a whole frame's.");
  m.def("split", &Split, py::arg("frame"),
        "Views (luma, chroma) of a one-array frame's two planes.");
  py::class_<Stream>(m, "Stream",
                     "The frames of one video, in order, through the frame helper's temporal\n"
                     "stream: each frame is averaged with the ones before it where they match\n"
                     "(motion followed on the luma), then filtered spatially at the noise that\n"
                     "is left. Output frame n depends on frames 0 to n only. The stream starts\n"
                     "afresh by itself at a scene cut, and at reset() (after a seek).\n\n"
                     "Stream(width, height, format='nv12', threads=0): the frames' luma size,\n"
                     "their format (one of formats()) and the threads of the pool the stream\n"
                     "runs on, as for denoise(). A context manager: leaving the with block\n"
                     "closes it (close()). Threads may share a Stream; its calls take turns.")
      .def(py::init<const py::object&, const py::object&, const py::object&, const py::object&>(),
           py::arg("width"), py::arg("height"), py::arg("format") = "nv12", py::arg("threads") = 0)
      .def("denoise", &Stream::Denoise, py::arg("frame"), py::arg("chroma") = py::none(),
           py::arg("v") = py::none(), py::kw_only(), py::arg("out") = py::none(),
           py::arg("filter") = uv_frame_filter_name(UV_FRAME_FILTER_DEFAULT),
           py::arg("strength") = py::str("auto"), py::arg("strip_rows") = 0,
           "The next frame of the video, taken and returned as denoise() takes and returns\n"
           "it (a whole frame, or (luma, chroma) or (luma, u, v) planes), of the stream's size\n"
           "and format; the luma is required. filter: the spatial filter after the temporal\n"
           "one, 'guided_multires' (the default) or another the stream takes; strength and\n"
           "strip_rows as for denoise() (strength='auto' measures the noise of this frame as\n"
           "it comes). The GIL is released while the frame is filtered.")
      .def("reset", &Stream::Reset,
           "Forgets the frames before: the next frame is a first frame (after a seek).")
      .def_property_readonly("last_reset", &Stream::LastReset,
                             "True when the last frame started the stream afresh: the first "
                             "frame, the first after reset(), or a scene cut the stream found.")
      .def_property_readonly("width", &Stream::width, "The frames' luma width.")
      .def_property_readonly("height", &Stream::height, "The frames' luma height.")
      .def_property_readonly("format", &Stream::format, "The frames' format.")
      .def_property_readonly("closed", &Stream::closed, "Whether close() was called.")
      .def("close", &Stream::Close,
           "Frees the stream; later calls raise ValueError (closing again does nothing).")
      .def(
          "__enter__", [](Stream& self) -> Stream& { return self; },
          py::return_value_policy::reference)
      .def("__exit__", [](Stream& self, const py::args&) { self.Close(); });
  m.def("release_pools", &ReleasePools,
        "Frees the thread pools kept for later calls (a call running on one keeps it until\n"
        "it returns). Called at interpreter exit; later calls make new pools.");
  m.def(
      "version", [] { return std::string(uv_frame_version_string()); },
      "The version of the frame helper library that is running.");

  // The pools' threads are joined before the interpreter, and the C++
  // runtime under it, go away.
  py::module_::import("atexit").attr("register")(m.attr("release_pools"));
}
