"""scripts/run.sh: when it builds, that Wine stays out of the user's home, and
that --help and --version come through as vl-dren's own.

- One table of what happens in a clone after a build (an output written
  there, a test's source or a source of the build changed, ...) and whether
  run.sh builds again, decided by scripts/run-sources.sh over a small tree
  laid out as CMake's makefiles are; and the list it makes from this build
  tree's own makefiles.
- A Wine prefix made anew and a picture scattered in it, with a fresh home
  folder that must stay empty.
- run.sh --help, -h, --version and -V print what vl-dren.exe prints and not
  a word more; a picture scattered still says so. Only when this tree is
  BUILD_ROOT/windows, as run.sh names it.

Usage: run_script.py BUILD_DIR VL_DREN_EXE SAMPLE_BMP WORK_DIR
"""
import os
import shutil
import subprocess
import sys
import time

from table_checks import check, finish

BUILD, EXE, SAMPLE, WORK = (os.path.abspath(a) for a in sys.argv[1:5])
SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SOURCES = os.path.join(SOURCE, "scripts", "run-sources.sh")
WINE_ENV = os.path.join(SOURCE, "cmake", "wine-env.sh")
WINE_RUN = os.path.join(SOURCE, "cmake", "wine-run.sh")
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)


def write(path, text=""):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def run(command, **options):
    """Status, stdout and stderr; through files, since a Wine server started here would hold pipes open."""
    with open(os.path.join(WORK, "out"), "w+b") as out, open(os.path.join(WORK, "err"), "w+b") as err:
        status = subprocess.run(command, stdout=out, stderr=err, stdin=subprocess.DEVNULL, timeout=240,
                                **options).returncode
        out.seek(0)
        err.seek(0)
        return status, out.read().decode().replace("\r\n", "\n"), err.read().decode().replace("\r\n", "\n")


def small_clone(where):
    """A clone and its build tree: vl-dren built from src/ after lib, which names a module-definition file; the
    configuration read CMakeLists.txt and a test's source."""
    build = os.path.join(where, "build", "windows")
    files = {name: os.path.join(where, name) for name in
             ("src/main.cpp", "src/main.h", "src/lib.def", "CMakeLists.txt", "tests/t.cpp", "README.md")}
    for path in files.values():
        write(path)
    write(os.path.join(build, "CMakeFiles", "Makefile2"),
          "src/CMakeFiles/vl-dren.dir/all: src/CMakeFiles/lib.dir/all\n\t$(MAKE) -f src/CMakeFiles/vl-dren.dir/build.make\n")
    write(os.path.join(build, "CMakeFiles", "Makefile.cmake"),
          f'set(CMAKE_MAKEFILE_DEPENDS\n  "CMakeCache.txt"\n  "{files["CMakeLists.txt"]}"\n  "{files["tests/t.cpp"]}"\n)\n')
    write(os.path.join(build, "src", "CMakeFiles", "vl-dren.dir", "main.cpp.obj.d"),
          f"src/CMakeFiles/vl-dren.dir/main.cpp.obj: \\\n {files['src/main.cpp']} /usr/include/stdio.h \\\n"
          f" {files['src/main.h']} {build}/made.h\n")
    write(os.path.join(build, "src", "CMakeFiles", "lib.dir", "build.make"),
          f"src/liblib.a: {files['src/lib.def']}\n")
    return build, files


def builds_after(change):
    """Whether run-sources.sh asks for a build after change(files, build) follows a recorded build."""
    where = os.path.join(WORK, "clone")
    shutil.rmtree(where, ignore_errors=True)
    build, files = small_clone(where)
    long_ago = time.time() - 100
    for path in files.values():
        os.utime(path, (long_ago, long_ago))
    write(os.path.join(build, "run-build.started"))
    os.utime(os.path.join(build, "run-build.started"), (long_ago + 50, long_ago + 50))
    status, _, errors = run(["sh", SOURCES, "record", build, where])
    check(status == 0, f"run-sources.sh record: status {status}, {errors!r}")
    change(files, build)
    status, changed, _ = run(["sh", SOURCES, "changed", build, where])
    return status == 0, changed.strip()


def touch(name):
    return lambda files, build: os.utime(files[name])


