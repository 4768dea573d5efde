#!/usr/bin/env python3
"""kxrun tells variables by their source names where the compiler's map has them.

names/count.krs runs beside names/other.krs, which names one of its globals another
way, names/ends.krs, which ends in its first pass, and names/plain.kxs, which has no
names; twice: as sources kxrun compiles
itself, and count.krs as the .kx and .map that kxc -m wrote. Both runs must give the
same names in the text report, in the JSON report's `name` fields and in the trace's
operands; plain.kx's lines stay as they always were.

    names_test.py KXRUN.exe KXC TESTS_DIR WORK_DIR
"""
import json
import os
import shutil
import subprocess
import sys

kxrun, kxc, tests, work = sys.argv[1:5]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)

# Slot 1 is `first` while the first pass stands in the first block, `second` in the
# third pass, and nobody's (a temporary) in the fifth, when the script stands past
# both blocks.
EVENTS = [
    "local    count.kx count (l:0): 0 -> 1",
    "local    count.kx first (l:1): 0 -> 7",
    "global   score/points (g:60): 0 -> 9",
    "local    count.kx second (l:1): 7 -> 9",
    "local    count.kx count (l:0): 2 -> 3",
    "local    count.kx l:1: 9 -> 2",
    "local    ends.kx left (l:0): 0 -> 5",
    "local    plain.kx l:2: 0 -> 1",
    "global   g:64: 0 -> 3",
]
# (pass, event, script or None, index or offset) -> name, or None for no name field.
JSON_NAMES = {
    (1, "local", "count.kx", 0): "count",
    (1, "local", "count.kx", 1): "first",
    (1, "global", None, 60): "score/points",
    (3, "local", "count.kx", 1): "second",
    (5, "local", "count.kx", 1): None,
    (1, "local", "ends.kx", 0): "left",
    (1, "local", "plain.kx", 2): None,
    (1, "global", None, 64): None,
}
# Pieces of trace lines: the body's count, the function's own slot 0 (n), a global
# by the name of the script that runs, a temporary and a script without names.
TRACE = [
    "add count(l:0)=0 1 count(l:0)=1",
    "mul n(l:0)=1 2 l:1=2",
    "add score(g:60)=0 l:1=2 score(g:60)=2",
    "add l:2=0 1 l:2=1",
]

failures = []


def run(folder, inputs):
    args = ["wine", kxrun, "--passes", "5", "--trace", "--json", "report.json"] + inputs
    p = subprocess.run(args, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return p.returncode, p.stdout.decode("utf-8", "replace").replace("\r", "")


def check(what, folder, inputs):
    status, out = run(folder, inputs)
    problems = []
    if status != 0:
        problems.append("exit status %d" % status)
    lines = [l[2:] if l.startswith("  ") else l for l in out.split("\n")]
    for want in EVENTS:
        if want not in lines:
            problems.append("no line: " + want)
    traces = [l for l in lines if l.startswith("trace    ")]
    for piece in TRACE:
        if not any(l.endswith(": " + piece) for l in traces):
            problems.append("no trace: " + piece)
    try:
        report = json.load(open(os.path.join(folder, "report.json"), encoding="utf-8"))
    except (OSError, ValueError) as e:
        report = {"passes": []}
        problems.append("no JSON report: %s" % e)
    seen = {}
    for p in report["passes"]:
        for e in p["events"]:
            if e["event"] == "local":
                seen[(p["pass"], "local", e["place"]["script"], e["index"])] = e.get("name")
            elif e["event"] == "global":
                seen[(p["pass"], "global", None, e["offset"])] = e.get("name")
    for key, name in JSON_NAMES.items():
        if key not in seen:
            problems.append("JSON: no %s event %s" % (key[1], key))
        elif seen[key] != name:
            problems.append("JSON: %s has name %r, expected %r" % (key, seen[key], name))
    if problems:
        failures.append(what + ":\n  " + "\n  ".join(problems) + "\n" + out)


names = os.path.join(tests, "names")

# kxrun compiles the source and has the compiler's names in memory.
source_run = os.path.join(work, "source")
shutil.copytree(names, source_run)
check("count.krs compiled by kxrun", source_run, ["count.krs", "ends.krs", "other.krs", "plain.kxs"])

# The names from the map kxc wrote beside the script.
map_run = os.path.join(work, "map")
shutil.copytree(names, map_run)
built = subprocess.run([kxc, "-m", "-o", "count.kx", "count.krs"], cwd=map_run, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT)
if built.returncode != 0:
    failures.append("kxc -m count.krs: " + built.stdout.decode("utf-8", "replace"))
else:
    os.remove(os.path.join(map_run, "count.krs"))  # the map alone names the variables
    check("count.kx and count.map from kxc -m", map_run, ["count.kx", "count.map", "ends.krs", "other.krs", "plain.kxs"])

for f in failures:
    print("FAIL: " + f)
print("%d runs, %d failed" % (2, len(failures)))
sys.exit(1 if failures else 0)
