# The Dask batch on local clusters, started by the command (two worker
# processes) or joined at its scheduler: each output is vl-dren's own file for
# its input, and the inputs that fail are named while the rest are still done.
# The workers scatter in their own processes: no vl-dren program on the PATH.
import http.client
import os
import pty
import signal
import socket
import subprocess
import sys
import time
from contextlib import contextmanager
from pathlib import Path

import psutil
import pytest
from PIL import Image

from support import recipe_picture, run_vl_dren, save_camera_jpeg
from vl_dren.cluster import local_cluster, run_batch

PACKAGE_ONLY = {**os.environ, "PATH": str(Path(sys.executable).parent)}
DOCS = Path(__file__).resolve().parents[2] / "docs" / "python.md"


def cluster_command(*arguments, timeout=180):
    return subprocess.run([sys.executable, "-m", "vl_dren.cluster", *map(str, arguments)], capture_output=True,
                          text=True, timeout=timeout, env=PACKAGE_ONLY)


# The workers read and write the files, or (--transfer) get each picture's
# bytes from the command and give back the output's, which it writes.
@pytest.mark.parametrize("transfer", [[], ["--transfer"]])
def test_batch_on_two_local_workers_writes_what_vl_dren_writes(vl_dren_command, tmp_path, transfer):
    inputs = tmp_path / "in"
    (inputs / "again").mkdir(parents=True)
    Image.fromarray(recipe_picture(23, 31, 3)).save(inputs / "colour.bmp")
    Image.fromarray(recipe_picture(40, 17, 3)).save(inputs / "colour.png")
    Image.fromarray(recipe_picture(19, 26, 4)).save(inputs / "clear.png")
    save_camera_jpeg(inputs / "camera.jpg")
    # Two frames (one pixel apart, else Pillow merges them): --same-seed
    # scatters both alike.
    first = recipe_picture(12, 14, 3)
    second = first.copy()
    second[0, 0] ^= 255
    frames = [Image.fromarray(frame).convert("P") for frame in (first, second)]
    frames[0].save(inputs / "loop.gif", save_all=True, append_images=frames[1:], duration=100)
    (inputs / "bad.png").write_bytes(b"not a picture")
    Image.fromarray(recipe_picture(5, 5, 3)).save(inputs / "again" / "colour.png")
    good = ["colour.bmp", "colour.png", "clear.png", "camera.jpg", "loop.gif"]
    names = [str(inputs / name) for name in good[:2]] + [str(inputs / "bad.png"), str(inputs / "again" / "colour.png"),
                                                         *(str(inputs / name) for name in good[2:])]

    options = ["--width", 7, "--height", 12, "--seed", 5, "--passes", 2, "--same-seed", "--quality", 80]
    batch = cluster_command("--local", "2", *transfer, "--output-dir", tmp_path / "out", *options, *names)

    assert batch.returncode == 1, batch.stderr
    assert len(batch.stderr.splitlines()) == 3, batch.stderr
    failures = [line for line in batch.stderr.splitlines() if line.startswith("vl_dren.cluster: ")]
    # The list of formats in the refusal grows with the build; its start names the file and the reason.
    refusal = "not a picture vl-dren reads (BMP, PNG, JPEG, TIFF, WebP"
    assert failures[0].startswith(f"vl_dren.cluster: {inputs / 'bad.png'}: {refusal}")
    assert failures[1].startswith(f"vl_dren.cluster: {inputs / 'again' / 'colour.png'}: has the same file name as")
    assert failures[2:] == [f"vl_dren.cluster: {len(good)} written, 2 failed"]
    assert sorted(path.name for path in (tmp_path / "out").iterdir()) == sorted(good)
    (tmp_path / "expected").mkdir()
    for name in good:
        expected = run_vl_dren(vl_dren_command, inputs / name, tmp_path / "expected" / name, *options)
        assert (tmp_path / "out" / name).read_bytes() == expected.read_bytes(), name


