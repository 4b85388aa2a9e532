"""Pictures per second of the Dask batch on 1, 2 and 4 worker hosts, each a
network namespace on a bridge of a private range (one single-threaded worker
a host), with shared storage (the workers read the inputs) and with the
transfer (the batch sends the inputs' bytes), the batch writing the outputs
either way, and on a --local cluster; one table, the runs taken in turns. Needs root (namespaces).

usage: cluster_hosts_bench.py WORK_DIR [--runs N] [--pictures N]
Run it with the Python of an environment that has the package, e.g. the
tests' build/native/python/venv/bin/python.
"""

import argparse
import statistics
import subprocess
import sys
import time
from contextlib import ExitStack
from pathlib import Path

import numpy as np
from PIL import Image

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python" / "tests"))
from test_cluster_hosts import IP, Network  # noqa: E402  (the tests' namespaces)

from vl_dren.cluster import local_cluster, run_batch  # noqa: E402

HOSTS = (1, 2, 4)
WIDTH, HEIGHT = 1200, 900
OPTIONS = ["--threads=1"]


def picture(seed):
    generator = np.random.default_rng(seed)
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH]
    smooth = (np.stack([x * 255 // WIDTH, y * 255 // HEIGHT, (x + y) * 127 // (WIDTH + HEIGHT)], axis=-1))
    return (smooth + generator.integers(0, 24, smooth.shape)).clip(0, 255).astype(np.uint8)


def start_hosts(network, hosts, stack):
    from distributed import Client

    port = 8786
    python = sys.executable
    common = ["--no-dashboard", "--dashboard-address", "127.0.0.1:0", "--preload", "vl_dren.cluster"]
    processes = [subprocess.Popen([python, "-m", "dask", "scheduler", "--host", network.address, "--port", str(port),
                                   *common], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
    for namespace, _, address in network.hosts[:hosts]:
        processes.append(subprocess.Popen(
            [IP, "netns", "exec", namespace, python, "-m", "dask", "worker", f"tcp://{network.address}:{port}",
             "--host", address, "--nworkers", "1", "--nthreads", "1", *common],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

    def stop():
        for process in processes:
            process.terminate()
        for process in processes:
            process.wait(timeout=30)

    stack.callback(stop)
    client = stack.enter_context(Client(f"tcp://{network.address}:{port}", timeout=60, direct_to_workers=True))
    client.wait_for_workers(hosts, timeout=120)
    return client


def timed(client, inputs, out, transfer, runs):
    run_batch(client, inputs[:4], out, OPTIONS, transfer=transfer)  # warm the workers
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        failures = run_batch(client, inputs, out, OPTIONS, transfer=transfer)
        times.append(time.perf_counter() - start)
        if failures:
            raise SystemExit(f"the batch failed: {failures[:3]}")
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("work")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--pictures", type=int, default=48)
    options = parser.parse_args()
    work = Path(options.work).resolve()
    (work / "out").mkdir(parents=True, exist_ok=True)
    inputs = []
    for index in range(options.pictures):
        path = work / f"picture-{index:02d}.png"
        if not path.exists():
            Image.fromarray(picture(index)).save(path)
        inputs.append(str(path))
    out = str(work / "out")

    rows = {}
    network = Network(max(HOSTS))
    try:
        for hosts in HOSTS:
            with ExitStack() as stack:
                client = start_hosts(network, hosts, stack)
                rows[f"{hosts} host{'s' if hosts > 1 else ''}"] = [timed(client, inputs, out, transfer, options.runs)
                                                                    for transfer in (False, True)]
    finally:
        network.remove()
    with local_cluster(max(HOSTS)) as client:
        rows[f"--local {max(HOSTS)}"] = [timed(client, inputs, out, transfer, options.runs) for transfer in (False, True)]

    print(f"{options.pictures} PNG pictures of {WIDTH} x {HEIGHT}, one single-threaded worker a host, "
          f"--threads 1, median of {options.runs} batches")
    print("| workers | shared storage pictures/s | × one host | transfer pictures/s | × one host |")
    print("|---|---:|---:|---:|---:|")
    one = rows["1 host"]
    for name, (shared, transfer) in rows.items():
        print(f"| {name} | {options.pictures / shared:.1f} | {one[0] / shared:.2f} | "
              f"{options.pictures / transfer:.1f} | {one[1] / transfer:.2f} |")


if __name__ == "__main__":
    main()
