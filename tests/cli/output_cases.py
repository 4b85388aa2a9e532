"""Runs the real vl-dren over one table of cases about where pictures come
from and go to: links, FIFOs, devices, sockets, standard input and output,
kept modes, files and directories that may not be written, long names, a
batch with bad members, signals during a long write, and the progress bar on
a terminal. Each case builds its own directory and checks the status, the
message and every file left behind.

Usage: output_cases.py VL_DREN SAMPLE_BMP WORK_DIR [--wine BUILD_DIR]
With --wine, VL_DREN is the Windows build, run under Wine, and only the cases
that Windows has (no links, FIFOs, modes or signals) run.
"""

import fcntl
import os
import pty
import resource
import select
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time

VL_DREN, SAMPLE, WORK = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
WINE_BUILD = sys.argv[5] if len(sys.argv) > 5 and sys.argv[4] == "--wine" else None
WINE_RUN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake", "wine-run.sh")
ROOT = hasattr(os, "geteuid") and os.geteuid() == 0
NOBODY = 65534


def command(*arguments, program=VL_DREN):
    if WINE_BUILD:
        return ["sh", WINE_RUN, WINE_BUILD, program, *arguments]
    return [program, *arguments]


def run(directory, *arguments, stdin=None, as_nobody=False, program=VL_DREN, preexec=None, timeout=120, **options):
    def prepare():
        if preexec:
            preexec()
        if as_nobody:
            os.setgid(NOBODY)
            os.setuid(NOBODY)
    return subprocess.run(command(*arguments, program=program), cwd=directory,
                          stdin=stdin if stdin is not None else subprocess.DEVNULL, capture_output=True, timeout=timeout,
                          preexec_fn=prepare, **options)


def read(path):
    with open(path, "rb") as file:
        return file.read()


def write(path, data):
    with open(path, "wb") as file:
        file.write(data)


def errors_of(result):
    return result.stderr.decode(errors="replace")


# A FIFO no one writes: a run that opened it as its input would wait for ever, so a run over it ends only when its
# output was refused before anything was read.
UNREAD = "unread"


def leftovers(directory, keep):
    """Names in directory other than those expected: temporary files above all."""
    return sorted(set(os.listdir(directory)) - set(keep))


def big_bmp(path, width=4000, height=3000):
    stride = (24 * width + 31) // 32 * 4
    header = b"BM" + struct.pack("<IHHI", 54 + stride * height, 0, 0, 54)
    header += struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, stride * height, 2835, 2835, 0, 0)
    row = bytes((x * 7 + (x >> 4)) & 0xFF for x in range(stride))
    write(path, header + row * height)


class Case:
    def __init__(self, directory):
        self.directory = directory
        self.problems = []

    def path(self, name):
        return os.path.join(self.directory, name)

    def expect(self, condition, what):
        if not condition:
            self.problems.append(what)

    def expect_status(self, result, status):
        self.expect(result.returncode == status,
                    f"status {result.returncode}, expected {status}; stderr: {errors_of(result)!r}")

    def expect_error(self, result, subject, reason):
        text = errors_of(result)
        self.expect(text.startswith(f"vl-dren: {subject}: ") and reason in text and text.count("\n") == 1,
                    f"expected one line 'vl-dren: {subject}: ...{reason}...', got {text!r}")


# ---------------------------------------------------------------- the cases

def symlink(case, reference):
    os.symlink("target.bmp", case.path("link.bmp"))
    write(case.path("target.bmp"), b"old")
    case.expect_status(run(case.directory, "in.bmp", "link.bmp"), 0)
    case.expect(os.path.islink(case.path("link.bmp")), "the link was replaced")
    case.expect(read(case.path("target.bmp")) == reference, "the link's target does not hold the picture")
    case.expect(leftovers(case.directory, ["in.bmp", "link.bmp", "target.bmp"]) == [], "files left behind")


