"""The Python module against the uvdenoise tool's bytes, on strided arrays,
and on what it refuses. UVDENOISE_TOOL names the built tool."""
import os
import subprocess
import threading

import numpy as np
import pytest

import uvdenoise

TOOL = os.environ.get("UVDENOISE_TOOL")


def chroma_shape(width, height):
    return ((height + 1) // 2, 2 * ((width + 1) // 2))


def scene(width, height, seed):
    """Luma and chroma planes with edges, gradients and texture."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width]
    luma = ((x * 7 + y * 3) % 256 + rng.integers(-20, 20, (height, width))).clip(0, 255)
    rows, row_bytes = chroma_shape(width, height)
    cy, cx = np.mgrid[0:rows, 0:row_bytes]
    chroma = np.where(cx < row_bytes // 2, 90, 170) + (cy * 5) % 40 + rng.integers(0, 9, (rows, row_bytes))
    return luma.astype(np.uint8), chroma.clip(0, 255).astype(np.uint8)


def one_array(luma, chroma):
    return np.vstack([luma, chroma])


def run_tool(tmp_path, frames, width, height, args):
    """Runs the tool on raw NV12 frames (luma, chroma pairs); returns its frames."""
    src, dst = tmp_path / "in.nv12", tmp_path / "out.nv12"
    src.write_bytes(b"".join(l.tobytes() + c.tobytes() for l, c in frames))
    subprocess.run([TOOL, "--quiet", "--size", f"{width}x{height}", *args, str(src), str(dst)],
                   check=True)
    data = np.frombuffer(dst.read_bytes(), np.uint8)
    luma_bytes, (rows, row_bytes) = width * height, chroma_shape(width, height)
    frame_bytes = luma_bytes + rows * row_bytes
    assert data.size == frame_bytes * len(frames)
    out = []
    for i in range(len(frames)):
        f = data[i * frame_bytes:(i + 1) * frame_bytes]
        out.append((f[:luma_bytes].reshape(height, width), f[luma_bytes:].reshape(rows, row_bytes)))
    return out


needs_tool = pytest.mark.skipif(not TOOL, reason="UVDENOISE_TOOL not set")

# filter, width, height, the tool's settings, the module's
TOOL_CASES = [
    ("guided", 64, 48, ["--strength", "auto"], {"strength": "auto"}),
    ("guided", 37, 21, ["--strength", "5"], {"strength": 5.0}),
    ("guided_self", 50, 31, [], {}),
    ("multiscale", 96, 50, ["--thresholds", "4,6,8"], {"thresholds": (4, 6, 8)}),
    ("bilateral5", 33, 17, [], {}),
    ("mean3", 8, 3, [], {}),
]


@needs_tool
@pytest.mark.parametrize("name,width,height,tool_args,kwargs", TOOL_CASES)
def test_noise_and_denoise_equal_the_tools_bytes(tmp_path, name, width, height, tool_args, kwargs):
    frames = [scene(width, height, seed) for seed in (1, 2)]
    tool = run_tool(tmp_path, frames, width, height,
                    ["--filter", name, "--add-noise", "6", "--seed", "9", "--threads", "3",
                     *tool_args])
    for index, ((luma, chroma), (tool_luma, tool_chroma)) in enumerate(zip(frames, tool)):
        noisy = uvdenoise.add_noise(luma, chroma, sigma=6, seed=9, frame_index=index)
        out = uvdenoise.denoise(luma, noisy, filter=name, threads=2, **kwargs)
        np.testing.assert_array_equal(out, tool_chroma)
        np.testing.assert_array_equal(luma, tool_luma)
        if width % 2 == 0:  # the one-array form of the same frame
            frame = uvdenoise.add_noise(one_array(luma, chroma), sigma=6, seed=9, frame_index=index)
            whole = uvdenoise.denoise(frame, filter=name, threads=1, **kwargs)
            np.testing.assert_array_equal(whole, one_array(tool_luma, tool_chroma))


@needs_tool
def test_independent_noise_y4m_and_psnr_equal_the_tools(tmp_path):
    width, height = 40, 30
    luma, chroma = scene(width, height, 5)
    rows, pairs = chroma.shape[0], chroma.shape[1] // 2
    planar = lambda l, c: b"FRAME\n" + l.tobytes() + c[:, 0::2].tobytes() + c[:, 1::2].tobytes()
    header = f"YUV4MPEG2 W{width} H{height} F25:1 Ip A1:1 C420jpeg\n".encode()
    (tmp_path / "clean.y4m").write_bytes(header + planar(luma, chroma))
    report = subprocess.run(
        [TOOL, "--quiet", "--filter", "bilateral3", "--add-noise", "8", "--noise", "independent",
         "--seed", "4", "--psnr", str(tmp_path / "clean.y4m"), str(tmp_path / "clean.y4m"),
         str(tmp_path / "out.y4m")], check=True, capture_output=True, text=True).stdout

    noisy = uvdenoise.add_noise(luma, chroma, sigma=8, kind="independent", seed=4)
    out = uvdenoise.denoise(None, noisy, filter="bilateral3")
    data = (tmp_path / "out.y4m").read_bytes()
    body = np.frombuffer(data[len(header) + len(b"FRAME\n"):], np.uint8)
    u = body[width * height:width * height + rows * pairs].reshape(rows, pairs)
    v = body[width * height + rows * pairs:].reshape(rows, pairs)
    np.testing.assert_array_equal(out[:, 0::2], u)
    np.testing.assert_array_equal(out[:, 1::2], v)
    expected = (f"chroma PSNR: input {uvdenoise.chroma_psnr(chroma, noisy):.2f} dB, "
                f"output {uvdenoise.chroma_psnr(chroma, out):.2f} dB")
    assert expected in report


def test_noise_kinds_seeds_and_psnr():
    luma, chroma = scene(64, 32, 3)
    correlated = uvdenoise.add_noise(luma, chroma, sigma=6)
    independent = uvdenoise.add_noise(luma, chroma, sigma=6, kind="independent")
    assert not np.array_equal(correlated, independent)
    np.testing.assert_array_equal(uvdenoise.add_noise(luma, chroma, sigma=0), chroma)
    assert not np.array_equal(correlated, uvdenoise.add_noise(luma, chroma, sigma=6, seed=2))
    assert uvdenoise.chroma_psnr(chroma, chroma.copy()) == 128.0
    # Every sample off by 2: 20 log10(255 / 2) dB.
    off = np.where(chroma < 128, chroma + 2, chroma - 2).astype(np.uint8)
    assert uvdenoise.chroma_psnr(chroma, off) == pytest.approx(20 * np.log10(255 / 2), abs=1e-9)
    # The psnr of a whole frame's chroma through split().
    frame = one_array(luma, chroma)
    assert uvdenoise.chroma_psnr(uvdenoise.split(frame)[1], off) == pytest.approx(
        20 * np.log10(255 / 2), abs=1e-9)


def padded(array, left, right, fill):
    """A view of `array` inside a wider buffer: its rows are strided."""
    rows, cols = array.shape
    buffer = np.full((rows, left + cols + right), fill, np.uint8)
    buffer[:, left:left + cols] = array
    return buffer, buffer[:, left:left + cols]


@pytest.mark.parametrize("name", uvdenoise.filters())
def test_strided_arrays_give_the_packed_arrays_bytes(name):
    luma, chroma = scene(48, 26, 7)
    chroma = uvdenoise.add_noise(luma, chroma, sigma=5)
    expected = uvdenoise.denoise(luma, chroma, filter=name, strength=4)

    _, luma_view = padded(luma, 3, 13, 0)
    _, chroma_view = padded(chroma, 8, 24, 255)
    out_buffer, out_view = padded(np.zeros_like(chroma), 5, 11, 0xA5)
    result = uvdenoise.denoise(luma_view, chroma_view, out=out_view, filter=name, strength=4)
    assert result is out_view
    np.testing.assert_array_equal(out_view, expected)
    assert (out_buffer[:, :5] == 0xA5).all() and (out_buffer[:, -11:] == 0xA5).all()

    # rows x pairs x 2, and every second row of a taller buffer.
    pairs = uvdenoise.denoise(luma, chroma.reshape(chroma.shape[0], -1, 2), filter=name, strength=4)
    np.testing.assert_array_equal(pairs.reshape(chroma.shape), expected)
    tall = np.zeros((2 * chroma.shape[0], chroma.shape[1]), np.uint8)
    tall[::2] = chroma
    np.testing.assert_array_equal(
        uvdenoise.denoise(luma, tall[::2], filter=name, strength=4), expected)

    frame = one_array(luma, chroma)
    _, frame_view = padded(frame, 16, 16, 7)
    np.testing.assert_array_equal(uvdenoise.denoise(frame_view, filter=name, strength=4),
                                  one_array(luma, expected))


def test_calls_from_several_python_threads_share_pools():
    inputs = [scene(80, 60, seed) for seed in range(4)]
    expected = [uvdenoise.denoise(l, c, threads=1) for l, c in inputs]
    results, errors = {}, []

    def work(i):
        try:
            for _ in range(5):
                results[i] = uvdenoise.denoise(*inputs[i % 4], threads=2)
                assert np.array_equal(results[i], expected[i % 4])
        except Exception as e:  # reported below, on the main thread
            errors.append(e)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    assert len(results) == 8


def test_a_forked_child_gets_a_new_pool():
    luma, chroma = scene(64, 40, 8)
    expected = uvdenoise.denoise(luma, chroma, threads=3)
    pid = os.fork()
    if pid == 0:
        ok = np.array_equal(uvdenoise.denoise(luma, chroma, threads=3), expected)
        os._exit(0 if ok else 1)
    _, status = os.waitpid(pid, 0)
    assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0


FRAME = one_array(*scene(32, 20, 1))
LUMA, CHROMA = uvdenoise.split(FRAME)
READ_ONLY = FRAME.copy()
READ_ONLY.flags.writeable = False

# call, message (the frame helper's where it judges the frame or a setting)
ERROR_CASES = [
    (lambda: uvdenoise.denoise(FRAME.astype(np.float32)), "dtype must be uint8"),
    (lambda: uvdenoise.denoise(FRAME.astype(np.uint16)), "dtype must be uint8"),
    (lambda: uvdenoise.denoise(FRAME.ravel()), "must have 2 dimensions"),
    (lambda: uvdenoise.denoise(FRAME[:-2]), "rows is no frame's"),
    (lambda: uvdenoise.denoise(np.zeros((30, 31), np.uint8)), "odd width"),
    (lambda: uvdenoise.denoise(LUMA, CHROMA[:-1]), "chroma plane is"),
    (lambda: uvdenoise.denoise(None, CHROMA[:, :-1]), "even number of bytes"),
    (lambda: uvdenoise.denoise(None, CHROMA.reshape(10, 8, 4)), "(rows, pairs, 2)"),
    (lambda: uvdenoise.denoise(np.asfortranarray(FRAME)), "bytes of a row must be adjacent"),
    (lambda: uvdenoise.denoise(None, CHROMA.reshape(10, -1, 2)[:, :, ::-1]), "must be adjacent"),
    (lambda: uvdenoise.denoise(FRAME[::-1]), "a stride is smaller than the chroma row"),
    (lambda: uvdenoise.denoise(np.zeros((3, 0), np.uint8)), "frame size is zero or too large"),
    (lambda: uvdenoise.denoise(np.zeros((0, 8), np.uint8)), "frame size is zero or too large"),
    (lambda: uvdenoise.denoise(np.zeros((3, 32770), np.uint8)), "frame size is zero or too large"),
    (lambda: uvdenoise.denoise(FRAME, filter="median"), "unknown filter 'median'"),
    (lambda: uvdenoise.denoise(FRAME, strength=65), "strength is not a noise level"),
    (lambda: uvdenoise.denoise(FRAME, strength=float("nan")), "strength is not a noise level"),
    (lambda: uvdenoise.denoise(FRAME, strength="strong"), "strength is not a noise level"),
    (lambda: uvdenoise.denoise(FRAME, threads=-1), "thread count out of range"),
    (lambda: uvdenoise.denoise(FRAME, threads=100000), "thread count out of range"),
    (lambda: uvdenoise.denoise(FRAME, out=FRAME), "output plane overlaps the input plane"),
    (lambda: uvdenoise.denoise(LUMA, CHROMA, out=LUMA[:10]), "output plane overlaps"),
    (lambda: uvdenoise.denoise(FRAME, out=READ_ONLY), "read-only"),
    (lambda: uvdenoise.denoise(FRAME, out=FRAME[:, :16].copy()), "is not the input's"),
    (lambda: uvdenoise.denoise(FRAME, out=np.zeros(FRAME.shape, np.int8)), "dtype must be uint8"),
    (lambda: uvdenoise.add_noise(FRAME, sigma=3, kind="pink"), "neither 'correlated'"),
    (lambda: uvdenoise.add_noise(FRAME, sigma=-1), "sigma"),
    (lambda: uvdenoise.add_noise(np.zeros((0, 8), np.uint8), sigma=1), "frame size is zero"),
    (lambda: uvdenoise.chroma_psnr(CHROMA, CHROMA[:-1]), "is not the reference's"),
    (lambda: uvdenoise.chroma_psnr(CHROMA[:0], CHROMA[:0]), "frame size is zero"),
    (lambda: uvdenoise.filter_summary("median"), "unknown filter"),
]


@pytest.mark.parametrize("call,message", ERROR_CASES)
def test_refusals_raise_value_error_with_the_message(call, message):
    with pytest.raises(ValueError) as refused:
        call()
    assert message in str(refused.value)


def test_a_refused_call_leaves_out_untouched():
    out = np.full(FRAME.shape, 0x5A, np.uint8)
    for kwargs in ({"strength": 65}, {"threads": -1}, {"filter": "median"}):
        with pytest.raises(ValueError):
            uvdenoise.denoise(FRAME, out=out, **kwargs)
        assert (out == 0x5A).all()


def test_filters_and_version_come_from_the_frame_helper():
    names = uvdenoise.filters()
    assert "guided" in names and "multiscale" in names and len(set(names)) == len(names)
    assert all(uvdenoise.filter_summary(n) for n in names)
    assert uvdenoise.version() == uvdenoise.__version__
    assert [int(p) for p in uvdenoise.version().split(".")] >= [1, 0, 0]
