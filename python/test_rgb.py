# SPDX-License-Identifier: BSD-3-Clause
"""RGB to NV12 and back with the uvdenoise tool's conversions: known values
of pure colours from the matrices' formulas, round trips, refusals."""
import numpy as np
import pytest

import uvdenoise

# Luma weights of red and blue (green's is the rest).
WEIGHTS = {"bt601": (0.299, 0.114), "bt709": (0.2126, 0.0722)}
MATRICES = sorted(WEIGHTS)
RANGES = ["limited", "full"]


def formula_yuv(rgb, matrix, range_):
    """Y, U, V of one colour from the matrix's definition, rounded."""
    kr, kb = WEIGHTS[matrix]
    r, g, b = (float(c) for c in rgb)
    y = kr * r + (1 - kr - kb) * g + kb * b
    u, v = (b - y) / (2 * (1 - kb)), (r - y) / (2 * (1 - kr))
    if range_ == "limited":  # luma 16..235, chroma 128 +-112
        y, u, v = 16 + y * 219 / 255, u * 224 / 255, v * 224 / 255
    return [int(np.clip(np.round(x), 0, 255)) for x in (y, 128 + u, 128 + v)]


COLOURS = {
    "black": (0, 0, 0), "white": (255, 255, 255), "grey": (128, 128, 128),
    "red": (255, 0, 0), "green": (0, 255, 0), "blue": (0, 0, 255), "brown": (200, 100, 50),
}


def solid(rgb, height=6, width=8):
    return np.broadcast_to(np.array(rgb, np.uint8), (height, width, 3)).copy()


@pytest.mark.parametrize("matrix", MATRICES)
@pytest.mark.parametrize("range_", RANGES)
@pytest.mark.parametrize("colour", sorted(COLOURS))
def test_pure_colours_give_the_formulas_values(colour, matrix, range_):
    luma, chroma = uvdenoise.rgb_to_nv12(solid(COLOURS[colour]), matrix=matrix, range=range_)
    assert luma.shape == (6, 8) and chroma.shape == (3, 8)
    assert luma.dtype == np.uint8 and chroma.dtype == np.uint8
    y, u, v = formula_yuv(COLOURS[colour], matrix, range_)
    # Within one level: libyuv's fixed-point coefficients round differently.
    assert np.abs(luma.astype(int) - y).max() <= 1
    assert np.abs(chroma[:, 0::2].astype(int) - u).max() <= 1
    assert np.abs(chroma[:, 1::2].astype(int) - v).max() <= 1
    back = uvdenoise.nv12_to_rgb(luma, chroma, matrix=matrix, range=range_)
    assert back.shape == (6, 8, 3) and back.dtype == np.uint8
    assert np.abs(back.astype(int) - COLOURS[colour]).max() <= 4


def test_each_matrix_and_range_gives_its_own_values():
    results = {(m, r): uvdenoise.rgb_to_nv12(solid(COLOURS["red"]), matrix=m, range=r)
               for m in MATRICES for r in RANGES}
    firsts = {(int(y[0, 0]), *map(int, uv[0, :2])) for y, uv in results.values()}
    assert len(firsts) == 4
    # The defaults are BT.601 in limited range.
    default = uvdenoise.rgb_to_nv12(solid(COLOURS["red"]))
    for got, want in zip(default, results[("bt601", "limited")]):
        np.testing.assert_array_equal(got, want)


def smooth_image(height, width):
    y, x = np.mgrid[0:height, 0:width] / max(height, width)
    channels = [128 + 100 * np.sin(x + 1), 128 + 90 * np.cos(y + x),
                128 + 80 * np.sin(2 * y)]
    return np.stack(channels, axis=-1).round().astype(np.uint8)


@pytest.mark.parametrize("matrix", MATRICES)
@pytest.mark.parametrize("range_", RANGES)
@pytest.mark.parametrize("height,width", [(48, 64), (33, 51)])
def test_a_smooth_image_comes_back_close(matrix, range_, height, width):
    rgb = smooth_image(height, width)
    luma, chroma = uvdenoise.rgb_to_nv12(rgb, matrix=matrix, range=range_)
    error = np.abs(uvdenoise.nv12_to_rgb(luma, chroma, matrix=matrix, range=range_).astype(int)
                   - rgb)
    assert error.max() <= 6 and error.mean() < 2
    if width % 2 == 0:  # the one-array frame gives the same pixels
        np.testing.assert_array_equal(
            uvdenoise.nv12_to_rgb(np.vstack([luma, chroma]), matrix=matrix, range=range_),
            uvdenoise.nv12_to_rgb(luma, chroma, matrix=matrix, range=range_))


