#!/usr/bin/env bash
# The authors' zip, unpacked into a folder of its own: kxrun runs the examples with the
# KRIX.asi beside it, kxc compiles an example with the description beside it, kxasm
# assembles one and kxdis turns it back into text. The editor extension in it is the
# package the build makes, and finds the kit's own tools there. The zip holds what
# authors use and nothing of the repository's. Its
# docs speak of the tools as they run there: no ./dev, no page for developers, every
# kxrun.exe command of kxrun.md runs as written, every link leads to a page it has.
#   author_zip_test.sh BUILD_DIR WORK_DIR
set -u
BUILD=$1
WORK=$2
ROOT=$(cd "$(dirname "$0")/../../.." && pwd)
rm -rf "$WORK"
mkdir -p "$WORK/zip" "$WORK/unpacked"
failed=0
fail() { echo "FAIL: $*"; failed=1; }

bash "$ROOT/tools/make_author_dist.sh" "$BUILD" "$WORK/zip" || { echo "FAIL: no zip"; exit 1; }
zip=$(ls "$WORK"/zip/KRIX-authors*.zip)
python3 -m zipfile -e "$zip" "$WORK/unpacked" || { echo "FAIL: cannot unpack $zip"; exit 1; }
version=$(tr -d '\r\n' < "$BUILD/generated/version.txt")
vsix=krix-script-$version.vsix
cd "$WORK/unpacked"
for f in kxc.exe standin.kxh kxasm.exe kxdis.exe kxls.exe kxrun.exe KRIX.asi "$vsix" README-authors.txt \
  docs/kxrun.md docs/commands.md docs/language.md docs/editor.md examples/counter.krs examples/keys.kxs; do
  [ -f "$f" ] || fail "the zip has no $f"
done
python3 - "$zip" "$vsix" <<'PY' || fail "the zip holds files that are not for authors"
import re, sys, zipfile
top = {"KRIX.asi", "kxc.exe", "standin.kxh", "kxasm.exe", "kxdis.exe", "kxls.exe", "kxrun.exe",
       "README-authors.txt", sys.argv[2]}
allowed = lambda name: (name in top or re.fullmatch(r"docs/[\w.-]+\.md", name)
                        or re.fullmatch(r"examples/[\w.-]+\.(krs|kxs)", name))
extra = [n for n in zipfile.ZipFile(sys.argv[1]).namelist() if not n.endswith("/") and not allowed(n)]
assert not extra, extra
PY
# The packed extension as a package of its own, then as part of the kit.
(cd "$ROOT/editor/vscode" && KRIX_VSIX=$WORK/unpacked/$vsix KRIX_VERSION=$version KRIX_KIT=$WORK/unpacked \
  node --test test/vsix.test.js test/kit.test.js >"$WORK/editor.txt" 2>&1) ||
  { fail "the kit's editor extension"; cat "$WORK/editor.txt"; }

status=0
wine ./kxrun.exe examples >run.txt 2>&1 || status=$?
[ "$status" = 0 ] || fail "kxrun examples: exit status $status"
# Z:\...\unpacked\KRIX.asi: the one beside kxrun.exe, not the build's.
grep -qiF 'unpacked\KRIX.asi' run.txt || fail "kxrun did not load the KRIX.asi beside it"
grep -qF 'native   award(5, 3) -> 53' run.txt || fail "kxrun: the examples did not run to their end"

[ ! -e docs/architecture.md ] || fail "the zip has the developers' page docs/architecture.md"
if grep -rlE '\./dev|repository only' docs README-authors.txt >dev.txt; then
  fail "the zip's docs speak of the repository: $(tr '\n' ' ' <dev.txt)"
fi
python3 - docs <<'PY' || fail "the zip's docs link to pages it does not have"
import os, re, sys
for page in os.listdir(sys.argv[1]):
    for link in re.findall(r"\]\(([\w.-]+\.md)", open(os.path.join(sys.argv[1], page), encoding="utf-8").read()):
        assert os.path.isfile(os.path.join(sys.argv[1], link)), page + " -> " + link
PY
grep -E '^kxrun\.exe ' docs/kxrun.md | sed 's/ *#.*//' >commands.txt
[ -s commands.txt ] || fail "kxrun.md shows no kxrun.exe command"
while IFS= read -r command; do
  read -ra words <<<"$command"
  status=0
  wine "./${words[0]}" "${words[@]:1}" >command.txt 2>&1 || status=$?
  [ "$status" = 0 ] || { fail "kxrun.md's '$command': exit status $status"; cat command.txt; }
done <commands.txt

# kxc finds standin.kxh in its own folder, as language.md says.
wine ./kxc.exe -S -m examples/counter.krs >kxc.txt 2>&1 || fail "kxc: $(cat kxc.txt)"
[ -s examples/counter.kx ] && [ -s examples/counter.kxs ] && grep -q '^#var ' examples/counter.map ||
  fail "kxc.exe -S -m examples/counter.krs did not write the script, its text and its map"
wine ./kxasm.exe -o keys.kx examples/keys.kxs >asm.txt 2>&1 || fail "kxasm: $(cat asm.txt)"
wine ./kxdis.exe keys.kx >dis.txt 2>&1 || fail "kxdis: $(cat dis.txt)"
grep -qF 'is_key_pressed' dis.txt || fail "kxdis: no is_key_pressed in its text"

if [ "$failed" != 0 ]; then
  cat run.txt
  exit 1
fi
echo "authors' zip: 1 passed, 0 failed"
