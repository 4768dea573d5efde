#!/usr/bin/env bash
# The debug adapter's protocol test, for CTest. Without node or the npm packages
# (both installed by ./dev) it reports itself skipped (status 77).
#   run_dap_test.sh KXRUN.exe
set -euo pipefail
export KXRUN_EXE=${1:?usage: run_dap_test.sh KXRUN.exe}
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/../../../tests/skip_without_npm.sh"
skip_without_npm "debug adapter test" "$HERE"
cd "$HERE"
exec node --test dap.test.js