def dangling_symlink(case, reference):
    os.mkdir(case.path("pictures"))
    os.symlink("pictures/new.bmp", case.path("link.bmp"))
    case.expect_status(run(case.directory, "in.bmp", "link.bmp"), 0)
    case.expect(os.path.islink(case.path("link.bmp")), "the link was replaced")
    case.expect(read(case.path("pictures/new.bmp")) == reference, "the link's target was not created")
    os.symlink("missing/new.bmp", case.path("nowhere.bmp"))
    result = run(case.directory, "in.bmp", "nowhere.bmp")
    case.expect_status(result, 1)
    case.expect_error(result, "nowhere.bmp", "No such file or directory")


def fifo_output(case, reference):
    os.mkfifo(case.path("fifo"))
    received = []
    reader = threading.Thread(target=lambda: received.append(read(case.path("fifo"))))
    reader.start()
    case.expect_status(run(case.directory, "in.bmp", "fifo"), 0)
    reader.join(30)
    case.expect(received == [reference], "the FIFO's reader did not get the picture")
    case.expect(stat.S_ISFIFO(os.lstat(case.path("fifo")).st_mode), "the FIFO was replaced")


def fifo_input(case, reference):
    os.mkfifo(case.path("fifo"))
    writer = threading.Thread(target=lambda: write(case.path("fifo"), read(case.path("in.bmp"))))
    writer.start()
    case.expect_status(run(case.directory, "fifo", "out.bmp"), 0)
    writer.join(30)
    case.expect(read(case.path("out.bmp")) == reference, "the picture from the FIFO differs")


def devices(case, reference):
    # As root, a vl-dren that replaced devices would replace the system's own:
    # it is given device nodes of its own instead. Others cannot replace them.
    null, full = "/dev/null", "/dev/full"
    if ROOT:
        null, full = case.path("null"), case.path("full")
        os.mknod(null, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
        os.mknod(full, 0o666 | stat.S_IFCHR, os.makedev(1, 7))
    case.expect_status(run(case.directory, "in.bmp", null), 0)
    case.expect(stat.S_ISCHR(os.stat(null).st_mode), f"{null} is no longer a device")
    result = run(case.directory, "in.bmp", full)
    case.expect_status(result, 1)
    case.expect_error(result, full, "No space left on device")
    case.expect(stat.S_ISCHR(os.stat(full).st_mode), f"{full} is no longer a device")


def full_disk(case, reference):
    # A small file system of its own, where root may mount one; /dev/full for
    # the Windows build is a device, not a disk, so this is the real thing.
    os.mkdir(case.path("small"))
    if not ROOT or subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", case.path("small")],
                                  capture_output=True).returncode != 0:
        print("       (skipped: no file system could be mounted)")
        return
    try:
        result = run(case.directory, "in.bmp", "small/out.bmp")
        case.expect_status(result, 1)
        case.expect_error(result, "small/out.bmp", "Disk full" if WINE_BUILD else "No space left on device")
        case.expect(os.listdir(case.path("small")) == [], "files left on the full disk")
    finally:
        subprocess.run(["umount", case.path("small")])


def unix_socket(case, reference):
    # A socket's path is limited to about 107 bytes, which a deep checkout's
    # build tree passes: it lives in a short private directory instead.
    private = tempfile.mkdtemp(prefix="vl-dren-")
    path = os.path.join(private, "socket")
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(1)
    received = bytearray()

    def serve():
        connection, _ = server.accept()
        while chunk := connection.recv(65536):
            received.extend(chunk)
        connection.close()
    thread = threading.Thread(target=serve)
    thread.start()
    case.expect_status(run(case.directory, "in.bmp", path), 0)
    thread.join(30)
    server.close()
    shutil.rmtree(private)
    case.expect(bytes(received) == reference, "the socket's server did not get the picture")


