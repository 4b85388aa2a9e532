#!/usr/bin/python3
"""plug-in-vl-dren in a real GIMP, in batch mode: one GIMP start runs a table of
Script-Fu cases, and every picture they write is compared pixel for pixel with
what vl-dren writes for the same picture, spreads and seed.

Usage: gimp_batch_test.py VL_DREN PLUGIN_DIR WORK_DIR"""
import os
import shutil
import subprocess
import sys

from PIL import Image

import gimp_session as session

PROC = "plug-in-vl-dren"

PRELUDE = r"""
(define pictures "%(pictures)s/")
(define outputs "%(outputs)s/")
(define results (open-output-file "%(outputs)s/results.txt"))
(define (note . words) (for-each (lambda (word) (display word results)) words) (newline results))
(define (load-picture name)
  (car (gimp-file-load RUN-NONINTERACTIVE (string-append pictures name ".png") name)))
(define (drawable img) (car (gimp-image-get-active-drawable img)))
(define (save img layer name)
  (file-png-save2 RUN-NONINTERACTIVE img layer (string-append outputs name ".png") name 0 9 0 0 0 0 0 0 1))
(define (scatter img layer width height seed)
  (plug-in-vl-dren RUN-NONINTERACTIVE img layer width height seed))
(define (layer-from img name x y)
  (let ((layer (car (gimp-file-load-layer RUN-NONINTERACTIVE img (string-append pictures name ".png")))))
    (gimp-image-insert-layer img layer 0 0)
    (gimp-layer-set-offsets layer x y)
    layer))
; Runs the call and notes whether GIMP gave it back as done or refused.
(define (try name call) (note name (if (catch #f (call) #t) " done" " refused")))
"""


def loaded(name, picture, width, height, seed, before="", after=""):
    """Load the picture, run the plug-in on its layer, save the layer."""
    return ("(let* ((img (load-picture \"%s\"))) %s (try \"%s\" (lambda () (scatter img (drawable img) %d %d %d)))"
            " %s (save img (drawable img) \"%s\") (gimp-image-delete img))"
            % (picture, before, name, width, height, seed, after, name))


def expect_vl_dren(picture, width, height, seed):
    def expected(tools, work):
        return session.vl_dren(tools.vl_dren, tools.pictures[picture], os.path.join(work, "vl-dren.png"),
                               width, height, seed)
    return expected


def expect_box_scattered(picture, box, width, height, seed):
    """The picture with only the box (x, y, width, height) scattered as a picture of its own."""
    def expected(tools, work):
        original = Image.open(tools.pictures[picture])
        x, y, box_width, box_height = box
        crop = os.path.join(work, "box.png")
        original.crop((x, y, x + box_width, y + box_height)).save(crop)
        result = original.copy()
        result.paste(session.vl_dren(tools.vl_dren, crop, os.path.join(work, "vl-dren.png"), width, height, seed),
                     (x, y))
        return result
    return expected


def expect_unchanged(picture):
    return lambda tools, work: Image.open(tools.pictures[picture])


def expect_after_first_pass(picture, width, height, seed):
    """The second of two runs on the same picture: it starts where the first left the generator."""
    def expected(tools, work):
        picture_width, picture_height = Image.open(tools.pictures[picture]).size
        state = session.advance(seed, 2 * picture_width * picture_height)
        return expect_vl_dren(picture, width, height, state)(tools, work)
    return expected


def refusal(message):
    return "Calling error for procedure '%s':\n%s: %s" % (PROC, PROC, message)


