"""pip install . of the module vorlanix: setuptools copies the package's
Python files and has the project's own CMake build the extension, the same
build that makes the commands (no second description of the C++ sources).

VORLANIX_BUILD_DIR names the CMake build directory (default build/pip in
the checkout); one that has the module built already is reused as it is.
VORLANIX_CMAKE_ARGS adds arguments to its configuration.
"""

import os
import pathlib
import re
import shlex
import shutil
import subprocess
import sys

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

SOURCE = pathlib.Path(__file__).resolve().parent


def version():
    text = (SOURCE / "CMakeLists.txt").read_text()
    return re.search(r"project\(Vorlanix VERSION ([0-9.]+)", text).group(1)


class BuildWithCMake(build_py):
    def run(self):
        super().run()
        build = pathlib.Path(os.environ.get("VORLANIX_BUILD_DIR", SOURCE / "build" / "pip")).resolve()
        if not (build / "CMakeCache.txt").exists():
            subprocess.run(
                ["cmake", "-S", str(SOURCE), "-B", str(build), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                 f"-DPython3_EXECUTABLE={sys.executable}", "-DVORLANIX_TESTS=OFF",
                 *shlex.split(os.environ.get("VORLANIX_CMAKE_ARGS", ""))],
                check=True,
            )
        subprocess.run(["cmake", "--build", str(build), "--target", "vorlanix_python"], check=True)
        target = pathlib.Path(self.build_lib) / "vorlanix"
        for extension in (build / "python" / "vorlanix").glob("_vorlanix*.so"):
            shutil.copy2(extension, target / extension.name)


class BinaryDistribution(Distribution):
    def has_ext_modules(self):
        return True


setup(
    version=version(),
    packages=["vorlanix"],
    package_dir={"vorlanix": "python/vorlanix"},
    package_data={"vorlanix": ["py.typed", "*.pyi"]},
    cmdclass={"build_py": BuildWithCMake},
    distclass=BinaryDistribution,
)
