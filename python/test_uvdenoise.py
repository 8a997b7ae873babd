# SPDX-License-Identifier: BSD-3-Clause
"""The Python module against the uvdenoise tool's bytes, on strided arrays,
and on what it refuses. UVDENOISE_TOOL names the built tool."""
import os
import subprocess
import sys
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
    assert uvdenoise.chroma_psnr(chroma, chroma.copy()) == float("inf")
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
    (lambda: uvdenoise.denoise(FRAME[::-1]), "frame: rows must run forwards in memory"),
    (lambda: uvdenoise.denoise(LUMA, CHROMA[::-1]), "chroma: rows must run forwards in memory"),
    (lambda: uvdenoise.denoise(np.broadcast_to(FRAME[:1], FRAME.shape)), "rows must not share"),
    (lambda: uvdenoise.denoise(np.zeros((3, 0), np.uint8)), "frame: a frame must be 1 to 32768"),
    (lambda: uvdenoise.denoise(np.zeros((0, 8), np.uint8)), "pixels wide and high, got 8 x 0"),
    (lambda: uvdenoise.denoise(np.zeros((3, 32770), np.uint8)), "got 32769 x 2"),
    (lambda: uvdenoise.denoise(None, CHROMA[:0]), "chroma: a frame must be 1 to 32768"),
    (lambda: uvdenoise.denoise(FRAME, filter="median"),
     "filter must be one of multiscale, mean3, "),
    (lambda: uvdenoise.denoise(FRAME, threads=-1),
     "threads must be 0 (one per usable CPU) or 1 to 256, got -1"),
    (lambda: uvdenoise.denoise(FRAME, threads=100000), "threads must be 0 (one per usable"),
    (lambda: uvdenoise.denoise(FRAME, strip_rows=-1), "strip_rows must be 0 (the helper's"),
    (lambda: uvdenoise.denoise(FRAME, out=FRAME), "out: must not share memory with the input"),
    (lambda: uvdenoise.denoise(LUMA, CHROMA, out=LUMA[:10]), "out: must not share memory"),
    (lambda: uvdenoise.denoise(FRAME, out=READ_ONLY), "read-only"),
    (lambda: uvdenoise.denoise(FRAME, out=FRAME[:, :16].copy()), "is not the input's"),
    (lambda: uvdenoise.denoise(FRAME, out=np.zeros(FRAME.shape, np.int8)), "dtype must be uint8"),
    (lambda: uvdenoise.add_noise(FRAME, sigma=3, kind="pink"), "kind must be 'correlated' or 'independent', got 'pink'"),
    (lambda: uvdenoise.add_noise(FRAME, sigma=-1), "sigma must be a number of 0 or more"),
    (lambda: uvdenoise.add_noise(np.zeros((0, 8), np.uint8), sigma=1), "frame: a frame must"),
    (lambda: uvdenoise.chroma_psnr(CHROMA, CHROMA[:-1]), "is not the reference's"),
    (lambda: uvdenoise.chroma_psnr(CHROMA[:0], CHROMA[:0]), "reference: a frame must be 1"),
    (lambda: uvdenoise.filter_summary("median"), "name must be one of multiscale"),
    (lambda: uvdenoise.estimate_noise(FRAME[::-1]), "frame: rows must run forwards"),
    (lambda: uvdenoise.estimate_noise(FRAME, threads=300), "threads must be 0"),
]


@pytest.mark.parametrize("call,message", ERROR_CASES)
def test_refusals_raise_value_error_with_the_message(call, message):
    with pytest.raises(ValueError) as refused:
        call()
    assert message in str(refused.value)


STRENGTH_RANGE = "strength must be 'auto', None or a number from 0 to 64, got "
THRESHOLDS_RANGE = "thresholds must be 3 integers from 0 to 65535 (thr12, thr8, thr4), got "