def standard_streams(case, reference):
    with open(case.path("in.bmp"), "rb") as picture:
        result = run(case.directory, "-", "-", stdin=picture)
    case.expect_status(result, 0)
    case.expect(result.stdout == reference, "- - did not give the picture on standard output")
    # In a longer pipeline, from a pipe into a pipe.
    feeder = subprocess.Popen(["cat", case.path("in.bmp")], stdout=subprocess.PIPE)
    result = run(case.directory, "-", "out.bmp", stdin=feeder.stdout)
    feeder.wait()
    case.expect_status(result, 0)
    case.expect(read(case.path("out.bmp")) == reference, "- from a pipe gave another picture")
    result = run(case.directory, "in.bmp", "-")
    case.expect(result.stdout == reference, "OUTPUT - gave another picture")
    case.expect(leftovers(case.directory, ["in.bmp", "out.bmp"]) == [], "a file named - was written")


def stream_names(case, reference):
    # /dev/stdin on a pipe, and /dev/fd/N as process substitution gives it.
    data = read(case.path("in.bmp"))
    for name in ("/dev/stdin", "fd"):
        readable, writable = os.pipe()
        feeder = threading.Thread(target=lambda: (os.write(writable, data), os.close(writable)))
        feeder.start()
        if name == "fd":
            result = run(case.directory, f"/dev/fd/{readable}", "out.bmp", pass_fds=(readable,))
        else:
            result = run(case.directory, name, "out.bmp", stdin=readable)
        os.close(readable)
        feeder.join()
        case.expect_status(result, 0)
        case.expect(read(case.path("out.bmp")) == reference, f"{name} gave another picture")


def kept_mode(case, reference):
    write(case.path("out.bmp"), b"old")
    os.chmod(case.path("out.bmp"), 0o640)
    if ROOT:
        os.chown(case.path("out.bmp"), 4242, 4343)
    case.expect_status(run(case.directory, "in.bmp", "out.bmp"), 0)
    status = os.stat(case.path("out.bmp"))
    case.expect(stat.S_IMODE(status.st_mode) == 0o640, f"mode became {oct(stat.S_IMODE(status.st_mode))}")
    if ROOT:
        case.expect((status.st_uid, status.st_gid) == (4242, 4343), "owner and group were not kept")
    case.expect(read(case.path("out.bmp")) == reference, "the file does not hold the picture")


def reachable_by_nobody(function):
    """As root, the case's run drops to nobody, who may not enter a clone under /root or under any folder only its
    owner may enter: the case then runs in a world-readable scratch folder outside the clone, with a copy of
    vl-dren of its own."""
    def in_scratch(case, reference):
        if not ROOT:
            return function(case, reference, VL_DREN)
        scratch = tempfile.mkdtemp(prefix="vl-dren-nobody-")
        try:
            os.chmod(scratch, 0o755)
            program = shutil.copy(VL_DREN, scratch)
            case.directory = os.path.join(scratch, "case")
            os.mkdir(case.directory)
            shutil.copy(SAMPLE, case.path("in.bmp"))
            function(case, reference, program)
        finally:
            shutil.rmtree(scratch)
    return in_scratch


@reachable_by_nobody
def unwritable_file(case, reference, program):
    # Root may write anything, so as root the run drops to nobody.
    os.chmod(case.directory, 0o777)
    write(case.path("out.bmp"), b"not mine to replace")
    os.chmod(case.path("out.bmp"), 0o444)
    result = run(case.directory, "in.bmp", "out.bmp", as_nobody=ROOT, program=program)
    case.expect_status(result, 1)
    case.expect_error(result, "out.bmp", "Permission denied")
    case.expect(read(case.path("out.bmp")) == b"not mine to replace", "the file was replaced")
    case.expect(leftovers(case.directory, ["in.bmp", "out.bmp"]) == [], "files left behind")


