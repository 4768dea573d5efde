#!/usr/bin/env python3
"""The compiler's goals, natively: kxc on a generated 200,000-line program (at most
1 s), and kxc against kxasm on the kxasm text of the same program (at most 2x). Both
sides are checked to do the same work: kxasm must give the bytes kxc wrote. Each time
is the best of five runs, so that a busy machine does not decide the figure.

Then the code size: the examples' and the language guide's programs compiled, against
their hand-written kxasm versions (tools/kxc/tests/hand; the kxc_docs_examples test
holds each pair to the same results), at most 1.10x the bytes in all.

usage: kxc_bench.py BUILD_DIR
"""
import glob, os, re, subprocess, sys, time

build = sys.argv[1]
kxc, kxasm = os.path.join(build, "kxc"), os.path.join(build, "kxasm")
work = os.path.join(build, "bench", "kxc_bench")
os.makedirs(work, exist_ok=True)
src = os.path.join(work, "big.krs")
subprocess.run([sys.executable, os.path.join(os.path.dirname(__file__), "gen_krs_program.py"), "200000", src],
               check=True)

def best(cmd, runs=5):
    times = []
    for _ in range(runs):
        started = time.perf_counter()
        p = subprocess.run(cmd, capture_output=True, text=True)
        times.append(time.perf_counter() - started)
        if p.returncode != 0:
            sys.exit("kxc_bench: %s failed: %s" % (" ".join(cmd), p.stderr[-1000:]))
    return min(times)

compiled, text, again = (os.path.join(work, n) for n in ("big.kx", "big.kxs", "again.kx"))
subprocess.run([kxc, "-S", "-o", compiled, src], check=True)
plain = best([kxc, "-o", compiled, src])
with_text = best([kxc, "-S", "-o", compiled, src])
assembled = best([kxasm, "-o", again, text])
if open(compiled, "rb").read() != open(again, "rb").read():
    sys.exit("kxc_bench: kxasm's bytes for kxc's text differ from kxc's own")
lines = sum(1 for _ in open(src))
print("%d lines, %d bytes of code; kxc %.3f s (with -S %.3f s), kxasm %.3f s on the %d-line text" %
      (lines, os.path.getsize(compiled), plain, with_text, assembled, sum(1 for _ in open(text))))
print("kxc_200k_lines_seconds: %.3f (goal at most 1)" % plain)
print("kxc_vs_kxasm: %.2f (goal at most 2)" % (plain / assembled))

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sizes = os.path.join(work, "size")
os.makedirs(sizes, exist_ok=True)
sources = sorted(glob.glob(os.path.join(root, "examples", "*.krs")))
for block in re.findall(r"```krs\n(.*?)```", open(os.path.join(root, "docs", "language.md"), encoding="utf-8").read(), re.S):
    m = re.match(r"// (\S+\.krs)", block)
    if m:
        sources.append(os.path.join(sizes, m.group(1)))
        open(sources[-1], "w").write(block)
total_compiled = total_hand = 0
for src in sources:
    stem = os.path.basename(src)[:-4]
    hand = os.path.join(root, "tools", "kxc", "tests", "hand", stem + ".kxs")
    out, ref = os.path.join(sizes, stem + ".compiled"), os.path.join(sizes, stem + ".hand")
    subprocess.run([kxc, "-o", out, src], check=True, capture_output=True)
    subprocess.run([kxasm, "-o", ref, hand], check=True, capture_output=True)
    a, b = os.path.getsize(out), os.path.getsize(ref)
    total_compiled, total_hand = total_compiled + a, total_hand + b
    print("  %-14s %4d bytes compiled, %4d by hand (%.2fx)" % (stem, a, b, a / b))
print("kxc_size_vs_hand: %.2f (goal at most 1.10)" % (total_compiled / total_hand))
