# SPDX-License-Identifier: BSD-3-Clause
"""uvdenoise.Stream: a video's frames through the frame helper's temporal
stream, against the uvdenoise tool's --temporal on bytes, its restarts, its
life as a context manager and what it refuses. UVDENOISE_TOOL names the
built tool."""
import os
import threading

import numpy as np
import pytest

import uvdenoise
from test_uvdenoise import needs_tool, one_array, run_tool, scene

WIDTH, HEIGHT = 96, 64


def still_clip(count, seed=1, width=WIDTH, height=HEIGHT):
    """The same scene in every frame under chroma noise of its own."""
    luma, chroma = scene(width, height, seed)
    return [(luma, uvdenoise.add_noise(luma, chroma, sigma=6, seed=seed, frame_index=i))
            for i in range(count)]


def run_stream(frames, **kwargs):
    with uvdenoise.Stream(WIDTH, HEIGHT, threads=2) as stream:
        return [stream.denoise(luma, chroma, **kwargs) for luma, chroma in frames]


# How a frame is handed over and what comes back: the chroma plane alone,
# the whole frame as one array, or the chroma written into out=.
FORMS = {
    "planes": lambda s, luma, chroma: s.denoise(luma, chroma),
    "one array": lambda s, luma, chroma: uvdenoise.split(s.denoise(one_array(luma, chroma)))[1],
    "out": lambda s, luma, chroma: s.denoise(luma, chroma, out=np.empty_like(chroma)),
}


@needs_tool
@pytest.mark.parametrize("form", sorted(FORMS))
def test_a_stream_gives_the_tools_temporal_bytes(tmp_path, form):
    frames = still_clip(6)
    tool = run_tool(tmp_path, frames, WIDTH, HEIGHT, ["--temporal", "on", "--threads", "1"])
    with uvdenoise.Stream(WIDTH, HEIGHT, threads=3) as stream:
        for index, ((luma, chroma), (_, tool_chroma)) in enumerate(zip(frames, tool)):
            np.testing.assert_array_equal(FORMS[form](stream, luma, chroma), tool_chroma,
                                          err_msg=f"frame {index}")
    # Frames after the first are the stream's, not each frame's alone.
    alone = uvdenoise.denoise(*frames[-1])
    assert not np.array_equal(tool[-1][1], alone)


def test_planar_frames_come_back_as_u_and_v():
    frames = still_clip(3)
    expected = run_stream(frames)
    with uvdenoise.Stream(WIDTH, HEIGHT, format="i420") as stream:
        assert (stream.width, stream.height, stream.format) == (WIDTH, HEIGHT, "i420")
        for (luma, chroma), want in zip(frames, expected):
            u, v = stream.denoise(luma, np.ascontiguousarray(chroma[:, 0::2]),
                                  np.ascontiguousarray(chroma[:, 1::2]))
            np.testing.assert_array_equal(u, want[:, 0::2])
            np.testing.assert_array_equal(v, want[:, 1::2])


def test_reset_and_a_scene_cut_start_the_stream_afresh():
    first = still_clip(3, seed=1)
    second = [(255 - luma, np.flipud(chroma).copy()) for luma, chroma in still_clip(2, seed=2)]
    with uvdenoise.Stream(WIDTH, HEIGHT) as stream, uvdenoise.Stream(WIDTH, HEIGHT) as fresh:
        seen = []
        for luma, chroma in first[:2]:
            stream.denoise(luma, chroma)
            seen.append(stream.last_reset)
        stream.reset()
        after_reset = stream.denoise(*first[2])
        seen.append(stream.last_reset)
        np.testing.assert_array_equal(after_reset, fresh.denoise(*first[2]))
        for luma, chroma in second:
            stream.denoise(luma, chroma)
            seen.append(stream.last_reset)
    # The first frame, the next, the one after reset(), the cut, the next.
    assert seen == [True, False, True, True, False]


