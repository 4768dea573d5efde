#!/usr/bin/env python3
"""Runs every program of the table in the stand-in game with the real KRIX.asi.

Each programs/NAME.krs says in its first comment lines what must hold:
  // after N: g:OFFSET=VALUE ...   the global after pass N (VALUE an int, or 2.5f: a float's bits)
  // ended: SCRIPT@N               SCRIPT ended in pass N
  // hold: KEY@PASSES              passed to kxrun as --hold
  // with: OTHER.krs               another source run beside it
A hand-written NAME.kxs beside a NAME.krs runs against the same lines. Every
program is also compiled with kxc -S, and the text must assemble with kxasm to
the very bytes kxc wrote.

usage: programs_test.py KXRUN.EXE KXC KXASM PROGRAMS_DIR WORK_DIR
"""
import json, os, re, shutil, struct, subprocess, sys

kxrun, kxc, kxasm, programs, work = sys.argv[1:6]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
failures = []

def bits(text):
    if text.endswith("f"):
        return struct.unpack("<I", struct.pack("<f", float(text[:-1])))[0]
    return int(text, 0) & 0xFFFFFFFF

def expectations(path):
    after, ended, hold, withs = {}, [], [], []
    for line in open(path, encoding="utf-8"):
        if not line.startswith("//"):
            break
        m = re.match(r"// after (\d+): (.*)", line)
        if m:
            for item in m.group(2).split():
                off, val = re.match(r"g:(\d+)=(\S+)", item).groups()
                after.setdefault(int(m.group(1)), []).append((int(off), val))
        m = re.match(r"// ended: (\S+)@(\d+)", line)
        if m:
            ended.append((m.group(1), int(m.group(2))))
        m = re.match(r"// hold: (\S+)", line)
        if m:
            hold += ["--hold", m.group(1)]
        m = re.match(r"// with: (\S+)", line)
        if m:
            withs.append(os.path.join(programs, m.group(1)))
    return after, ended, hold, withs

def run(name, files, after, ended, hold):
    passes = max(list(after) + [n for _, n in ended] + [3])
    cmd = ["wine", kxrun, "--passes", str(passes), "--json", "-"] + hold + files
    p = subprocess.run(cmd, capture_output=True, text=True, timeout=120)
    try:
        report = json.loads(p.stdout)
    except ValueError:
        failures.append("%s: no JSON report (exit %d): %s %s" % (name, p.returncode, p.stdout[-500:], p.stderr[-500:]))
        return
    if report["exit_status"] != 0:
        failures.append("%s: exit status %d: %s" % (name, report["exit_status"], p.stdout[-1500:]))
    memory, seen_end = {}, set()
    for pa in report["passes"]:
        for ev in pa["events"]:
            if ev["event"] == "global":
                memory[ev["offset"]] = ev["new"]["bits"] & 0xFFFFFFFF
            if ev["event"] == "ended":
                seen_end.add((ev["place"]["script"], pa["pass"]))
        for off, val in after.get(pa["pass"], []):
            got = memory.get(off, 0)
            if got != bits(val):
                failures.append("%s: after pass %d g:%d is %d (0x%08X), expected %s" % (name, pa["pass"], off,
                                struct.unpack("<i", struct.pack("<I", got))[0], got, val))
    for e in ended:
        if e not in seen_end:
            failures.append("%s: %s did not end in pass %d (ended: %s)" % (name, e[0], e[1], sorted(seen_end)))

count = 0
for f in sorted(os.listdir(programs)):
    if not f.endswith(".krs"):
        continue
    src = os.path.join(programs, f)
    after, ended, hold, withs = expectations(src)
    stem = f[:-4]
    # kxc -S: the text assembles to the same bytes.
    out = os.path.join(work, stem + ".kx")
    p = subprocess.run([kxc, "-S", "-m", "-o", out, src], capture_output=True, text=True, timeout=30)
    if p.returncode != 0:
        failures.append("%s: kxc failed: %s" % (f, p.stderr))
        continue
    again = os.path.join(work, stem + ".again.kx")
    p = subprocess.run([kxasm, "-o", again, os.path.join(work, stem + ".kxs")], capture_output=True, text=True)
    if p.returncode != 0 or open(out, "rb").read() != open(again, "rb").read():
        failures.append("%s: kxc -S text does not assemble to kxc's bytes: %s" % (f, p.stderr))
    if not after and not ended:
        continue  # started by another program
    count += 1
    run(f, [src] + withs, after, ended, hold)
    hand = src[:-4] + ".kxs"
    if os.path.exists(hand):
        run(os.path.basename(hand), [hand] + withs, after, ended, hold)

if count < 8:
    failures.append("only %d programs with expectations found in %s" % (count, programs))
for f in failures:
    print("FAIL " + f)
print("%d programs, %d failures" % (count, len(failures)))
sys.exit(1 if failures else 0)
