# SPDX-License-Identifier: BSD-3-Clause
"""The Dask recipe (examples/dask_denoise.py) on a local cluster of two
worker processes: the frames come back with the bytes of local calls."""
import os
import subprocess
import sys

import numpy as np
import pytest

import uvdenoise

pytest.importorskip("distributed")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "examples"))
import dask_denoise  # noqa: E402

from dask.distributed import Client  # noqa: E402

TIMEOUT_SECONDS = 120
# Debian's tornado warns about its own loop set-up under distributed.
pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")


def frames(count, width=96, height=64):
    """Noisy one-array NV12 frames, each different."""
    rng = np.random.default_rng(5)
    out = []
    for i in range(count):
        y, x = np.mgrid[0:height + height // 2, 0:width]
        base = ((x * (i + 2) + y * 3) % 200 + 28).astype(np.uint8)
        out.append(uvdenoise.add_noise(base, sigma=4 + i % 3, seed=int(rng.integers(1 << 30))))
    return out


@pytest.fixture(scope="module")
def client():
    cluster = dask_denoise.local_cluster(workers=2)
    with cluster, Client(cluster, timeout=TIMEOUT_SECONDS) as c:
        c.wait_for_workers(2, timeout=TIMEOUT_SECONDS)
        yield c


# settings for denoise, as the recipe passes them on
SETTINGS = [
    {},
    {"filter": "guided", "strength": 3},
    {"filter": "multiscale", "thresholds": (4, 6, 8)},
]


@pytest.mark.parametrize("settings", SETTINGS)
def test_frames_denoised_on_two_workers_equal_local_calls(client, settings):
    inputs = frames(8)
    results = dask_denoise.denoise_frames(client, inputs, threads_per_frame=2,
                                          timeout=TIMEOUT_SECONDS, **settings)
    assert len(results) == len(inputs)
    for frame, result in zip(inputs, results):
        np.testing.assert_array_equal(result, uvdenoise.denoise(frame, threads=1, **settings))
    # Both worker processes, not this one, are the cluster.
    pids = set(client.run(os.getpid).values())
    assert len(pids) == 2 and os.getpid() not in pids


def test_a_refused_frame_raises_on_the_client(client):
    with pytest.raises(ValueError, match="strength must be 'auto'"):
        dask_denoise.denoise_frames(client, frames(1), strength=-1, timeout=TIMEOUT_SECONDS)


def test_the_program_denoises_raw_files(tmp_path):
    inputs = frames(3, width=64, height=48)
    paths = []
    for i, frame in enumerate(inputs):
        paths.append(tmp_path / f"f{i}.nv12")
        frame.tofile(paths[-1])
    subprocess.run([sys.executable, dask_denoise.__file__, "--size", "64x48", "--workers", "2",
                    "--threads-per-frame", "1", *map(str, paths), str(tmp_path / "out")],
                   check=True, timeout=TIMEOUT_SECONDS)
    for path, frame in zip(paths, inputs):
        np.testing.assert_array_equal(dask_denoise.read_nv12(tmp_path / "out" / path.name, 64, 48),
                                      uvdenoise.denoise(frame))