@reachable_by_nobody
def read_only_directory(case, reference, program):
    write(case.path("out.bmp"), b"old")
    os.chmod(case.path("out.bmp"), 0o666)
    os.mkfifo(case.path(UNREAD))
    os.chmod(case.directory, 0o555)
    for name in ("out.bmp", "new.bmp"):
        for source in ("in.bmp", UNREAD):
            result = run(case.directory, source, name, as_nobody=ROOT, program=program, timeout=10)
            case.expect_status(result, 1)
            case.expect_error(result, name, "Permission denied")
    os.chmod(case.directory, 0o755)
    case.expect(read(case.path("out.bmp")) == b"old", "the file was replaced")
    case.expect(leftovers(case.directory, ["in.bmp", "out.bmp", UNREAD]) == [], "files left behind")


def long_name(case, reference):
    name = "n" * 251 + ".bmp"  # 255 characters, the most a name may have
    case.expect_status(run(case.directory, "in.bmp", name), 0)
    case.expect_status(run(case.directory, "in.bmp", name), 0)  # and replaced
    case.expect(read(case.path(name)) == reference, "the long name does not hold the picture")
    case.expect(leftovers(case.directory, ["in.bmp", name]) == [], "files left behind")


def directory_output(case, reference):
    os.mkdir(case.path("sub"))
    if not WINE_BUILD:
        os.mkfifo(case.path(UNREAD))
    for name in ("sub", "sub/"):
        for source in ("in.bmp",) if WINE_BUILD else ("in.bmp", UNREAD):
            result = run(case.directory, source, name, timeout=10)
            case.expect_status(result, 1)
            case.expect_error(result, name, "Is a directory" if not WINE_BUILD else "")
    case.expect(os.listdir(case.path("sub")) == [], "something was written in the directory")


def empty_name(case, reference):
    for arguments, subject in ((["in.bmp", ""], "''"), (["", "out.bmp"], "''")):
        result = run(case.directory, *arguments)
        case.expect_status(result, 1)
        case.expect_error(result, subject, "empty file name")
    case.expect(leftovers(case.directory, ["in.bmp"]) == [], "files left behind")


def batch_with_bad_members(case, reference):
    os.mkdir(case.path("more"))
    os.makedirs(case.path("out/c.bmp"))
    shutil.copy(case.path("in.bmp"), case.path("a.bmp"))
    shutil.copy(case.path("in.bmp"), case.path("b.bmp"))
    shutil.copy(case.path("in.bmp"), case.path("c.bmp"))
    shutil.copy(case.path("in.bmp"), case.path("more/a.bmp"))
    write(case.path("bad.bmp"), b"not a picture")
    inputs = ["a.bmp", "bad.bmp", "missing.bmp", "b.bmp", "more/a.bmp", "c.bmp"]
    result = run(case.directory, "--seed", "7", "-j", "3", "--output-dir", "out", *inputs)
    case.expect_status(result, 1)
    lines = errors_of(result).splitlines()
    # What the names show is told before any picture is read; the summary last.
    told = [("missing.bmp", "cannot open"), ("more/a.bmp", "same name"), ("c.bmp", "cannot write the output")]
    for subject, reason in told + [("bad.bmp", "not a picture vl-dren reads")]:
        case.expect(any(line.startswith("vl-dren: ") and f"{subject}: " in line and reason in line for line in lines),
                    f"no line for {subject}: {lines}")
    case.expect(len(lines) == 5 and "bad.bmp" in lines[3] and lines[4] == "vl-dren: 2 written, 4 failed",
                f"expected three lines up front, the bad input's and the summary, got {lines}")
    single = run(case.directory, "--seed", "7", "in.bmp", "-")
    case.expect(sorted(os.listdir(case.path("out"))) == ["a.bmp", "b.bmp", "c.bmp"],
                "out holds " + str(os.listdir(case.path("out"))))
    for name in ("a.bmp", "b.bmp"):
        if os.path.exists(case.path("out/" + name)):
            case.expect(read(case.path("out/" + name)) == single.stdout, f"out/{name} is not what a single run gives")


