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

# refused MESSAGE ARGS...: a wrong command line gets one line that says what is wrong
# and where the options are told, not the whole usage.
refused() {
  local message=$1
  shift
  expect 2 "kxrun: $message; see kxrun --help" "$@"
  [ "$(wc -l <"$WORK/out.txt")" = 1 ] || { fail "kxrun $*: more than one line:"; cat "$WORK/out.txt"; }
}
refused "no scripts: give a folder or files"
refused "unknown option '--bogus'" --bogus faults
refused "--hold: unknown key 'KX'" --hold KX@3 faults
refused "--hold: passes are N, N-M or N- (counted from 1), not '0'" --hold K@0 faults
refused "--hold wants KEY@PASSES (e.g. K@3-5), not 'K'" --hold K faults
refused "--hold K@20: pass 20 comes after the last pass, 10 (--passes sets how many)" --hold K@20 faults
# --build takes the builds --help names (0|1|...) and refuses the one after the last,
# naming the same builds (0 or 1; 0, 1 or 2).
builds=$(wine "$KXRUN" --help 2>&1 | tr -d '\r' | sed -n 's/^  --build \([0-9|]*\) .*/\1/p')
[ -n "$builds" ] || fail "--help names no builds"
after=$((${builds##*|} + 1))
refused "--build is $(echo "$builds" | sed 's/|\([0-9]*\)$/ or \1/; s/|/, /g'), not '$after'" --build "$after" faults
expect 2 "not '1x'" --build 1x faults
refused "--passes wants a count from 0 to 1000000, not 'x'" --passes x faults
refused "--cap needs a value" faults --cap
refused "--host-entry needs --host" --host-entry 4 faults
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

# Texts beyond ASCII print as UTF-8, in the text and the JSON report; a key whose last
# line gives it an empty text has that text, which is not the answer for a missing key.
# Asked after the load and shown by a game script alike.
expect 0 'text     KEYA -> "Caf'$'\xc3\xa9''"' --passes 1 --host cli/texts.kxs --text KEYA --text DUP --text NOPE \
  --json "$WORK/texts.json" cli/ansi.fxt
for line in 'text     DUP -> ""' 'text     NOPE -> (no text has this key)' \
  'text     KEYA -> "Caf'$'\xc3\xa9''", shown by texts.kxs (game script) +0 (cli/texts.kxs:4)' \
  'text     DUP -> "", shown by texts.kxs (game script) +10 (cli/texts.kxs:5)' \
  'text     NOPE -> (no text has this key), shown by texts.kxs (game script) +20 (cli/texts.kxs:6)'; do
  grep -qF -- "$line" "$WORK/out.txt" || fail "texts: no '$line'"
done
python3 - "$WORK/texts.json" <<'PY' || fail "texts: JSON report"
import json, sys
r = json.load(open(sys.argv[1], encoding="utf-8"))
texts = [(e["subject"], e["text"], e["found"], "by" in e) for p in r["passes"] for e in p["events"] if e["event"] == "text"]
want = [(k, t, f, by) for by in (False, True) for k, t, f in (("KEYA", "Caf\u00e9", True), ("DUP", "", True), ("NOPE", "", False))]
assert texts == want, texts
PY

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