# fsspec URLs, read and written by the workers. memory:// is one process's
# own, so the cluster runs in this process.
@pytest.mark.parametrize("inputs, output", [("memory://", "memory://"), ("file://", "file://"),
                                            ("memory://", ""), ("", "memory://")])
def test_batch_reads_and_writes_fsspec_urls(vl_dren_command, tmp_path, inputs, output):
    import fsspec
    from distributed import Client, LocalCluster

    memory = fsspec.filesystem("memory")
    names = []
    for index, (name, picture) in enumerate([("colour.png", recipe_picture(30, 20, 3)),
                                             ("clear.png", recipe_picture(21, 17, 4))]):
        Image.fromarray(picture).save(tmp_path / name)
        if inputs == "memory://":
            memory.pipe_file(f"/in{tmp_path}/{name}", (tmp_path / name).read_bytes())
            names.append(f"memory:///in{tmp_path}/{name}")
        else:
            names.append(f"{inputs}{tmp_path / name}")
    out = f"{output}{'/out' if output == 'memory://' else ''}{tmp_path / 'out'}"
    if not output:
        (tmp_path / "out").mkdir()  # as the command makes it

    with LocalCluster(n_workers=2, threads_per_worker=1, processes=False, dashboard_address=None) as cluster:
        with Client(cluster, direct_to_workers=True) as client:
            assert run_batch(client, names, out, ["--seed=3"]) == []

    for name in ("colour.png", "clear.png"):
        expected = run_vl_dren(vl_dren_command, tmp_path / name, tmp_path / f"expected-{name}", "--seed", 3)
        in_memory = output == "memory://"
        written = memory.cat_file(f"/out{tmp_path}/out/{name}") if in_memory else (tmp_path / "out" / name).read_bytes()
        assert written == expected.read_bytes(), name
    # Nothing but the outputs: no temporary name left.
    listed = memory.ls(f"/out{tmp_path}/out", detail=False) if in_memory else os.listdir(tmp_path / "out")
    assert sorted(Path(path).name for path in listed) == ["clear.png", "colour.png"]


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def documented_commands(port, workers):
    """docs/python.md's scheduler and worker commands, on the given port and
    with that many worker processes."""
    commands = []
    for line in DOCS.read_text().splitlines():
        words = line.split()
        if words[:3] == ["venv/bin/python", "-m", "dask"]:
            words = [sys.executable, *words[1:]]
            commands.append([word.replace("8786", str(port)) if "8786" in word else word for word in words])
    assert [command[3] for command in commands] == ["scheduler", "worker"], commands
    worker = commands[1]
    worker[worker.index("--nworkers") + 1] = str(workers)
    return commands


@contextmanager
def scheduler_and_worker(tmp_path, workers=1):
    """A scheduler and its workers started with docs/python.md's commands;
    yields the scheduler's address and the processes."""
    port = free_port()
    address = f"tcp://127.0.0.1:{port}"
    processes = [subprocess.Popen(command, env=PACKAGE_ONLY, cwd=tmp_path, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL) for command in documented_commands(port, workers)]
    try:
        # The batch tells a refused connection at once, so it starts only
        # when the scheduler listens.
        for _ in range(600):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except ConnectionRefusedError:
                time.sleep(0.1)
        yield address, processes
    finally:
        for process in processes:
            process.terminate()
        for process in processes:
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