def outputs_that_are_inputs(case, reference):
    original = read(case.path("in.bmp"))
    os.mkdir(case.path("out"))
    shutil.copy(case.path("in.bmp"), case.path("out/x.bmp"))
    os.link(case.path("in.bmp"), case.path("out/linked.bmp"))
    shutil.copy(case.path("in.bmp"), case.path("linked.bmp"))
    runs = [  # arguments, the picture whose line it is, the input it would replace
        (["in.bmp", "in.bmp"], "in.bmp", "in.bmp"),
        (["in.bmp", "./in.bmp"], "in.bmp", "in.bmp"),
        (["-d", ".", "in.bmp"], "in.bmp", "in.bmp"),
        (["-d", "out", "out/x.bmp"], "out/x.bmp", "out/x.bmp"),
        (["-d", "out", "linked.bmp", "in.bmp"], "linked.bmp", "in.bmp"),  # out/linked.bmp is in.bmp
    ]
    if not WINE_BUILD:
        os.symlink("in.bmp", case.path("link.bmp"))
        runs.append((["in.bmp", "link.bmp"], "in.bmp", "in.bmp"))
        runs.append((["link.bmp", "in.bmp"], "link.bmp", "link.bmp"))
    for arguments, subject, replaced in runs:
        result = run(case.directory, *arguments)
        case.expect_status(result, 1)
        lines = errors_of(result).splitlines()
        case.expect(any(line.startswith(f"vl-dren: {subject}: ") and f"the INPUT {replaced};" in line
                        for line in lines), f"{arguments}: no line naming both: {lines}")
    case.expect(read(case.path("in.bmp")) == original, "an input was replaced")
    case.expect(read(case.path("out/x.bmp")) == original, "out/x.bmp was replaced")
    case.expect(sorted(os.listdir(case.path("out"))) == ["in.bmp", "linked.bmp", "x.bmp"],
                "out holds " + str(sorted(os.listdir(case.path("out")))))


def in_place(case, reference):
    shutil.copy(case.path("in.bmp"), case.path("a.bmp"))
    shutil.copy(case.path("in.bmp"), case.path("b.bmp"))
    if not WINE_BUILD:
        os.chmod(case.path("b.bmp"), 0o640)
        os.symlink("b.bmp", case.path("link.bmp"))
    result = run(case.directory, "--in-place", "-j", "2", "a.bmp", "b.bmp")
    case.expect_status(result, 0)
    case.expect(read(case.path("a.bmp")) == reference and read(case.path("b.bmp")) == reference,
                "the inputs do not hold what a single run gives")
    if not WINE_BUILD:
        case.expect(stat.S_IMODE(os.stat(case.path("b.bmp")).st_mode) == 0o640, "the mode was not kept")
        shutil.copy(case.path("in.bmp"), case.path("b.bmp"))
        result = run(case.directory, "--in-place", "b.bmp", "./b.bmp", "link.bmp")
        case.expect_status(result, 1)
        lines = errors_of(result).splitlines()
        case.expect(len(lines) == 3 and all("the same file as the INPUT b.bmp" in line for line in lines[:2]) and
                    lines[2] == "vl-dren: 1 written, 2 failed", f"a file named three times: {lines}")
        case.expect(os.path.islink(case.path("link.bmp")), "the link was replaced")
        case.expect(read(case.path("b.bmp")) == reference, "b.bmp was not scattered once")
    with open(case.path("in.bmp"), "rb") as picture:
        result = run(case.directory, "--in-place", "-", stdin=picture)
    case.expect_status(result, 1)
    case.expect_error(result, "standard input", "cannot be replaced in place")
    for arguments in (["--in-place", "--format", "png", "a.bmp"], ["--in-place", "-d", ".", "a.bmp"], ["--in-place"]):
        case.expect_status(run(case.directory, *arguments), 2)
    keep = ["in.bmp", "a.bmp", "b.bmp"] + ([] if WINE_BUILD else ["link.bmp"])
    case.expect(leftovers(case.directory, keep) == [], "files left behind")


