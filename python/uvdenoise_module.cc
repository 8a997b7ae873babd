// The Python module `uvdenoise`: the frame helper on numpy arrays, with the
// command-line tool's seeded noise and chroma PSNR beside it.
//
// A frame comes as one uint8 array of height + (height + 1) // 2 rows of
// width bytes (NV12/NV21 as stored: luma rows, then chroma rows), or as a
// luma plane and a chroma plane (rows x bytes, or rows x pairs x 2). Rows
// may be any stride apart; within a row the bytes must be adjacent, as the
// frame helper reads them.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "frame.h"
#include "noise.h"
#include "quality.h"
#include "uv_denoise_frame.h"

namespace py = pybind11;

namespace {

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
  Plane chroma;
};

[[noreturn]] void Refuse(const std::string& what) { throw py::value_error(what); }

// An array of the object (a numpy array as it is; anything else converted,
// as numpy.asarray does).
py::array AsArray(const py::object& object, const char* name) {
  py::array a = py::array::ensure(object);
  if (!a) Refuse(std::string(name) + ": not an array");
  return a;
}

// The frame helper's message for a status, naming what it was about.
[[noreturn]] void RefuseStatus(int status, const std::string& about) {
  Refuse(about + ": " + uv_frame_strerror(status));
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

uint32_t Dimension(py::ssize_t n) {
  // Larger than any frame the helper takes, so its size check refuses it.
  return static_cast<uint32_t>(std::min<py::ssize_t>(n, UV_FRAME_MAX_DIMENSION + 1));
}

// Rows of a 2-D array (or of a rows x pairs x 2 array, pairs = true). The
// bytes of a row must be adjacent: the frame helper takes a row stride only.
Plane RowsOf(const py::array& a, const char* name, bool pairs_allowed) {
  RequireBytes(a, name);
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
      a.size() == 0 || (pairs ? (a.shape(1) <= 1 || a.strides(1) == 2) && a.strides(2) == 1
                              : a.shape(1) <= 1 || a.strides(1) == 1);
  if (!adjacent) {
    Refuse(std::string(name) +
           ": the bytes of a row must be adjacent (the frame helper takes a row stride, "
           "not a column stride); pass numpy.ascontiguousarray(...)");
  }
  Plane p;
  p.data = static_cast<uint8_t*>(const_cast<void*>(a.data()));
  p.rows = static_cast<size_t>(a.shape(0));
  p.row_bytes = static_cast<size_t>(a.shape(1)) * (pairs ? 2 : 1);
  // A single row's (or an empty array's) stride is whatever numpy chose.
  p.stride = a.shape(0) <= 1 || a.size() == 0 ? static_cast<ptrdiff_t>(p.row_bytes) : a.strides(0);
  return p;
}

// Luma rows of a one-array frame of `rows` rows: rows = h + (h + 1) / 2.
bool LumaRowsOfFrame(size_t rows, size_t* luma_rows) {
  if (rows % 3 == 1) return false;
  *luma_rows = (2 * rows) / 3;
  return true;
}

FramePlanes OneArrayFrame(const py::array& frame, const char* name) {
  const Plane all = RowsOf(frame, name, false);
  size_t luma_rows = 0;
  if (!LumaRowsOfFrame(all.rows, &luma_rows)) {
    Refuse(std::string(name) + ": " + std::to_string(all.rows) +
           " rows is no frame's (height + (height + 1) // 2 rows)");
  }
  if (all.row_bytes % 2 != 0) {
    Refuse(std::string(name) + ": a frame of odd width " + std::to_string(all.row_bytes) +
           " has wider chroma rows than luma rows; pass its luma and chroma planes apart");
  }
  FramePlanes f;
  f.width = Dimension(static_cast<py::ssize_t>(all.row_bytes));
  f.height = Dimension(static_cast<py::ssize_t>(luma_rows));
  f.luma = all;
  f.luma.rows = luma_rows;
  f.chroma = all;
  f.chroma.rows = all.rows - luma_rows;
  f.chroma.data = all.data + static_cast<ptrdiff_t>(luma_rows) * all.stride;
  return f;
}

// A luma plane (or None) and a chroma plane of the matching size.
FramePlanes TwoArrayFrame(const py::object& luma, const py::array& chroma) {
  FramePlanes f;
  f.chroma = RowsOf(chroma, "chroma", true);
  if (luma.is_none()) {
    // The chroma alone: a frame of even size as large.
    if (f.chroma.row_bytes % 2 != 0) {
      Refuse("chroma: rows of U,V pairs have an even number of bytes, not shape " +
             ShapeText(chroma));
    }
    f.width = Dimension(static_cast<py::ssize_t>(f.chroma.row_bytes));
    f.height = Dimension(static_cast<py::ssize_t>(2 * f.chroma.rows));
    return f;
  }
  f.luma = RowsOf(AsArray(luma, "luma"), "luma", false);
  f.width = Dimension(static_cast<py::ssize_t>(f.luma.row_bytes));
  f.height = Dimension(static_cast<py::ssize_t>(f.luma.rows));
  const size_t rows = uv_frame_chroma_rows(f.height), bytes = uv_frame_chroma_row_bytes(f.width);
  if (f.chroma.rows != rows || f.chroma.row_bytes != bytes) {
    Refuse("chroma: a " + std::to_string(f.luma.row_bytes) + " x " + std::to_string(f.luma.rows) +
           " frame's chroma plane is " + std::to_string(rows) + " rows of " +
           std::to_string(bytes) + " bytes, not " + ShapeText(chroma));
  }
  return f;
}

// The frame helper's size limits, for the functions that do not call it.
void RequireFrameSize(uint32_t width, uint32_t height, const char* name) {
  if (width == 0 || height == 0 || width > UV_FRAME_MAX_DIMENSION ||
      height > UV_FRAME_MAX_DIMENSION) {
    RefuseStatus(UV_FRAME_ERR_SIZE, name);
  }
}

// The arguments as arrays, held for as long as their planes are used.
struct Input {
  py::array main;  // the one-array frame, or the chroma plane
  py::object luma;
  bool one_array = false;
  FramePlanes planes;
};

Input ReadInput(const py::object& frame_or_luma, const py::object& chroma) {
  Input in;
  in.one_array = chroma.is_none();
  if (in.one_array) {
    if (frame_or_luma.is_none()) Refuse("frame: None (give a frame or a chroma plane)");
    in.main = AsArray(frame_or_luma, "frame");
    in.planes = OneArrayFrame(in.main, "frame");
    return in;
  }
  in.main = AsArray(chroma, "chroma");
  in.luma = frame_or_luma.is_none() ? py::object(py::none()) : AsArray(frame_or_luma, "luma");
  in.planes = TwoArrayFrame(in.luma, in.main);
  return in;
}

// The planes of an output array shaped as the input's main array.
FramePlanes OutputPlanes(const Input& in, const py::array& out) {
  if (in.one_array) return OneArrayFrame(out, "out");
  FramePlanes f;
  f.chroma = RowsOf(out, "out", true);
  return f;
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

// A new array of the input's shape (C order), or `out` checked against it.
py::array OutputLike(const py::array& input, const py::object& out) {
  if (out.is_none()) {
    std::vector<py::ssize_t> shape(input.shape(), input.shape() + input.ndim());
    return py::array(py::dtype::of<uint8_t>(), shape);
  }
  py::array a = AsArray(out, "out");
  RequireBytes(a, "out");
  if (a.ndim() != input.ndim() || !std::equal(a.shape(), a.shape() + a.ndim(), input.shape())) {
    Refuse("out: shape " + ShapeText(a) + " is not the input's " + ShapeText(input));
  }
  if (!a.writeable()) Refuse("out: read-only array");
  return a;
}

// --- Settings and pools --------------------------------------------------

struct Settings {
  uint32_t filter = UV_FRAME_FILTER_GUIDED;
  float strength = UV_FRAME_STRENGTH_AUTO;
  std::array<uint32_t, 3> thresholds{UV_FRAME_DEFAULT_THR12, UV_FRAME_DEFAULT_THR8,
                                     UV_FRAME_DEFAULT_THR4};
  uint32_t strip_rows = 0;
  int threads = 0;
};

std::string FilterNames() {
  std::string names;
  for (int i = 0; i < uv_frame_filter_count(); ++i) {
    names += (i ? ", " : "") + std::string(uv_frame_filter_name(i));
  }
  return names;
}

uint32_t FilterId(const std::string& name) {
  const int id = uv_frame_filter_from_name(name.c_str());
  if (id < 0) {
    Refuse("filter: " + std::string(uv_frame_strerror(UV_FRAME_ERR_FILTER)) + " '" + name +
           "' (filters: " + FilterNames() + ")");
  }
  return static_cast<uint32_t>(id);
}

float Strength(const py::object& value) {
  if (py::isinstance<py::str>(value)) {
    if (value.cast<std::string>() == "auto") return UV_FRAME_STRENGTH_AUTO;
    Refuse("strength: " + std::string(uv_frame_strerror(UV_FRAME_ERR_STRENGTH)) +
           " (a number or \"auto\")");
  }
  return static_cast<float>(py::float_(value).cast<double>());
}

// One pool per thread count, shared by every call that asks for it and kept
// for the process's life. A call holds its pool while it runs, so a pool
// replaced after fork() is destroyed only when no call uses it.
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

std::map<int, std::shared_ptr<Pool>>& PoolCache() {
  static auto* cache = new std::map<int, std::shared_ptr<Pool>>();
  return *cache;
}

// Called with the GIL held. 1 thread runs on the calling thread, no pool.
std::shared_ptr<Pool> PoolFor(int threads) {
  if (threads == 1) return std::make_shared<Pool>(nullptr);
  std::shared_ptr<Pool>& slot = PoolCache()[threads];
  // A pool made before fork() has no threads in the child: make a new one.
  if (!slot || uv_frame_pool_threads(slot->get()) == 0) {
    uv_frame_pool* pool = nullptr;
    const int status = uv_frame_pool_create(threads, &pool);
    if (status != UV_FRAME_OK) {
      PoolCache().erase(threads);
      RefuseStatus(status, "threads=" + std::to_string(threads));
    }
    slot = std::make_shared<Pool>(pool);
  }
  return slot;
}

// --- Functions -----------------------------------------------------------

// Denoises the chroma of `in` into `out`; a luma plane of `out` gets the
// input's luma. Both are checked before anything is written.
void DenoisePlanes(const FramePlanes& in, const FramePlanes& out, const Settings& s) {
  if (Overlap(out.chroma, in.chroma) || Overlap(out.chroma, in.luma) ||
      Overlap(out.luma, in.chroma) || Overlap(out.luma, in.luma)) {
    RefuseStatus(UV_FRAME_ERR_OVERLAP, "out");
  }
  uv_frame_job job;
  uv_frame_job_init(&job);
  job.src = in.chroma.data;
  job.src_stride = in.chroma.stride;
  job.dst = out.chroma.data;
  job.dst_stride = out.chroma.stride;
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
  const std::shared_ptr<Pool> pool = PoolFor(s.threads);
  int status;
  {
    py::gil_scoped_release release;
    status = uv_frame_denoise(pool->get(), &job);
    if (status == UV_FRAME_OK && out.luma.data != nullptr) CopyRows(in.luma, out.luma);
  }
  if (status != UV_FRAME_OK) RefuseStatus(status, "frame");
}

py::array Denoise(const py::object& frame_or_luma, const py::object& chroma, const py::object& out,
                  const std::string& filter, const py::object& strength,
                  const std::array<uint32_t, 3>& thresholds, int threads, uint32_t strip_rows) {
  Settings s;
  s.filter = FilterId(filter);
  s.strength = Strength(strength);
  s.thresholds = thresholds;
  s.threads = threads;
  s.strip_rows = strip_rows;
  const Input in = ReadInput(frame_or_luma, chroma);
  py::array result = OutputLike(in.main, out);
  DenoisePlanes(in.planes, OutputPlanes(in, result), s);
  return result;
}

// The chroma plane packed as the tool's frames carry it.
uvd::Frame PackedChroma(const Plane& chroma) {
  uvd::Frame f;
  f.width = static_cast<uint32_t>(chroma.row_bytes);
  f.height = static_cast<uint32_t>(2 * chroma.rows);
  f.uv.resize(chroma.row_bytes * chroma.rows);
  CopyRows(chroma, Plane{f.uv.data(), chroma.rows, chroma.row_bytes,
                         static_cast<ptrdiff_t>(chroma.row_bytes)});
  return f;
}

py::array AddNoise(const py::object& frame_or_luma, const py::object& chroma, double sigma,
                   const std::string& kind, uint64_t seed, uint64_t frame_index) {
  uvd::NoiseKind noise_kind;
  if (kind == "correlated") {
    noise_kind = uvd::NoiseKind::kCorrelated;
  } else if (kind == "independent") {
    noise_kind = uvd::NoiseKind::kIndependent;
  } else {
    Refuse("kind: '" + kind + "' is neither 'correlated' nor 'independent'");
  }
  if (!(sigma >= 0)) Refuse("sigma: must be 0 or more");
  const Input in = ReadInput(frame_or_luma, chroma);
  RequireFrameSize(in.planes.width, in.planes.height, "frame");
  py::array result = OutputLike(in.main, py::none());
  const FramePlanes out = OutputPlanes(in, result);
  {
    py::gil_scoped_release release;
    uvd::Frame noisy = PackedChroma(in.planes.chroma);
    uvd::AddChromaNoise(&noisy, sigma, noise_kind, uvd::FrameSeed(seed, frame_index));
    CopyRows(Plane{noisy.uv.data(), out.chroma.rows, out.chroma.row_bytes,
                   static_cast<ptrdiff_t>(out.chroma.row_bytes)},
             out.chroma);
    if (out.luma.data != nullptr) CopyRows(in.planes.luma, out.luma);
  }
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
  py::gil_scoped_release release;
  uvd::ChromaQuality quality;
  quality.Add(PackedChroma(a), PackedChroma(b));
  return quality.Psnr();
}

py::tuple Split(const py::array& frame) {
  const FramePlanes f = OneArrayFrame(frame, "frame");
  const auto luma_rows = static_cast<py::ssize_t>(f.luma.rows);
  py::object luma = frame[py::slice(0, luma_rows, 1)];
  py::object chroma =
      frame[py::slice(luma_rows, static_cast<py::ssize_t>(f.luma.rows + f.chroma.rows), 1)];
  return py::make_tuple(luma, chroma);
}

}  // namespace

PYBIND11_MODULE(uvdenoise, m) {
  m.doc() =
      "Chroma denoising of NV12/NV21 frames with uvdenoise's frame helper.\n\n"
      "A frame is one uint8 array of height + (height + 1) // 2 rows of width bytes (luma rows,\n"
      "then interleaved chroma rows), or a luma plane and a chroma plane ((height + 1) // 2\n"
      "rows of 2 * ((width + 1) // 2) bytes, or rows x pairs x 2). Rows may be any stride\n"
      "apart; the bytes within a row must be adjacent. NV21 goes in as NV12 does: the filters\n"
      "and the noise treat both chroma channels alike.";
  m.attr("__version__") = uv_frame_version_string();

  m.def(
      "denoise", &Denoise, py::arg("frame"), py::arg("chroma") = py::none(), py::kw_only(),
      py::arg("out") = py::none(), py::arg("filter") = "guided",
      py::arg("strength") = py::str("auto"),
      py::arg("thresholds") = std::array<uint32_t, 3>{UV_FRAME_DEFAULT_THR12, UV_FRAME_DEFAULT_THR8,
                                                      UV_FRAME_DEFAULT_THR4},
      py::arg("threads") = 0, py::arg("strip_rows") = 0,
      "Filters the chroma of a frame. denoise(frame) takes and returns a whole frame (luma\n"
      "copied); denoise(luma, chroma) or denoise(None, chroma) returns the filtered chroma\n"
      "plane (the luma guides the 'guided' filter). out= receives the result instead of a\n"
      "new array and is returned. filter is one of filters(); strength is the guided\n"
      "filters' noise level (0 to 64) or 'auto'; thresholds are the multi-scale filter's;\n"
      "threads 0 means one per usable CPU (a pool per count is kept for later calls).\n"
      "The GIL is released while the frame is filtered. Raises ValueError with the frame\n"
      "helper's message for a frame or a setting it refuses.");
  m.def(
      "filters",
      [] {
        py::list names;
        for (int i = 0; i < uv_frame_filter_count(); ++i) names.append(uv_frame_filter_name(i));
        return names;
      },
      "The filter names denoise() takes, the default ('guided') among them.");
  m.def(
      "filter_summary",
      [](const std::string& name) {
        return std::string(uv_frame_filter_summary(static_cast<int>(FilterId(name))));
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
        "sample, as the uvdenoise tool's --psnr computes it (128 for equal planes). Takes\n"
        "chroma planes; split(frame)[1] is a whole frame's.");
  m.def("split", &Split, py::arg("frame"),
        "Views (luma, chroma) of a one-array frame's two planes.");
  m.def(
      "version", [] { return std::string(uv_frame_version_string()); },
      "The version of the frame helper library that is running.");
}
