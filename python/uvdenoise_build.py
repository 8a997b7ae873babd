# SPDX-License-Identifier: BSD-3-Clause
"""The in-tree PEP 517 build backend of the uvdenoise Python module.

`pip install .` from a checkout calls it (pyproject.toml names it, with
backend-path = ["python"] and no build requirements): it configures the
project with CMake for the interpreter that runs it, builds the module
alone, with the uvdenoise libraries linked statically into it, in a
temporary folder, and writes a wheel of the module and its dist-info.

It needs what the module's build needs: cmake, a C++ compiler, pybind11
(Debian's pybind11-dev), Python's headers and libyuv's development files.
Environment: CMAKE_BUILD_PARALLEL_LEVEL sets the build's jobs (default:
the CPUs, at most 8); UVDENOISE_CMAKE_ARGS adds configure arguments.
"""
import base64
import hashlib
import io
import os
import re
import shlex
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import zipfile

NAME = "uvdenoise"
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SUMMARY = "Chroma denoising of NV12/NV21 frames (uvdenoise's frame helper) on numpy arrays"
MAX_DEFAULT_JOBS = 8
# What an sdist leaves out: builds, version control, caches.
SDIST_SKIPPED = {"build", ".git", "__pycache__", ".pytest_cache"}

# The smallest build that has the module: the libraries (static) and the
# tool's conversion library it links; no tests, benchmarks or plugin.
CMAKE_OPTIONS = [
    "-DCMAKE_BUILD_TYPE=Release",
    "-DBUILD_SHARED_LIBS=OFF",
    "-DUVD_BUILD_TESTS=OFF",
    "-DUVD_BUILD_BENCH=OFF",
    "-DUVD_BUILD_GST=OFF",
    "-DUVD_BUILD_TOOLS=ON",
    "-DUVD_BUILD_PYTHON=ON",
]
MODULE_TARGET = "uvdenoise_python"


def version():
    """The library's version, from its public header."""
    with open(os.path.join(SOURCE_DIR, "include", "uv_denoise.h"), encoding="utf-8") as header:
        match = re.search(r'^#define UV_DENOISE_VERSION_STRING "([0-9.]+)"', header.read(), re.M)
    if not match:
        raise RuntimeError("include/uv_denoise.h has no UV_DENOISE_VERSION_STRING")
    return match.group(1)


def wheel_tag():
    """This interpreter's tag: the module is built for it alone."""
    python = f"cp{sys.version_info.major}{sys.version_info.minor}"
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"{python}-{python}-{platform}"


def dist_info_name():
    return f"{NAME}-{version()}.dist-info"


def metadata_text():
    return "\n".join([
        "Metadata-Version: 2.1",
        f"Name: {NAME}",
        f"Version: {version()}",
        f"Summary: {SUMMARY}",
        "License: BSD-3-Clause",
        "Requires-Python: >=3.8",
        "Requires-Dist: numpy",
        "",
    ])


def wheel_text():
    return "\n".join([
        "Wheel-Version: 1.0",
        "Generator: uvdenoise_build",
        "Root-Is-Purelib: false",
        f"Tag: {wheel_tag()}",
        "",
    ])


def record_line(path, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{path},sha256={digest},{len(data)}"


def build_jobs():
    return os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(
        min(MAX_DEFAULT_JOBS, os.cpu_count() or 1))


def run(command):
    print("uvdenoise_build:", shlex.join(command), flush=True)
    subprocess.run(command, check=True)


def build_module(build_dir):
    """Configures and builds the module; returns its file's path."""
    extra = shlex.split(os.environ.get("UVDENOISE_CMAKE_ARGS", ""))
    generator = ["-G", "Ninja"] if _has_program("ninja") else []
    run(["cmake", "-S", SOURCE_DIR, "-B", build_dir, *generator, *CMAKE_OPTIONS,
         f"-DPython3_EXECUTABLE={sys.executable}", *extra])
    run(["cmake", "--build", build_dir, "--target", MODULE_TARGET, "--parallel", build_jobs()])
    module = os.path.join(build_dir, "python", NAME + sysconfig.get_config_var("EXT_SUFFIX"))
    if not os.path.isfile(module):
        raise RuntimeError(f"the build made no {module}: is pybind11-dev or libyuv-dev missing? "
                           "(see cmake's messages above)")
    return module


def _has_program(name):
    return any(os.access(os.path.join(folder, name), os.X_OK)
               for folder in os.environ.get("PATH", "").split(os.pathsep) if folder)


# --- PEP 517 hooks ----------------------------------------------------------

def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    dist_info = os.path.join(metadata_directory, dist_info_name())
    os.makedirs(dist_info, exist_ok=True)
    for name, text in (("METADATA", metadata_text()), ("WHEEL", wheel_text())):
        with open(os.path.join(dist_info, name), "w", encoding="utf-8") as f:
            f.write(text)
    return dist_info_name()


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    with tempfile.TemporaryDirectory(prefix="uvdenoise-build-") as build_dir:
        module = build_module(build_dir)
        with open(module, "rb") as f:
            files = {os.path.basename(module): f.read()}
    dist_info = dist_info_name()
    files[f"{dist_info}/METADATA"] = metadata_text().encode()
    files[f"{dist_info}/WHEEL"] = wheel_text().encode()
    record = [record_line(path, data) for path, data in files.items()]
    files[f"{dist_info}/RECORD"] = ("\n".join(record + [f"{dist_info}/RECORD,,"]) + "\n").encode()
    wheel_name = f"{NAME}-{version()}-{wheel_tag()}.whl"
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), "w",
                         zipfile.ZIP_DEFLATED) as wheel:
        for path, data in files.items():
            info = zipfile.ZipInfo(path, date_time=(1980, 1, 1, 0, 0, 0))
            info.external_attr = (0o755 if path.endswith(".so") else 0o644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)
    return wheel_name


def build_sdist(sdist_directory, config_settings=None):
    """The checkout's files (no builds or version control) and PKG-INFO."""
    base = f"{NAME}-{version()}"
    sdist_name = base + ".tar.gz"
    with tarfile.open(os.path.join(sdist_directory, sdist_name), "w:gz") as sdist:
        for folder, subfolders, names in os.walk(SOURCE_DIR):
            subfolders[:] = sorted(d for d in subfolders if d not in SDIST_SKIPPED)
            for name in sorted(names):
                path = os.path.join(folder, name)
                sdist.add(path, arcname=f"{base}/{os.path.relpath(path, SOURCE_DIR)}",
                          recursive=False)
        pkg_info = metadata_text().encode()
        info = tarfile.TarInfo(f"{base}/PKG-INFO")
        info.size = len(pkg_info)
        sdist.addfile(info, io.BytesIO(pkg_info))
    return sdist_name
