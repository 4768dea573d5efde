#!/usr/bin/env python3
"""Every ```krs example of docs/language.md compiles and runs in the stand-in game.

A block whose first line is "// NAME.krs" is written under that name; the others get
one of their own. Every block runs in kxrun (a block that starts another runs with it)
and must leave exit status 0.

usage: docs_language_test.py KXRUN.EXE LANGUAGE.md WORK_DIR
"""
import os, re, shutil, subprocess, sys

kxrun, doc, work = sys.argv[1:4]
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
names = [n for n, _ in files]
for name, body in files:
    if name.endswith(".x.krs") and any('"%s"' % name[:-4] in b for _, b in files):
        continue  # runs with the script that starts it
    run = [name] + [n for n in names if n.endswith(".x.krs") and '"%s"' % n[:-4] in body]
    p = subprocess.run(["wine", kxrun, "--passes", "6"] + run, cwd=work, capture_output=True, text=True, timeout=120)
    if p.returncode != 0:
        failures.append("%s: exit status %d\n%s%s" % (name, p.returncode, p.stdout[-2000:], p.stderr[-1000:]))
if len(files) < 4:
    failures.append("only %d krs examples in %s" % (len(files), doc))
for f in failures:
    print("FAIL " + f)
print("%d examples, %d failures" % (len(files), len(failures)))
sys.exit(1 if failures else 0)
