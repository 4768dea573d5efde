#!/usr/bin/env bash
# Runs every benchmark exe of a build under Wine, shows what each prints, and ends
# with all their `name: ratio` lines. Usage: bench/run_bench.sh BUILD_DIR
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
echo "== figures"
for f in "${figures[@]}"; do echo "$f"; done
exit $status
