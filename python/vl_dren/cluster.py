"""python3 -m vl_dren.cluster: scatter a batch of picture files on a Dask cluster.

    python3 -m vl_dren.cluster [--local N | --scheduler ADDRESS] --output-dir DIR
                               [--width N] [--height N] [--vl-dren PATH] INPUT...

Each INPUT is scattered by vl-dren on a worker into DIR under the input's own
file name, so each output is exactly the file vl-dren writes for that input
(the same formats, messages and rules: the extension names the output's
format). Workers read and write the files themselves: only names and results
pass through the scheduler, so every worker must see INPUT and DIR under the
same paths (shared storage) and have vl-dren. An input that fails is reported
with its name and the others are still done. Exit status: 0 all done, 1 any
input or the cluster failed, 2 a bad command line.
"""

import argparse
import logging
import os
import subprocess
import sys
import tempfile

from . import DEFAULT_SPREAD, _add_spread_options

PROGRAM = "vl_dren.cluster"
# How long a joined scheduler may take to have a worker before the batch is
# given up.
WORKER_WAIT_SECONDS = 60


def scatter_file(vl_dren, input_path, output_path, width, height):
    """Runs vl-dren on one file on a worker; returns None, or why it failed."""
    command = [vl_dren, "--width", str(width), "--height", str(height), "--", input_path, output_path]
    try:
        completed = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, errors="replace")
    except OSError as error:
        return f"cannot run {vl_dren}: {error.strerror}"
    if completed.returncode == 0:
        return None
    message = completed.stderr.strip() or f"vl-dren ended with status {completed.returncode}"
    # vl-dren names the file it could not handle; the input is named anyway.
    return message.removeprefix("vl-dren: ").removeprefix(f"{input_path}: ")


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


def run_batch(client, inputs, output_dir, width=DEFAULT_SPREAD, height=DEFAULT_SPREAD, vl_dren="vl-dren"):
    """Scatters every input on the client's cluster; returns (input, reason)
    for each one that failed, in the order given."""
    from distributed import as_completed

    output_dir = os.path.abspath(output_dir)
    jobs, failures = plan_outputs(inputs, output_dir)
    futures = {
        client.submit(scatter_file, vl_dren, input_path, output_path, width, height, pure=False): name
        for name, input_path, output_path in jobs
    }
    for future in as_completed(list(futures)):
        try:
            reason = future.result()
        except Exception as error:  # the worker running it died or the task was lost
            reason = f"{type(error).__name__}: {error}"
        if reason is not None:
            failures.append((futures[future], reason))
    order = {name: index for index, name in enumerate(inputs)}
    return sorted(failures, key=lambda failure: order[failure[0]])


def positive(text):
    if not text.isdigit() or int(text) < 1:
        raise argparse.ArgumentTypeError(f"takes a whole number of 1 or more, not {text!r}")
    return int(text)


def parse_arguments(arguments):
    parser = argparse.ArgumentParser(
        prog=f"python3 -m {PROGRAM}", description="Scatter a batch of picture files with vl-dren on a Dask cluster."
    )
    where = parser.add_mutually_exclusive_group()
    where.add_argument(
        "--local", type=positive, metavar="N",
        help="start a cluster of N worker processes on this machine, on 127.0.0.1 only (default: one per processor)",
    )
    where.add_argument("--scheduler", metavar="ADDRESS", help="join the cluster whose scheduler is at ADDRESS")
    parser.add_argument(
        "--output-dir", required=True, metavar="DIR", help="where the outputs go, under the inputs' file names"
    )
    _add_spread_options(parser)
    parser.add_argument(
        "--vl-dren", default="vl-dren", metavar="PATH",
        help="the vl-dren each worker runs (default: the one on its PATH)",
    )
    parser.add_argument("inputs", nargs="+", metavar="INPUT")
    return parser.parse_args(arguments)


def run_on_cluster(options):
    try:
        from distributed import Client, LocalCluster
    except ImportError as error:
        raise OSError(f"Dask is not installed (python3-dask and python3-distributed): {error}") from None

    if options.scheduler is not None:
        with Client(options.scheduler) as client:
            client.wait_for_workers(1, timeout=WORKER_WAIT_SECONDS)
            return run_batch(client, options.inputs, options.output_dir, options.width, options.height, options.vl_dren)
    workers = options.local or os.cpu_count() or 1
    # One thread a worker, since each runs one vl-dren at a time; no
    # dashboard; worker scratch space in a directory of its own.
    with tempfile.TemporaryDirectory(prefix="vl_dren-cluster-") as scratch, LocalCluster(
        n_workers=workers,
        threads_per_worker=1,
        processes=True,
        host="127.0.0.1",
        dashboard_address=None,
        local_directory=scratch,
        silence_logs=logging.ERROR,
    ) as cluster, Client(cluster) as client:
        return run_batch(client, options.inputs, options.output_dir, options.width, options.height, options.vl_dren)


def main(arguments=None):
    options = parse_arguments(arguments)
    try:
        os.makedirs(options.output_dir, exist_ok=True)
    except OSError as error:
        print(f"{PROGRAM}: {options.output_dir}: {error.strerror}", file=sys.stderr)
        return 1
    try:
        failures = run_on_cluster(options)
    except (OSError, TimeoutError) as error:
        print(f"{PROGRAM}: the cluster failed: {error}", file=sys.stderr)
        return 1
    for name, reason in failures:
        print(f"{PROGRAM}: {name}: {reason}", file=sys.stderr)
    if failures:
        print(f"{PROGRAM}: {len(failures)} of {len(options.inputs)} inputs failed", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    # Through the module's own name, so that Dask sends workers a reference to
    # scatter_file rather than a copy of this script's.
    from vl_dren import cluster

    sys.exit(cluster.main())