def check_rebuild_decisions():
    cases = [
        ("nothing", lambda files, build: None, False),
        ("an output written at the clone's top", lambda files, build: write(os.path.join(build, "../../out.jpg")), False),
        ("an output written beside the sources", lambda files, build: write(os.path.join(build, "../../src/o.bmp")),
         False),
        ("a new source no target builds", lambda files, build: write(os.path.join(build, "../../src/new.cpp")), False),
        ("a file of the build tree", lambda files, build: write(os.path.join(build, "made.h")), False),
        ("a test's source the configuration read", touch("tests/t.cpp"), False),
        ("the README", touch("README.md"), False),
        ("a source", touch("src/main.cpp"), True),
        ("a header it includes", touch("src/main.h"), True),
        ("a file a target it is built after names", touch("src/lib.def"), True),
        ("a CMakeLists.txt", touch("CMakeLists.txt"), True),
        ("a source removed", lambda files, build: os.remove(files["src/main.cpp"]), True),
        ("no list yet", lambda files, build: os.remove(os.path.join(build, "run-sources.txt")), True),
    ]
    for name, change, wanted in cases:
        builds, changed = builds_after(change)
        check(builds == wanted, f"after {name}: {'builds' if builds else 'no build'} {changed}")


def check_real_list():
    """The list made from a copy of this tree's makefiles (naming the copy where they name the tree): the two
    targets' sources and what they are built after, never a test's source or a file of the build tree."""
    copy = os.path.join(WORK, "tree")
    for folder, folders, names in os.walk(BUILD):
        folders[:] = [f for f in folders if os.path.join(folder, f) != WORK]
        for name in names:
            if name.endswith(".d") or name in ("build.make", "compiler_depend.make", "Makefile2", "Makefile.cmake"):
                with open(os.path.join(folder, name)) as f:
                    text = f.read().replace(BUILD + "/", copy + "/")
                write(os.path.join(copy, os.path.relpath(folder, BUILD), name), text)
    write(os.path.join(copy, "run-build.started"))
    status, _, errors = run(["sh", SOURCES, "record", copy, SOURCE])
    with open(os.path.join(copy, "run-sources.txt")) as f:
        listed = [os.path.relpath(line.strip(), SOURCE) for line in f]
    wanted = ["cli/main.cpp", "plugin/VL_DREN.def", "dialog/options_dialog.rc", "engine/scatter.h",
              "picture/codec_libraries_win32.cpp", "CMakeLists.txt", "cmake/mingw-w64-x86_64.cmake"]
    check(status == 0 and all(name in listed for name in wanted), f"this tree's list holds {wanted}: {errors!r}")
    stray = [name for name in listed if name.startswith(("tests/", "build", "..")) and not name.endswith("CMakeLists.txt")]
    check(not stray, f"this tree's list holds no test source and no built file: {stray[:5]}")


def check_home_untouched():
    home = os.path.join(WORK, "home")
    tree = os.path.join(WORK, "fresh")
    os.makedirs(home)
    os.makedirs(tree)
    environment = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
    environment["HOME"] = home
    try:
        status, _, errors = run(["sh", WINE_ENV, "start", tree, "--no-display"], env=environment)
        check(status == 0, f"a new prefix: status {status}, {errors.strip()!r}")
        status, _, errors = run(["sh", WINE_RUN, tree, EXE, "-q", SAMPLE, os.path.join(WORK, "fresh.bmp")],
                                env=environment)
        check(status == 0, f"a picture scattered in it: status {status}, {errors.strip()!r}")
    finally:
        run(["sh", WINE_ENV, "stop", tree], env=environment)
    written = [os.path.relpath(os.path.join(folder, name), home) for folder, folders, names in os.walk(home)
               for name in folders + names]
    check(not written, f"the home folder stays empty: {written[:6]}")


def check_passthrough():
    if os.path.basename(BUILD) != "windows":
        print(f"skip run.sh --help: this tree is {BUILD}, not BUILD_ROOT/windows")
        return
    environment = dict(os.environ, BUILD_ROOT=os.path.dirname(BUILD))
    script = ["sh", os.path.join(SOURCE, "scripts", "run.sh")]
    run(script + ["--version"], env=environment, cwd=WORK)  # builds when the tree was not built by run.sh
    for option in ("--help", "-h", "--version", "-V"):
        _, bare, _ = run(["sh", WINE_RUN, BUILD, EXE, option])
        status, printed, errors = run(script + [option], env=environment, cwd=WORK)
        check(status == 0 and printed == bare and bare and errors == "",
              f"run.sh {option}: status {status}, {len(printed)} characters of {len(bare)}, stderr {errors!r}")
    status, _, errors = run(script + ["-q", SAMPLE, os.path.join(WORK, "run.bmp")], env=environment, cwd=WORK)
    check(status == 0 and "run: scattered through VL_DREN.dll under Wine\n" in errors,
          f"run.sh on a picture says so: status {status}, {errors!r}")


check_rebuild_decisions()
check_real_list()
check_home_untouched()
check_passthrough()
finish("run_script")
