# Builds the extension from this clone's CMake tree: its vl_dren_python target
# links vl-dren's own command code (options, picture files, engine) and the
# library's pass, against the system's codec libraries, so that the module
# and its vl-dren command write exactly the native vl-dren's bytes. Metadata
# is in pyproject.toml.
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent.parent


def library_version():
    # The package carries the library's version, read from its header.
    header = (ROOT / "lib" / "vl_dren.h").read_text()
    parts = [re.search(rf"#define VL_DREN_VERSION_{part} (\d+)", header).group(1) for part in ("MAJOR", "MINOR", "PATCH")]
    return ".".join(parts)


class BuildWithCMake(build_ext):
    # The sources lie outside this directory and are built by the project's
    # own CMake targets, with the Python that runs this build.
    def build_extension(self, extension):
        tree = Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(tree), "-DCMAKE_BUILD_TYPE=Release", "-DVL_DREN_BENCHMARKS=OFF",
            f"-DPYTHON_EXECUTABLE={sys.executable}",
        ]
        subprocess.run(configure, check=True, stdout=subprocess.DEVNULL)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(os.cpu_count() or 1, 6))
        subprocess.run(["cmake", "--build", str(tree), "--target", "vl_dren_python", "-j", jobs], check=True)
        suffix = self.get_ext_filename("_native")[len("_native"):]
        built = tree / "python" / f"_native{suffix}"
        if not built.exists():
            raise RuntimeError(f"the CMake build made no {built.name} for this Python ({sys.executable})")
        target = Path(self.get_ext_fullpath(extension.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    version=library_version(),
    cmdclass={"build_ext": BuildWithCMake},
    ext_modules=[Extension("vl_dren._native", sources=[])],
)
