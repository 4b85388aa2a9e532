"""python3 -m vl_dren.cluster: scatter a batch of picture files on a Dask cluster.

    python3 -m vl_dren.cluster [--local N | --scheduler ADDRESS] --output-dir DIR
                               [--width N] [--height N] [--seed N] [--passes N] [--same-seed]
                               [--quality N] [--format NAME] [--threads N] [--vl-dren PATH] INPUT...

Each INPUT is scattered on a worker into DIR under the input's own file name
by vl-dren's own code inside the worker's process, with the picture options
given, so each output is exactly the file vl-dren writes for that input with
those options (the same formats, messages and rules: the extension names the
output's format unless --format names one).
--vl-dren PATH runs that vl-dren program on the workers instead. Workers read
and write the files themselves: only names and results pass through the
scheduler, so every worker must see INPUT and DIR under the same paths
(shared storage) and have this package. Before anything is created, every
worker is asked whether it can run a job. An input that fails is reported
with its name and the others are still done; the batch ends with a summary
line, and shows how far it is on a terminal. Exit status: 0 all done, 1 any
input or the cluster failed, 2 a bad command line, 130 interrupted (Ctrl-C).

Dask processes started with --preload vl_dren.cluster serve no HTTP page.
"""

import argparse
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
from contextlib import contextmanager

from . import PictureError, _add_spread_options, _native, __version__
from . import scatter_file as scatter_picture_file

PROGRAM = "vl_dren.cluster"
# How long a joined scheduler may take to answer and to have a worker before
# the batch is given up.
CONNECT_SECONDS = 10
WORKER_WAIT_SECONDS = 60
# The status of a run ended by Ctrl-C, as a shell gives one.
INTERRUPTED = 128 + signal.SIGINT
# vl-dren's options that the cluster takes and passes on to each picture's run
# (vl-dren checks their values).
PICTURE_OPTIONS = {"--seed": "N", "--passes": "N", "--quality": "N", "--format": "NAME"}


def dask_setup(server):
    """Run by Dask in a process started with --preload vl_dren.cluster: Dask
    always starts an HTTP server, whose pages describe the cluster; it stops
    listening, so nothing is served."""
    http_server = getattr(server, "http_server", None)
    if http_server is not None:
        http_server.stop()


def file_keywords(options):
    """vl-dren's options for a picture (--name=value, --same-seed) as the
    package's scatter_file takes them."""
    keywords = {}
    for option in options:
        name, _, value = option.removeprefix("--").partition("=")
        name = name.replace("-", "_")
        keywords[name] = value if name == "format" else int(value) if value else True
    return keywords


def scatter_file(vl_dren, input_path, output_path, options):
    """Scatters one file on a worker with vl-dren's options; returns None, or
    why it failed. vl_dren is None for this package's own code, else the
    vl-dren program to run."""
    if vl_dren is None:
        try:
            scatter_picture_file(input_path, output_path, **file_keywords(options))
        except (PictureError, ValueError) as error:
            # vl-dren names the file it could not handle; the input is named anyway.
            return str(error).removeprefix(f"{input_path}: ")
        return None
    command = [vl_dren, "--quiet", *options, "--", input_path, output_path]
    try:
        completed = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, errors="replace")
    except OSError as error:
        return f"cannot run {vl_dren}: {error.strerror}"
    if completed.returncode == 0:
        return None
    message = completed.stderr.strip() or f"vl-dren ended with status {completed.returncode}"
    return message.removeprefix("vl-dren: ").removeprefix(f"{input_path}: ")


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
    """Pairs each input with its output path. Inputs that would lose a file
    are returned apart with the reason: one whose file name an earlier input
    already has (their outputs would overwrite each other), and one that lies
    in the output directory itself (its output would replace it)."""
    jobs = []
    refused = []
    taken = {}
    for name in inputs:
        file_name = os.path.basename(name)
        input_path = os.path.abspath(name)
        output_path = os.path.join(output_dir, file_name)
        if file_name in taken:
            refused.append((name, f"has the same file name as {taken[file_name]}, whose output it would overwrite"))
        elif os.path.realpath(input_path) == os.path.realpath(output_path):
            refused.append((name, "lies in the output directory, where its output would replace it"))
        else:
            taken[file_name] = name
            jobs.append((name, input_path, output_path))
    return jobs, refused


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


def run_batch(client, inputs, output_dir, options, vl_dren=None, tally=None):
    """Scatters every input on the client's cluster with vl-dren's options
    (the threads of each picture's pass among them); returns (input, reason)
    for each one that failed, in the order given."""
    from distributed import as_completed

    tally = tally or Tally(len(inputs))
    output_dir = os.path.abspath(output_dir)
    jobs, failures = plan_outputs(inputs, output_dir)
    for _ in failures:
        tally.add(failed=True)
    futures = {
        client.submit(scatter_file, vl_dren, input_path, output_path, options, pure=False): name
        for name, input_path, output_path in jobs
    }
    try:
        for future in as_completed(list(futures)):
            try:
                reason = future.result()
            except Exception as error:  # the worker running it died or the task was lost
                reason = f"{type(error).__name__}: {error}"
            tally.add(failed=reason is not None)
            if reason is not None:
                failures.append((futures[future], reason))
    except KeyboardInterrupt:
        # Pictures not begun are given up; vl-dren writes those begun whole or not at all.
        client.cancel(list(futures))
        raise
    finally:
        tally.end()
    order = {name: index for index, name in enumerate(inputs)}
    return sorted(failures, key=lambda failure: order[failure[0]])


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
        "--output-dir", required=True, metavar="DIR", help="where the outputs go, under the inputs' file names"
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
    parser.add_argument("inputs", nargs="+", metavar="INPUT")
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
                silence_logs=logging.ERROR,
            )
        try:
            with cluster, Client(cluster) as client:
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
    with Client(address, timeout=CONNECT_SECONDS) as client:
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
        try:
            os.makedirs(options.output_dir, exist_ok=True)
        except OSError as error:
            raise OSError(f"{options.output_dir}: {error.strerror}") from None
        picture_options = [*options.picture_options, f"--threads={threads}"]
        return run_batch(client, options.inputs, options.output_dir, picture_options, options.vl_dren, tally)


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
