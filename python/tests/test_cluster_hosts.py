# The batch across worker hosts: each host a network namespace on a bridge of
# a private range, its worker run as nobody, who cannot read the inputs'
# folder (no shared storage), or as root, who can; a host killed or cut off
# mid-batch. Every
# output must be vl-dren's, written once, with no stray file. Needs root to
# make namespaces; without it these cases say so and are skipped (the local
# cases of the transfer are in test_cluster.py).
import os
import shutil
import subprocess
import sys
import tempfile
import time
from contextlib import contextmanager
from pathlib import Path

import pytest
from PIL import Image

from support import recipe_picture, run_vl_dren
from test_cluster import PACKAGE_ONLY, documented_commands

PICTURES = 16
# Some tenths of a second a picture, so that a fault lands mid-batch.
OPTIONS = ["--passes", "1000", "--seed", "4"]
# Named in full: the batch's processes have only the environment's programs on the PATH.
IP, NFT, SETPRIV = (shutil.which(name, path="/usr/sbin:/usr/bin:/sbin:/bin") for name in ("ip", "nft", "setpriv"))


def run(*command, check=True):
    return subprocess.run(command, capture_output=True, text=True, timeout=20, check=check)


def free_range():
    """A /24 of 10.0.0.0/8 that no interface of this machine is on."""
    taken = run(IP, "-4", "-o", "addr", "show").stdout
    for index in range(os.getpid() % 200, os.getpid() % 200 + 200):
        prefix = f"10.{200 + index % 50}.{index // 50 % 250}"
        if f" {prefix}." not in taken:
            return prefix
    pytest.skip("no free private range")


class Network:
    """A bridge in this namespace at PREFIX.1 and hosts in namespaces of
    their own at PREFIX.11, .12, ..., each with its veth pair; removed whole."""

    def __init__(self, hosts):
        tag = f"{os.getpid() % 100000}"
        self.prefix = free_range()
        self.bridge = f"vdb{tag}"
        self.address = f"{self.prefix}.1"
        self.hosts = [(f"vl_dren-{tag}-{index}", f"vdh{tag}-{index}", f"{self.prefix}.{11 + index}")
                      for index in range(hosts)]
        try:
            run(IP, "link", "add", self.bridge, "type", "bridge")
            run(IP, "addr", "add", f"{self.address}/24", "dev", self.bridge)
            run(IP, "link", "set", self.bridge, "up")
            for namespace, veth, address in self.hosts:
                run(IP, "netns", "add", namespace)
                run(IP, "link", "add", veth, "type", "veth", "peer", "name", "eth0", "netns", namespace)
                run(IP, "link", "set", veth, "master", self.bridge, "up")
                inside = [IP, "netns", "exec", namespace]
                run(*inside, IP, "addr", "add", f"{address}/24", "dev", "eth0")
                run(*inside, IP, "link", "set", "eth0", "up")
                run(*inside, IP, "link", "set", "lo", "up")
        except BaseException:
            self.remove()
            raise

    def kill(self, host):
        """Every process of the host at once, as when it loses power."""
        namespace = self.hosts[host][0]
        for pid in run(IP, "netns", "pids", namespace, check=False).stdout.split():
            try:
                os.kill(int(pid), 9)
            except ProcessLookupError:
                pass

    def cut(self, host, cut):
        """Drops every packet into and out of the host, or lets them through again."""
        inside = [IP, "netns", "exec", self.hosts[host][0], NFT]
        if cut:
            run(*inside, "add table inet cut;"
                         "add chain inet cut in { type filter hook input priority 0; policy drop; };"
                         "add chain inet cut out { type filter hook output priority 0; policy drop; }")
        else:
            run(*inside, "delete table inet cut")

    def remove(self):
        for host in range(len(self.hosts)):
            self.kill(host)
        for namespace, veth, _ in self.hosts:
            run(IP, "link", "del", veth, check=False)
            run(IP, "netns", "del", namespace, check=False)
        run(IP, "link", "del", self.bridge, check=False)


@pytest.fixture(scope="module")
def network():
    if os.geteuid() != 0:
        pytest.skip("not root: no network namespaces can be made, so only the local cases run")
    reach = subprocess.run([SETPRIV, "--reuid=nobody", "--regid=nogroup", "--clear-groups", sys.executable, "-c",
                            "import vl_dren"], capture_output=True)
    if reach.returncode != 0:
        pytest.skip("the workers, run as nobody, cannot import vl_dren from where this tree lies (a folder nobody "
                    "may enter), so only the local cases run")
    try:
        network = Network(2)
    except subprocess.CalledProcessError as error:
        pytest.skip(f"no network namespaces can be made here ({error.stderr.strip()}), so only the local cases run")
    try:
        yield network
    finally:
        network.remove()


