#!/usr/bin/env bash
# The native kxasm and kxdis command lines: help, bad input, nothing written on an
# error, line maps and listings, and the round trip through files.
# usage: cli_test.sh KXASM KXDIS EXAMPLES_DIR WORK_DIR
set -u
KXASM=$1 KXDIS=$2 EXAMPLES=$3 WORK=$4
source "$(dirname "$0")/../tests/expect.sh" || exit 1
rm -rf "$WORK" && mkdir -p "$WORK" && cd "$WORK" || exit 1

expect 0 '^usage: kxasm' "$KXASM" --help
expect 0 '^usage: kxdis' "$KXDIS" --help
expect 2 'unknown option -q' "$KXASM" -q x.kxs
expect 2 'unknown option -q' "$KXDIS" -q x.kx
expect 2 'no input file' "$KXDIS"
expect 2 '-o needs a' "$KXASM" -o
expect 2 'several input files need -d' "$KXASM" a.kxs b.kxs

# Listing and line map beside the output.
expect 0 '^000002  EE 05 01 4B 00 00 00    top:' "$KXASM" -l -m -o c.kx "$EXAMPLES/keys.kxs"
[ "$(head -1 c.map)" = "# kxasm line map" ] || fail "c.map has no header line"
grep -q "^2 $EXAMPLES/keys.kxs:8\$" c.map || fail "c.map lacks offset 2 at line 8: $(cat c.map)"

# Round trip through kxdis, with and without the example's own names.
for src in "$EXAMPLES"/*.kxs; do
  name=$(basename "$src" .kxs)
  "$KXASM" -o "$name.kx" "$src" || fail "cannot assemble $src"
  "$KXDIS" -o "$name.dis.kxs" "$name.kx" || fail "kxdis $name.kx failed"
  "$KXASM" -o "$name.back" "$name.dis.kxs" && cmp -s "$name.kx" "$name.back" || fail "$name: no round trip"
  "$KXDIS" --opcodes "$src" "$name.kx" > "$name.named.kxs" || fail "kxdis --opcodes $name.kx failed"
  "$KXASM" -o "$name.back2" "$name.named.kxs" && cmp -s "$name.kx" "$name.back2" || fail "$name: no named round trip"
done

# Every source of the repository and every kxasm block of the docs: what kxasm writes
# comes back from kxdis, with and without the source's own .opcode lines.
ROOT=$(cd "$EXAMPLES/.." && pwd)
mkdir -p every
n=0
while IFS= read -r src; do
  n=$((n + 1))
  cp "$src" "every/$n.kxs"
done < <(find "$ROOT" -name '*.kxs' -not -path '*/node_modules/*' -not -path "$ROOT/build*" | sort)
for doc in "$ROOT"/docs/*.md; do
  awk -v prefix="every/$(basename "$doc" .md)_" '
    /^```kxasm[ \t]*$/ { inside = 1; file = prefix NR ".kxs"; printf "" > file; next }
    /^```[ \t]*$/ { inside = 0; next }
    inside { print >> file }' "$doc"
done
[ "$n" -ge 15 ] && [ -n "$(ls every/kxasm_*.kxs 2>/dev/null)" ] || fail "found only $n sources and no docs blocks"
for src in every/*.kxs; do
  base=${src%.kxs}
  # A source that does not assemble (a test of the assembler's errors) writes nothing to come back.
  "$KXASM" -o "$base.kx" "$src" >/dev/null 2>&1 || continue
  for names in "" "--opcodes $src"; do
    # shellcheck disable=SC2086
    "$KXDIS" $names -o "$base.dis" "$base.kx" >/dev/null 2>"$base.err" || fail "kxdis $names $src: $(cat "$base.err")"
    "$KXASM" -o "$base.back" "$base.dis" >/dev/null 2>&1 && cmp -s "$base.kx" "$base.back" ||
      fail "$src ($names): no round trip"
  done
done

# Bad input: a clear message and nothing written.
printf 'end_this_script\nbogus 1\n' > bad.kxs
expect 1 "bad.kxs:2:1: error: unknown command 'bogus'" "$KXASM" -m -o bad.kx bad.kxs
[ ! -e bad.kx ] && [ ! -e bad.map ] || fail "kxasm wrote output for a source with an error"
expect 1 'cannot read missing.kx' "$KXDIS" -o out.kxs missing.kx
: > empty.kx
expect 1 'empty.kx: error: the file is empty' "$KXDIS" -o out.kxs empty.kx
printf '.opcode wait 1\n.opcode wait 2\n' > names.kxs
expect 1 "names.kxs:2:9: error: command name 'wait' is already taken" "$KXDIS" --opcodes names.kxs -o out.kxs c.kx
[ ! -e out.kxs ] || fail "kxdis wrote output on an error"

# A warning is shown, and the file is still written.
printf '0\nis_key_pressed 1\n' > runs_off.kxs
expect 0 'runs_off.kxs:2:1: warning: the script can run past its last byte' "$KXASM" runs_off.kxs
[ -s runs_off.kx ] || fail "a warning kept kxasm from writing its output"

# Bytes that are no script: kxdis keeps what does not decode as data, and its text
# gives the bytes back.
printf '\xDD\x05ab\x01\x02\x09\xFF\x06\x00\x00\xC0\x7F\xE1\x05\x03\x12' > junk.kx
expect 0 '\.byte' "$KXDIS" junk.kx
"$KXDIS" -o junk.kxs junk.kx && "$KXASM" -o junk.back junk.kxs && cmp -s junk.kx junk.back || fail "junk: no round trip"

[ "$failures" = 0 ] && echo "all command-line checks passed"
exit $((failures > 0))
