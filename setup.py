"""Builds the extension vintrel._core with the project's CMake build (VINTREL_PYTHON).

pip runs this through pyproject.toml; the CMake build tree is kept in
build-python/ of the clone, so a second install rebuilds only what changed.
The version is the CMake project's, as `vintrel --version` prints it.
"""
import os
import re
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(vintrel\b[^)]*\bVERSION\s+([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        module_dir = Path(self.get_ext_fullpath(ext.name)).resolve().parent
        tree = ROOT / "build-python" / f"cmake-{sys.implementation.cache_tag}"
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
        subprocess.check_call([
            "cmake", "-S", str(ROOT), "-B", str(tree),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DVINTREL_PYTHON=ON",
            "-DVINTREL_TESTS=OFF",
            f"-DPython_EXECUTABLE={sys.executable}",
            f"-DVINTREL_PYTHON_MODULE_DIR={module_dir}",
        ])
        subprocess.check_call(["cmake", "--build", str(tree), "--target", "_core", "-j", jobs])


setup(
    version=project_version(),
    ext_modules=[Extension("vintrel._core", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": "build-python/setuptools"}},
    zip_safe=False,
)
