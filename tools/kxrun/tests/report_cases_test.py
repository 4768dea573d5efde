#!/usr/bin/env python3
"""kxrun's report and exit status on small scripts, one run each.

Each case is a folder of sources, the options, the exit status, and the lines the
text report must hold (whole lines, without the two leading spaces of an event;
a line starting with "re:" is a regular expression) and must not.

    report_cases_test.py KXRUN.exe WORK_DIR
"""
import os
import re
import shutil
import subprocess
import sys

kxrun, work = sys.argv[1:3]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)

OPCODES = """.opcode nop 0
.opcode wait 1
.opcode add 8 a:i b:i var:Vi
.opcode test_eq 10 a:v b:v
.opcode test_lt 11 a:i b:i
.opcode logic 12 n:i
.opcode trace 90 value:v
"""

CASES = [
    {
        "name": "a local changed in the pass its script ends in",
        "files": {"ends.kxs": OPCODES + """        nop
        add l:0 7 l:0
        end_this_script
""", "stays.kxs": OPCODES + """        nop
        add l:3 1 l:3
again:  wait
        jump @again
"""},
        "args": ["--passes", "1"],
        "status": 0,
        "want": ["ended    ends.kx +15 (ends.kxs:10)",
                 "local    ends.kx l:0: 0 -> 7",
                 "local    stays.kx l:3: 0 -> 1"],
    },
    {
        "name": "scripts started and ended by another, each told once",
        "files": {"a.kxs": OPCODES + """        nop
        start_addon_script "b.x" end
        start_addon_script "b.x" end
        wait
        end_script_named "b.x"
idle:   wait
        jump @idle
""", "b.x.kxs": OPCODES + """        nop
again:  add l:0 1 l:0
        wait
        jump @again
"""},
        "args": ["--passes", "3"],
        "status": 0,
        "want": ["started  b.x +0 (b.x.kxs:8) by a.kx +2 (a.kxs:9)",
                 "started  b.x +0 (b.x.kxs:8) by a.kx +13 (a.kxs:10)",
                 "ended    b.x, ended by a.kx +26 (a.kxs:12)",
                 "local    b.x l:0: 0 -> 1", "local    b.x l:0: 0 -> 1",
                 "local    b.x l:0: 1 -> 2"],
        "refuse": ["local    b.x l:0: 1 -> 2\n  local    b.x l:0: 1 -> 2"],
    },
    {
        "name": "a fault the library contains still fails the run",
        "files": {"poke.kxs": OPCODES + """        nop
        write_memory 0 4 1 0
        end_this_script
"""},
        "args": ["--passes", "1"],
        "status": 1,
        "want": ["re:reported poke\\.kx \\+2 \\(poke\\.kxs:9\\): .*"],
        "refuse": ["no holds, no mistakes seen"],
    },
    {
        "name": "a folder with a source that does not build runs the rest",
        "files": {"bad.kxs": OPCODES + "        nop\n        bogus 1\n",
                  "good.kxs": OPCODES + "        nop\n        end_this_script\n",
                  "worse.kxs": OPCODES + "        nop\n        jump @nowhere\n"},
        "inputs": ["."],
        "args": ["--passes", "1"],
        "status": 2,
        "want": ["re:\\./bad\\.kxs:9:9: error: .*bogus.*",
                 "re:\\./worse\\.kxs:9:.*nowhere.*",
                 "not built: ./bad.kxs (its messages came first), left out",
                 "not built: ./worse.kxs (its messages came first), left out",
                 "ended    good.kx +2 (./good.kxs:9)",
                 "Summary: 2 sources did not build; exit status 2"],
        "refuse": ["nothing was run"],
    },
    {
        "name": "a native call the library refuses is told refused, at every pass, at another address too",
        "files": {"refuse.kxs": OPCODES + """        nop
again:  call_function 0x00A10000 0 0 end
        wait
        jump @again
""", "moves.kxs": OPCODES + """        nop
again:  add g:20 1 g:20
        call_function g:20 0 0 end
        wait
        jump @again
"""},
        "args": ["--passes", "2"],
        "status": 1,
        "want": ["native   0x00A10000(): call refused: the address is not code that can run, "
                 "called by refuse.kx +2 (refuse.kxs:9)"] * 2 +
                ["native   0x00000001(): call refused: the address is not code that can run, "
                 "called by moves.kx +15 (moves.kxs:10)",
                 "native   0x00000002(): call refused: the address is not code that can run, "
                 "called by moves.kx +15 (moves.kxs:10)"],
        "refuse": ["reported", "native   0x00A10000(), called", "native   0x00000002(), called"],
    },
    {
        "name": "the trace: signed values, labels, conditions, addresses in hex",
        "files": {"t.kxs": OPCODES + """        nop
top:    add g:60 -1 g:60
        logic 2
        test_lt g:60 0
        not test_eq g:60 -1
        jump_if_false @top
        logic 21
        test_eq 1 2
        test_eq 2 2
        get_this_script_record g:8
        write_memory 0x00A10000 4 g:8 0
        call_function_with_result 0x005A0000 2 2  3 5  g:16 end
        end_this_script
"""},
        "args": ["--passes", "1", "--trace"],
        "status": 0,
        "want": ["trace    t.kx +2 (t.kxs:9): add g:60=0 -1 g:60=-1",
                 "trace    t.kx +15 (t.kxs:10): logic 2 -> an AND group of 2 tests",
                 "trace    t.kx +22 (t.kxs:11): test_lt g:60=-1 0 -> true so far, 1 more to come",
                 "trace    t.kx +32 (t.kxs:12): not test_eq g:60=-1 -1 -> the group is false",
                 "trace    t.kx +42 (t.kxs:13): jump_if_false @top",
                 "trace    t.kx +2 (t.kxs:9): add g:60=-1 -1 g:60=-2",
                 "trace    t.kx +32 (t.kxs:12): not test_eq g:60=-2 -1 -> the group is true",
                 "trace    t.kx +49 (t.kxs:14): logic 21 -> an OR group of 1 test",
                 "trace    t.kx +56 (t.kxs:15): test_eq 1 2 -> the group is false",
                 "trace    t.kx +68 (t.kxs:16): test_eq 2 2 -> true",
                 "re:trace    t\\.kx \\+80 \\(t\\.kxs:17\\): get_this_script_record g:8=0x[0-9A-F]{8}",
                 "re:trace    t\\.kx \\+85 \\(t\\.kxs:18\\): write_memory 0x00A10000 4 g:8=[0-9]+ \\(0x[0-9A-F]{8}\\) 0",
                 "trace    t.kx +105 (t.kxs:19): call_function_with_result 0x005A0000 (award) 2 2 3 5 g:16=53 end"],
    },
]