# argument, value, exception, the whole message: what the argument must be
# and the value as Python shows it (cut short, an array by shape).
ARGUMENT_CASES = [
    ("strength", -1, ValueError, STRENGTH_RANGE + "-1"),
    ("strength", -0.5, ValueError, STRENGTH_RANGE + "-0.5"),
    ("strength", 64.5, ValueError, STRENGTH_RANGE + "64.5"),
    ("strength", float("nan"), ValueError, STRENGTH_RANGE + "nan"),
    ("strength", float("inf"), ValueError, STRENGTH_RANGE + "inf"),
    ("strength", "strong", ValueError, STRENGTH_RANGE + "'strong'"),
    ("strength", True, TypeError, STRENGTH_RANGE + "True"),
    ("strength", [1, 2], TypeError, STRENGTH_RANGE + "[1, 2]"),
    ("strength", np.array([1.0, 2.0]), TypeError,
     STRENGTH_RANGE + "an array of shape (2,) and dtype float64"),
    ("thresholds", (1, 2), ValueError, THRESHOLDS_RANGE + "(1, 2)"),
    ("thresholds", (1, 2, 65536), ValueError, THRESHOLDS_RANGE + "(1, 2, 65536)"),
    ("thresholds", (1, -2, 3), ValueError, THRESHOLDS_RANGE + "(1, -2, 3)"),
    ("thresholds", (1, 2.5, 3), TypeError, THRESHOLDS_RANGE + "(1, 2.5, 3)"),
    ("thresholds", 7, TypeError, THRESHOLDS_RANGE + "7"),
    ("thresholds", np.arange(1000), ValueError,
     THRESHOLDS_RANGE + "an array of shape (1000,) and dtype int64"),
    ("thresholds", list(range(100)), ValueError,
     THRESHOLDS_RANGE + "[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11..."),
    ("threads", 1.5, TypeError, "threads must be 0 (one per usable CPU) or 1 to 256, got 1.5"),
    ("filter", 3, TypeError, "filter must be one of " + ", ".join(uvdenoise.filters()) + ", got 3"),
]


@pytest.mark.parametrize("name,value,error,message", ARGUMENT_CASES)
def test_a_refused_argument_is_named_with_its_range(name, value, error, message):
    with pytest.raises(error) as refused:
        uvdenoise.denoise(FRAME, **{name: value})
    assert str(refused.value) == message


# Automatic: 'auto' and None; fixed: numbers of any numeric type, 0 to 64.
STRENGTH_EQUIVALENTS = [
    ("auto", None),
    (5, 5.0),
    (np.float32(2.5), 2.5),
    (np.int64(64), 64.0),
    (np.array(0.0), 0),
]


@pytest.mark.parametrize("strength,same", STRENGTH_EQUIVALENTS)
def test_strength_forms_that_mean_the_same(strength, same):
    noisy = uvdenoise.add_noise(LUMA, CHROMA, sigma=6)
    np.testing.assert_array_equal(uvdenoise.denoise(LUMA, noisy, strength=strength),
                                  uvdenoise.denoise(LUMA, noisy, strength=same))


def test_a_fixed_strength_changes_the_result():
    noisy = uvdenoise.add_noise(LUMA, CHROMA, sigma=6)
    results = [uvdenoise.denoise(LUMA, noisy, strength=s).tobytes() for s in (0, 3, 12, "auto")]
    assert len(set(results)) == len(results)


def flat_chroma_with_noise(kind, sigma, rows=128, row_bytes=256):
    """A flat luma and chroma plane with noise of the given standard deviation."""
    luma = np.full((2 * rows, row_bytes), 100, np.uint8)
    flat = np.full((rows, row_bytes), 128, np.uint8)
    if kind == "numpy":  # independent per sample, made here
        noise = np.random.default_rng(int(sigma * 10)).normal(0, sigma, flat.shape)
        return luma, np.clip(np.round(flat + noise), 0, 255).astype(np.uint8)
    return luma, uvdenoise.add_noise(luma, flat, sigma=sigma, kind=kind)


@pytest.mark.parametrize("kind", ["numpy", "independent", "correlated"])
@pytest.mark.parametrize("sigma", [1.5, 4, 9])
def test_the_noise_estimate_finds_known_noise_on_a_flat_plane(kind, sigma):
    luma, noisy = flat_chroma_with_noise(kind, sigma)
    estimate = uvdenoise.estimate_noise(luma, noisy)
    assert isinstance(estimate, float)
    assert estimate == pytest.approx(sigma, rel=0.1)
    # Every input form and thread count reads the same chroma alike.
    assert uvdenoise.estimate_noise(None, noisy, threads=3) == estimate
    assert uvdenoise.estimate_noise(one_array(luma, noisy), threads=1) == estimate


