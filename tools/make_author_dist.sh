#!/usr/bin/env bash
# Packs the script authors' zip from a build: the compiler with the stand-in game's
# description beside it (where its includes look last), the assembler, the
# disassembler, the language server and the runner with the stand-in game (Windows
# exes, runtime linked in), KRIX.asi beside the runner, which loads it from there, the
# editor extension, the documentation and the examples. Unpacked anywhere on Windows,
# each tool runs from that folder, and the extension finds the tools there.
#
#   make_author_dist.sh BUILD_DIR [OUT_DIR]     OUT_DIR defaults to dist/
#
# The extension's package is left in OUT_DIR too, for authors who take it alone.
set -euo pipefail

if [ "${1:-}" = "-h" ] || [ "${1:-}" = "--help" ]; then
  echo "usage: make_author_dist.sh BUILD_DIR [OUT_DIR]"
  echo "Packs kxc.exe with standin.kxh, kxasm.exe, kxdis.exe, kxls.exe, kxrun.exe with KRIX.asi, the editor extension (.vsix), the docs and the examples into OUT_DIR (default dist/)."
  exit 0
fi
BUILD=${1:?usage: make_author_dist.sh BUILD_DIR [OUT_DIR]}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT_DIR=${2:-$ROOT/dist}
files=("$BUILD/KRIX.asi" "$BUILD/tools/kxc.exe" "$BUILD/tools/standin.kxh" "$BUILD/tools/kxasm.exe"
  "$BUILD/tools/kxdis.exe" "$BUILD/tools/kxls.exe" "$BUILD/tools/kxrun/kxrun.exe")
for f in "${files[@]}"; do
  if [ ! -f "$f" ]; then
    echo "make_author_dist: $f not found: build it first (./dev build)" >&2
    exit 1
  fi
done
command -v zip >/dev/null || { echo "make_author_dist: zip is not installed" >&2; exit 1; }

# The version the build was configured with, as the player zip takes it.
version=$(tr -d '\r\n' < "$BUILD/generated/version.txt" 2>/dev/null) || true
if [ -z "$version" ]; then
  echo "make_author_dist: $BUILD/generated/version.txt not found: configure the build first (./dev build)" >&2
  exit 1
fi
ZIP=$OUT_DIR/KRIX-authors${version:+-$version}.zip

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "${files[@]}" "$stage/"
mkdir -p "$OUT_DIR"
"$ROOT/editor/make_vsix.sh" "$BUILD" "$OUT_DIR" >/dev/null
cp "$OUT_DIR/krix-script-$version.vsix" "$stage/"
mkdir -p "$stage/docs" "$stage/examples"
# The authors' pages, as they read beside the tools: a page for developers stays out,
# and so does each passage marked as the repository's (how ./dev builds and runs the
# same tools), between a line "<!-- repository only -->" and one
# "<!-- end repository only -->".
developer_pages=" architecture.md "
for page in "$ROOT"/docs/*.md; do
  name=$(basename "$page")
  case "$developer_pages" in *" $name "*) continue ;; esac
  awk -v page="$name" '
    $0 == "<!-- repository only -->" { if (skip) bad = 1; skip = 1; next }
    $0 == "<!-- end repository only -->" { if (!skip) bad = 1; skip = 0; next }
    !skip { print }
    END { if (skip || bad) { print "make_author_dist: " page ": unmatched repository-only marker" > "/dev/stderr"; exit 1 } }
  ' "$page" > "$stage/docs/$name"
done
cp "$ROOT"/examples/*.kxs "$ROOT"/examples/*.krs "$stage/examples/"
# The read-me is for Windows: CR LF line ends.
sed 's/$/\r/' > "$stage/README-authors.txt" <<TEXT
KRIX ${version:-} for script authors
=====================

Tools (run them from a command prompt in this folder):

  kxc.exe      compiles a KRIX Script source (.krs) into a .kx add-on script;
               standin.kxh, the stand-in game's description, lies beside it
               kxc -S -m examples\\counter.krs
  kxasm.exe    turns a .kxs text file into a .kx add-on script
               kxasm examples\\counter.kxs
  kxdis.exe    turns a .kx script back into text
               kxdis examples\\counter.kx
  kxrun.exe    runs scripts in a stand-in game with the real KRIX.asi (the one
               in this folder) and tells what they did, pass by pass
               kxrun examples
               kxrun --passes 10 --hold K@3-5 --trace myscripts
  kxls.exe     the language server, which the editor starts (docs\\kxls.md)

krix-script-${version}.vsix is the editor extension: highlighting, snippets, the
language server and the debugger. Install it and open a folder in this one, such
as examples: it finds the tools here (docs\\editor.md).

kxrun takes .krs and .kxs sources (compiled or assembled first), .kx and other
add-on files and .fxt text files; kxrun --help lists its options. Its exit status is 0 when no script
was held or made a mistake it can see, 1 when one did.

docs\\       the language and kxc (start with docs\\language.md), the commands,
            the file formats, kxasm and kxrun (docs\\kxrun.md tells the
            stand-in game's own opcodes and functions), the editor
            (docs\\editor.md)
examples\\   example scripts, written for the stand-in game
TEXT

rm -f "$ZIP"
(cd "$stage" && zip -q -r -X "$ZIP" .)
echo "make_author_dist: $ZIP"
