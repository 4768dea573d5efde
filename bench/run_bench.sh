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
for exe in "${exes[@]}"; do
  echo "== $(basename "$exe" .exe)"
  out=$(wine "$exe" 2>&1)
  rc=$?
  printf '%s\n' "$out"
  if [ $rc != 0 ]; then
    echo "run_bench: $(basename "$exe") failed ($rc)" >&2
    status=1
  fi
  while IFS= read -r line; do figures+=("$line"); done < <(printf '%s\n' "$out" | tr -d '\r' | grep -E '^[A-Za-z0-9_]+: [-0-9.eEinfa]+( \(goal [^)]*\))?$')
done
# The compiler's own figures, natively (no Wine): bench/kxc_bench.py.
echo "== kxc"
out=$(python3 "$(dirname "$0")/kxc_bench.py" "$BUILD" 2>&1)
rc=$?
printf '%s\n' "$out"
if [ $rc != 0 ]; then
  echo "run_bench: kxc_bench failed ($rc)" >&2
  status=1
fi
while IFS= read -r line; do figures+=("$line"); done < <(printf '%s\n' "$out" | grep -E '^[A-Za-z0-9_]+: [-0-9.eEinfa]+( \(goal [^)]*\))?$')
# The language server runs on the author's machine, natively: its bench too.
if [ -x "$BUILD/kxls_bench" ]; then
  echo "== kxls_bench"
  out=$("$BUILD/kxls_bench" 2>&1)
  rc=$?
  printf '%s\n' "$out"
  if [ $rc != 0 ]; then
    echo "run_bench: kxls_bench failed ($rc)" >&2
    status=1
  fi
  while IFS= read -r line; do figures+=("$line"); done < <(printf '%s\n' "$out" | grep -E '^[A-Za-z0-9_]+: [-0-9.eEinfa]+( \(goal [^)]*\))?$')
else
  echo "run_bench: $BUILD/kxls_bench not found" >&2
  status=1
fi
# A step in the debugger, answered through the protocol as an editor asks for it.
dap=$(dirname "$0")/../tools/kxrun/tests/dap
if command -v node >/dev/null && [ -f "$dap/node_modules/.package-lock.json" ] && [ -f "$BUILD/tools/kxrun/kxrun.exe" ]; then
  echo "== dap_step"
  out=$(KXRUN_EXE=$BUILD/tools/kxrun/kxrun.exe node "$dap/step_bench.js" 2>&1)
  rc=$?
  printf '%s\n' "$out"
  [ $rc = 0 ] || { echo "run_bench: the debugger's step bench failed ($rc)" >&2; status=1; }
  while IFS= read -r line; do figures+=("$line"); done < <(printf '%s\n' "$out" | grep -E '^dap_step_ms: ')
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
  if [ "$size" -gt 65536 ]; then
    echo "run_bench: KRIX.asi is $size bytes, past 65536" >&2
    status=1
  fi
else
  echo "run_bench: $dll not found" >&2
  status=1
fi
echo "== figures"
for f in "${figures[@]}"; do echo "$f"; done
exit $status
