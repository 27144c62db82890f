#!/bin/sh
# tools/wine-run, as ctest runs the Windows tests through it, with shell
# commands for the programs (no Wine needed):
#   tests/wine_run_test.sh PATH_TO_WINE_RUN
# No result depends on the machine's speed: each case goes on when a
# process it watches tells it so through a named pipe. The time-limit case
# waits out a limit of one second, on a program that nothing else can end.
set -u
run=$1
work=$(mktemp -d) || exit 1
mkdir "$work/tmp"
mkfifo "$work/release" "$work/done" "$work/ready"
TMPDIR=$work/tmp
export TMPDIR
# At the end, a program still waiting on the release pipe is let go (a
# wrapper that does not stop its program leaves it so): opening the pipe
# for reading and writing never waits.
trap 'exec 5<>"$work/release"; exec 5>&-; rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

echo "case: a process left behind"
# A process the program leaves behind (as the first Wine program of a
# session leaves Wine's services) still holds the program's streams and
# writes to them after the wrapper has returned: none of it may reach the
# wrapper's caller (a pipe held so keeps ctest waiting for ever). The
# holder waits for this test, not for a clock; its timeout only bounds a
# holder orphaned by a run of this test that was itself killed.
sh "$run" 60 sh -c '
  timeout 600 sh -c "read go < \"\$0/release\"; echo late; echo late >&2; : > \"\$0/done\"" "$0" &
  echo said' "$work" >"$work/said" 2>&1
echo go >"$work/release"
cat "$work/done"
[ "$(cat "$work/said")" = said ] || fail "left holder: the caller got '$(cat "$work/said")'"

echo "case: a program that ends only by its time limit"
# SECONDS itself: the program waits on a pipe nobody writes to (until the
# end of this test), so only the limit of 1 s can end it; timeout's line
# says so.
sh "$run" 1 sh -c 'read -r never < "$0"' "$work/release" >"$work/said" 2>&1
status=$?
[ "$status" -eq 124 ] || fail "time limit: status $status, not 124"
grep -q "sending signal TERM" "$work/said" || fail "time limit: no line saying so: '$(cat "$work/said")'"

echo "case: TERM for the wrapper"
# A TERM for the wrapper stops its program at once, and what the program
# printed is still shown.
sh "$run" 600 sh -c 'echo begun; echo ready > "$0"; read -r never < "$1"' "$work/ready" \
  "$work/release" >"$work/said" 2>&1 &
wrapper=$!
read -r ready <"$work/ready"
kill -TERM "$wrapper"
wait "$wrapper"
status=$?
[ "$status" -eq 143 ] || fail "TERM: status $status, not 143"
grep -qx begun "$work/said" || fail "TERM: printed '$(cat "$work/said")'"

echo "case: arguments, input, status, streams, process group"
# Arguments as given, the caller's standard input, the status, both
# streams in the order written, and the caller's process group (where the
# terminal's Ctrl-C reaches it).
group=$(cut -d ' ' -f 5 /proc/$$/stat)
said=$(printf 'in\n' | sh "$run" 60 sh -c \
  'printf "[%s]" "$@"; echo; cat; echo err >&2; cut -d " " -f 5 /proc/$$/stat; exit 3' \
  - 'a b' '$x' '*' '' 2>&1)
status=$?
[ "$status" -eq 3 ] || fail "status: $status, not 3"
[ "$said" = "$(printf '[a b][$x][*][]\nin\nerr\n%s' "$group")" ] || fail "streams: printed '$said'"

echo "case: no standard input"
said=$(sh "$run" 60 sh -c 'echo ran' <&- 2>&1)
[ "$said" = ran ] || fail "no standard input: printed '$said'"

echo "case: nothing left behind"
# No file of its own is left behind.
leftover=$(ls -A "$work/tmp")
[ -z "$leftover" ] || fail "left behind: $leftover"

[ "$failures" -eq 0 ] && echo "tools/wine-run: all cases passed"
exit "$failures"
