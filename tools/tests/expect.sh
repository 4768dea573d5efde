# What the command-line test scripts check with, sourced before their first check:
# fail() tells a failure and counts it in $failures; expect() runs a command and
# checks its exit status and its output.
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# expect STATUS PATTERN-ON-OUTPUT command...: runs it, checks its exit status and
# that its stdout+stderr match the pattern (grep -E).
expect() {
  local status=$1 pattern=$2
  shift 2
  local out
  out=$("$@" 2>&1)
  local got=$?
  [ "$got" = "$status" ] || fail "$* exited $got, not $status: $out"
  printf '%s' "$out" | grep -Eq -- "$pattern" || fail "$*: output does not match '$pattern': $out"
}
