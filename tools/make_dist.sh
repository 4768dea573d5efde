#!/usr/bin/env bash
# Packs the player zip from a build: unpacked into the game folder it gives KRIX.asi
# next to the game's executable, the empty add-on folders and a short read-me.
#
# Windows does not tell upper from lower case in file names, so the add-on folder
# "krix\" and the text folder's parent "KRIX\" are one folder there: the zip holds
# krix/ and krix/KRIX_TEXT/, and no second entry that differs only in case.
set -euo pipefail

if [ "${1:-}" = "-h" ] || [ "${1:-}" = "--help" ]; then
  echo "usage: make_dist.sh BUILD_DIR"
  echo "Packs BUILD_DIR/KRIX.asi with the add-on folders and a read-me into dist/KRIX-<version>.zip."
  exit 0
fi
BUILD=${1:?usage: make_dist.sh BUILD_DIR}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
ASI=$BUILD/KRIX.asi
if [ ! -f "$ASI" ]; then
  echo "make_dist: $ASI not found: build it first (./dev build)" >&2
  exit 1
fi
command -v zip >/dev/null || { echo "make_dist: zip is not installed" >&2; exit 1; }

# The project version, as the build configured it (CMakeLists.txt holds it).
VERSION_FILE=$BUILD/generated/version.txt
if [ ! -f "$VERSION_FILE" ]; then
  echo "make_dist: $VERSION_FILE not found: configure the build first (./dev build)" >&2
  exit 1
fi
version=$(tr -d '\r\n' < "$VERSION_FILE")
OUT_DIR=$ROOT/dist
ZIP=$OUT_DIR/KRIX-$version.zip

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "$ASI" "$stage/KRIX.asi"
mkdir -p "$stage/krix/KRIX_TEXT"
# The read-me is for Windows players: CR LF line ends.
sed 's/$/\r/' > "$stage/KRIX-README.txt" <<TEXT
KRIX ${version}
====

KRIX is a plug-in for the game: it runs add-on scripts and shows add-on texts.
It needs an .asi loader (a plug-in loader that loads *.asi files from the game
folder) and one of the two game builds it supports.

Installing: unpack this zip into the game folder, the folder that holds the
game's executable. KRIX.asi must stand next to the executable.

  krix\              add-on scripts (*.kx); loaded each time a game is
                     started or loaded
  krix\KRIX_TEXT\    add-on text files (*.fxt); read once when the game starts
                     (Windows sees krix\ and KRIX\ as the same folder)

Working: a small label at the bottom left of the screen reads
"KRIX v${version}" while no add-on script is loaded, and
"KRIX: N scripts loaded" once some are.

Removing: delete KRIX.asi.

KRIX shows no messages. A script that cannot be read is skipped. A broken
script is stopped where it goes wrong and the game goes on; only a script that
calls the game's own code wrongly can still crash it. What KRIX stopped, and in
which script, it writes to the Windows debug channel, which a debug-output
viewer shows: lines such as "KRIX: radar.k +120: held: ran past the end of its
code" (a script's name keeps 7 characters of its file's name).
TEXT

mkdir -p "$OUT_DIR"
rm -f "$ZIP"
# -r adds explicit entries for the (empty) folders; -X leaves out Unix extras.
(cd "$stage" && zip -q -r -X "$ZIP" KRIX.asi KRIX-README.txt krix)
echo "make_dist: $ZIP"
