# SPDX-License-Identifier: BSD-3-Clause
"""Denoising many frames on a Dask cluster: each worker process runs
uvdenoise.denoise on the frames it is given, and the results come back in
order. The module must be installed where the workers run (pip install .
on each machine, or the same PYTHONPATH); frames travel as numpy arrays.

As a library:

    from dask.distributed import Client
    from dask_denoise import denoise_frames
    with Client("tcp://scheduler:8786") as client:
        clean = denoise_frames(client, frames, threads_per_frame=4, filter="guided")

As a program, on raw NV12 files (even width), with a cluster of its own on
this machine, or a running scheduler with --scheduler:

    python3 dask_denoise.py --size 1920x1080 --workers 2 in1.nv12 in2.nv12 ... outdir/

Each worker's calls keep a thread pool of threads_per_frame threads; give
a worker about as many as the CPUs it may use, divided by its Dask threads,
so that the workers of one machine do not oversubscribe it.
"""
import argparse
import os
import sys

import numpy as np

import uvdenoise

# How long to wait for workers and results before giving up.
DEFAULT_TIMEOUT_SECONDS = 120


def denoise_one(frame, chroma=None, **settings):
    """Runs on a worker: one frame (or luma and chroma planes) denoised."""
    return uvdenoise.denoise(frame, chroma, **settings)


def denoise_frames(client, frames, threads_per_frame=1, timeout=DEFAULT_TIMEOUT_SECONDS,
                   **settings):
    """Denoises every frame on the client's cluster; returns the results in
    the frames' order. A frame is what uvdenoise.denoise takes as its first
    argument (a one-array NV12 frame); settings are its keywords (filter,
    strength, thresholds, strip_rows)."""
    from dask.distributed import wait
    futures = client.map(denoise_one, list(frames), threads=threads_per_frame, pure=False,
                         **settings)
    wait(futures, timeout=timeout)
    return client.gather(futures)


def local_cluster(workers, threads_per_worker=1):
    """A cluster of worker processes on this machine, reached over loopback
    only, with no dashboard."""
    from dask.distributed import LocalCluster
    return LocalCluster(n_workers=workers, processes=True, threads_per_worker=threads_per_worker,
                        host="127.0.0.1", dashboard_address=None, scheduler_port=0)


def read_nv12(path, width, height):
    rows = height + (height + 1) // 2
    data = np.fromfile(path, np.uint8)
    if data.size != rows * width:
        raise ValueError(f"{path}: {data.size} bytes is not one {width}x{height} NV12 frame")
    return data.reshape(rows, width)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size", required=True, help="WIDTHxHEIGHT of every frame (even width)")
    parser.add_argument("--scheduler", help="address of a running scheduler (default: a local "
                        "cluster of --workers processes)")
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--threads-per-frame", type=int,
                        default=max(1, (os.cpu_count() or 1) // 2))
    parser.add_argument("--filter", choices=uvdenoise.filters(),
                        help="default: denoise()'s own default filter")
    parser.add_argument("inputs", nargs="+", help="raw NV12 files, then the output folder")
    args = parser.parse_args(argv)
    width, height = (int(n) for n in args.size.lower().split("x"))
    *inputs, out_dir = args.inputs
    frames = [read_nv12(p, width, height) for p in inputs]

    from dask.distributed import Client
    cluster = None if args.scheduler else local_cluster(args.workers)
    with Client(args.scheduler or cluster, timeout=DEFAULT_TIMEOUT_SECONDS) as client:
        settings = {} if args.filter is None else {"filter": args.filter}
        results = denoise_frames(client, frames, args.threads_per_frame, **settings)
    if cluster is not None:
        cluster.close()
    os.makedirs(out_dir, exist_ok=True)
    for path, result in zip(inputs, results):
        result.tofile(os.path.join(out_dir, os.path.basename(path)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