def test_a_closed_stream_refuses_its_calls():
    luma, chroma = still_clip(1)[0]
    with uvdenoise.Stream(WIDTH, HEIGHT) as stream:
        stream.denoise(luma, chroma)
        assert not stream.closed
    assert stream.closed
    for call in (lambda: stream.denoise(luma, chroma), stream.reset,
                 lambda: stream.last_reset):
        with pytest.raises(ValueError, match="the Stream is closed"):
            call()
    stream.close()  # again: nothing


LUMA, CHROMA = still_clip(1)[0]
OTHER_LUMA, OTHER_CHROMA = scene(64, 48, 3)

# call, exception, a phrase of its message
REFUSALS = [
    (lambda: uvdenoise.Stream(0, HEIGHT), ValueError, "width must be a number of pixels"),
    (lambda: uvdenoise.Stream(WIDTH, 40000), ValueError, "height must be a number of pixels"),
    (lambda: uvdenoise.Stream(WIDTH, 1.5), TypeError, "height must be a number of pixels"),
    (lambda: uvdenoise.Stream(WIDTH, HEIGHT, format="yuy2"), ValueError, "format must be one of"),
    (lambda: uvdenoise.Stream(WIDTH, HEIGHT, threads=-1), ValueError, "threads must be 0"),
    (lambda: uvdenoise.Stream(WIDTH, HEIGHT).denoise(OTHER_LUMA, OTHER_CHROMA), ValueError,
     "luma: a 64 x 48 frame, but the Stream's frames are 96 x 64"),
    (lambda: uvdenoise.Stream(WIDTH, HEIGHT).denoise(None, CHROMA), ValueError,
     "luma: None (a Stream follows motion on the luma"),
    (lambda: uvdenoise.Stream(WIDTH, HEIGHT).denoise(LUMA, CHROMA, filter="mean3"), ValueError,
     "filter: a Stream does not take 'mean3'"),
    (lambda: uvdenoise.Stream(WIDTH, HEIGHT).denoise(LUMA, CHROMA, strength=-1), ValueError,
     "strength must be 'auto', None or a number"),
    (lambda: uvdenoise.Stream(WIDTH, HEIGHT).denoise(LUMA, CHROMA, out=CHROMA), ValueError,
     "out: must not share memory with the input"),
]


@pytest.mark.parametrize("call,error,message", REFUSALS)
def test_refusals_name_the_argument(call, error, message):
    with pytest.raises(error) as refused:
        call()
    assert message in str(refused.value)


def test_a_refused_frame_leaves_the_stream_as_it_was():
    frames = still_clip(3)
    expected = run_stream(frames)
    with uvdenoise.Stream(WIDTH, HEIGHT, threads=2) as stream:
        got = [stream.denoise(*frames[0])]
        with pytest.raises(ValueError):
            stream.denoise(*frames[1], filter="mean3")
        got += [stream.denoise(luma, chroma) for luma, chroma in frames[1:]]
    for g, e in zip(got, expected):
        np.testing.assert_array_equal(g, e)


def test_threads_sharing_a_stream_take_turns():
    # Every frame the same: the n-th call gives the n-th output whichever
    # thread makes it, so the outputs are those of the calls made in turn.
    luma, chroma = still_clip(1)[0]
    calls, workers = 4, 4
    expected = run_stream([(luma, chroma)] * (calls * workers))
    got, errors = [], []
    with uvdenoise.Stream(WIDTH, HEIGHT, threads=2) as stream:
        def work():
            try:
                for _ in range(calls):
                    got.append(stream.denoise(luma, chroma).tobytes())
            except Exception as e:  # reported below, on the main thread
                errors.append(e)
        threads = [threading.Thread(target=work) for _ in range(workers)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    assert not errors
    assert sorted(got) == sorted(e.tobytes() for e in expected)


def test_a_stream_made_before_fork_is_refused_in_the_child():
    stream = uvdenoise.Stream(WIDTH, HEIGHT, threads=2)
    pid = os.fork()
    if pid == 0:
        try:
            stream.denoise(LUMA, CHROMA)
            os._exit(1)
        except RuntimeError as e:
            os._exit(0 if "before fork()" in str(e) else 2)
    _, status = os.waitpid(pid, 0)
    assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0
    stream.close()