@pytest.mark.parametrize("through", ["in-process", "--vl-dren", "--vl-dren --transfer"])
def test_batch_joins_a_scheduler_started_as_the_docs_say(vl_dren_command, tmp_path, through):
    Image.fromarray(recipe_picture(21, 34, 3)).save(tmp_path / "colour.png")
    (tmp_path / "out").mkdir()
    Image.fromarray(recipe_picture(8, 8, 3)).save(tmp_path / "out" / "own.png")
    own_before = (tmp_path / "out" / "own.png").read_bytes()
    program = ["--vl-dren", vl_dren_command] if through.startswith("--vl-dren") else []
    program += ["--transfer"] if through.endswith("--transfer") else []
    with scheduler_and_worker(tmp_path) as (address, _):
        batch = cluster_command("--scheduler", address, "--output-dir", tmp_path / "out", *program, "--seed", 9,
                                "--format", "bmp", tmp_path / "colour.png", tmp_path / "out" / "own.png", timeout=120)

    assert batch.returncode == 1, batch.stderr
    assert f"{tmp_path / 'out' / 'own.png'}: lies in the output directory" in batch.stderr
    assert (tmp_path / "out" / "own.png").read_bytes() == own_before
    expected = run_vl_dren(vl_dren_command, tmp_path / "colour.png", tmp_path / "expected.png", "--seed", 9,
                           "--format", "bmp")
    assert (tmp_path / "out" / "colour.png").read_bytes() == expected.read_bytes()


@pytest.mark.parametrize(
    "arguments, status, message",
    [
        (["--scheduler", "bogus://x", "--output-dir", "{out}", "{input}"], 2, "--scheduler: takes tcp://HOST:PORT"),
        (["--scheduler", "127.0.0.1", "--output-dir", "{out}", "{input}"], 2, "--scheduler: takes tcp://HOST:PORT"),
        (["--scheduler", "127.0.0.1:8786", "--output-dir", "{out}", "{input}"], 2, "--scheduler: takes tcp://HOST:PORT"),
        # vl-dren's own checks of its picture options.
        (["--local", "1", "--passes", "0", "--output-dir", "{out}", "{input}"], 2, "--passes takes a whole number"),
        (["--local", "1", "--format", "qoi", "--output-dir", "{out}", "{input}"], 2, "--format takes a format"),
        (["--local", "0", "--output-dir", "{out}", "{input}"], 2, "--local: takes a whole number of 1 or more"),
        (["--local", "1", "{input}"], 2, "the following arguments are required: --output-dir"),
        (["--local", "1", "--width", "33", "--output-dir", "{out}", "{input}"], 2, "--width: takes a whole number"),
        # Nothing listens there: told at once, not after Dask's time-out.
        (["--scheduler", "tcp://127.0.0.1:{closed}", "--output-dir", "{out}", "{input}"], 1,
         "the cluster failed: cannot reach the scheduler at tcp://127.0.0.1:{closed}: Connection refused"),
        # The workers are asked before anything is made.
        (["--local", "1", "--vl-dren", "{out}/no-vl-dren", "--output-dir", "{out}", "{input}"], 1,
         "cannot run {out}/no-vl-dren: not found"),
    ],
)
def test_cluster_refusals_are_one_line_and_make_nothing(tmp_path, arguments, status, message):
    Image.fromarray(recipe_picture(8, 8, 3)).save(tmp_path / "in.png")
    names = {"out": tmp_path / "out", "input": tmp_path / "in.png", "closed": free_port()}

    # The time-out only stops a hang: Dask alone would retry the refused
    # connection for 30 s.
    refused = cluster_command(*(argument.format(**names) for argument in arguments), timeout=25)

    assert refused.returncode == status
    assert refused.stderr.count("\n") == 1 and message.format(**names) in refused.stderr, refused.stderr
    assert not (tmp_path / "out").exists()


def assert_loopback_only_and_no_page(processes):
    listening = [
        connection.laddr for process in processes for connection in process.connections(kind="inet")
        if connection.status == psutil.CONN_LISTEN
    ]
    # The scheduler, two nannies and two workers, each with its own server;
    # none of them answers a page.
    assert len(listening) >= 5
    assert {address.ip for address in listening} == {"127.0.0.1"}, listening
    for address in listening:
        for page in ("/status", "/info/main/workers.html", "/metrics", "/health", "/sitemap.json"):
            assert http_status(address.port, page) != 200, (address, page)


