"""python3 -m vl_dren.cluster: scatter a batch of picture files on a Dask cluster.

    python3 -m vl_dren.cluster [--local N | --scheduler ADDRESS] --output-dir DIR
                               [--width N] [--height N] [--seed N] [--passes N] [--same-seed]
                               [--quality N] [--format NAME] [--threads N] [--vl-dren PATH]
                               [--transfer] INPUT...

Each INPUT is scattered on a worker into DIR under the input's own file name
by vl-dren's own code inside the worker's process, with the picture options
given, so each output is exactly the file vl-dren writes for that input with
those options (the same formats, messages and rules: the extension names the
output's format unless --format names one).
--vl-dren PATH runs that vl-dren program on the workers instead. Workers that
see the INPUTs as this machine does (shared storage) read them; otherwise
(always with --transfer) each picture's bytes go straight to a worker. The
output's bytes come back and are written here by vl-dren's own rules, so
each output has one writer. INPUT and DIR may also be fsspec URLs, which the
workers read and write. Pictures of a worker host that is lost or cut off go
to the workers left. Every worker must have this package. Before anything
is created, every worker is asked whether it can run a job. An input that
fails is reported with its name and the others are still done; the batch
ends with a summary line, and shows how far it is on a terminal. Exit status: 0 all done, 1 any
input or the cluster failed, 2 a bad command line, 130 interrupted (Ctrl-C).

Dask processes started with --preload vl_dren.cluster serve no HTTP page.
"""

import argparse
import asyncio
import concurrent.futures
import io
import logging
import multiprocessing
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import uuid
from collections import deque
from contextlib import contextmanager

from . import PictureError, _add_spread_options, _native, __version__

PROGRAM = "vl_dren.cluster"
# How long a joined scheduler may take to answer and to have a worker before
# the batch is given up.
CONNECT_SECONDS = 10
WORKER_WAIT_SECONDS = 60
WORKER_SILENCE_SECONDS = 15
# The status of a run ended by Ctrl-C, as a shell gives one.
INTERRUPTED = 128 + signal.SIGINT
# vl-dren's options that the cluster takes and passes on to each picture's run
# (vl-dren checks their values).
PICTURE_OPTIONS = {"--seed": "N", "--passes": "N", "--quality": "N", "--format": "NAME"}


def dask_setup(server):
    """Run by Dask in a process started with --preload vl_dren.cluster: Dask
    always starts an HTTP server, whose pages describe the cluster; it stops
    listening, so nothing is served. A scheduler drops a worker it has not
    heard from in WORKER_SILENCE_SECONDS (Dask's default is minutes), so that
    a host cut off holds up no picture for long."""
    http_server = getattr(server, "http_server", None)
    if http_server is not None:
        http_server.stop()
    check = getattr(server, "periodic_callbacks", {}).get("worker-ttl")
    if check is not None:
        server.worker_ttl = WORKER_SILENCE_SECONDS
        check.callback_time = WORKER_SILENCE_SECONDS * 1000 / 4


def file_keywords(options):
    """vl-dren's options for a picture (--name=value, --same-seed) as the
    package's scatter_file takes them."""
    keywords = {}
    for option in options:
        name, _, value = option.removeprefix("--").partition("=")
        name = name.replace("-", "_")
        keywords[name] = value if name == "format" else int(value) if value else True
    return keywords


def run_program(vl_dren, arguments, data, input_name):
    """Runs the vl-dren program on a worker, data (if not None) on its
    standard input: (None, its standard output) or (why it failed, None)."""
    command = [vl_dren, "--quiet", *arguments]
    try:
        completed = subprocess.run(command, input=data, stdin=None if data is not None else subprocess.DEVNULL,
                                   capture_output=True)
    except OSError as error:
        return f"cannot run {vl_dren}: {error.strerror}", None
    if completed.returncode == 0:
        return None, completed.stdout
    message = completed.stderr.decode(errors="replace").strip() or f"vl-dren ended with status {completed.returncode}"
    return message.removeprefix("vl-dren: ").removeprefix(f"{input_name}: "), None