def run(case, folder):
    p = subprocess.run(["wine", kxrun] + case["args"] + case.get("inputs", sorted(case["files"])), cwd=folder, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT)
    return p.returncode, p.stdout.decode("utf-8", "replace").replace("\r", "")


failures = []
for number, case in enumerate(CASES):
    folder = os.path.join(work, "case%d" % number)
    os.makedirs(folder)
    for name, text in case["files"].items():
        with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
            f.write(text)
    status, out = run(case, folder)
    lines = [l[2:] if l.startswith("  ") else l for l in out.split("\n")]
    problems = []
    if status != case["status"]:
        problems.append("exit status %d, expected %d" % (status, case["status"]))
    for want in set(case["want"]):
        found = sum(1 for l in lines if (re.fullmatch(want[3:], l) if want.startswith("re:") else want == l))
        if found < case["want"].count(want):
            problems.append("%d of %d lines: %s" % (found, case["want"].count(want), want))
    for refused in case.get("refuse", []):
        if refused in out:
            problems.append("printed: " + refused)
    if problems:
        failures.append("%s:\n    %s\n%s" % (case["name"], "\n    ".join(problems), out))

for f in failures:
    print("FAIL: " + f)
print("kxrun report cases: %d passed, %d failed" % (len(CASES) - len(failures), len(failures)))
sys.exit(1 if failures else 0)