@pytest.mark.parametrize("name", ["guided", "guided_self", "guided_color", "guided_multires"])
def test_denoise_at_the_estimate_equals_auto_byte_for_byte(name):
    luma, chroma = scene(96, 64, 11)
    noisy = uvdenoise.add_noise(luma, chroma, sigma=5)
    estimate = uvdenoise.estimate_noise(luma, noisy, filter=name)
    assert estimate > 0
    np.testing.assert_array_equal(
        uvdenoise.denoise(luma, noisy, filter=name, strength=estimate),
        uvdenoise.denoise(luma, noisy, filter=name, strength="auto"))


def test_the_noise_model_follows_the_noise_of_each_band_of_luma():
    # Left half dark with noise of 2 levels, right half bright with 6.
    rows, row_bytes = 240, 640
    luma = np.full((2 * rows, row_bytes), 40, np.uint8)
    luma[:, row_bytes // 2:] = 200
    rng = np.random.default_rng(3)
    sigma = np.where(np.arange(row_bytes) < row_bytes // 2, 2.0, 6.0)
    noise = rng.normal(0, 1, (rows, row_bytes)) * sigma
    noisy = np.clip(np.round(128 + noise), 0, 255).astype(np.uint8)
    model = uvdenoise.estimate_noise_model(luma, noisy)
    assert model["bands"][0] == (0, 31) and model["bands"][-1] == (224, 255)
    assert len(model["sigma"]) == len(model["blocks"]) == len(model["bands"]) == 8
    dark, bright = 40 // 32, 200 // 32
    assert model["sigma"][dark] == pytest.approx(2, rel=0.25)
    assert model["sigma"][bright] == pytest.approx(6, rel=0.25)
    assert model["blocks"][dark] > 0 and model["blocks"][bright] > 0
    assert model["coarse_ratio"] == pytest.approx(0.5, abs=0.08)
    assert model["correlated"] is False
    assert model["overall"] == uvdenoise.estimate_noise(luma, noisy)
    # Without the luma (or for a filter that does not read it), one level.
    for alone in (uvdenoise.estimate_noise_model(None, noisy),
                  uvdenoise.estimate_noise_model(luma, noisy, filter="guided_self")):
        assert len(set(alone["sigma"])) == 1
    with pytest.raises(ValueError, match="filter"):
        uvdenoise.estimate_noise_model(luma, noisy, filter="nope")


def thread_count():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("Threads:"))


def test_pools_of_many_thread_counts_keep_a_bounded_number_of_threads():
    uvdenoise.release_pools()
    base = thread_count()
    # The pools of the last three counts, each with its workers beside the caller.
    kept = lambda counts: sum(n - 1 for n in counts)
    for n in range(2, 41):
        uvdenoise.denoise(FRAME, threads=n)
        assert thread_count() - base <= kept(range(max(2, n - 2), n + 1))
    assert thread_count() - base == kept((38, 39, 40))
    uvdenoise.denoise(FRAME, threads=39)  # kept: no new threads
    assert thread_count() - base == kept((38, 39, 40))
    uvdenoise.release_pools()
    assert thread_count() == base


EXIT_REPORT = """
import atexit, sys
# Registered before the module's own hook, so it runs after it.
atexit.register(lambda: print(next(line.split()[1] for line in open("/proc/self/status")
                                   if line.startswith("Threads:"))))
import numpy as np, threading, uvdenoise
frame = np.full((960, 1280), 128, np.uint8)
uvdenoise.denoise(frame, threads=4)
"""

# A program that exits with pools kept, and one that exits while a daemon
# thread is inside a call (the GIL released, its pool busy).
EXIT_CASES = [
    (EXIT_REPORT, "1"),
    (EXIT_REPORT + """
started = threading.Event()
def work():
    started.set()
    while True:
        uvdenoise.denoise(frame, threads=3)
threading.Thread(target=work, daemon=True).start()
started.wait()
""", None),
]


@pytest.mark.parametrize("program,threads_at_exit", EXIT_CASES)
def test_the_pools_end_cleanly_at_interpreter_exit(program, threads_at_exit):
    done = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stderr
    if threads_at_exit is not None:  # the kept pools' threads joined before exit
        assert done.stdout.strip() == threads_at_exit


def test_a_refused_call_leaves_out_untouched():
    out = np.full(FRAME.shape, 0x5A, np.uint8)
    for kwargs in ({"strength": 65}, {"threads": -1}, {"filter": "median"}, {"thresholds": ()}):
        with pytest.raises(ValueError):
            uvdenoise.denoise(FRAME, out=out, **kwargs)
        assert (out == 0x5A).all()


def test_filters_and_version_come_from_the_frame_helper():
    names = uvdenoise.filters()
    assert "guided" in names and "multiscale" in names and len(set(names)) == len(names)
    assert all(uvdenoise.filter_summary(n) for n in names)
    assert uvdenoise.version() == uvdenoise.__version__
    assert [int(p) for p in uvdenoise.version().split(".")] >= [1, 0, 0]


# --- Pixel formats ------------------------------------------------------------

# format: (chroma halved across, halved down, planar, V first)
FORMATS = {
    "nv12": (True, True, False, False), "nv21": (True, True, False, True),
    "i420": (True, True, True, False), "yv12": (True, True, True, True),
    "nv16": (True, False, False, False), "nv61": (True, False, False, True),
    "i422": (True, False, True, False),
    "nv24": (False, False, False, False), "nv42": (False, False, False, True),
    "i444": (False, False, True, False),
}
# format: (chroma halved across, halved down, planar, bits, value in the words' high bits)
DEEP_FORMATS = {
    "p010": (True, True, False, 10, True), "p012": (True, True, False, 12, True),
    "p016": (True, True, False, 16, True), "i010": (True, True, True, 10, False),
    "i210": (True, False, True, 10, False), "i410": (False, False, True, 10, False),
    "i416": (False, False, True, 16, False),
}
# The semi-planar U,V format of each sampling, whose planes a format rearranges.
TWIN = {(True, True): "nv12", (True, False): "nv16", (False, False): "nv24"}


def format_chroma_size(name, width, height):
    across, down = FORMATS[name][:2]
    return ((width + 1) // 2 if across else width), ((height + 1) // 2 if down else height)


def twin_of(name):
    return TWIN[FORMATS[name][:2]]


def arrange(name, pairs):
    """The chroma arrays a format takes for (rows, samples, 2) U,V pairs."""
    planar, v_first = FORMATS[name][2:]
    if planar:
        return [pairs[..., 0].copy(), pairs[..., 1].copy()]
    ordered = pairs[..., ::-1] if v_first else pairs
    return [np.ascontiguousarray(ordered).reshape(pairs.shape[0], -1)]


def pairs_of(name, arrays):
    """arrange() undone: (rows, samples, 2) U,V pairs of a format's chroma arrays."""
    planar, v_first = FORMATS[name][2:]
    if planar:
        return np.stack(arrays, axis=-1)
    pairs = np.asarray(arrays).reshape(arrays.shape[0], -1, 2)
    return pairs[..., ::-1] if v_first else pairs


def file_layout(name, luma, pairs):
    """A frame's bytes in the format's file order, as rows of the luma's width."""
    planes = arrange(name, pairs)
    if FORMATS[name][2] and FORMATS[name][3]:  # YV12: Y, V, U
        planes = planes[::-1]
    data = b"".join(p.tobytes() for p in [luma, *planes])
    return np.frombuffer(data, np.uint8).reshape(-1, luma.shape[1]).copy()


def noisy_pairs(width, height, name, seed):
    """A luma plane and noisy (rows, samples, 2) chroma pairs at the format's size."""
    cw, ch = format_chroma_size(name, width, height)
    luma, _ = scene(width, height, seed)
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:ch, 0:cw]
    base = np.stack([np.where(x < cw // 2, 80, 170) + (y * 7) % 30,
                     120 + (x * 5) % 50], axis=-1)
    return luma, np.clip(base + rng.normal(0, 6, base.shape), 0, 255).astype(np.uint8)


# filter, settings: the luma-free filters give the samples of the same chroma
# as an NV12 plane; the guided ones read the luma at the format's sampling.
FORMAT_FILTERS = [("mean3", {}), ("multiscale", {}), ("guided_self", {"strength": 5}),
                  ("guided", {"strength": 5}), ("guided_multires", {"strength": "auto"})]


@pytest.mark.parametrize("fmt", sorted(FORMATS))
@pytest.mark.parametrize("width,height", [(24, 13), (37, 21)])
@pytest.mark.parametrize("name,kwargs", FORMAT_FILTERS)
def test_every_format_gives_its_twins_samples_rearranged(fmt, width, height, name, kwargs):
    luma, pairs = noisy_pairs(width, height, fmt, width + height)
    plane = pairs.reshape(pairs.shape[0], -1)
    if name in ("mean3", "multiscale", "guided_self"):  # the chroma alone, as NV12
        expected = uvdenoise.denoise(None, plane, filter=name, **kwargs)
    else:
        expected = uvdenoise.denoise(luma, plane, format=twin_of(fmt), filter=name, **kwargs)
    expected = expected.reshape(pairs.shape)

    got = uvdenoise.denoise(luma, *arrange(fmt, pairs), format=fmt, filter=name, threads=2,
                            **kwargs)
    np.testing.assert_array_equal(pairs_of(fmt, got), expected)
    if name in ("mean3", "multiscale", "guided_self"):  # the chroma alone, in the format
        alone = uvdenoise.denoise(None, *arrange(fmt, pairs), format=fmt, filter=name, **kwargs)
        np.testing.assert_array_equal(pairs_of(fmt, alone), expected)
    if not FORMATS[fmt][0] or width % 2 == 0:  # the whole frame in its file layout
        whole = uvdenoise.denoise(file_layout(fmt, luma, pairs), format=fmt, filter=name,
                                  **kwargs)
        np.testing.assert_array_equal(whole, file_layout(fmt, luma, expected))
    if name == "guided":
        assert (uvdenoise.estimate_noise(luma, *arrange(fmt, pairs), format=fmt) ==
                uvdenoise.estimate_noise(luma, plane, format=twin_of(fmt)))


def padded_rows(array, extra):
    buffer = np.full((array.shape[0], array.shape[1] + extra), 0x33, np.uint8)
    buffer[:, :array.shape[1]] = array
    return buffer[:, :array.shape[1]]


@pytest.mark.parametrize("fmt", ["i420", "yv12", "i444", "nv16", "nv24"])
def test_whole_frames_and_out_planes_of_a_format(fmt):
    width, height = 30, 17
    luma, pairs = noisy_pairs(width, height, fmt, 4)
    frame = file_layout(fmt, luma, pairs)
    expected = uvdenoise.denoise(frame, format=fmt, filter="bilateral5")
    np.testing.assert_array_equal(expected[:height], luma)
    np.testing.assert_array_equal(  # the planes of the result in their places
        expected, file_layout(fmt, luma, pairs_of(fmt, uvdenoise.denoise(
            luma, *arrange(fmt, pairs), format=fmt, filter="bilateral5"))))
    out = np.zeros_like(frame)
    assert uvdenoise.denoise(frame, out=out, format=fmt, filter="bilateral5") is out
    np.testing.assert_array_equal(out, expected)
    # Strided rows: taken where each chroma row is a row of the array.
    if fmt in ("i444", "nv16"):
        np.testing.assert_array_equal(
            uvdenoise.denoise(padded_rows(frame, 6), format=fmt, filter="bilateral5"), expected)
    else:
        with pytest.raises(ValueError, match=f"frame: {fmt} frames in one array must have packed"):
            uvdenoise.denoise(padded_rows(frame, 6), format=fmt)
    if FORMATS[fmt][2]:  # planar planes into given (u, v) arrays
        u, v = arrange(fmt, pairs)
        outs = (padded_rows(np.zeros_like(u), 3), np.zeros_like(v))
        result = uvdenoise.denoise(luma, u, v, out=outs, format=fmt, filter="bilateral5")
        assert result[0] is outs[0] and result[1] is outs[1]
        np.testing.assert_array_equal(file_layout(fmt, luma, pairs_of(fmt, outs)), expected)


U, V = CHROMA[:, 0::2].copy(), CHROMA[:, 1::2].copy()
FORMAT_NAMES = ", ".join([*FORMATS, *DEEP_FORMATS])

# call, exception, message (LUMA is 32 x 20)
FORMAT_REFUSALS = [
    (lambda: uvdenoise.denoise(FRAME, format="yuy2"), ValueError,
     f"format must be one of {FORMAT_NAMES}, got 'yuy2'"),
    (lambda: uvdenoise.denoise(FRAME, format=12), TypeError, "format must be one of nv12, "),
    (lambda: uvdenoise.denoise(LUMA, U, format="i420"), ValueError,
     "v: None, but i420 frames have planes (luma, u, v)"),
    (lambda: uvdenoise.denoise(LUMA, CHROMA, V, format="nv21"), ValueError,
     "v: nv21 frames have one chroma plane of pairs"),
    (lambda: uvdenoise.denoise(LUMA, U[:-1], V, format="yv12"), ValueError,
     "u: a 32 x 20 frame's U plane is 10 rows of 16 samples (yv12), not (9, 16)"),
    (lambda: uvdenoise.denoise(LUMA, U, V[:, :-1], format="i420"), ValueError,
     "v: a 32 x 20 frame's V plane is 10 rows of 16 samples (i420), not (10, 15)"),
    (lambda: uvdenoise.denoise(None, U, V[:-1], format="i444"), ValueError,
     "v: shape (9, 16) is not the U plane's (10, 16)"),
    (lambda: uvdenoise.denoise(LUMA, CHROMA, format="nv16"), ValueError,
     "chroma: a 32 x 20 frame's chroma plane is 20 rows of 32 bytes (nv16), not (10, 32)"),
    (lambda: uvdenoise.denoise(LUMA, CHROMA, format="nv42"), ValueError,
     "chroma plane is 20 rows of 64 bytes (nv42)"),
    (lambda: uvdenoise.denoise(FRAME[:29], format="nv24"), ValueError,
     "frame: 29 rows is no frame's (3 * height rows for nv24)"),
    (lambda: uvdenoise.denoise(FRAME[:29], format="i422"), ValueError,
     "frame: 29 rows is no frame's (2 * height rows for i422)"),
    (lambda: uvdenoise.denoise(np.zeros((42, 31), np.uint8), format="nv16"), ValueError,
     "frame: a frame of odd width 31"),
    (lambda: uvdenoise.denoise(LUMA, U, V.astype(np.int8), format="i420"), ValueError,
     "v: dtype must be uint8"),
    (lambda: uvdenoise.denoise(LUMA, U, V, format="i420", out=U), TypeError,
     "out must be a pair (u, v) of arrays"),
    (lambda: uvdenoise.denoise(LUMA, U, V, format="i420", out=(V.copy(), V[:-1].copy())),
     ValueError, "out[1]: shape (9, 16) is not the input's (10, 16)"),
    (lambda: uvdenoise.denoise(LUMA, U, V, format="i420", out=(U, V.copy())), ValueError,
     "out: must not share memory with the input"),
    (lambda: (lambda o: uvdenoise.denoise(LUMA, U, V, format="i420", out=(o, o)))(U.copy()),
     ValueError, "out: the U and V planes must not share memory"),
    (lambda: uvdenoise.estimate_noise(LUMA, U, format="i444"), ValueError,
     "v: None, but i444 frames"),
    (lambda: uvdenoise.estimate_noise_model(FRAME, format="yv16"), ValueError,
     "format must be one of"),
]


@pytest.mark.parametrize("call,error,message", FORMAT_REFUSALS)
def test_format_refusals_name_the_argument_and_its_shape(call, error, message):
    with pytest.raises(error) as refused:
        call()
    assert message in str(refused.value)


def test_formats_come_from_the_frame_helper():
    assert uvdenoise.formats() == list(FORMATS) + list(DEEP_FORMATS)


# --- Formats deeper than 8 bits --------------------------------------------------



def deep_samples(name, width, height, seed):
    """A luma plane and noisy (rows, samples, 2) chroma pairs of the format's depth: an
    8-bit scene shifted up, with detail in the bits below."""
    across, down, _, bits, _ = DEEP_FORMATS[name]
    cw, ch = ((width + 1) // 2 if across else width), ((height + 1) // 2 if down else height)
    rng = np.random.default_rng(seed)
    shift = bits - 8
    luma8, _ = scene(width, height, seed)
    y, x = np.mgrid[0:ch, 0:cw]
    base = np.stack([np.where(x < cw // 2, 80, 170) + (y * 7) % 30, 120 + (x * 5) % 50], axis=-1)
    pairs = (base << shift) + rng.normal(0, 6 << shift, base.shape)
    luma = (luma8.astype(np.int64) << shift) + rng.integers(0, 1 << shift, luma8.shape)
    return luma.astype(np.uint16), np.clip(pairs, 0, (1 << bits) - 1).astype(np.uint16)


def deep_arrays(name, luma, pairs):
    """The uint16 planes the format holds: its words (values shifted up for P01x), the
    luma then the pairs' plane, or the U and V planes."""
    _, _, planar, bits, high_end = DEEP_FORMATS[name]
    shift = 16 - bits if high_end else 0
    words = lambda a: (a.astype(np.uint32) << shift).astype(np.uint16)
    if planar:
        return [words(luma), words(pairs[..., 0]), words(pairs[..., 1])]
    return [words(luma), words(pairs).reshape(pairs.shape[0], -1)]


def deep_strength(name, level):
    """A strength of 8-bit levels in the format's own levels."""
    return level * 2 ** (DEEP_FORMATS[name][3] - 8)


# strength for the tool (8-bit levels, which it scales) and the module (the frame's own)
DEEP_STRENGTHS = [("5", lambda name: deep_strength(name, 5)), ("auto", lambda name: "auto")]


@needs_tool
@pytest.mark.parametrize("fmt", list(DEEP_FORMATS))
@pytest.mark.parametrize("tool_strength,module_strength", DEEP_STRENGTHS)
def test_deep_formats_equal_the_tools_samples(tmp_path, fmt, tool_strength, module_strength):
    width, height = 38, 21
    luma, pairs = deep_samples(fmt, width, height, 3)
    arrays = deep_arrays(fmt, luma, pairs)
    src, dst = tmp_path / f"in.{fmt}", tmp_path / f"out.{fmt}"
    src.write_bytes(b"".join(a.tobytes() for a in arrays))
    subprocess.run([TOOL, "--quiet", "--size", f"{width}x{height}", "--strength", tool_strength,
                    str(src), str(dst)], check=True)
    tool = np.frombuffer(dst.read_bytes(), "<u2")
    out = uvdenoise.denoise(*arrays, format=fmt, strength=module_strength(fmt), threads=2)
    out = out if isinstance(out, tuple) else (out,)
    assert all(o.dtype == np.uint16 for o in out)
    np.testing.assert_array_equal(np.concatenate([arrays[0].ravel(), *(o.ravel() for o in out)]),
                                  tool)
    assert not np.array_equal(out[0], arrays[1]), "the chroma was not filtered"
    frame = np.frombuffer(src.read_bytes(), np.uint16).reshape(-1, width)
    whole = uvdenoise.denoise(frame, format=fmt, strength=module_strength(fmt))
    np.testing.assert_array_equal(whole.ravel(), tool)


@pytest.mark.parametrize("fmt", list(DEEP_FORMATS))
def test_deep_noise_is_measured_in_the_frames_own_levels(fmt):
    """Noise of 4 8-bit levels is 4 * 2^(bits - 8) of the frame's own, and denoising at the
    estimate gives the samples of strength='auto'."""
    across, down, _, bits, _ = DEEP_FORMATS[fmt]
    width, height = 128, 96
    cw, ch = (width // 2 if across else width), (height // 2 if down else height)
    rng = np.random.default_rng(7)
    sigma = deep_strength(fmt, 4)
    pairs = np.clip((128 << (bits - 8)) + rng.normal(0, sigma, (ch, cw, 2)), 0,
                    (1 << bits) - 1).astype(np.uint16)
    luma = np.full((height, width), 100 << (bits - 8), np.uint16)
    arrays = deep_arrays(fmt, luma, pairs)
    estimate = uvdenoise.estimate_noise(*arrays, format=fmt)
    assert abs(estimate - sigma) < 0.2 * sigma
    model = uvdenoise.estimate_noise_model(*arrays, format=fmt)
    assert model["bands"][-1][1] == (1 << bits) - 1
    at_estimate = uvdenoise.denoise(*arrays, format=fmt, strength=estimate)
    auto = uvdenoise.denoise(*arrays, format=fmt, strength="auto")
    for a, b in zip(at_estimate if isinstance(auto, tuple) else (at_estimate,),
                    auto if isinstance(auto, tuple) else (auto,)):
        np.testing.assert_array_equal(a, b)


DEEP_LUMA, DEEP_PAIRS = deep_samples("p010", 32, 20, 1)
P010 = deep_arrays("p010", DEEP_LUMA, DEEP_PAIRS)
I010 = deep_arrays("i010", DEEP_LUMA, DEEP_PAIRS)


def unaligned_words(shape):
    """uint16 samples that start at an odd address."""
    return np.frombuffer(bytes(2 * int(np.prod(shape)) + 1), np.uint16,
                         offset=1).reshape(shape)


# call, exception, message
DEEP_REFUSALS = [
    (lambda: uvdenoise.denoise(P010[0].astype(np.uint8), P010[1], format="p010"), ValueError,
     "luma: dtype must be uint16 for a format of more than 8 bits, not uint8"),
    (lambda: uvdenoise.denoise(I010[0], I010[1], I010[2].astype(np.int16), format="i010"),
     ValueError, "v: dtype must be uint16"),
    (lambda: uvdenoise.denoise(P010[0], P010[1].astype(">u2"), format="p010"), ValueError,
     "chroma: uint16 samples must be little-endian"),
    (lambda: uvdenoise.denoise(P010[0], unaligned_words(P010[1].shape), format="p010"),
     ValueError, "chroma: 16-bit samples must be 2-byte aligned"),
    (lambda: uvdenoise.denoise(FRAME, format="i010"), ValueError, "frame: dtype must be uint16"),
    (lambda: uvdenoise.denoise(*P010, format="p010", filter="guided"), ValueError,
     "filter 'guided' does not take p010 frames; 'guided_multires' does"),
    (lambda: uvdenoise.estimate_noise(*I010, format="i010", filter="bilateral3"), ValueError,
     "filter 'bilateral3' does not take i010 frames"),
    (lambda: uvdenoise.denoise(*P010, format="p010", strength=257), ValueError,
     "strength must be 'auto', None or a number from 0 to 256, got 257"),
    (lambda: uvdenoise.denoise(*I010, format="i010", out=(I010[1].astype(np.uint8), I010[2])),
     ValueError, "out[0]: dtype must be uint16"),
    (lambda: uvdenoise.denoise(P010[0], P010[1][:, :-2], format="p010"), ValueError,
     "chroma: a 32 x 20 frame's chroma plane is 10 rows of 32 samples (p010), not (10, 30)"),
]


@pytest.mark.parametrize("call,error,message", DEEP_REFUSALS)
def test_deep_refusals_name_the_argument_and_the_dtype(call, error, message):
    with pytest.raises(error) as refused:
        call()
    assert message in str(refused.value)


def test_deep_out_arrays_and_the_widest_strength():
    """uint16 out= arrays are written; 16-bit formats take strengths up to 64 * 256."""
    out = np.zeros_like(P010[1])
    assert uvdenoise.denoise(*P010, format="p010", out=out, strength=40) is out
    np.testing.assert_array_equal(out, uvdenoise.denoise(*P010, format="p010", strength=40))
    assert (out & 0x3f).max() == 0, "P010 words keep their low bits zero"
    i416 = deep_arrays("i416", *deep_samples("i416", 16, 8, 2))
    assert not np.array_equal(uvdenoise.denoise(*i416, format="i416", strength=64 * 256)[0],
                              i416[1])