def test_local_cluster_listens_on_loopback_only_and_serves_no_page():
    with local_cluster(2):
        me = psutil.Process()
        assert_loopback_only_and_no_page([me, *me.children(recursive=True)])


def test_documented_commands_listen_on_loopback_only_and_serve_no_page(tmp_path):
    from distributed import Client

    with scheduler_and_worker(tmp_path, workers=2) as (address, started):
        with Client(address, timeout=30) as client:
            client.wait_for_workers(2, timeout=60)
        processes = [psutil.Process(process.pid) for process in started]
        assert_loopback_only_and_no_page([*processes, *(child for process in processes
                                                        for child in process.children(recursive=True))])


def test_ctrl_c_stops_a_batch_at_once_leaving_only_whole_outputs(vl_dren_command, tmp_path):
    # 200 copies of one picture, each some tenths of a second of work.
    (tmp_path / "in").mkdir()
    Image.fromarray(recipe_picture(300, 300, 3)).save(tmp_path / "in" / "000.png")
    for index in range(1, 200):
        os.link(tmp_path / "in" / "000.png", tmp_path / "in" / f"{index:03}.png")
    out = tmp_path / "out"
    batch = subprocess.Popen(
        [sys.executable, "-m", "vl_dren.cluster", "--local", "2", "--threads", "1", "--passes", "20",
         "--output-dir", out, *sorted((tmp_path / "in").iterdir())],
        env=PACKAGE_ONLY, stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        while not (out.is_dir() and len(list(out.iterdir())) >= 2):
            assert batch.poll() is None, batch.stderr.read()
            time.sleep(0.05)
        # As a terminal's Ctrl-C does: to every process of the group.
        os.killpg(batch.pid, signal.SIGINT)
        interrupted = time.monotonic()
        errors = batch.communicate(timeout=30)[1]
    finally:
        if batch.poll() is None:
            os.killpg(batch.pid, signal.SIGKILL)
    assert time.monotonic() - interrupted < 2.5
    assert batch.returncode == 130
    assert errors.splitlines() == ["vl_dren.cluster: interrupted; every output written is whole, and no picture is "
                                   "begun after this"], errors
    # Nothing writes once it has returned, and every output is whole.
    written = sorted(out.iterdir())
    time.sleep(1)
    assert sorted(out.iterdir()) == written
    assert 2 <= len(written) < 200
    expected = run_vl_dren(vl_dren_command, tmp_path / "in" / "000.png", tmp_path / "expected.png", "--passes", 20)
    assert {path.read_bytes() == expected.read_bytes() for path in written} == {True}


def http_status(port, page):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=2)
    try:
        connection.request("GET", page)
        return connection.getresponse().status
    except (OSError, http.client.HTTPException):
        return None  # not an HTTP server
    finally:
        connection.close()


def test_progress_on_a_terminal_then_the_summary(tmp_path):
    for index in range(3):
        Image.fromarray(recipe_picture(9, 9 + index, 3)).save(tmp_path / f"{index}.png")
    controller, terminal = pty.openpty()
    batch = subprocess.Popen([sys.executable, "-m", "vl_dren.cluster", "--local", "1", "--output-dir", tmp_path / "out",
                              *(tmp_path / f"{index}.png" for index in range(3))],
                             env=PACKAGE_ONLY, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=terminal)
    os.close(terminal)
    shown = b""
    while True:
        try:
            chunk = os.read(controller, 4096)
        except OSError:  # the terminal's other end closed
            break
        if not chunk:
            break
        shown += chunk
    os.close(controller)
    assert batch.wait(timeout=120) == 0
    text = shown.decode().replace("\r\n", "\n")
    for done in range(1, 4):
        assert f"\rvl_dren.cluster: {done} of 3 inputs done" in text, text
    assert text.endswith("3 inputs done\nvl_dren.cluster: 3 written\n"), text
