#!/usr/bin/python3
"""The manual page against the two tables it describes: every option of
vl-dren --help (made from the option table) under its short and long names
as the help gives them, and every format of picture/signatures.h in the
FORMATS section with each of its extensions and its orientation rule; and
no entry for an option the table (cli/options.cpp, which also holds those of
the plug-in's build) or a format signatures.h lacks.
Usage: manual_page.py VL_DREN SIGNATURES_H MANUAL_PAGE OPTIONS_CPP"""
import re
import subprocess
import sys

program, signatures, page, table = sys.argv[1:]
manual = open(page, encoding="utf-8").read()
problems = []


def roff(text):
    """The page's spelling of a command-line word: bold, its dashes escaped."""
    return r"\fB" + text.replace("-", r"\-") + r"\fR"


usage = subprocess.run([program, "--help"], capture_output=True, text=True, check=True).stdout
helped = re.findall(r"^  (?:(-[A-Za-z]), |    )(--[a-z][a-z-]*)", usage, flags=re.M)
if not helped:
    problems.append("no options read from --help")
for short, long in helped:
    wanted = f"{roff(short)}, {roff(long)}" if short else roff(long)
    if f"\n.TP\n{wanted}" not in manual:
        problems.append(f"no .TP entry {wanted} for the help's {short + ', ' if short else ''}{long}")
tabled = {roff(f"-{short}") + ", " + roff(f"--{long}") if short else roff(f"--{long}")
          for long, short in re.findall(r"""^ *\{"([a-z-]+)", (?:'(.)'|0), """, open(table).read(), flags=re.M)}
options = manual.partition("\n.SH OPTIONS\n")[2].partition("\n.SH ")[0]
for line in re.findall(r"^\.TP\n(.*)$", options, flags=re.M):
    entry = line.partition(r" \fI")[0]
    if entry not in tabled | {roff("--")}:
        problems.append(f"the entry {entry} names no option of {table}")

formats = re.findall(r'^ *FORMAT\(\w+, "([^"]+)", "([^"]*)"', open(signatures).read(), flags=re.M)
if not formats:
    problems.append(f"no formats read from {signatures}")
section = manual.partition("\n.SH FORMATS\n")[2].partition("\n.SH ")[0]
entries = {name: (extensions, body) for name, extensions, body in
           re.findall(r"^\\fB([^\\]+)\\fR \(([^\n]*)\)\n(.*?)(?=\n\.TP|\Z)", section, flags=re.M | re.S)}
for name in entries.keys() - {name for name, _ in formats}:
    problems.append(f"FORMATS has an entry for {name}, which {signatures} lacks")
for name, extensions in formats:
    if name not in entries:
        problems.append(f"FORMATS has no entry for {name}")
        continue
    listed = re.findall(r"\\fB\.([a-z0-9]+)\\fR", entries[name][0])
    if listed != extensions.split():
        problems.append(f"{name}'s entry lists extensions {listed}, the table {extensions.split()}")
    if "Orientation:" not in entries[name][1]:
        problems.append(f"{name}'s entry gives no orientation rule")

for problem in problems:
    print("FAIL:", problem)
print(f"checked {len(formats)} formats and the options of --help")
sys.exit(1 if problems else 0)
