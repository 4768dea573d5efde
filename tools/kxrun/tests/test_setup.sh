# What the kxrun test scripts start with, sourced with their own arguments: a fresh
# WORK_DIR, the current directory in TESTS_DIR (the scripts name their inputs from
# there), and fail(), which tells a failure and counts it in $failed.
#   source test_setup.sh KXRUN.exe TESTS_DIR WORK_DIR
set -u
KXRUN=$1
TESTS=$2
WORK=$3
rm -rf "$WORK"
mkdir -p "$WORK"
cd "$TESTS"
failed=0
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }
