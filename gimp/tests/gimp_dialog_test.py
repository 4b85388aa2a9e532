#!/usr/bin/python3
"""The interactive dialog in a real GIMP under Xvfb: GIMP shows the picture,
the plug-in's dialog opens, xdotool sets the width to 5 and presses OK, and a
screenshot is taken on the way. A second interactive run opens with the
remembered values and goes on with the random sequence; both results are
compared with vl-dren's.

Usage: gimp_dialog_test.py VL_DREN PLUGIN_DIR PICTURE WORK_DIR SCREENSHOT"""
import os
import shutil
import subprocess
import sys
import time

from PIL import Image

import gimp_session as session

WAIT = 60  # seconds for GIMP to start and for each dialog to appear


def start_display():
    """An Xvfb of the test's own on the first free display; returns it and its name."""
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                              pass_fds=(write,), stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as pipe:
        number = pipe.readline().strip()
    if not number:
        server.kill()
        raise RuntimeError("Xvfb did not start")
    return server, ":" + number


def xdotool(env, *arguments):
    return subprocess.run(["xdotool", *arguments], env=env, check=True, capture_output=True, text=True,
                          timeout=WAIT).stdout.split()


def dialogs(env):
    """The ids of the mapped windows titled "Vrel"."""
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Vrel$"], env=env,
                          capture_output=True, text=True).stdout.split()


def wait_for_dialog(env, gimp, shown=True):
    """Waits until a dialog is shown (returns its id), or until none is."""
    deadline = time.time() + WAIT
    while time.time() < deadline:
        if shown and gimp.poll() is not None:
            raise RuntimeError("GIMP ended before the dialog opened")
        found = dialogs(env)
        if bool(found) == shown:
            return found[0] if shown else None
        time.sleep(0.2)
    raise RuntimeError("the dialog did not %s within %d s" % ("open" if shown else "close", WAIT))


def main(vl_dren, plugin_dir, picture, work, screenshot):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    outputs = [os.path.join(work, name) for name in ("first.png", "second.png", "undone.png")]
    env, gimprc = session.private_gimp(os.path.join(work, "home"), plugin_dir)
    script = ('(let* ((img (car (gimp-file-load RUN-NONINTERACTIVE "%s" "%s"))) (layer (car (gimp-image-get-active-drawable img))))'
              ' (gimp-display-new img)'
              ' (plug-in-vl-dren RUN-INTERACTIVE img layer 1 1 1)'
              ' (file-png-save-defaults RUN-NONINTERACTIVE img layer "%s" "first")'
              ' (plug-in-vl-dren RUN-INTERACTIVE img layer 1 1 1)'
              ' (file-png-save-defaults RUN-NONINTERACTIVE img layer "%s" "second")'
              ' (catch #f (plug-in-vl-dren RUN-INTERACTIVE img layer 1 1 1))'
              ' (file-png-save-defaults RUN-NONINTERACTIVE img layer "%s" "undone")'
              ' (gimp-image-clean-all img))' % (picture, picture, *outputs))

    server, display = start_display()
    env["DISPLAY"] = display
    gimp = subprocess.Popen(["gimp-2.10", "-n", "-s", "-d", "-f", "--gimprc=" + gimprc, "-b", script,
                             "-b", "(gimp-quit 0)"], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True, errors="replace")
    try:
        dialog = wait_for_dialog(env, gimp)
        time.sleep(1)  # the preview is drawn shortly after the dialog maps
        xdotool(env, "windowfocus", "--sync", dialog)
        # Alt+W is the mnemonic of "_Width": the spin button takes the focus.
        xdotool(env, "key", "--clearmodifiers", "alt+w", "ctrl+a")
        xdotool(env, "type", "5")
        xdotool(env, "key", "Tab")
        # Beside the picture on GIMP's canvas, for the screenshot.
        xdotool(env, "windowmove", "--sync", dialog, "860", "110")
        time.sleep(1.5)  # the preview and the canvas redraw
        os.makedirs(os.path.dirname(screenshot), exist_ok=True)
        subprocess.run(["import", "-display", display, "-window", "root", screenshot], check=True, timeout=WAIT)
        xdotool(env, "key", "--clearmodifiers", "alt+o")  # "_OK"

        # The next plug-in process may reuse the window's id: wait for the
        # first dialog to go before looking for the second.
        wait_for_dialog(env, gimp, shown=False)
        second = wait_for_dialog(env, gimp)
        time.sleep(0.5)
        xdotool(env, "windowfocus", "--sync", second)
        xdotool(env, "key", "--clearmodifiers", "Return")  # OK is the default button

        # While a third dialog is open, one Ctrl+Z in GIMP's image window takes
        # back the whole second run; then the dialog is cancelled.
        wait_for_dialog(env, gimp, shown=False)
        third = wait_for_dialog(env, gimp)
        image_window = xdotool(env, "search", "--onlyvisible", "--name", "GIMP$")[0]
        xdotool(env, "windowfocus", "--sync", image_window)
        xdotool(env, "key", "--clearmodifiers", "ctrl+z")
        time.sleep(0.5)
        xdotool(env, "windowfocus", "--sync", third)
        xdotool(env, "key", "--clearmodifiers", "Escape")
        log, _ = gimp.communicate(timeout=WAIT)
    finally:
        if gimp.poll() is None:
            gimp.kill()
        server.kill()
        server.wait()
    with open(os.path.join(work, "gimp.log"), "w") as f:
        f.write(log)

    # The second run scatters the first one's result from where the first
    # left the generator: vl-dren's two passes in a row. Its undo gives back
    # the first run's result.
    failures = []
    for passes, output in zip((1, 2, 1), outputs):
        if not os.path.exists(output):
            failures.append("no output " + output)
            continue
        expected = session.vl_dren(vl_dren, picture, os.path.join(work, "vl-dren.png"), 5, 16, 1, passes)
        difference = session.differences(Image.open(output), expected)
        print("%-10s as vl-dren --width 5 --height 16 --passes %d: %s"
              % (os.path.basename(output), passes, difference or "ok"))
        if difference:
            failures.append("%s: %s" % (output, difference))
    if gimp.returncode != 0 or "error" in log.lower():
        failures.append("GIMP exited with %d:\n%s" % (gimp.returncode, log))
    print("screenshot: " + screenshot)
    if failures:
        print("\n".join(["FAILED:"] + failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:6]))