# name, Script-Fu, status GIMP gives the call, expected picture(s) by output name, message on GIMP's stderr
CASES = [
    ("rgb", loaded("rgb", "rgb", 5, 7, 1), "done", {"rgb": expect_vl_dren("rgb", 5, 7, 1)}, None),
    ("rgb-seed", loaded("rgb-seed", "rgb", 16, 16, 123456789), "done",
     {"rgb-seed": expect_vl_dren("rgb", 16, 16, 123456789)}, None),
    # A negative seed stands for the unsigned state above 2^31.
    ("rgb-seed-negative", loaded("rgb-seed-negative", "rgb", 9, 4, -2), "done",
     {"rgb-seed-negative": expect_vl_dren("rgb", 9, 4, 4294967294)}, None),
    ("rgba", loaded("rgba", "rgba", 6, 6, 1), "done", {"rgba": expect_vl_dren("rgba", 6, 6, 1)}, None),
    ("gray", loaded("gray", "gray", 4, 9, 1), "done", {"gray": expect_vl_dren("gray", 4, 9, 1)}, None),
    ("graya", loaded("graya", "graya", 32, 32, 5), "done", {"graya": expect_vl_dren("graya", 32, 32, 5)}, None),
    # Other precisions: 16-bit RGB moves 6-byte pixels, 32-bit float RGBA 16-byte ones.
    ("rgb-16-bit", loaded("rgb-16-bit", "rgb", 7, 3, 1, before="(gimp-image-convert-precision img PRECISION-U16-GAMMA)",
                          after="(gimp-image-convert-precision img PRECISION-U8-GAMMA)"), "done",
     {"rgb-16-bit": expect_vl_dren("rgb", 7, 3, 1)}, None),
    ("rgba-float", loaded("rgba-float", "rgba", 11, 2, 1, before="(gimp-image-convert-precision img PRECISION-FLOAT-GAMMA)",
                          after="(gimp-image-convert-precision img PRECISION-U8-GAMMA)"), "done",
     {"rgba-float": expect_vl_dren("rgba", 11, 2, 1)}, None),
    ("selection", loaded("selection", "rgb", 8, 8, 1,
                         before="(gimp-image-select-rectangle img CHANNEL-OP-REPLACE 9 6 30 20)"), "done",
     {"selection": expect_box_scattered("rgb", (9, 6, 30, 20), 8, 8, 1)}, None),
    # No selection: the whole layer is walked, also where it lies off the canvas.
    ("offset", "(let* ((img (car (gimp-image-new 100 80 RGB))) (layer (layer-from img \"rgb\" -10 50)))"
               " (try \"offset\" (lambda () (scatter img layer 5 5 1))) (save img layer \"offset\") (gimp-image-delete img))",
     "done", {"offset": expect_vl_dren("rgb", 5, 5, 1)}, None),
    # The selection (30, 20) to (70, 80) on the canvas is (17, 11) to (57, 47) on a layer at (13, 9).
    ("offset-selection", "(let* ((img (car (gimp-image-new 100 80 RGB))) (layer (layer-from img \"rgb\" 13 9)))"
                         " (gimp-image-select-rectangle img CHANNEL-OP-REPLACE 30 20 40 60)"
                         " (try \"offset-selection\" (lambda () (scatter img layer 3 4 1)))"
                         " (save img layer \"offset-selection\") (gimp-image-delete img))",
     "done", {"offset-selection": expect_box_scattered("rgb", (17, 11, 40, 36), 3, 4, 1)}, None),
    # RUN-WITH-LAST-VALS takes the last run's spreads and goes on from its generator state.
    ("last-values", "(let* ((first (load-picture \"rgb\")) (second (load-picture \"rgb\")))"
                    " (scatter first (drawable first) 3 5 77) (save first (drawable first) \"last-values-first\")"
                    " (try \"last-values\" (lambda () (plug-in-vl-dren RUN-WITH-LAST-VALS second (drawable second) 0 0 0)))"
                    " (save second (drawable second) \"last-values\") (gimp-image-delete first) (gimp-image-delete second))",
     "done", {"last-values-first": expect_vl_dren("rgb", 3, 5, 77),
              "last-values": expect_after_first_pass("rgb", 3, 5, 77)}, None),
    ("bad-width-0", loaded("bad-width-0", "rgb", 0, 16, 1), "refused", {"bad-width-0": expect_unchanged("rgb")},
     refusal("spread-width must be 1 to 32, not 0")),
    ("bad-height-33", loaded("bad-height-33", "rgba", 16, 33, 1), "refused", {"bad-height-33": expect_unchanged("rgba")},
     refusal("spread-height must be 1 to 32, not 33")),
    ("bad-run-mode", "(let* ((img (load-picture \"rgb\")))"
                     " (try \"bad-run-mode\" (lambda () (plug-in-vl-dren 3 img (drawable img) 16 16 1)))"
                     " (save img (drawable img) \"bad-run-mode\") (gimp-image-delete img))",
     "refused", {"bad-run-mode": expect_unchanged("rgb")}, refusal("run-mode must be 0, 1 or 2")),
    ("bad-indexed", loaded("bad-indexed", "rgb", 16, 16, 1,
                           before="(gimp-image-convert-indexed img CONVERT-DITHER-NONE CONVERT-PALETTE-GENERATE 16 FALSE FALSE \"\")",
                           after="(gimp-image-convert-rgb img)"), "refused", {},
     refusal("the drawable is indexed; convert the image to RGB or greyscale first")),
    ("bad-locked", loaded("bad-locked", "gray", 16, 16, 1, before="(gimp-item-set-lock-content (drawable img) TRUE)"),
     "refused", {"bad-locked": expect_unchanged("gray")}, refusal("the drawable's pixels are locked")),
    # Pixels locked through the group a layer is in: GIMP refuses the merge,
    # and the plug-in passes GIMP's reason on.
    ("bad-locked-group", "(let* ((img (load-picture \"rgb\")) (layer (drawable img)) (group (car (gimp-layer-group-new img))))"
                         " (gimp-image-insert-layer img group 0 0) (gimp-image-reorder-item img layer group 0)"
                         " (gimp-item-set-lock-content group TRUE)"
                         " (try \"bad-locked-group\" (lambda () (scatter img layer 16 16 1)))"
                         " (save img layer \"bad-locked-group\") (gimp-image-delete img))",
     "refused", {"bad-locked-group": expect_unchanged("rgb")},
     "for procedure '%s':\nItem 'Background'" % PROC),
    ("bad-group", "(let* ((img (load-picture \"rgb\")) (group (car (gimp-layer-group-new img))))"
                  " (gimp-image-insert-layer img group 0 0)"
                  " (try \"bad-group\" (lambda () (scatter img group 16 16 1))) (gimp-image-delete img))",
     "refused", {}, refusal("the drawable is a layer group; pick one of its layers")),
]

REGISTRATION = ('(note "menu " (gimp-plugins-query "Vrel"))'
                ' (note "arguments " (map (lambda (i) (cadr (gimp-procedural-db-proc-arg "%s" i))) (list 0 1 2 3 4 5)))'
                % PROC)


class Tools:
    def __init__(self, vl_dren, pictures):
        self.vl_dren = vl_dren
        self.pictures = pictures


def main(vl_dren, plugin_dir, work):
    shutil.rmtree(work, ignore_errors=True)
    pictures_dir, outputs, scratch = (os.path.join(work, name) for name in ("pictures", "outputs", "scratch"))
    for directory in (pictures_dir, outputs, scratch):
        os.makedirs(directory)
    tools = Tools(vl_dren, session.make_pictures(pictures_dir))
    env, gimprc = session.private_gimp(os.path.join(work, "home"), plugin_dir)

    script = PRELUDE % {"pictures": pictures_dir, "outputs": outputs}
    script += REGISTRATION + "\n"
    for name, scheme, _, _, _ in CASES:
        script += '(catch (note "%s broken") %s)\n' % (name, scheme)
    script += "(close-output-port results)\n"
    gimp = subprocess.run(["gimp-console-2.10", "-i", "-d", "-f", "--gimprc=" + gimprc, "-b", script,
                           "-b", "(gimp-quit 0)"], env=env, capture_output=True, text=True, errors="replace", timeout=180)
    log = gimp.stdout + gimp.stderr
    with open(os.path.join(work, "gimp.log"), "w") as f:
        f.write(log)

    failures = []
    if gimp.returncode != 0:
        failures.append("gimp-console exited with %d" % gimp.returncode)
    if "crashed" in log or "experienced an execution error" in log:
        failures.append("GIMP reports a crash or a script error")
    with open(os.path.join(outputs, "results.txt")) as f:
        noted = dict(line.rstrip("\n").split(" ", 1) for line in f if " " in line)

    menu = noted.get("menu", "")
    for fact in ("<Image>/Filters/Noise/Vrel Scatter...", "RGB*, GRAY*", PROC):
        if fact not in menu:
            failures.append("registration: %r not in %r" % (fact, menu))
    arguments = "(run-mode image drawable spread-width spread-height seed)"
    if noted.get("arguments") != arguments:
        failures.append("arguments: %r, expected %r" % (noted.get("arguments"), arguments))

    for name, _, status, pictures, message in CASES:
        problems = []
        if noted.get(name) != status:
            problems.append("GIMP gave %r, expected %r" % (noted.get(name), status))
        if message is not None and message not in log:
            problems.append("no message %r" % message)
        for output, expected in pictures.items():
            path = os.path.join(outputs, output + ".png")
            if not os.path.exists(path):
                problems.append("no output " + output)
                continue
            difference = session.differences(Image.open(path), expected(tools, scratch))
            if difference:
                problems.append("%s: %s" % (output, difference))
        print("%-18s %-8s %s" % (name, status, "; ".join(problems) or "ok"))
        failures += ["%s: %s" % (name, problem) for problem in problems]

    if failures:
        print("\n".join(["FAILED:"] + failures + ["GIMP's output is in " + os.path.join(work, "gimp.log")]))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
