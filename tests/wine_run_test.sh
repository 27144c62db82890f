#!/bin/sh
# tools/wine-run, as ctest runs the Windows tests through it:
#   tests/wine_run_test.sh PATH_TO_WINE_RUN
# - its pipe ends when its program ends, though a process the program
#   started (as the first Wine program starts Wine's services) still holds
#   the program's standard error: before, ctest waited on that pipe for ever;
# - a program past its time is stopped, with what it printed and a line
#   that says so;
# - the program's status and both of its streams come through.
set -u
run=$1
work=$(mktemp -d)
mkdir "$work/tmp"
TMPDIR=$work/tmp
export TMPDIR
trap 'if [ -s "$work/holder" ]; then kill "$(cat "$work/holder")" 2>/dev/null; fi; rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# A holder of standard error left behind; the substitution returns only at
# the end of the pipe (ctest's entry gives up after its TIMEOUT otherwise).
said=$(sh "$run" 60 sh -c 'sleep 600 >/dev/null & echo $! > "$0"; echo said' "$work/holder" | cat)
[ "$said" = "said" ] || fail "left holder: printed '$said'"
[ -s "$work/holder" ] && kill -0 "$(cat "$work/holder")" 2>/dev/null ||
  fail "left holder: the holder was not running when the pipe ended"

# A program past its time.
said=$(sh "$run" 1 sh -c 'echo begun; exec sleep 60' 2>"$work/err")
status=$?
[ "$status" -eq 124 ] || fail "stopped program: status $status, not 124"
[ "$said" = "begun" ] || fail "stopped program: printed '$said'"
grep -q "was still running after 1 s and was stopped" "$work/err" ||
  fail "stopped program: no line saying so: $(cat "$work/err")"

# Status and both streams, in the order written.
said=$(sh "$run" 60 sh -c 'echo out; echo err >&2; echo out2; exit 3' 2>&1)
status=$?
[ "$status" -eq 3 ] || fail "status: $status, not 3"
[ "$said" = "$(printf 'out\nerr\nout2')" ] || fail "streams: printed '$said'"

# No file of its own is left behind.
leftover=$(ls -A "$work/tmp")
[ -z "$leftover" ] || fail "left behind: $leftover"

[ "$failures" -eq 0 ] && echo "tools/wine-run: all cases passed"
exit "$failures"
