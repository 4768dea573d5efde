#!/usr/bin/env bash
# The debug adapter's protocol test, for CTest. Without node or the npm packages
# (both installed by ./dev) it reports itself skipped (status 77).
#   run_dap_test.sh KXRUN.exe
set -euo pipefail
export KXRUN_EXE=${1:?usage: run_dap_test.sh KXRUN.exe}
HERE=$(cd "$(dirname "$0")" && pwd)
if ! command -v node >/dev/null; then
  echo "debug adapter test skipped: node is not installed (./dev build installs it)"
  exit 77
fi
if [ ! -f "$HERE/node_modules/.package-lock.json" ]; then
  echo "debug adapter test skipped: $HERE/node_modules is missing (./dev build installs it with npm ci)"
  exit 77
fi
cd "$HERE"
exec node --test dap.test.js
