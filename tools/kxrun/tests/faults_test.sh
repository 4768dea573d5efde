#!/usr/bin/env bash
# kxrun on scripts with known faults (faults/) and on one that crashes the game
# (crash/): each fault must be told with its script, its reason and its source line,
# in the text report and in the JSON report, and the exit status must say so.
#   faults_test.sh KXRUN.exe TESTS_DIR WORK_DIR
source "$(dirname "$0")/test_setup.sh" "$@"

status=0
wine "$KXRUN" --passes 2 --cap 500 --json "$WORK/faults.json" faults >"$WORK/faults.txt" 2>&1 || status=$?
[ "$status" = 1 ] || fail "faults: exit status $status, expected 1"
while IFS= read -r line; do
  [ -z "$line" ] || grep -qF -- "$line" "$WORK/faults.txt" || fail "faults: no line '$line'"
done <<'LINES'
held     held.kx +2 (faults/held.kxs:4): held: an opcode with no command (1600)
skipped  krix\gone.kx: file skipped: it cannot be opened, started by missing.kx +2 (faults/missing.kxs:5)
held     pastend.kx +15 (faults/pastend.kxs:5): held: ran past the end of its code
mistake  results.kx +54 (faults/results.kxs:10): a return's result count does not match its call (returns 2 values to a call with 1 result variable; the call's results at results.kx +17 (faults/results.kxs:4))
capped   spin.kx +15 (faults/spin.kxs:6): a visit hit the command cap (500 commands without a wait)
held     noreturn.kx +2 (faults/noreturn.kxs:4): held: a return with no open call
held     deep.kx +2 (faults/deep.kxs:4): held: the subroutine stack is full
note: faults/results.kxs:4:9: warning: call_script_function has 1 result variable
LINES
# An absolute jump lands at an address of script memory, not at an offset of the code.
grep -qxF -- "  held     far.kx at 0x7FFFFFF0 of script memory, outside its code: held: its next command lies in memory that cannot be read" \
  <(tr -d '\r' <"$WORK/faults.txt") || fail "faults: no held line for far.kx"

# The faults shown in kxrun.md are what the runner prints for these scripts.
python3 - "$TESTS/../../../docs/kxrun.md" "$WORK/faults.txt" <<'PY' || fail "faults: kxrun.md shows other lines"
import re, sys
doc, out = open(sys.argv[1], encoding="utf-8").read(), open(sys.argv[2], encoding="utf-8").read().replace("\r", "")
blocks = [b for b in re.findall(r"```text\n(.*?)```", doc, re.S) if "faults/" in b]
assert blocks, "kxrun.md has no example of the fault scripts"
printed = out.split("\n")
for line in blocks[0].rstrip("\n").split("\n"):
    assert line in printed, "not printed: " + line
PY

# The same account for tools: one event of each kind, at the same place.
python3 - "$WORK/faults.json" <<'PY' || fail "faults: JSON report"
import json, sys
r = json.load(open(sys.argv[1]))
assert r["exit_status"] == 1, r["exit_status"]
events = [e for p in r["passes"] for e in p["events"]]
def find(kind, script):
    for e in events:
        if e["event"] == kind and e.get("place", e.get("by", {})).get("script") == script:
            return e
    raise AssertionError("no %s event of %s" % (kind, script))
want = [("held", "held.kx", "faults/held.kxs:4", "held: an opcode with no command"),
        ("held", "pastend.kx", "faults/pastend.kxs:5", "held: ran past the end of its code"),
        ("result_count_mismatch", "results.kx", "faults/results.kxs:10", "a return's result count does not match its call"),
        ("capped", "spin.kx", "faults/spin.kxs:6", "a visit hit the command cap")]
for kind, script, source, reason in want:
    e = find(kind, script)
    assert e["place"]["source"] == source, (kind, e)
    assert e["reason"] == reason, (kind, e)
far = find("held", "far.kx")["place"]
assert far.get("outside_code") is True and far.get("address") == 0x7FFFFFF0 and "offset" not in far, far
skipped = [e for e in events if e["event"] == "file_skipped"]
assert len(skipped) == 1 and skipped[0]["subject"] == "krix\\gone.kx", skipped
assert skipped[0]["by"] == {"script": "missing.kx", "game_script": False, "offset": 2, "source": "faults/missing.kxs:5"}, skipped
# The scripts that never stop are still there at the end; the one that ended is not.
assert r["running"] == ["deep.kx", "far.kx", "held.kx", "noreturn.kx", "pastend.kx", "results.kx", "spin.kx"], r["running"]
PY

# One call held for one reason, then the other, then the first again: every hold is
# told with its own reason and detail, though the library wrote each line once.
wine "$KXRUN" --passes 4 --host swaps/flipper.kxs swaps/swapper.kxs >"$WORK/swaps.txt" 2>&1
outside="held     swapper.kx +10 (swaps/swapper.kxs:7): held: a jump to a label outside its code (1000)"
count="held     swapper.kx +10 (swaps/swapper.kxs:7): held: a count carries operands past the end of its code (2147483647)"
[ "$(tr -d '\r' <"$WORK/swaps.txt" | grep "^  held " | sed 's/^  //')" = "$(printf '%s\n' "$outside" "$outside" "$count" "$outside")" ] ||
  fail "swaps: the holds are not told as the library held them"

status=0
wine "$KXRUN" crash >"$WORK/crash.txt" 2>&1 || status=$?
[ "$status" = 3 ] || fail "crash: exit status $status, expected 3"
grep -qF "CRASH    badcall.kx +46 (crash/badcall.kxs:8): the game crashed (reading 0x00000000, code at 0x00401800)" \
  "$WORK/crash.txt" || fail "crash: no CRASH line"

if [ "$failed" != 0 ]; then
  for f in "$WORK"/*.txt; do echo "---- $f"; cat "$f"; done
  exit 1
fi
echo "kxrun faults: 1 passed, 0 failed"