def ended_process():
    """The id of a process that ran and ended."""
    process = subprocess.Popen(["true"])
    process.wait()
    return process.pid


def temporary_name(pid, number):
    return f"~vd{pid:x}-{number}.tmp" if WINE_BUILD else f".vl-dren-{pid}-{number}.tmp"


def stale_temporary_files(case, reference):
    # What a run killed between its temporary file's name and the rename leaves: the whole picture under vl-dren's
    # temporary name, of a process that no longer runs. The Windows build's ids are Wine's: one no process has.
    ended = 0x7FFFFFF0 if WINE_BUILD else ended_process()
    stale = [temporary_name(ended, 0), temporary_name(ended, 1)]
    kept = [temporary_name(ended, 0).replace("-0.", "-00."),  # not exactly the name vl-dren gives
            temporary_name(ended, 0).lstrip(".~"), temporary_name(ended, 0).replace(".tmp", ".bmp"),
            "elsewhere/" + temporary_name(ended, 2)]  # in a folder the run does not write
    if not WINE_BUILD:
        kept.append(temporary_name(os.getpid(), 0))  # a run that still goes on
        kept.append(temporary_name(ended, 3))  # held by a run whose id this system does not show (below)
        os.symlink("in.bmp", case.path(temporary_name(ended, 4)))
        kept.append(temporary_name(ended, 4))
    os.mkdir(case.path("elsewhere"))
    for name in stale + kept:
        if not os.path.lexists(case.path(name)):
            write(case.path(name), reference)
    holder = None
    if not WINE_BUILD:
        holder = open(case.path(temporary_name(ended, 3)), "rb+")
        fcntl.flock(holder, fcntl.LOCK_EX)
    result = run(case.directory, "in.bmp", "out.bmp")
    case.expect_status(result, 0)
    folder = ".\\" if WINE_BUILD else "."
    line = f"vl-dren: {folder}: removed 2 temporary files that ended runs of vl-dren left ({stale[0]}, {stale[1]})"
    case.expect(errors_of(result).splitlines() == [line], f"expected {line!r}, got {errors_of(result)!r}")
    case.expect(not any(os.path.lexists(case.path(name)) for name in stale), "the stale files are still there")
    case.expect(all(os.path.lexists(case.path(name)) for name in kept), "a file not left by an ended run is gone")
    result = run(case.directory, "in.bmp", "out.bmp")
    case.expect(result.returncode == 0 and result.stderr == b"", f"a second run said {errors_of(result)!r}")
    if holder:
        holder.close()
    if WINE_BUILD or not ROOT or subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode != 0:
        return
    # Without /proc, vl-dren writes a named temporary file from the start, which a SIGKILL leaves behind.
    big_bmp(case.path("big.bmp"))
    process = subprocess.Popen(["unshare", "-m", "sh", "-c", 'umount -l /proc && exec "$0" big.bmp big.png', VL_DREN],
                               cwd=case.directory, stdin=subprocess.DEVNULL, stderr=subprocess.PIPE)
    case.expect(wait_for_temporary(case, process), "without /proc: no temporary file appeared while writing")
    process.kill()
    process.communicate(timeout=60)
    left = temporary_name(process.pid, 0)
    case.expect(os.path.exists(case.path(left)), f"without /proc: SIGKILL left no {left}")
    result = run(case.directory, "in.bmp", "out.bmp")
    case.expect(errors_of(result) == f"vl-dren: .: removed 1 temporary file that ended runs of vl-dren left ({left})\n",
                f"after a SIGKILL without /proc: {errors_of(result)!r}")
    case.expect(not os.path.lexists(case.path(left)), f"{left} is still there")


