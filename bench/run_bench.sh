#!/usr/bin/env bash
# Runs every benchmark exe of a build under Wine, shows what each prints, and ends
# with all their `name: ratio` lines, the compiler's figures and the DLL's size.
# Usage: bench/run_bench.sh BUILD_DIR
set -uo pipefail
BUILD=${1:?usage: run_bench.sh BUILD_DIR}
shopt -s nullglob
exes=("$BUILD"/bench/*_bench.exe)
if [ ${#exes[@]} = 0 ]; then
  echo "run_bench: no benchmark exes in $BUILD/bench" >&2
  exit 1
fi
status=0
figures=()
# bench NAME COMMAND...: runs one benchmark, shows what it prints, keeps its figure
# lines and notes a failure.
bench() {
  local name=$1 out rc line
  shift
  echo "== $name"
  out=$("$@" 2>&1)
  rc=$?
  printf '%s\n' "$out"
  if [ $rc != 0 ]; then
    echo "run_bench: $name failed ($rc)" >&2
    status=1
  fi
  while IFS= read -r line; do figures+=("$line"); done < <(printf '%s\n' "$out" | tr -d '\r' | grep -E '^[A-Za-z0-9_]+: [-0-9.eEinfa]+( \(goal [^)]*\))?$')
}
for exe in "${exes[@]}"; do bench "$(basename "$exe" .exe)" wine "$exe"; done
# The compiler's own figures, natively (no Wine): bench/kxc_bench.py.
bench kxc python3 "$(dirname "$0")/kxc_bench.py" "$BUILD"
# The language server runs on the author's machine, natively: its bench too.
if [ -x "$BUILD/kxls_bench" ]; then
  bench kxls_bench "$BUILD/kxls_bench"
else
  echo "run_bench: $BUILD/kxls_bench not found" >&2
  status=1
fi
# A step in the debugger, answered through the protocol as an editor asks for it.
dap=$(dirname "$0")/../tools/kxrun/tests/dap
if command -v node >/dev/null && [ -f "$dap/node_modules/.package-lock.json" ] && [ -f "$BUILD/tools/kxrun/kxrun.exe" ]; then
  bench dap_step env KXRUN_EXE="$BUILD/tools/kxrun/kxrun.exe" node "$dap/step_bench.js"
else
  echo "run_bench: the debugger's step bench skipped (no node, npm packages or kxrun.exe)"
fi
# The size of what players download, beside the ratios: at most 52 KiB, which
# dll_file_test holds too.
dll=$BUILD/KRIX.asi
if [ -f "$dll" ]; then
  size=$(stat -c %s "$dll")
  echo "== KRIX.asi"
  echo "$size bytes (goal at most 53248; dll_file_test fails past it)"
  figures+=("dll_size_bytes: $size")
  if [ "$size" -gt 53248 ]; then
    echo "run_bench: KRIX.asi is $size bytes, past 53248" >&2
    status=1
  fi
else
  echo "run_bench: $dll not found" >&2
  status=1
fi
echo "== figures"
for f in "${figures[@]}"; do echo "$f"; done
exit $status