def is_url(name):
    return "://" in name


def output_format(options, output_name):
    """The format vl-dren writes output_name in, for a picture written to
    memory: --format's, else the name's extension (vl-dren's --format takes
    extensions too), else None (the input's)."""
    if any(option.startswith("--format=") for option in options):
        return None
    stem, dot, extension = output_name.rpartition("/")[2].rpartition(".")
    return extension if dot and stem else None


def scatter_picture(vl_dren, source, output_name, options):
    """Scatters a picture, read from the path source or held in memory as
    the bytes source, into memory: (None, the output's bytes) or (why it
    failed, None). The output is in the format vl-dren gives output_name."""
    extension = output_format(options, output_name)
    named = isinstance(source, str)
    if vl_dren is not None:
        formats = [f"--format={extension}"] if extension else []
        return run_program(vl_dren, [*options, *formats, "--", source if named else "-", "-"],
                           None if named else source, source if named else "-")
    from . import scatter_file

    keywords = file_keywords(options)
    if extension:
        keywords["format"] = extension
    output = io.BytesIO()
    try:
        scatter_file(source, output, **keywords)
    except (PictureError, ValueError) as error:
        # vl-dren names the file it could not handle; the input is named anyway.
        return str(error).removeprefix(f"{source if named else 'the input bytes'}: "), None
    return None, output.getvalue()


# What a worker answers for a picture whose input or output it does not see
# as the client does: the client sends it the bytes instead.
UNSEEN = "unseen"


def file_seen(path, stamp):
    """Whether this machine sees the file the client saw: the same size and
    modification time (shared storage), not another file of the same name."""
    try:
        status = os.stat(path)
    except OSError:
        return False
    return (status.st_size, status.st_mtime_ns) == stamp


def read_source(source):
    """The bytes of a picture on a file system fsspec reaches."""
    import fsspec

    with fsspec.open(source, "rb") as file:
        return file.read()


# The file systems of fsspec whose rename replaces the target as one step;
# on the others (object stores such as s3://, and memory://) an output is
# written straight to its name, which shows it only once it is whole.
RENAMING = {"file", "local", "sftp", "ssh"}


def write_target(target, data):
    """Writes an output on a file system fsspec reaches by vl-dren's rules: a
    local file through vl-dren's own writing; elsewhere a temporary name and
    a rename, where the file system has one. Returns None or the reason."""
    import fsspec

    file_system, path = fsspec.core.url_to_fs(target)
    protocols = {file_system.protocol} if isinstance(file_system.protocol, str) else set(file_system.protocol)
    parent = path.rpartition("/")[0]
    try:
        if parent:
            file_system.makedirs(parent, exist_ok=True)
        if protocols & {"file", "local"}:
            return _native.write_output(path, data) or None
        if not protocols & RENAMING:
            file_system.pipe_file(path, data)
            return None
        temporary = f"{parent}/.vl-dren-{os.getpid()}-{uuid.uuid4().hex[:12]}.tmp"
        file_system.pipe_file(temporary, data)
        try:
            file_system.mv(temporary, path)
        except BaseException:
            file_system.rm(temporary)
            raise
    except OSError as error:
        return f"cannot write the output: {error.strerror or error}"
    return None


def scatter_job(vl_dren, source, target, output_name, options, stamp):
    """One picture on a worker. source is the input's path on shared
    storage, an fsspec URL, or its bytes; target the output's URL, or None to
    return the output's bytes. For a path, stamp is what the client saw of
    the file. Returns (None, bytes or None), (reason, None), or (UNSEEN, None)
    when this machine does not see the file the client saw."""
    if stamp is not None and not file_seen(source, stamp):
        return UNSEEN, None
    if isinstance(source, str) and is_url(source):
        try:
            source = read_source(source)
        except OSError as error:
            return f"cannot open: {error.strerror or error}", None
    reason, data = scatter_picture(vl_dren, source, output_name, options)
    if reason is not None or target is None:
        return reason, data
    return write_target(target, data), None