def test_strided_rgb_rows_convert_as_packed_ones():
    rgb = smooth_image(20, 30)
    wide = np.zeros((20, 40, 3), np.uint8)
    wide[:, 5:35] = rgb
    for got, want in zip(uvdenoise.rgb_to_nv12(wide[:, 5:35]), uvdenoise.rgb_to_nv12(rgb)):
        np.testing.assert_array_equal(got, want)


RGB = smooth_image(8, 8)
LUMA, CHROMA = uvdenoise.rgb_to_nv12(RGB)

# call, exception, message
REFUSALS = [
    (lambda: uvdenoise.rgb_to_nv12(RGB.astype(np.float32)), ValueError, "rgb: dtype must be uint8"),
    (lambda: uvdenoise.rgb_to_nv12(RGB[..., 0]), ValueError,
     "rgb: must have shape (height, width, 3), not (8, 8)"),
    (lambda: uvdenoise.rgb_to_nv12(np.zeros((8, 8, 4), np.uint8)), ValueError,
     "rgb: must have shape (height, width, 3), not (8, 8, 4)"),
    (lambda: uvdenoise.rgb_to_nv12(np.zeros((0, 8, 3), np.uint8)), ValueError,
     "rgb: a frame must be 1 to 32768 pixels wide and high, got 8 x 0"),
    (lambda: uvdenoise.rgb_to_nv12(RGB[:, ::2]), ValueError, "rgb: the pixels of a row must be"),
    (lambda: uvdenoise.rgb_to_nv12(RGB[:, :, ::-1]), ValueError, "the pixels of a row must be"),
    (lambda: uvdenoise.rgb_to_nv12(RGB[::-1]), ValueError, "rgb: rows must run forwards"),
    (lambda: uvdenoise.rgb_to_nv12(RGB, matrix="bt2020"), ValueError,
     "matrix must be 'bt601' or 'bt709', got 'bt2020'"),
    (lambda: uvdenoise.rgb_to_nv12(RGB, matrix=709), TypeError,
     "matrix must be 'bt601' or 'bt709', got 709"),
    (lambda: uvdenoise.rgb_to_nv12(RGB, range="tv"), ValueError,
     "range must be 'limited' or 'full', got 'tv'"),
    (lambda: uvdenoise.nv12_to_rgb(None, CHROMA), ValueError, "luma: None"),
    (lambda: uvdenoise.nv12_to_rgb(LUMA, CHROMA[:-1]), ValueError, "chroma: a 8 x 8 frame's"),
    (lambda: uvdenoise.nv12_to_rgb(LUMA.astype(np.int16), CHROMA), ValueError,
     "luma: dtype must be uint8"),
    (lambda: uvdenoise.nv12_to_rgb(LUMA, CHROMA, range=None), TypeError,
     "range must be 'limited' or 'full', got None"),
]


@pytest.mark.parametrize("call,error,message", REFUSALS)
def test_refused_shapes_dtypes_and_names(call, error, message):
    with pytest.raises(error) as refused:
        call()
    assert message in str(refused.value)


# --- Every pixel format ---------------------------------------------------------

from test_uvdenoise import FORMATS, format_chroma_size, pairs_of, twin_of  # noqa: E402


def textured_image(height, width, seed=1):
    rng = np.random.default_rng(seed)
    noise = rng.integers(-30, 30, (height, width, 3))
    return np.clip(smooth_image(height, width).astype(int) + noise, 0, 255).astype(np.uint8)


def formula_planes(rgb, fmt, matrix, range_):
    """Y, and U, V from the mean colour of the pixels each chroma sample covers, by the
    matrix's definition (unrounded)."""
    kr, kb = WEIGHTS[matrix]
    height, width = rgb.shape[:2]
    cw, ch = format_chroma_size(fmt, width, height)
    sx, sy = (width + cw - 1) // cw, (height + ch - 1) // ch  # pixels a sample covers
    padded = np.pad(rgb.astype(float), ((0, ch * sy - height), (0, cw * sx - width), (0, 0)))
    counts = np.pad(np.ones((height, width)), ((0, ch * sy - height), (0, cw * sx - width)))
    sums = padded.reshape(ch, sy, cw, sx, 3).sum(axis=(1, 3))
    mean = sums / counts.reshape(ch, sy, cw, sx).sum(axis=(1, 3))[..., None]
    luma = rgb.astype(float) @ [kr, 1 - kr - kb, kb]
    y = mean @ [kr, 1 - kr - kb, kb]
    u, v = (mean[..., 2] - y) / (2 * (1 - kb)), (mean[..., 0] - y) / (2 * (1 - kr))
    if range_ == "limited":
        luma, u, v = 16 + luma * 219 / 255, u * 224 / 255, v * 224 / 255
    return luma, np.stack([128 + u, 128 + v], axis=-1)


