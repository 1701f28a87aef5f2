"""The pellucine package for pip, built from the repository's C++ offline:

    python3 -m venv --system-site-packages venv     # Debian's numpy
    venv/bin/pip install --no-index --no-build-isolation ./python

The compiled module is built by CMake from the whole repository, as
scripts/build-all builds it, in a temporary folder. Where the
package folder already holds a compiled module for this interpreter (a copy
of a built package, as scripts/package makes the wheel from), that module is
taken as it is; PELLUCINE_VERSION then gives the version.
"""

import atexit
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
REPOSITORY = HERE.parent
# Everything the build writes goes into a folder of its own, never into the
# sources, so that no file of an earlier build finds its way into a wheel.
WORK = tempfile.mkdtemp(prefix="pellucine-build-")
atexit.register(shutil.rmtree, WORK, ignore_errors=True)


def project_version() -> str:
    if "PELLUCINE_VERSION" in os.environ:
        return os.environ["PELLUCINE_VERSION"]
    found = re.search(r"project\(Pellucine VERSION ([0-9.]+)", (REPOSITORY / "CMakeLists.txt").read_text())
    if not found:
        sys.exit("setup.py: no project version in CMakeLists.txt; set PELLUCINE_VERSION")
    return found.group(1)


class CMakeBuild(build_ext):
    """Builds the compiled module with CMake, or takes the one already built."""

    def build_extension(self, extension: Extension) -> None:
        target = Path(self.get_ext_fullpath(extension.name))
        built = HERE / "pellucine" / target.name
        if not built.exists():
            build = Path(self.build_temp).resolve() / "cmake"
            subprocess.run(["cmake", "-S", str(REPOSITORY), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                            "-DPELLUCINE_BUILD_TESTS=OFF", f"-DPython_EXECUTABLE={sys.executable}"], check=True)
            subprocess.run(["cmake", "--build", str(build), "--target", "pellucine_python",
                            "--parallel", str(len(os.sched_getaffinity(0)))], check=True)
            built = build / "python" / "pellucine" / target.name
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    name="pellucine",
    version=project_version(),
    description="The Pellucine stereo effect on numpy arrays, bit for bit as its plug-ins",
    long_description=(HERE / "pellucine" / "__init__.py").read_text().split('"""')[1],
    long_description_content_type="text/plain",
    author="marrowlark",
    license="MIT",
    python_requires=">=3.9",
    install_requires=["numpy"],
    packages=["pellucine"],
    package_data={"pellucine": ["_pellucine.pyi", "py.typed"]},
    ext_modules=[Extension("pellucine._pellucine", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
    options={"build": {"build_base": WORK}, "egg_info": {"egg_base": WORK}},
)
