# SPDX-License-Identifier: BSD-3-Clause
"""`pip install` of the checkout into a fresh virtual environment, and the
module imported and called from there, outside the source tree; the
backend's sdist holds the sources and no build.
    python3 check_pip_install.py SOURCE_DIR"""
import os
import subprocess
import sys
import tarfile
import tempfile

SOURCE_DIR = os.path.abspath(sys.argv[1])
PIP_TIMEOUT_SECONDS = 900

CALL = """
import numpy as np, uvdenoise
frame = np.full((48, 64), 128, np.uint8)
noisy = uvdenoise.add_noise(frame, sigma=6)
out = uvdenoise.denoise(noisy, threads=2)
assert out.shape == frame.shape and not np.array_equal(out, noisy)
assert uvdenoise.chroma_psnr(uvdenoise.split(frame)[1], uvdenoise.split(out)[1]) > \\
    uvdenoise.chroma_psnr(uvdenoise.split(frame)[1], uvdenoise.split(noisy)[1])
luma, chroma = uvdenoise.rgb_to_nv12(np.zeros((4, 4, 3), np.uint8), matrix="bt709")
assert (luma == 16).all() and (chroma == 128).all()
print(uvdenoise.__file__)
"""


def check_install(work):
    venv = os.path.join(work, "venv")
    # Debian's numpy comes from the system's site-packages.
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", venv], check=True)
    python = os.path.join(venv, "bin", "python")
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "LD_LIBRARY_PATH")}
    subprocess.run([python, "-m", "pip", "install", "--no-index", "--no-cache-dir",
                    "--disable-pip-version-check", SOURCE_DIR],
                   check=True, env=env, timeout=PIP_TIMEOUT_SECONDS)
    outside = os.path.join(work, "elsewhere")
    os.mkdir(outside)
    where = subprocess.run([python, "-c", CALL], check=True, env=env, cwd=outside,
                           capture_output=True, text=True).stdout.strip()
    if not where.startswith(venv + os.sep):
        sys.exit(f"imported {where}, not the module installed in {venv}")
    print("installed module imported:", where)


def check_sdist(work):
    sys.path.insert(0, os.path.join(SOURCE_DIR, "python"))
    import uvdenoise_build
    name = uvdenoise_build.build_sdist(work)
    with tarfile.open(os.path.join(work, name)) as sdist:
        names = sdist.getnames()
    base = name[:-len(".tar.gz")]
    for needed in ("pyproject.toml", "PKG-INFO", "python/uvdenoise_module.cc",
                   "python/uvdenoise_build.py", "CMakeLists.txt", "include/uv_denoise_frame.h"):
        if f"{base}/{needed}" not in names:
            sys.exit(f"the sdist lacks {needed}")
    if any(n.startswith(f"{base}/build/") or "/.git/" in n for n in names):
        sys.exit("the sdist holds a build or version control")


with tempfile.TemporaryDirectory(prefix="uvdenoise-pip-") as work:
    check_install(work)
    check_sdist(work)