@pytest.mark.parametrize("matrix", MATRICES)
@pytest.mark.parametrize("range_", RANGES)
@pytest.mark.parametrize("fmt", sorted(FORMATS))
def test_rgb_to_each_format_follows_the_matrix_and_its_twin(fmt, matrix, range_):
    rgb = textured_image(21, 37)
    colour = {"matrix": matrix, "range": range_}
    luma, *chroma = uvdenoise.rgb_to_yuv(rgb, format=fmt, **colour)
    pairs = pairs_of(fmt, chroma if FORMATS[fmt][2] else chroma[0])
    want_luma, want_pairs = formula_planes(rgb, fmt, matrix, range_)
    assert pairs.shape == want_pairs.shape and pairs.dtype == np.uint8
    # Within a level of the unrounded formula (rounding, fixed-point coefficients);
    # libyuv's BT.601 4:2:0 conversion strays up to half a level further.
    slack = 1.5 if matrix == "bt601" and twin_of(fmt) == "nv12" else 1
    assert np.abs(luma - want_luma).max() <= slack
    assert np.abs(pairs - want_pairs).max() <= slack
    # The same samples as the semi-planar U,V format of the sampling (NV12: rgb_to_nv12).
    twin = (uvdenoise.rgb_to_nv12(rgb, **colour) if twin_of(fmt) == "nv12"
            else uvdenoise.rgb_to_yuv(rgb, format=twin_of(fmt), **colour))
    np.testing.assert_array_equal(luma, twin[0])
    np.testing.assert_array_equal(pairs.reshape(twin[1].shape), twin[1])
    twin_rgb = (uvdenoise.nv12_to_rgb(*twin, **colour) if twin_of(fmt) == "nv12"
                else uvdenoise.yuv_to_rgb(*twin, format=twin_of(fmt), **colour))
    np.testing.assert_array_equal(uvdenoise.yuv_to_rgb(luma, *chroma, format=fmt, **colour),
                                  twin_rgb)


# fmt, least PSNR in dB of the round trip of a textured image (4:4:4: rounding only)
ROUND_TRIPS = [("i444", 50), ("nv42", 50), ("i422", 25), ("i420", 23), ("yv12", 23)]


@pytest.mark.parametrize("matrix", MATRICES)
@pytest.mark.parametrize("range_", RANGES)
@pytest.mark.parametrize("fmt,least_psnr", ROUND_TRIPS)
def test_rgb_comes_back_through_each_format(fmt, least_psnr, matrix, range_):
    colour = {"matrix": matrix, "range": range_}
    for rgb in (textured_image(33, 51), smooth_image(33, 51)):
        planes = uvdenoise.rgb_to_yuv(rgb, format=fmt, **colour)
        back = uvdenoise.yuv_to_rgb(*planes, format=fmt, **colour)
        assert back.shape == rgb.shape and back.dtype == np.uint8
        error = back.astype(float) - rgb
        assert 10 * np.log10(255 ** 2 / np.mean(error ** 2)) >= least_psnr
    assert np.abs(error).max() <= (2 if least_psnr >= 50 else 6)  # the smooth image


@pytest.mark.parametrize("fmt", ["i420", "yv12", "nv21", "i444"])
def test_a_whole_frame_in_its_file_layout_converts_as_its_planes(fmt):
    rgb = textured_image(20, 34)
    planes = uvdenoise.rgb_to_yuv(rgb, format=fmt, matrix="bt709")
    files = planes[:1] + planes[:0:-1] if fmt == "yv12" else planes  # YV12: Y, V, U
    frame = np.frombuffer(b"".join(p.tobytes() for p in files), np.uint8).reshape(-1, 34)
    np.testing.assert_array_equal(uvdenoise.yuv_to_rgb(frame, format=fmt, matrix="bt709"),
                                  uvdenoise.yuv_to_rgb(*planes, format=fmt, matrix="bt709"))


