#!/usr/bin/python3
"""Runs the commands of the front page and the guides as a reader would: in a
fresh copy of the clone (its tracked files only, no build trees), with a home
folder of its own. Every ```sh block of a page runs in order in one shell with
`set -eu`, from the top of the copy, after photo.png and photo.bmp (the
sample) are put there for the commands that name a picture of the reader's.
Each page must succeed and leave what it promises.
Usage: docs_commands.py SOURCE_DIR SCRATCH_DIR"""
import os
import re
import shutil
import subprocess
import sys

# The pages in the order a reader goes, each with the files its commands must
# leave, relative to the copy (~ is the home folder).
PAGES = [
    ("README.md", ["out.png", "scattered/photo.png", "scattered/out.png", "out.bmp", "~/.local/bin/vl-dren",
                   "~/.local/share/man/man1/vl-dren.1.gz"]),
    ("docs/library.md", ["scatter_example", "build-example/scatter_example"]),
    ("docs/gimp.md", ["~/.config/GIMP/2.10/plug-ins/vl-dren-gimp/vl-dren-gimp"]),
    ("docs/python.md", ["venv/bin/python"]),
    ("docs/web.md", ["build/native/web/index.html", "build/native/web/vl-dren/vl_dren.wasm"]),
]


def sh_blocks(text):
    return re.findall(r"^```sh\n(.*?)^```$", text, flags=re.S | re.M)


def fresh_copy(source, copy):
    """The files a clone holds, as they are in the working tree."""
    listed = subprocess.run(["git", "-C", source, "ls-files", "-z"], capture_output=True)
    if listed.returncode == 0:
        for name in listed.stdout.decode().split("\0"):
            if name and os.path.isfile(os.path.join(source, name)):
                os.makedirs(os.path.dirname(os.path.join(copy, name)), exist_ok=True)
                shutil.copy2(os.path.join(source, name), os.path.join(copy, name))
    else:  # not a git checkout: everything but build trees
        shutil.copytree(source, copy, ignore=shutil.ignore_patterns("build", "build-*", ".git"))


def main():
    source, scratch = sys.argv[1], sys.argv[2]
    shutil.rmtree(scratch, ignore_errors=True)
    copy = os.path.join(scratch, "clone")
    home = os.path.join(scratch, "home")
    os.makedirs(home)
    fresh_copy(source, copy)
    shutil.copy(os.path.join(copy, "docs", "sample.png"), os.path.join(copy, "photo.png"))
    shutil.copy(os.path.join(copy, "samples", "sample.bmp"), os.path.join(copy, "photo.bmp"))
    environment = {name: value for name, value in os.environ.items()
                   if name not in ("XDG_CONFIG_HOME", "PKG_CONFIG_PATH", "LD_LIBRARY_PATH", "BUILD_ROOT",
                                   "CMAKE_PREFIX_PATH", "MAKEFLAGS")}
    environment["HOME"] = home
    # The codec libraries the Windows tree cross-builds are kept once for the
    # machine (the test command has built them); a fresh home would build
    # them all again, for minutes.
    environment["XDG_CACHE_HOME"] = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    failures = 0
    for page, promised in PAGES:
        with open(os.path.join(copy, page), encoding="utf-8") as file:
            blocks = sh_blocks(file.read())
        if not blocks:
            print(f"FAIL: {page} has no sh block")
            failures += 1
            continue
        script = "set -eux\n" + "\n".join(blocks)
        run = subprocess.run(["sh", "-c", script], cwd=copy, env=environment, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True)
        missing = [name for name in promised
                   if not os.path.exists(os.path.join(home, name[2:]) if name.startswith("~/")
                                         else os.path.join(copy, name))]
        if run.returncode != 0 or missing:
            print(f"FAIL: {page}: status {run.returncode}, missing {missing}\n{run.stdout[-6000:]}")
            failures += 1
        else:
            print(f"ok: {page}: {len(blocks)} blocks")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