def worker_problem(vl_dren, version):
    """Run on each worker before the batch: None, or why it cannot run a job."""
    try:
        from vl_dren import __version__ as worker_version
    except ImportError as error:
        return f"cannot import vl_dren: {error}"
    if worker_version != version:
        return f"has vl_dren {worker_version}, not {version}"
    if vl_dren is not None:
        program = shutil.which(vl_dren)
        if program is None:
            return f"cannot run {vl_dren}: not found"
        try:
            subprocess.run([program, "--version"], stdin=subprocess.DEVNULL, capture_output=True, check=True)
        except (OSError, subprocess.CalledProcessError) as error:
            return f"cannot run {vl_dren}: {error}"
    return None


def check_workers(client, vl_dren):
    """Raises OSError naming each worker that cannot run a job."""
    answers = client.run(worker_problem, vl_dren, __version__)
    problems = [f"worker {address} {problem}" for address, problem in sorted(answers.items()) if problem]
    if problems:
        raise OSError("; ".join(problems))


def plan_outputs(inputs, output_dir):
    """Pairs each input with where it is read from and its output. Inputs
    that would lose a file are returned apart with the reason: one whose file
    name an earlier input already has (their outputs would overwrite each
    other), and one whose output would replace an input (it lies in the
    output directory, or the output there is another name of an input)."""
    identities = {}
    for name in inputs:
        identity = file_identity(name)
        if identity is not None:
            identities.setdefault(identity, name)
    jobs = []
    refused = []
    taken = {}
    for name in inputs:
        file_name = name.rpartition("/")[2] if is_url(name) else os.path.basename(name)
        source = name if is_url(name) else os.path.abspath(name)
        output_path = (f"{output_dir.rstrip('/')}/{file_name}" if is_url(output_dir)
                       else os.path.join(output_dir, file_name))
        replaced = identities.get(file_identity(output_path))
        if file_name in taken:
            refused.append((name, f"has the same file name as {taken[file_name]}, whose output it would overwrite"))
        elif source == output_path or replaced == name or (
                not is_url(name) and os.path.realpath(source) == os.path.realpath(output_path)):
            refused.append((name, "lies in the output directory, where its output would replace it"))
        elif replaced is not None:
            refused.append((name, f"its output {output_path} would replace the input {replaced}"))
        else:
            taken[file_name] = name
            jobs.append((name, source, output_path))
    return jobs, refused


def file_identity(name):
    """A local file's device and inode, links followed; None for a URL or a
    file that is not there."""
    if is_url(name):
        return None
    try:
        status = os.stat(name)
    except OSError:
        return None
    return status.st_dev, status.st_ino


class Tally:
    """The inputs done so far; on a terminal, a line that shows them as the
    batch goes."""

    def __init__(self, total, stream=None):
        self.total = total
        self.written = 0
        self.failed = 0
        stream = stream or sys.stderr
        self.stream = stream if stream.isatty() else None

    def add(self, failed):
        if failed:
            self.failed += 1
        else:
            self.written += 1
        if self.stream is not None:
            self.stream.write(f"\r{PROGRAM}: {self.written + self.failed} of {self.total} inputs done")
            self.stream.flush()

    def end(self):
        """Ends the progress line, so that the lines after it stand alone."""
        if self.stream is not None and self.written + self.failed:
            self.stream.write("\n")
            self.stream.flush()


# Pictures sent to one worker at a time (one scattered while the next one
# arrives), so that memory holds a few pictures whatever the batch's size.
TRANSFERS_PER_WORKER = 2
# Pictures handed to the scheduler at a time, each worker reading its own.
TASKS_PER_WORKER = 4
# A picture lost with its worker this many times is given up: it may be what
# ends them.
LOSSES = 3
# How often the batch looks at which workers are left.
POLL_SECONDS = 0.5


