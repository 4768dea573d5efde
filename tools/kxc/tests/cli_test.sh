#!/usr/bin/env bash
# The native kxc command line: help, usage mistakes, a source with errors (messages
# with their places, exit status 1, nothing written), -o, -d with several sources, -S
# (text that kxasm assembles to the same bytes), -m (the map kxrun reads, with the
# variables and functions), -I, and the kit's own folder for includes.
# usage: cli_test.sh KXC KXASM WORK_DIR
set -u
KXC=$1 KXASM=$2 WORK=$3
source "$(dirname "$0")/../../tests/expect.sh" || exit 1
rm -rf "$WORK" && mkdir -p "$WORK/inc" "$WORK/out" && cd "$WORK" || exit 1

expect 0 '^usage: kxc' "$KXC" --help
expect 2 'kxc: unknown option -q' "$KXC" -q a.krs
expect 2 'kxc: no input file' "$KXC"
expect 2 'kxc: -o needs a file name' "$KXC" a.krs -o
expect 2 'kxc: -I needs a folder' "$KXC" a.krs -I
expect 2 'kxc: several input files need -d' "$KXC" a.krs b.krs
expect 2 'kxc: -o and -d do not go together' "$KXC" -o x.kx -d out a.krs
expect 1 'kxc: cannot read missing.krs' "$KXC" missing.krs

# The kit's folder (kxc's own) holds the stand-in's description; -I folders come
# before it.
cat > inc/limits.kxh <<'KRS'
const LIMIT = 3
KRS
cat > count.krs <<'KRS'
include "standin.kxh"
include "limits.kxh"
global total: int at 0
function twice(n: int) -> int
    return n + n
end
var i = 0
while i < LIMIT do
    total += twice(i)
    i += 1
    wait
end
KRS
expect 1 'count.krs:2:9: error: cannot find "limits.kxh"' "$KXC" -o count.kx count.krs
[ ! -e count.kx ] || fail "kxc wrote count.kx though an include was missing"
out=$("$KXC" -S -m -I inc -o count.kx count.krs 2>&1) || fail "kxc -S -m -I inc count.krs failed: $out"
[ -z "$out" ] || fail "kxc printed something for a clean source: $out"
[ -s count.kx ] || fail "no count.kx"
"$KXASM" -o again.kx count.kxs && cmp -s count.kx again.kx || fail "kxc -S text does not assemble to kxc's bytes"
[ "$(head -1 count.map)" = "# kxasm line map" ] || fail "count.map has no line-map head"
grep -Eq '^[0-9]+ count\.krs:9$' count.map || fail "count.map does not map line 9: $(cat count.map)"
grep -Eq '^#var i 0 [0-9]+ [0-9]+ -$' count.map || fail "count.map lacks the local i: $(cat count.map)"
grep -Eq '^#var n 0 [0-9]+ [0-9]+ twice$' count.map || fail "count.map lacks twice's n: $(cat count.map)"
grep -Eq '^#var total g0 ' count.map || fail "count.map lacks the global total: $(cat count.map)"
grep -Eq '^#function twice [0-9]+ [0-9]+$' count.map || fail "count.map lacks twice: $(cat count.map)"

# Errors: every one with its place, a warning beside them, and nothing written.
cat > bad.krs <<'KRS'
include "standin.kxh"
var unused = 1
x = 2
var f = 1.5 + 1
KRS
expect 1 'bad\.krs:2:5: warning: .unused. is never used' "$KXC" -S -m bad.krs
expect 1 'bad\.krs:3:1: error: unknown variable .x.' "$KXC" bad.krs
expect 1 'bad\.krs:4:9: error: .1\.5 \+ 1. mixes float and int' "$KXC" bad.krs
[ ! -e bad.kx ] && [ ! -e bad.kxs ] && [ ! -e bad.map ] || fail "kxc wrote output for a source with errors"

# -d: each source into the folder, named as kxasm names its outputs; one bad source
# fails the run and writes nothing of its own, the good ones are written.
cp count.krs inc/
cat > helper.x.krs <<'KRS'
include "standin.kxh"
params n: int
global seen: int at 4
seen = n
KRS
expect 1 'bad\.krs:3:1: error' "$KXC" -S -I inc -d out helper.x.krs bad.krs count.krs
[ -s out/helper.x ] && [ -s out/helper.x.kxs ] && [ -s out/count.kx ] || fail "-d did not write the good sources: $(ls out)"
[ ! -e out/bad.kx ] || fail "-d wrote the bad source's script"
# A warning alone still writes the script, with exit status 0.
printf 'include "standin.kxh"\nvar q = 3\n' > warn.krs
expect 0 "warn\.krs:2:5: warning: 'q' is never used" "$KXC" warn.krs
[ -s warn.kx ] || fail "a warning kept kxc from writing warn.kx"

[ "$failures" = 0 ] && echo "all kxc command-line checks passed"
exit $((failures > 0))
