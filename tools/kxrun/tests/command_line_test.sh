#!/usr/bin/env bash
# kxrun's command line: --help; every wrong command line or input refused with a
# message, exit status 2 and nothing written; the game's own scripts from a file, text
# lookups, the loop order and a JSON file on success.
#   command_line_test.sh KXRUN.exe TESTS_DIR WORK_DIR
source "$(dirname "$0")/test_setup.sh" "$@"
n=0

# expect STATUS TEXT ARGS...: the exit status, and TEXT somewhere in the output.
expect() {
  local want=$1 text=$2 status=0
  shift 2
  n=$((n + 1))
  wine "$KXRUN" "$@" >"$WORK/out.txt" 2>&1 || status=$?
  [ "$status" = "$want" ] || fail "kxrun $*: exit status $status, expected $want"
  grep -qF -- "$text" "$WORK/out.txt" || { fail "kxrun $*: no '$text' in:"; cat "$WORK/out.txt"; }
}

expect 0 "usage: kxrun [options] FOLDER | FILE..." --help
expect 2 "no scripts: give a folder or files"
expect 2 "unknown option '--bogus'" --bogus faults
expect 2 "--hold: unknown key 'KX'" --hold KX@3 faults
expect 2 "--hold: passes are N, N-M or N- (counted from 1), not '0'" --hold K@0 faults
expect 2 "--hold wants KEY@PASSES" --hold K faults
expect 2 "--build is 0 or 1, not '2'" --build 2 faults
expect 2 "--passes wants a count from 0 to 1000000, not 'x'" --passes x faults
expect 2 "--cap needs a value" faults --cap
expect 2 "--host-entry needs --host" --host-entry 4 faults
expect 2 "nothere.kxs: no such file or folder" nothere.kxs
expect 2 "krix\\same.kx would come from both cli/twice/same.kx and cli/twice/same.kxs" cli/twice
expect 2 "--host-entry 400 lies past the end of cli/host.kxs" --host cli/host.kxs --host-entry 400
expect 2 "no KRIX.asi at" --krix "$WORK/none/KRIX.asi" faults

# An assembler error: its file:line:column, nothing run, the JSON file not written.
expect 2 "cli/bad.kxs:2:9: error: unknown command 'bogus'" --json "$WORK/bad.json" cli/bad.kxs
[ ! -e "$WORK/bad.json" ] || fail "a JSON report was written for input that did not assemble"

# The game's own script from a file, a text file, lookups after the load and a
# lookup the script makes at each visit; the report also as a JSON file.
expect 0 'text     HELLO -> "Hello, author", shown by host.kxs (game script) +15 (cli/host.kxs:7)' \
  --passes 3 --host cli/host.kxs --text HELLO --text NOPE --json "$WORK/host.json" cli/hello.fxt
for line in 'text     HELLO -> "Hello, author"' 'text     NOPE -> (no text has this key)' \
  'global   g:60: 1 -> 2' 'KRIX\KRIX_TEXT\hello.fxt (55 bytes, from cli/hello.fxt)'; do
  grep -qF -- "$line" "$WORK/out.txt" || fail "host run: no '$line'"
done
python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); assert r["exit_status"]==0 and len(r["passes"])==4, r' \
  "$WORK/host.json" || fail "host run: JSON file"

# A line map kxasm wrote beside a .kx gives its source lines; a broken one is refused.
mkdir -p "$WORK/mapped" "$WORK/badmap"
printf '\xdc\x05' >"$WORK/mapped/one.kx"
printf '# kxasm line map\n0 src/one.kxs:3\n' >"$WORK/mapped/one.map"
expect 0 "ended    one.kx +0 (src/one.kxs:3)" --passes 1 "$WORK/mapped"
printf '\xdc\x05' >"$WORK/badmap/one.kx"
printf '# kxasm line map\nzero src/one.kxs:3\n' >"$WORK/badmap/one.map"
expect 2 "one.map: a broken line map: line 2" --passes 1 "$WORK/badmap"

# --trace: each command with its place, source line, name and operand values (a
# variable read shows what it held, a variable written what it got).
expect 0 "trace    host.kxs (game script) +2 (cli/host.kxs:6): add g:60=0 1 g:60=1" \
  --trace --passes 2 --host cli/host.kxs cli/hello.fxt
grep -qF 'trace    host.kxs (game script) +15 (cli/host.kxs:7): show_text "HELLO"' "$WORK/out.txt" ||
  fail "trace: no show_text line"
expect 1 "trace    results.kx +25 (faults/results.kxs:7): test_eq l:0=2 1" --trace --passes 1 faults/results.kxs

# A reload made by a script: every add-on ends and starts afresh, told as such.
expect 0 "ended    reload.kx at a reload made by reload.kx +4 (cli/reload.kxs:7)" --passes 2 cli/reload.kxs
grep -qF "started  reload.kx +0 (cli/reload.kxs:5) at a reload made by reload.kx +4 (cli/reload.kxs:7)" \
  "$WORK/out.txt" || fail "reload: no start line"

# Build 1: the other game build runs the same scripts.
expect 0 "kxrun: the stand-in game, build 1, loads" --build 1 --passes 2 cli/host.kxs
grep -qF "global   g:60: 0 -> 1" "$WORK/out.txt" || fail "build 1: the script did not count"

# The other loop order runs the same scripts to the same end.
expect 1 "2 passes, the game reads its next script before each visit" --order before --passes 2 --cap 500 faults
grep -qF "Still running: deep.kx far.kx held.kx noreturn.kx pastend.kx results.kx spin.kx" "$WORK/out.txt" || fail "order before: not the same end"

echo "kxrun command line: $((n - failed)) passed, $failed failed"
[ "$failed" = 0 ]