class Job:
    def __init__(self, name, source, output_path):
        self.name = name
        self.source = source
        self.output_path = output_path
        self.transfer = False  # the client sends the bytes and writes the output
        self.worker = None  # where they were sent
        self.losses = 0


def run_batch(client, inputs, output_dir, options=(), vl_dren=None, tally=None, transfer=False):
    """Scatters every input on the client's cluster with vl-dren's options
    (the threads of each picture's pass among them); returns (input, reason)
    for each one that failed, in the order given. Workers that see the
    inputs as the client does (shared storage) read them, the others get
    each picture's bytes from the client (always, with transfer); either way
    the output's bytes come back and the client writes them, the one writer
    of each output. Inputs and outputs that are fsspec URLs are read and
    written by the workers."""
    tally = tally or Tally(len(inputs))
    options = list(options)
    if not is_url(output_dir):
        output_dir = os.path.abspath(output_dir)
    planned, failures = plan_outputs(inputs, output_dir)
    for _ in failures:
        tally.add(failed=True)
    jobs = [Job(*job) for job in planned]
    stamps = {job.name: input_stamp(job.source) for job in jobs}
    shared = not transfer and all_seen(client, stamps)
    for job in jobs:
        job.transfer = not is_url(job.source) and not shared
    Batch(client, options, vl_dren, stamps, tally, failures).run(jobs)
    order = {name: index for index, name in enumerate(inputs)}
    return sorted(failures, key=lambda failure: order[failure[0]])


def input_stamp(source):
    if is_url(source):
        return None
    try:
        status = os.stat(source)
    except OSError:
        return None  # the worker reports why
    return status.st_size, status.st_mtime_ns


def seen_here(stamps):
    """Run on each worker before the batch: whether it sees every input as
    the client does."""
    return all(stamp is None or file_seen(name, stamp) for name, stamp in stamps.items())


def all_seen(client, stamps):
    sources = {os.path.abspath(name): stamp for name, stamp in stamps.items() if not is_url(name)}
    return all(client.run(seen_here, sources).values())


