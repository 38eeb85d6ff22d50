"""Builds the module mvnmoments._mvnmoments with the project's CMake build, for the
interpreter that runs pip (pip install --no-build-isolation . uses the installed setuptools,
NumPy and pybind11, so no package index is needed). The version comes from the file VERSION
(pyproject.toml), and MANIFEST.in puts the source tree in the sdist."""

import os
import pathlib
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).parent.resolve()


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        subprocess.check_call([
            "cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
            f"-DPython_EXECUTABLE={sys.executable}", "-DMVNMOMENTS_OCTAVE=OFF", "-DMVNMOMENTS_MATLAB=OFF",
            "-DMVNMOMENTS_TESTS=OFF", "-DMVNMOMENTS_BENCHMARKS=OFF", "-DMVNMOMENTS_CLI=OFF",
            "-DMVNMOMENTS_SHARED_LIBRARY=OFF",
        ])
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.check_call(["cmake", "--build", str(build), "--target", "_mvnmoments", "-j", jobs])
        built = next((build / "python" / "mvnmoments").glob("_mvnmoments*.so"))
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    packages=["mvnmoments"],
    package_dir={"": "python"},
    package_data={"mvnmoments": ["py.typed"]},  # the package has type hints (PEP 561)
    ext_modules=[CMakeExtension("mvnmoments._mvnmoments")],
    cmdclass={"build_ext": CMakeBuild},
)