RGB_FORMAT_REFUSALS = [
    (lambda: uvdenoise.rgb_to_yuv(RGB, format="rgb"), ValueError, "format must be one of nv12"),
    (lambda: uvdenoise.rgb_to_yuv(RGB, format="i444", matrix="bt2020"), ValueError,
     "matrix must be 'bt601' or 'bt709', got 'bt2020'"),
    (lambda: uvdenoise.yuv_to_rgb(None, CHROMA, format="nv16"), ValueError, "luma: None"),
    (lambda: uvdenoise.yuv_to_rgb(LUMA, CHROMA, format="nv16"), ValueError,
     "chroma: a 8 x 8 frame's chroma plane is 8 rows of 8 bytes (nv16), not (4, 8)"),
    (lambda: uvdenoise.yuv_to_rgb(LUMA, LUMA, format="i444"), ValueError,
     "v: None, but i444 frames"),
]


@pytest.mark.parametrize("call,error,message", RGB_FORMAT_REFUSALS)
def test_format_conversion_refusals(call, error, message):
    with pytest.raises(error) as refused:
        call()
    assert message in str(refused.value)


# --- 16-bit RGB and the formats deeper than 8 bits ---------------------------------

from test_uvdenoise import DEEP_FORMATS  # noqa: E402


def deep_rgb(height, width):
    """A 16-bit image: the textured 8-bit one repeated in both bytes, with detail in the low one."""
    rgb8 = textured_image(height, width).astype(np.uint16)
    return rgb8 * 257 ^ (np.arange(rgb8.size, dtype=np.uint16).reshape(rgb8.shape) & 0x3f)


@pytest.mark.parametrize("range_", RANGES)
@pytest.mark.parametrize("fmt", list(DEEP_FORMATS))
def test_rgb16_to_each_deep_format_follows_its_8_bit_twin(fmt, range_):
    """uint16 RGB converts (BT.601) to the format's own depth and end: P01x words keep their low
    bits zero and are the planar format's samples shifted up; the 16-bit 4:4:4 samples are the
    8-bit conversion's within a level of 8 bits; yuv_to_rgb gives uint16 RGB back, within the
    rounding of 4:4:4 at 16 bits."""
    bits, high_end = DEEP_FORMATS[fmt][3:]
    rgb = deep_rgb(21, 37)
    luma, *chroma = uvdenoise.rgb_to_yuv(rgb, format=fmt, range=range_)
    assert luma.dtype == np.uint16 and all(c.dtype == np.uint16 for c in chroma)
    shift = 16 - bits if high_end else 0
    assert max(int((a & ((1 << shift) - 1)).max()) for a in (luma, *chroma)) == 0
    assert max(int(a.max()) for a in (luma, *chroma)) >> shift < 1 << bits
    if fmt == "p010":  # I010 shifted up
        twin_luma, twin_u, twin_v = uvdenoise.rgb_to_yuv(rgb, format="i010", range=range_)
        np.testing.assert_array_equal(luma >> shift, twin_luma)
        pairs = chroma[0].reshape(twin_u.shape + (2,)) >> shift
        np.testing.assert_array_equal(pairs[..., 0], twin_u)
        np.testing.assert_array_equal(pairs[..., 1], twin_v)
    back = uvdenoise.yuv_to_rgb(luma, *chroma, format=fmt, range=range_)
    assert back.dtype == np.uint16 and back.shape == rgb.shape
    if fmt == "i416":
        y8, u8, v8 = uvdenoise.rgb_to_yuv((rgb >> 8).astype(np.uint8), format="i444", range=range_)
        for deep, shallow in ((luma, y8), (chroma[0], u8), (chroma[1], v8)):
            assert np.abs((deep.astype(int) + 128 >> 8) - shallow).max() <= 1
        assert np.abs(back.astype(int) - rgb).max() <= (2 if range_ == "full" else 4)


DEEP_RGB_REFUSALS = [
    (lambda: uvdenoise.rgb_to_yuv(RGB, format="i416"), ValueError,
     "rgb: dtype must be uint16 for a format of more than 8 bits, not uint8"),
    (lambda: uvdenoise.rgb_to_yuv(RGB.astype(np.uint16), format="p010", matrix="bt709"),
     ValueError, "matrix: p010 converts with 'bt601' only"),
    (lambda: uvdenoise.yuv_to_rgb(LUMA, CHROMA, format="p010"), ValueError,
     "chroma: dtype must be uint16"),
]


@pytest.mark.parametrize("call,error,message", DEEP_RGB_REFUSALS)
def test_deep_conversion_refusals(call, error, message):
    with pytest.raises(error) as refused:
        call()
    assert message in str(refused.value)