class Batch:
    """The pictures of a run as they go to the workers. Each one's trip is a
    coroutine on the client's event loop, so that a worker that stops
    answering holds up only its own pictures: when the scheduler no longer
    lists it, they are sent to the workers left."""

    def __init__(self, client, options, vl_dren, stamps, tally, failures):
        self.client = client
        self.options = options
        self.vl_dren = vl_dren
        self.stamps = stamps
        self.tally = tally
        self.failures = failures
        self.running = {}  # concurrent future: job
        self.load = {}  # worker: pictures sent to it

    def run(self, jobs):
        waiting = deque(jobs)
        no_worker_since = None
        try:
            while waiting or self.running:
                workers = set(self.client.scheduler_info().get("workers", {}))
                self.give_back_lost(workers, waiting)
                if not workers:
                    no_worker_since = no_worker_since or time.monotonic()
                    if time.monotonic() - no_worker_since > WORKER_WAIT_SECONDS:
                        self.give_up(waiting, "no worker is left to scatter it")
                        break
                else:
                    no_worker_since = None
                self.start(waiting, workers)
                if not self.running:
                    time.sleep(POLL_SECONDS)  # waiting for a worker
                done, _ = concurrent.futures.wait(list(self.running), timeout=POLL_SECONDS,
                                                  return_when=concurrent.futures.FIRST_COMPLETED)
                for trip in done:
                    self.finish(trip, waiting)
        except KeyboardInterrupt:
            # Pictures not begun are given up; those begun are written whole or
            # not at all.
            self.cancel()
            raise
        finally:
            self.tally.end()

    def start(self, waiting, workers):
        """Sends pictures while the workers have room for them."""
        for worker in workers:
            self.load.setdefault(worker, 0)
        while waiting:
            job = waiting[0]
            if job.transfer:
                room = [worker for worker in workers if self.load[worker] < TRANSFERS_PER_WORKER]
                if not room:
                    return
                job.worker = min(room, key=lambda worker: self.load[worker])
                try:
                    with open(job.source, "rb") as file:
                        data = file.read()
                except OSError as error:
                    waiting.popleft()
                    self.fail(job, f"cannot open: {error.strerror}")
                    continue
                self.load[job.worker] += 1
                trip = self.trip(job, data)
            else:
                if len(self.running) >= TASKS_PER_WORKER * max(1, len(workers)):
                    return
                trip = self.trip(job, None)
            waiting.popleft()
            self.running[asyncio.run_coroutine_threadsafe(trip, self.client.loop.asyncio_loop)] = job

    async def trip(self, job, data):
        # The client's own coroutines: its blocking calls wait on this loop.
        client = self.client
        if job.transfer:
            [source] = await client._scatter([data], workers=[job.worker], direct=True, hash=False)
            del data
            future = client.submit(scatter_job, self.vl_dren, source, None, job.output_path, self.options, None,
                                   workers=[job.worker], allow_other_workers=False, pure=False)
        else:
            stamp = None if is_url(job.source) else self.stamps[job.name]
            target = job.output_path if is_url(job.output_path) else None
            future = client.submit(scatter_job, self.vl_dren, job.source, target, job.output_path, self.options,
                                   stamp, pure=False)
        return await future._result()

    def finish(self, trip, waiting):
        job = self.running.pop(trip)
        self.release(job)
        try:
            reason, data = trip.result()
        # The worker running it died, or the picture's bytes were lost with it.
        except (Exception, asyncio.CancelledError) as error:
            self.lost(job, waiting, f"{type(error).__name__}: {error}")
            return
        if reason == UNSEEN:
            # A worker that joined later sees other files: the client sends them.
            job.transfer = True
            waiting.appendleft(job)
            return
        if reason is None and data is not None:
            reason = _native.write_output(job.output_path, data) or None
        if reason is not None:
            self.fail(job, reason)
        else:
            self.tally.add(failed=False)

    def give_back_lost(self, workers, waiting):
        """The pictures sent to a worker the scheduler no longer lists go to
        the others: whatever that worker still does is never written. (Dask
        itself cancels a task whose bytes were lost with their worker, but
        not a send stuck on a connection cut mid-way.)"""
        for trip, job in list(self.running.items()):
            if job.transfer and job.worker not in workers and not trip.done():
                trip.cancel()
                del self.running[trip]
                self.release(job)
                self.lost(job, waiting, f"lost with the worker {job.worker}")

    def lost(self, job, waiting, reason):
        job.losses += 1
        if job.losses >= LOSSES:
            self.fail(job, f"{reason} ({job.losses} times)")
        else:
            waiting.appendleft(job)

    def release(self, job):
        if job.transfer and job.worker in self.load:
            self.load[job.worker] -= 1

    def fail(self, job, reason):
        self.tally.add(failed=True)
        self.failures.append((job.name, reason))

    def give_up(self, waiting, reason):
        for trip, job in list(self.running.items()):
            trip.cancel()
            self.fail(job, reason)
        self.running.clear()
        while waiting:
            self.fail(waiting.popleft(), reason)

    def cancel(self):
        for trip in self.running:
            trip.cancel()
        self.running.clear()


class UsageError(Exception):
    pass


class Parser(argparse.ArgumentParser):
    # One line for a bad command line, as vl-dren gives, not argparse's usage
    # and message.
    def error(self, message):
        raise UsageError(message)


def whole_number(minimum):
    def parse(text):
        if not text.isdigit() or int(text) < minimum:
            raise argparse.ArgumentTypeError(f"takes a whole number of {minimum} or more, not {text!r}")
        return int(text)

    return parse


