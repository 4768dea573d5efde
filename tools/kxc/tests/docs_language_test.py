#!/usr/bin/env python3
"""Every ```krs example of docs/language.md, and the examples' .krs sources, compile
without a warning and run in the stand-in game; each one's hand-written kxasm
version (HAND_DIR/NAME.kxs) runs beside it and must do the very same, pass by pass.

A block whose first line is "// NAME.krs" is written under that name; the others get
one of their own. A block that starts another (a NAME.x.krs whose "NAME.x" it names)
runs with it, and the examples run together, as the demo runs them.

usage: docs_language_test.py KXRUN.EXE LANGUAGE.md EXAMPLES_DIR HAND_DIR WORK_DIR
"""
import glob, json, os, re, shutil, subprocess, sys

kxrun, doc, examples, hand, work = sys.argv[1:6]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
text = open(doc, encoding="utf-8").read()
blocks = re.findall(r"```krs\n(.*?)```", text, re.S)
files = []
for i, b in enumerate(blocks):
    m = re.match(r"// (\S+\.krs)", b)
    name = m.group(1) if m else "example%d.krs" % (i + 1)
    open(os.path.join(work, name), "w").write(b)
    files.append((name, b))
failures = []

# Each run: a name, the sources as written, and the same with every .krs replaced by
# its hand-written version (None when one has none).
runs = []
names = [n for n, _ in files]
for name, body in files:
    if name.endswith(".x.krs") and any('"%s"' % name[:-4] in b for _, b in files):
        continue  # runs with the script that starts it
    run = [os.path.join(work, n) for n in [name] + [n for n in names if n.endswith(".x.krs") and '"%s"' % n[:-4] in body]]
    runs.append((name, run))
example_sources = sorted(glob.glob(os.path.join(examples, "*.krs")) + glob.glob(os.path.join(examples, "*.kxs")))
runs.append(("examples", example_sources))

def hand_version(sources):
    out = []
    for s in sources:
        if not s.endswith(".krs"):
            out.append(s)
            continue
        h = os.path.join(hand, os.path.basename(s)[:-4] + ".kxs")
        if not os.path.exists(h):
            return None
        out.append(h)
    return out

def events(label, sources):
    p = subprocess.run(["wine", kxrun, "--passes", "6", "--hold", "K@2-3", "--json", "-"] + sources, cwd=work,
                       capture_output=True, text=True, timeout=120)
    try:
        report = json.loads(p.stdout)
    except ValueError:
        failures.append("%s: no JSON report (exit %d): %s %s" % (label, p.returncode, p.stdout[-1500:], p.stderr[-800:]))
        return None
    if report["exit_status"] != 0:
        failures.append("%s: exit status %d: %s" % (label, report["exit_status"], p.stdout[-1500:]))
    notes = [n for n in report.get("notes", []) if "warning:" in str(n)]
    if notes:
        failures.append("%s: warnings: %s" % (label, notes))
    seen = []
    for pa in report["passes"]:
        for ev in pa["events"]:
            if ev["event"] == "global":
                seen.append((pa["pass"], "global", ev["offset"], ev["new"]["bits"] & 0xFFFFFFFF))
            elif ev["event"] in ("started", "ended", "native"):
                seen.append((pa["pass"], ev["event"], ev["place"]["script"]))
    return seen

compared = 0
for name, sources in runs:
    compiled = events(name, sources)
    by_hand = hand_version(sources)
    if by_hand is None:
        failures.append("%s: no hand-written version in %s" % (name, hand))
        continue
    written = events(name + " by hand", by_hand)
    if compiled is not None and written is not None:
        compared += 1
        if compiled != written:
            failures.append("%s: the compiled and the hand-written versions differ:\n  %s\n  %s" % (name, compiled, written))
        if not compiled:
            failures.append("%s: the run changed nothing to compare" % name)
if len(files) < 4:
    failures.append("only %d krs examples in %s" % (len(files), doc))
for f in failures:
    print("FAIL " + f)
print("%d examples, %d runs compared with their hand-written versions, %d failures" % (len(files), compared,
                                                                                      len(failures)))
sys.exit(1 if failures else 0)
