# The Dask batch on local clusters, started by the command (two worker
# processes) or joined at its scheduler: each output is vl-dren's own file for
# its input, and the inputs that fail are named while the rest are still done.
import subprocess
import sys

from PIL import Image

from support import recipe_picture, run_vl_dren


def test_batch_on_two_local_workers_writes_what_vl_dren_writes(vl_dren_command, tmp_path):
    inputs = tmp_path / "in"
    (inputs / "again").mkdir(parents=True)
    Image.fromarray(recipe_picture(23, 31, 3)).save(inputs / "colour.bmp")
    Image.fromarray(recipe_picture(40, 17, 3)).save(inputs / "colour.png")
    Image.fromarray(recipe_picture(19, 26, 4)).save(inputs / "clear.png")
    (inputs / "bad.png").write_bytes(b"not a picture")
    Image.fromarray(recipe_picture(5, 5, 3)).save(inputs / "again" / "colour.png")
    good = ["colour.bmp", "colour.png", "clear.png"]
    names = [str(inputs / name) for name in good[:2]] + [str(inputs / "bad.png"), str(inputs / "again" / "colour.png"),
                                                         str(inputs / good[2])]

    batch = subprocess.run(
        [sys.executable, "-m", "vl_dren.cluster", "--local", "2", "--output-dir", str(tmp_path / "out"),
         "--width", "7", "--height", "12", "--vl-dren", vl_dren_command, *names],
        capture_output=True, text=True, timeout=180,
    )

    assert batch.returncode == 1, batch.stderr
    failures = [line for line in batch.stderr.splitlines() if line.startswith("vl_dren.cluster: ")]
    # The list of formats in the refusal grows with the build; its start names the file and the reason.
    refusal = "not a picture vl-dren reads (BMP, PNG, JPEG, TIFF, WebP"
    assert failures[0].startswith(f"vl_dren.cluster: {inputs / 'bad.png'}: {refusal}")
    assert failures[1].startswith(f"vl_dren.cluster: {inputs / 'again' / 'colour.png'}: has the same file name as")
    assert failures[2:] == ["vl_dren.cluster: 2 of 5 inputs failed"]
    assert sorted(path.name for path in (tmp_path / "out").iterdir()) == sorted(good)
    (tmp_path / "expected").mkdir()
    for name in good:
        expected = run_vl_dren(vl_dren_command, inputs / name, tmp_path / "expected" / name,
                               "--width", 7, "--height", 12)
        assert (tmp_path / "out" / name).read_bytes() == expected.read_bytes(), name


def test_batch_joins_a_running_scheduler(vl_dren_command, tmp_path):
    from distributed import LocalCluster

    Image.fromarray(recipe_picture(21, 34, 3)).save(tmp_path / "colour.png")
    (tmp_path / "out").mkdir()
    Image.fromarray(recipe_picture(8, 8, 3)).save(tmp_path / "out" / "own.png")
    with LocalCluster(n_workers=1, threads_per_worker=1, processes=True, host="127.0.0.1", dashboard_address=None,
                      local_directory=str(tmp_path / "scratch")) as cluster:
        own_before = (tmp_path / "out" / "own.png").read_bytes()
        batch = subprocess.run(
            [sys.executable, "-m", "vl_dren.cluster", "--scheduler", cluster.scheduler_address,
             "--output-dir", str(tmp_path / "out"), "--vl-dren", vl_dren_command,
             str(tmp_path / "colour.png"), str(tmp_path / "out" / "own.png")],
            capture_output=True, text=True, timeout=120,
        )

    assert batch.returncode == 1, batch.stderr
    assert f"{tmp_path / 'out' / 'own.png'}: lies in the output directory" in batch.stderr
    assert (tmp_path / "out" / "own.png").read_bytes() == own_before
    expected = run_vl_dren(vl_dren_command, tmp_path / "colour.png", tmp_path / "expected.png")
    assert (tmp_path / "out" / "colour.png").read_bytes() == expected.read_bytes()