def scheduler_address(text):
    """tcp://HOST:PORT, as (address for Dask, host, port)."""
    address = text.removeprefix("tcp://")
    host, colon, port = address.rpartition(":")
    host = host.removeprefix("[").removesuffix("]")
    if address == text or not colon or not host or not port.isdigit() or not 0 < int(port) < 65536:
        raise argparse.ArgumentTypeError(f"takes tcp://HOST:PORT, not {text!r}")
    return f"tcp://{address}", host, int(port)


def parse_arguments(arguments):
    parser = Parser(
        prog=f"python3 -m {PROGRAM}", description="Scatter a batch of picture files like vl-dren on a Dask cluster."
    )
    where = parser.add_mutually_exclusive_group()
    where.add_argument(
        "--local", type=whole_number(1), metavar="N",
        help="start a cluster of N worker processes on this machine, on 127.0.0.1 only, with no dashboard "
             "(default: one per processor)",
    )
    where.add_argument(
        "--scheduler", type=scheduler_address, metavar="ADDRESS",
        help="join the cluster whose scheduler is at ADDRESS (tcp://HOST:PORT)",
    )
    parser.add_argument(
        "--output-dir", required=True, metavar="DIR",
        help="where the outputs go, under the inputs' file names: a folder, or an fsspec URL the workers write"
    )
    _add_spread_options(parser)
    for name, metavar in PICTURE_OPTIONS.items():
        parser.add_argument(name, metavar=metavar, help=f"vl-dren's {name} for every picture")
    parser.add_argument("--same-seed", action="store_true", help="vl-dren's --same-seed for every picture")
    parser.add_argument(
        "--threads", type=whole_number(0), metavar="N",
        help="threads of each picture's pass (default: the processors shared among --local's workers; "
             "1 with --scheduler, whose workers take a processor each)",
    )
    parser.add_argument(
        "--vl-dren", metavar="PATH",
        help="run the vl-dren program at PATH on the workers (default: this package's own, in the workers' processes)",
    )
    parser.add_argument(
        "--transfer", action="store_true",
        help="send every picture's bytes to the workers and write the outputs here, even where the workers "
             "see the files (by default, only when one does not)",
    )
    parser.add_argument("inputs", nargs="+", metavar="INPUT", help="a picture file, or an fsspec URL the workers read")
    options = parser.parse_args(arguments)
    options.picture_options = picture_options(options)
    return options


def picture_options(options):
    """vl-dren's options for each picture, checked by vl-dren's own parser
    (raises UsageError with its message)."""
    given = [f"--width={options.width}", f"--height={options.height}"]
    for name in PICTURE_OPTIONS:
        value = getattr(options, name[2:])
        if value is not None:
            given.append(f"{name}={value}")
    if options.same_seed:
        given.append("--same-seed")
    try:
        status, messages, _ = _native.run_in_process([b"vl-dren", *map(os.fsencode, given), b"--help"])
    except ValueError as error:  # a NUL in a value
        raise UsageError(str(error)) from None
    if status != 0:
        raise UsageError(os.fsdecode(messages).strip().removeprefix("vl-dren: ").removesuffix(" (see vl-dren --help)"))
    return given


LOOPBACK = "127.0.0.1"


@contextmanager
def local_cluster(workers):
    """A client of a cluster of `workers` processes on this machine: every
    process listens on 127.0.0.1 only, and none serves a page. The worker
    processes ignore Ctrl-C, which this process handles: a picture begun is
    finished or given up whole, never cut."""
    import dask
    from distributed import Client, LocalCluster

    # One thread a worker, since each scatters one picture at a time; worker
    # scratch space in a directory of its own.
    with tempfile.TemporaryDirectory(prefix="vl_dren-cluster-") as scratch:
        with ignoring_interrupts():
            cluster = LocalCluster(
                n_workers=workers,
                threads_per_worker=1,
                processes=True,
                host=LOOPBACK,
                scheduler_port=0,
                dashboard_address=f"{LOOPBACK}:0",
                worker_dashboard_address=f"{LOOPBACK}:0",
                scheduler_kwargs={"dashboard": False},
                local_directory=scratch,
                # The batch tells what failed; a worker's connection cut by
                # Ctrl-C is no error.
                silence_logs=logging.CRITICAL,
            )
        try:
            with cluster, Client(cluster, direct_to_workers=True) as client:
                # Dask's processes always start an HTTP server (here on loopback,
                # on a port of the system's choice): stopped before any work, so
                # nothing is served, not even a list of pages.
                client.run_on_scheduler(lambda dask_scheduler: dask_setup(dask_scheduler))
                client.run(lambda dask_worker: dask_setup(dask_worker))
                yield client
        finally:
            # Closed, the workers may still be finishing a picture: nothing is
            # written once this returns.
            for process in multiprocessing.active_children():
                process.join()