def writing_in(directory, pid):
    """Whether the process holds a file open for writing in the directory: a named temporary file, or one with
    no name yet (Linux shows it as DIRECTORY/#INODE (deleted))."""
    try:
        descriptors = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return False
    for descriptor in descriptors:
        try:
            target = os.readlink(f"/proc/{pid}/fd/{descriptor}")
        except OSError:
            continue
        if os.path.dirname(target) == directory and (target.endswith(".tmp") or "/#" in target):
            return True
    return False


def wait_for_temporary(case, process):
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and process.poll() is None:
        if writing_in(case.directory, process.pid):
            return True
        time.sleep(0.005)
    return False


def signals_during_a_long_write(case, reference):
    big_bmp(case.path("big.bmp"))
    old = b"the old picture, whole"
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE, signal.SIGXFSZ):
        write(case.path("out.png"), old)
        process = subprocess.Popen(command("big.bmp", "out.png"), cwd=case.directory, stdin=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE)
        started = wait_for_temporary(case, process)
        case.expect(started, f"{number.name}: no temporary file appeared while writing")
        process.send_signal(number)
        process.communicate(timeout=60)
        case.expect(process.returncode == -number, f"{number.name}: ended with {process.returncode}")
        case.expect(read(case.path("out.png")) == old, f"{number.name}: the output was torn")
        case.expect(leftovers(case.directory, ["in.bmp", "big.bmp", "out.png"]) == [],
                    f"{number.name}: left {leftovers(case.directory, ['in.bmp', 'big.bmp', 'out.png'])}")
    # SIGKILL cannot be caught: a temporary file with no name yet is all it can leave, which the kernel removes.
    write(case.path("out.png"), old)
    process = subprocess.Popen(command("big.bmp", "out.png"), cwd=case.directory, stdin=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
    case.expect(wait_for_temporary(case, process), "SIGKILL: no temporary file appeared while writing")
    process.kill()
    process.communicate(timeout=60)
    case.expect(read(case.path("out.png")) == old, "SIGKILL: the output was torn")
    case.expect(leftovers(case.directory, ["in.bmp", "big.bmp", "out.png"]) == [],
                f"SIGKILL: left {leftovers(case.directory, ['in.bmp', 'big.bmp', 'out.png'])}")
    # A file size limit: the kernel's own SIGXFSZ in the middle of a write.
    limit = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (4 << 20, 4 << 20))
    result = run(case.directory, "big.bmp", "out.png", preexec=limit)
    case.expect(result.returncode == -signal.SIGXFSZ, f"ulimit -f: ended with {result.returncode}")
    case.expect(read(case.path("out.png")) == old, "ulimit -f: the output was torn")
    case.expect(leftovers(case.directory, ["in.bmp", "big.bmp", "out.png"]) == [], "ulimit -f: files left behind")
    # A reader that goes away: SIGPIPE on standard output, nothing to clean up.
    process = subprocess.Popen(command("big.bmp", "-"), cwd=case.directory, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    process.stdout.read(100)
    process.stdout.close()
    process.wait(timeout=60)
    case.expect(process.returncode == -signal.SIGPIPE, f"closed pipe: ended with {process.returncode}")
    # A signal ignored by whoever started vl-dren (as nohup does) stays ignored.
    process = subprocess.Popen(command("big.bmp", "out.png"), cwd=case.directory, stderr=subprocess.PIPE,
                               preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
    wait_for_temporary(case, process)
    process.send_signal(signal.SIGHUP)
    process.communicate(timeout=120)
    case.expect(process.returncode == 0, f"ignored SIGHUP: ended with {process.returncode}")
    case.expect(read(case.path("out.png"))[:8] == b"\x89PNG\r\n\x1a\n", "ignored SIGHUP: no whole picture")


def progress_on_a_terminal(case, reference):
    big_bmp(case.path("big.bmp"), 1000, 1000)
    for arguments, shown in ((["big.bmp", "out.png"], True), (["-q", "big.bmp", "out.png"], False)):
        controller, terminal = pty.openpty()
        process = subprocess.Popen(command(*arguments), cwd=case.directory, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=terminal)
        os.close(terminal)
        text = b""
        while True:
            ready, _, _ = select.select([controller], [], [], 60)
            try:
                chunk = os.read(controller, 4096) if ready else b""
            except OSError:
                chunk = b""
            if not chunk:
                break
            text += chunk
        os.close(controller)
        process.wait(timeout=60)
        case.expect(process.returncode == 0, f"{arguments}: status {process.returncode}")
        stages = [stage for stage in (b"reading", b"scattering", b"writing", b"100%") if stage in text]
        if shown:
            case.expect(len(stages) == 4 and text.endswith(b"\n"), f"the bar showed {stages}: {text[-200:]!r}")
        else:
            case.expect(text == b"", f"--quiet showed {text[-200:]!r}")
    result = run(case.directory, "big.bmp", "out.png")
    case.expect(result.stderr == b"", "a bar was drawn on a stream that is no terminal")


# Name, what the case does, the function, whether the Windows build runs it.
CASES = [
    ("symlink", "the link stays; its target holds the picture", symlink, False),
    ("dangling symlink", "the target is created; a missing directory is an error", dangling_symlink, False),
    ("FIFO output", "written straight through to the FIFO's reader", fifo_output, False),
    ("FIFO input", "read from the FIFO as from a file", fifo_input, False),
    ("devices", "/dev/null taken as it is; /dev/full says the disk is full", devices, False),
    ("full disk", "status 1, the disk is full, nothing left", full_disk, True),
    ("socket", "written straight through to the socket's server", unix_socket, False),
    ("- both ways", "standard input and output, also inside a pipeline", standard_streams, True),
    ("/dev/stdin, /dev/fd/N", "streams by name are read whole", stream_names, False),
    ("kept mode", "0640 stays 0640; as root owner and group stay", kept_mode, False),
    ("unwritable file", "not replaced: status 1, Permission denied", unwritable_file, False),
    ("read-only directory", "nothing created or replaced: Permission denied", read_only_directory, False),
    ("long name", "a 255-character name is written and replaced", long_name, False),
    ("directory as output", "status 1, Is a directory, nothing written", directory_output, True),
    ("empty name", "status 1, shown as ''", empty_name, True),
    ("batch with bad members", "one line per bad input, the others as single runs", batch_with_bad_members, True),
    ("outputs that are inputs", "same name, -d ., hard and symbolic links: refused", outputs_that_are_inputs, True),
    ("in place", "each input replaced once by its scattered copy", in_place, True),
    ("stale temporary files", "those of ended runs removed, in one line; no other", stale_temporary_files, True),
    ("signals during a long write", "INT TERM HUP PIPE XFSZ KILL: no leftovers, output whole",
     signals_during_a_long_write, False),
    ("progress", "reading, scattering, writing on a terminal only", progress_on_a_terminal, False),
]


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    reference_directory = os.path.join(WORK, "reference")
    os.makedirs(reference_directory)
    shutil.copy(SAMPLE, os.path.join(reference_directory, "in.bmp"))
    made = run(reference_directory, "in.bmp", "reference.bmp")
    if made.returncode != 0:
        print("cannot make the reference picture:", errors_of(made))
        return 1
    reference = read(os.path.join(reference_directory, "reference.bmp"))
    failures = 0
    for index, (name, does, function, on_windows) in enumerate(CASES):
        if WINE_BUILD and not on_windows:
            continue
        directory = os.path.join(WORK, f"case-{index:02d}")
        os.makedirs(directory)
        shutil.copy(SAMPLE, os.path.join(directory, "in.bmp"))
        case = Case(directory)
        try:
            function(case, reference)
        except Exception as error:  # a case that breaks is a failed case, and the others still run
            case.problems.append(f"raised {error!r}")
        verdict = "ok  " if not case.problems else "FAIL"
        print(f"{verdict} {name:30} {does}")
        for problem in case.problems:
            print(f"       {problem}")
        failures += bool(case.problems)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
