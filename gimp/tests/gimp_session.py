"""What both GIMP tests share: a private GIMP home, the test pictures, vl-dren
runs and pixel comparisons."""
import os
import subprocess

from PIL import Image


def private_gimp(home, plugin_dir):
    """A home and gimprc of the test's own, with the plug-in folder under test
    after GIMP's own plug-ins; returns the environment and the gimprc path."""
    config = os.path.join(home, ".config")
    os.makedirs(config, exist_ok=True)
    gimprc = os.path.join(home, "gimprc")
    system_plugins = subprocess.run(["gimptool-2.0", "--gimpplugindir"], check=True, capture_output=True,
                                    text=True).stdout.strip()
    with open(gimprc, "w") as f:
        f.write('(plug-in-path "%s/plug-ins:%s")\n' % (system_plugins, plugin_dir))
    env = {key: value for key, value in os.environ.items() if not key.startswith("GIMP")}
    env.update(HOME=home, XDG_CONFIG_HOME=config, LANG="C.UTF-8", LC_ALL="C.UTF-8")
    return env, gimprc


def _value(x, y, channel):
    return (x * (37 + 22 * channel) + y * (11 + 9 * channel) + ((x * y) ^ (5 * channel))) & 255


def make_pictures(directory):
    """The pictures every case starts from: odd sizes, every channel varied, an
    alpha that runs through 0 and 255."""
    shapes = {"rgb": ("RGB", 61, 47), "rgba": ("RGBA", 40, 33), "gray": ("L", 37, 29), "graya": ("LA", 30, 21)}
    paths = {}
    for name, (mode, width, height) in shapes.items():
        picture = Image.new(mode, (width, height))
        channels = len(mode)
        picture.putdata([tuple(_value(x, y, c) for c in range(channels)) if channels > 1 else _value(x, y, 0)
                         for y in range(height) for x in range(width)])
        paths[name] = os.path.join(directory, name + ".png")
        picture.save(paths[name])
    return paths


def vl_dren(program, source, target, width, height, seed, passes=1):
    subprocess.run([program, "--width", str(width), "--height", str(height), "--seed", str(seed),
                    "--passes", str(passes), source, target], check=True)
    return Image.open(target)


def as_rgb(picture):
    """Grey as the three equal channels it stands for; alpha kept."""
    return picture.convert("RGBA" if picture.mode in ("RGBA", "LA") else "RGB")


def differences(got, expected):
    """How many pixels differ (also when the sizes or channels do not match)."""
    got, expected = as_rgb(got), as_rgb(expected)
    if got.size != expected.size or got.mode != expected.mode:
        return "%s %s, expected %s %s" % (got.mode, got.size, expected.mode, expected.size)
    wrong = sum(1 for a, b in zip(got.getdata(), expected.getdata()) if a != b)
    return "%d of %d pixels differ" % (wrong, got.size[0] * got.size[1]) if wrong else None


def advance(state, draws):
    """The generator state after that many draws."""
    for _ in range(draws):
        state = (state * 214013 + 2531011) & 0xFFFFFFFF
    return state