@contextmanager
def ignoring_interrupts():
    """The processes started meanwhile ignore SIGINT (the disposition is
    inherited, and Python leaves an ignored SIGINT alone); this one takes it
    again after."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    previous = signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, previous)


@contextmanager
def joined_cluster(address, host, port):
    from distributed import Client

    # Dask retries a refused connection until its time-out; a plain connection
    # first tells at once that nothing listens there.
    try:
        socket.create_connection((host, port), timeout=CONNECT_SECONDS).close()
    except OSError as error:
        raise OSError(f"cannot reach the scheduler at {address}: {error.strerror or error}") from None
    with Client(address, timeout=CONNECT_SECONDS, direct_to_workers=True) as client:
        client.wait_for_workers(1, timeout=WORKER_WAIT_SECONDS)
        yield client


def run_on_cluster(options, tally):
    try:
        import distributed  # noqa: F401
    except ImportError as error:
        raise OSError(f"Dask is not installed (python3-dask and python3-distributed): {error}") from None

    if options.scheduler is not None:
        threads = 1 if options.threads is None else options.threads
        cluster = joined_cluster(*options.scheduler)
    else:
        workers = options.local or os.cpu_count() or 1
        threads = max(1, (os.cpu_count() or 1) // workers) if options.threads is None else options.threads
        cluster = local_cluster(workers)
    with cluster as client:
        check_workers(client, options.vl_dren)
        if not is_url(options.output_dir):
            try:
                os.makedirs(options.output_dir, exist_ok=True)
            except OSError as error:
                raise OSError(f"{options.output_dir}: {error.strerror}") from None
        picture_options = [*options.picture_options, f"--threads={threads}"]
        return run_batch(client, options.inputs, options.output_dir, picture_options, options.vl_dren, tally,
                         options.transfer)


def interrupted(signal_number, frame):
    """Ctrl-C: the first ends the batch; those after it are ignored, so that
    the cluster is closed whole."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    raise KeyboardInterrupt


def main(arguments=None):
    try:
        options = parse_arguments(arguments)
    except UsageError as error:
        print(f"{PROGRAM}: {error} (see python3 -m {PROGRAM} --help)", file=sys.stderr)
        return 2
    tally = Tally(len(options.inputs))
    signal.signal(signal.SIGINT, interrupted)
    try:
        failures = run_on_cluster(options, tally)
    except KeyboardInterrupt:
        print(f"{PROGRAM}: interrupted; every output written is whole, and no picture is begun after this",
              file=sys.stderr)
        return INTERRUPTED
    except (OSError, TimeoutError) as error:
        print(f"{PROGRAM}: the cluster failed: {error}", file=sys.stderr)
        return 1
    except Exception as error:  # anything else Dask raises, in one line
        print(f"{PROGRAM}: the cluster failed: {type(error).__name__}: {error}", file=sys.stderr)
        return 1
    for name, reason in failures:
        print(f"{PROGRAM}: {name}: {reason}", file=sys.stderr)
    summary = f"{tally.written} written" + (f", {len(failures)} failed" if failures else "")
    print(f"{PROGRAM}: {summary}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    # Through the module's own name, so that Dask sends workers a reference to
    # scatter_file rather than a copy of this script's.
    from vl_dren import cluster

    sys.exit(cluster.main())
