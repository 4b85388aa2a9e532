"""What the command's table tests share: each check says one line, and the
failures are kept for the exit status and the summary."""
import os
import subprocess
import sys

failures = []


def check(condition, message):
    print(("ok " if condition else "FAILED ") + message)
    if not condition:
        failures.append(message)
    return condition


def finish(name):
    """Prints how many checks failed and exits with 1 when any did."""
    print(f"{name}: {len(failures)} failed")
    sys.exit(1 if failures else 0)


WINE_RUN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake", "wine-run.sh")


def wine_arguments(argv, first):
    """The Windows tree's "--wine BUILD_DIR NATIVE_VL_DREN" at argv[first:], or (None, None)."""
    if len(argv) > first + 2 and argv[first] == "--wine":
        return argv[first + 1], argv[first + 2]
    return None, None


def _files(directories):
    found = {}
    for directory in directories:
        for parent, _, names in os.walk(directory):
            for name in names:
                name = os.path.join(parent, name)
                if os.path.isfile(name) and not os.path.islink(name):
                    status = os.stat(name)
                    found[name] = (status.st_size, status.st_mtime_ns)
    return found


def _read(name):
    with open(name, "rb") as file:
        return file.read()


class Runner:
    """Runs vl-dren with arguments: natively the program itself; in the Windows
    tree the native vl-dren first, on the same files, then, with the files put
    back as they were, vl-dren.exe under Wine, which must give the native
    status, message and bytes (on stdout and in every file written under the
    work directory). Returns the Windows program's CompletedProcess."""

    def __init__(self, program, work, wine_build=None, native=None, timeout=None):
        self.program, self.work, self.wine_build, self.native = program, os.path.abspath(work), wine_build, native
        self.timeout = timeout
        if wine_build and not os.access(native, os.X_OK):
            print(f"FAILED no native vl-dren at {native} to compare with: build the native tree first")
            sys.exit(1)

    def __call__(self, arguments, stdin=None, text=True):
        if not self.wine_build:
            return self._run([self.program, *arguments], stdin, text)
        # What the native run may change in place: the files named, and
        # those in the folders named.
        named = [os.path.abspath(a) for a in arguments if os.path.exists(a)]
        kept = {name: _read(name) for name in [*_files(a for a in named if os.path.isdir(a)),
                                               *(a for a in named if os.path.isfile(a))]}
        before = _files([self.work])
        native = self._run([self.native, *arguments], stdin, text)
        after = _files([self.work])
        written = {name: _read(name) for name, stamp in after.items() if before.get(name) != stamp}
        for name in written:
            if name not in kept:
                os.remove(name)
        for name, data in kept.items():
            if name in written or name not in after:
                with open(name, "wb") as file:
                    file.write(data)
        result = self._run(["sh", WINE_RUN, self.wine_build, self.program, *arguments], stdin, text)
        shown = " ".join(arguments)
        check(result.returncode == native.returncode and result.stderr == native.stderr,
              f"Windows as native: {shown}: status {result.returncode} {result.stderr.strip()!r}, native "
              f"{native.returncode} {native.stderr.strip()!r}")
        check(result.stdout == native.stdout, f"Windows as native: {shown}: the same output on stdout")
        for name, data in written.items():
            check(os.path.isfile(name) and _read(name) == data,
                  f"Windows as native: {shown}: {os.path.relpath(name, self.work)} byte for byte")
        return result

    def _run(self, command, stdin, text):
        result = subprocess.run(command, input=stdin, capture_output=True, timeout=self.timeout)
        if text:
            result.stdout = result.stdout.decode(errors="replace").replace("\r\n", "\n")
        result.stderr = result.stderr.decode(errors="replace").replace("\r\n", "\n")
        return result
