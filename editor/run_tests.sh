#!/usr/bin/env bash
# One group of the editor extension's tests, for CTest. Without node or the npm
# packages (both installed by ./dev) the group reports itself skipped (status 77).
#
#   run_tests.sh grammars|wiring|package BUILD_DIR
set -euo pipefail
group=${1:?usage: run_tests.sh grammars|wiring|package BUILD_DIR}
BUILD=${2:?usage: run_tests.sh grammars|wiring|package BUILD_DIR}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
EXT=$ROOT/editor/vscode
source "$ROOT/tools/tests/skip_without_npm.sh"
skip_without_npm "editor tests" "$EXT"
cd "$EXT"
case "$group" in
  grammars)
    # The annotated samples, against the grammars the manifest contributes.
    exec node node_modules/vscode-tmgrammar-test/dist/unit.js 'test/grammar/*'
    ;;
  wiring)
    # The selector is checked against the build's own language server.
    KRIX_KXLS=$BUILD/kxls exec node --test test/commands.test.js test/manifest.test.js test/language.test.js \
      test/language_server.test.js
    ;;
  package)
    out=$BUILD/editor/package-test
    "$ROOT/editor/make_vsix.sh" "$BUILD" "$out"
    version=$(tr -d '\r\n' < "$BUILD/generated/version.txt")
    KRIX_VSIX=$out/krix-script-$version.vsix KRIX_VERSION=$version exec node --test test/vsix.test.js
    ;;
  *) echo "run_tests.sh: unknown group $group" >&2; exit 2 ;;
esac