@contextmanager
def cluster(network, tmp_path, storage):
    """docs/python.md's scheduler on the bridge and one worker on each host,
    with a scratch folder each: as nobody, or for shared storage as root,
    who reads the inputs; yields the scheduler's address and those folders."""
    port = 8786
    scheduler, worker = documented_commands(port, 1)
    scheduler[scheduler.index("--host") + 1] = network.address
    worker[worker.index("--host") + 1] = "{host}"
    worker = [word.replace("127.0.0.1:8786", f"{network.address}:{port}") for word in worker]
    processes = [subprocess.Popen(scheduler, env=PACKAGE_ONLY, cwd=tmp_path, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)]
    # Outside the test's own folder, which nobody cannot enter.
    hosts_folder = Path(tempfile.mkdtemp(prefix="vl_dren-hosts-"))
    os.chmod(hosts_folder, 0o755)
    scratch = []
    try:
        for namespace, _, address in network.hosts:
            folder = hosts_folder / address
            folder.mkdir(mode=0o700)
            os.chown(folder, 65534, 65534)
            scratch.append(folder)
            user = [SETPRIV, "--reuid=nobody", "--regid=nogroup", "--clear-groups"] if storage == "none" else []
            command = [IP, "netns", "exec", namespace, *user,
                       *(address if word == "{host}" else word for word in worker), "--local-directory", folder]
            processes.append(subprocess.Popen(command, env={**PACKAGE_ONLY, "TMPDIR": str(folder)}, cwd=folder,
                                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        from distributed import Client

        with Client(f"tcp://{network.address}:{port}", timeout=60) as client:
            client.wait_for_workers(len(network.hosts), timeout=60)
        yield f"tcp://{network.address}:{port}", scratch
    finally:
        for process in processes:
            process.terminate()
        for host in range(len(network.hosts)):
            network.kill(host)
        for process in processes:
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        shutil.rmtree(hosts_folder)


@pytest.fixture(scope="module")
def pictures(vl_dren_command, tmp_path_factory):
    """The inputs, in a folder nobody cannot read, and vl-dren's output for each."""
    inputs = tmp_path_factory.mktemp("in")
    inputs.chmod(0o700)
    expected = tmp_path_factory.mktemp("expected")
    names = {}
    for index in range(PICTURES):
        name = inputs / f"{index:02}.png"
        Image.fromarray(recipe_picture(300, 400 + index, 3)).save(name)
        names[name] = run_vl_dren(vl_dren_command, name, expected / name.name, *OPTIONS).read_bytes()
    return names


def no_files_under(folders):
    """The files in the hosts' scratch folders, but for Dask's own."""
    return [path for folder in folders for path in Path(folder).rglob("*")
            if path.is_file() and not path.relative_to(folder).parts[0].startswith("dask-")]


@pytest.mark.parametrize("storage, fault", [("none", "none"), ("none", "host killed"),
                                            ("none", "host cut off and back"), ("shared", "host cut off and back")])
def test_batch_across_hosts(network, pictures, tmp_path, storage, fault):
    out = tmp_path / "out"
    from distributed import Client

    with cluster(network, tmp_path, storage) as (address, scratch), Client(address, timeout=60) as watcher:
        batch = subprocess.Popen([sys.executable, "-m", "vl_dren.cluster", "--scheduler", address, "--threads", "1",
                                  *OPTIONS, "--output-dir", out, *pictures],
                                 env=PACKAGE_ONLY, stderr=subprocess.PIPE, text=True)
        # Each output's file when first seen: a picture written again over a
        # finished one would be another file.
        first = {}
        faulted = fault == "none"
        cut = False
        deadline = time.monotonic() + 200
        try:
            while batch.poll() is None and time.monotonic() < deadline:
                for path in out.glob("*.png") if out.is_dir() else []:
                    first.setdefault(path.name, os.stat(path).st_ino)
                if not faulted and len(first) >= 2:
                    network.kill(0) if fault == "host killed" else network.cut(0, True)
                    faulted, cut = True, fault != "host killed"
                # Back once the scheduler has dropped it.
                if cut and len(watcher.scheduler_info()["workers"]) < len(network.hosts):
                    network.cut(0, False)
                    cut = False
                time.sleep(0.02)
            errors = batch.communicate(timeout=5)[1]
        finally:
            if batch.poll() is None:
                batch.kill()
                batch.wait()
            if cut:
                network.cut(0, False)
        assert faulted and batch.returncode == 0, errors
        assert errors.splitlines()[-1] == f"vl_dren.cluster: {PICTURES} written", errors
        assert {name: os.stat(out / name).st_ino for name in first} == first
        assert sorted(path.name for path in out.iterdir()) == sorted(name.name for name in pictures)
        for name, expected in pictures.items():
            assert (out / name.name).read_bytes() == expected, name
        # No host keeps anything of the batch, not even one killed mid-picture.
        assert no_files_under(scratch) == []
