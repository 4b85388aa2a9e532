# Builds the extension with the library's and the engine's own sources from
# this clone, so that the module gives exactly the library's results without
# the library being installed first. Metadata is in pyproject.toml.
import re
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


def library_sources():
    # The reference pass is only the tests' oracle, and of the files for each
    # system only this system's is built; everything else in lib/ and engine/
    # is the library.
    other_system = "_posix.cpp" if sys.platform == "win32" else "_win32.cpp"
    sources = sorted(ROOT.glob("lib/*.cpp")) + sorted(ROOT.glob("engine/*.cpp"))
    return [str(path) for path in sources if not path.name.endswith(("_reference.cpp", other_system))]


class BuildWithLibrary(build_ext):
    # The library's sources lie outside this directory, where setuptools'
    # source lists may not point, so they are compiled here and linked in as
    # objects.
    def build_extension(self, extension):
        objects = self.compiler.compile(
            library_sources(),
            output_dir=self.build_temp,
            include_dirs=extension.include_dirs,
            extra_postargs=extension.extra_compile_args,
        )
        extension.extra_objects = objects
        super().build_extension(extension)


setup(
    version=library_version(),
    cmdclass={"build_ext": BuildWithLibrary},
    ext_modules=[
        Extension(
            "vl_dren._native",
            sources=["vl_dren/_native.cpp"],
            include_dirs=[str(ROOT), str(ROOT / "lib")],
            language="c++",
            # The native tree's Release flags, without Python's debug information.
            extra_compile_args=["-std=c++17", "-O3", "-DNDEBUG", "-g0", "-fvisibility=hidden"],
        )
    ],
)
