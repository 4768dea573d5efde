#!/usr/bin/env python3
"""Every kxasm example of the docs runs in the stand-in game as written.

Each ```kxasm block of docs/*.md is assembled and run by kxrun on its own, a fresh
game start each. It must assemble, must not crash the game, and may end only as an
example can: ended, waiting, or held where it runs past its last line (most examples
are a few lines out of a script). No other hold, no visit cut off at the cap, no
mismatched return. The first script of kxasm.md is a whole script and is run as its
comments say: F5 held counts, F6 held ends it.

The stand-in game's .opcode block and function table in kxrun.md must be the ones of
standin/host_opcodes.h and standin/natives.h.

    docs_examples_test.py KXRUN.exe DOCS_DIR STANDIN_DIR WORK_DIR
"""
import json
import os
import re
import shutil
import subprocess
import sys

kxrun, docs, standin, work = sys.argv[1:5]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)


def blocks(path):
    lines = open(path, encoding="utf-8").read().split("\n")
    inside, start, text = False, 0, []
    for number, line in enumerate(lines, 1):
        if not inside and line.strip() == "```kxasm":
            inside, start, text = True, number + 1, []
        elif inside and line.strip() == "```":
            inside = False
            yield start, "\n".join(text) + "\n"
        elif inside:
            text.append(line)


def run(source_name, text, extra):
    folder = os.path.join(work, source_name[:-4])
    os.makedirs(folder)
    with open(os.path.join(folder, source_name), "w", encoding="utf-8") as f:
        f.write(text)
    p = subprocess.run(["wine", kxrun, "--json", "-", "--cap", "2000"] + extra + [source_name], cwd=folder,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


failures = []
failed_blocks = set()
count = 0
for doc in sorted(os.listdir(docs)):
    if not doc.endswith(".md"):
        continue
    for line, text in blocks(os.path.join(docs, doc)):
        count += 1
        where = "%s:%d" % (doc, line)
        name = "%s_%d.kxs" % (doc[:-3].replace("-", "_"), line)
        first = "count.kxs" in text and doc == "kxasm.md"
        extra = ["--passes", "6", "--hold", "F5@2-3", "--hold", "F6@5"] if first else ["--passes", "3"]
        status, out, err = run(name, text, extra)
        if status == 2:
            failures.append("%s: does not assemble or run:\n%s" % (where, err))
            continue
        try:
            report = json.loads(out)
        except ValueError:
            failures.append("%s: exit status %d and no report:\n%s%s" % (where, status, out, err))
            continue
        events = [e for p in report["passes"] for e in p["events"]]
        for e in events:
            bad = e["event"] in ("crash", "capped", "result_count_mismatch", "problem") or (
                e["event"] == "held" and e["reason"] != "held: ran past the end of its code")
            if bad:
                failures.append("%s: %s" % (where, json.dumps(e)))
                break
        # Where the docs declare the game's opcodes for an author to copy, a use with
        # operands an opcode does not take is refused.
        if first or "; The stand-in game's own opcodes" in text:
            status, out, err = run("wait0_" + name, text + "        wait 0\n", ["--passes", "1"])
            if status != 2 or "wait: too many operands" not in err:
                failures.append("%s: 'wait 0' after this block is not refused (status %d):\n%s" % (where, status, err))
        if first:
            counted = [e for e in events if e["event"] == "global" and e["offset"] == 0]
            ended = [e for e in events if e["event"] == "ended"]
            if not counted or counted[-1]["new"]["int"] != 2 or not ended:
                failures.append("%s: the first script did not count to 2 with F5 held and end with F6: %s" %
                                (where, json.dumps(events)))

# The stand-in's opcodes and functions as kxrun.md shows them.
guide = open(os.path.join(docs, "kxrun.md"), encoding="utf-8").read()
rows_text = open(os.path.join(standin, "host_opcodes.h")).read()
rows_text = rows_text[rows_text.index("#define STANDIN_HOST_OPCODES"):rows_text.index("#define STANDIN_STEP_OPCODES")]
# A row without operands is declared with the lone word '-', so that kxasm checks it.
table = [(n, o, l or "-") for o, n, l in re.findall(r'X\((\d+), (\w+), \w+, "([^"]*)"', rows_text)]
documented = re.findall(r"^\.opcode (\w+) (\d+) ?(.*)$", guide, re.M)
if [tuple(t) for t in table] != [(n, o, l.strip()) for n, o, l in documented] or not table:
    failures.append("kxrun.md:0: the .opcode block %s is not standin/host_opcodes.h's %s" % (documented, table))
natives = re.findall(r'\{0x([0-9A-Fa-f]+), "(\w+)", "([^"]*)"\}', open(os.path.join(standin, "natives.h")).read())
rows = re.findall(r"^\| 0x([0-9A-Fa-f]+) \| `([^`]*)` \| ([^|]*) \|$", guide, re.M)
for address, name, what in natives:
    signature, does = what.split(": ", 1)
    if (address.upper(), signature, does) not in [(a.upper(), s, d.strip()) for a, s, d in rows]:
        failures.append("kxrun.md:0: no row for %s at 0x%s: | 0x%s | `%s` | %s |" % (name, address, address, signature,
                                                                                  does))
if len(rows) != len(natives):
    failures.append("kxrun.md:0: %d function rows for %d functions" % (len(rows), len(natives)))

for f in failures:
    print("FAIL " + f)
    failed_blocks.add(":".join(f.split(":")[:2]))
print("docs examples: %d passed, %d failed" % (count - len(failed_blocks), len(failed_blocks)))
sys.exit(1 if failures or count == 0 else 0)
