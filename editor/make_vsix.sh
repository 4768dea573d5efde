#!/usr/bin/env bash
# Packs the editor extension into OUT_DIR/krix-script-<version>.vsix, the version
# being the build's (CMakeLists.txt's project(VERSION)). The package is plain
# JavaScript with the language client inside: installing it needs neither network
# nor a build step. The npm packages must be installed (./dev does it).
#
#   make_vsix.sh BUILD_DIR [OUT_DIR]     OUT_DIR defaults to dist/
set -euo pipefail

if [ "${1:-}" = "-h" ] || [ "${1:-}" = "--help" ]; then
  echo "usage: make_vsix.sh BUILD_DIR [OUT_DIR]"
  echo "Packs editor/vscode into OUT_DIR/krix-script-<version>.vsix (OUT_DIR defaults to dist/)."
  exit 0
fi
BUILD=${1:?usage: make_vsix.sh BUILD_DIR [OUT_DIR]}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
EXT=$ROOT/editor/vscode
OUT_DIR=${2:-$ROOT/dist}

version=
[ -f "$BUILD/generated/version.txt" ] && version=$(tr -d '\r\n' < "$BUILD/generated/version.txt")
if [ -z "$version" ]; then
  echo "make_vsix: $BUILD/generated/version.txt not found: configure the build first (./dev build)" >&2
  exit 1
fi
command -v node >/dev/null || { echo "make_vsix: node is not installed (./dev installs it)" >&2; exit 1; }
if [ ! -f "$EXT/node_modules/@vscode/vsce/vsce" ]; then
  echo "make_vsix: $EXT/node_modules is missing: run ./dev build, which installs it" >&2
  exit 1
fi

# The editor wants a three-part version. The fourth part becomes a numeric
# pre-release tag, which the editor orders as the parts are ordered: 1.0.1.5 gives
# 1.0.1-5, which comes after 1.0.1-4 and before 1.0.2-0.
IFS=. read -r major minor patch tweak <<<"$version"
ext_version="${major}.${minor:-0}.${patch:-0}-${tweak:-0}"

mkdir -p "$BUILD/editor" "$OUT_DIR"
stage=$(mktemp -d "$BUILD/editor/vsix.XXXXXX")
trap 'rm -rf "$stage"' EXIT
for item in package.json README.md .vscodeignore src syntaxes languages snippets; do
  cp -R "$EXT/$item" "$stage/"
done
# The packaging tool takes the production dependencies from node_modules; links
# are enough when the build folder shares the file system.
cp -al "$EXT/node_modules" "$stage/" 2>/dev/null || cp -R "$EXT/node_modules" "$stage/"
node -e '
  const fs = require("fs");
  const [file, version] = process.argv.slice(1);
  const manifest = JSON.parse(fs.readFileSync(file, "utf8"));
  manifest.version = version;
  fs.writeFileSync(file, JSON.stringify(manifest, null, 2) + "\n");
' "$stage/package.json" "$ext_version"

VSIX=$(cd "$OUT_DIR" && pwd)/krix-script-$version.vsix
rm -f "$VSIX"
(cd "$stage" && node node_modules/@vscode/vsce/vsce package --no-yarn --allow-missing-repository \
  --skip-license --out "$VSIX" >/dev/null)
echo "make_vsix: $VSIX"
