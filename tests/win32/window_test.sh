#!/usr/bin/env bash
# window_test.sh - the warning box as a user meets it, on a virtual screen.
#
# An archive whose third header has a corrupted size field is opened by
# e2e_host with a window of its own as the owner.  The test finds the box by
# its title, saves a screenshot, checks that the open has not returned while
# the box is up, presses OK and then expects the open's result: 0 with the
# two entries before the bad header.  e2e_host's watcher thread describes the
# box from inside (its controls, its owner).  Every wait is bounded.
#
# Then tarhost.exe lists the same archive on the same screen: its stream
# withholds the bad header from the module, so no box holds it up, and it
# names the damage itself and exits 2.
#
#   window_test.sh --session tools/wine-session --prefix WINEPREFIX
#                  --host e2e_host.exe --module Z:\...\tarreader.dll
#                  --tarhost tarhost.exe --work DIR --artifacts DIR
set -euo pipefail

while (($#)); do
  case $1 in
    --session) session=$2 ;;
    --prefix) prefix=$2 ;;
    --host) host=$2 ;;
    --tarhost) tarhost=$2 ;;
    --module) module=$2 ;;
    --work) work=$2 ;;
    --artifacts) artifacts=$2 ;;
    *) echo "unknown argument $1" >&2; exit 64 ;;
  esac
  shift 2
done
caption='Veltrane TAR speed reader'

fail() {
  echo "FAIL: $*" >&2
  [[ -f ${work:-}/host.out ]] && { echo "--- host output:"; cat "$work/host.out"; } >&2
  exit 1
}

# Polls COMMAND every 0.1 s for at most SECONDS seconds.
wait_for() {
  local seconds=$1
  shift
  local tries=$((seconds * 10))
  while ((tries-- > 0)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

xvfb_pid=
host_pid=
cleanup() {
  set +e
  [[ -n $host_pid ]] && kill "$host_pid" 2>/dev/null
  # The session was started on this test's X server: end it with it, the
  # next test starts a headless one.
  "$session" --prefix "$prefix" stop
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  return 0
}
trap cleanup EXIT

rm -rf "$work"
mkdir -p "$work" "$artifacts"
rm -f "$artifacts/warning.png"

# Three members of one block each, so the third header is at 2048; its size
# field gets a 9, which no octal number has.
mkdir -p "$work/src"
for name in first second third; do printf '%s\n' "$name" > "$work/src/$name.txt"; done
tar --format=ustar -C "$work/src" -cf "$work/corrupted.tar" first.txt second.txt third.txt
printf '9' | dd of="$work/corrupted.tar" bs=1 seek=$((2048 + 124)) conv=notrunc status=none

# A screen of our own: -displayfd picks a free display number.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
wait_for 20 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=:$(head -n1 "$work/display")

archive=$work/corrupted.tar

# The session takes its desktop from the display it starts on.
"$session" --prefix "$prefix" stop
"$session" --prefix "$prefix" start

"$session" --prefix "$prefix" run-display "$host" window "$module" "Z:${archive//\//\\}" \
  >"$work/host.out" 2>&1 &
host_pid=$!

find_box() { window=$(xdotool search --name "^${caption}\$" 2>/dev/null | head -n1) && [[ -n $window ]]; }
wait_for 30 find_box || fail "no window titled \"$caption\" within 30 s"
wait_for 10 grep -q '^box shown' "$work/host.out" || fail "the host's watcher did not describe the box"

title=$(xdotool getwindowname "$window")
[[ $title == "$caption" ]] || fail "box title is \"$title\""
boxes=$(xdotool search --name "^${caption}\$" 2>/dev/null | wc -l)
((boxes == 1)) || fail "$boxes windows titled \"$caption\""
# Painted by now: the watcher looked at the controls after they were made.
sleep 0.5
import -window root "$artifacts/warning.png" || fail "screenshot failed"
# A black screen has one colour; the box and the host's window add more.
colours=$(identify -format '%k' "$artifacts/warning.png" 2>/dev/null || echo 0)
((colours > 2)) || fail "the screenshot shows nothing ($colours colours)"

kill -0 "$host_pid" 2>/dev/null || fail "the host ended while the box was up"
if grep -q '^result=' "$work/host.out"; then fail "openArchive returned before the box was dismissed"; fi

# Space presses the focused OK button on release; Return would leave a key
# release behind that dismisses the next box at once.
xdotool key --window "$window" space

host_done() { ! kill -0 "$host_pid" 2>/dev/null; }
# A second box (a warning for every header after the bad one) would keep
# the host waiting here.
wait_for 20 host_done || fail "the host did not finish within 20 s of pressing OK"
status=0
wait "$host_pid" || status=$?
host_pid=

cat "$work/host.out"
tr -d '\r' <"$work/host.out" | grep -qx 'result=0 entries=2' || fail "expected result=0 entries=2"
if grep -q '^FAIL' "$work/host.out"; then fail "the host reported failures"; fi
((status == 0)) || fail "the host exited with $status"

# tarhost.exe beside its DLL, on the same screen: a box would keep it
# waiting until the bound below.
"$session" --prefix "$prefix" run-display "$tarhost" list "Z:${archive//\//\\}" >"$work/tarhost.out" 2>&1 &
host_pid=$!
wait_for 20 host_done || fail "tarhost.exe did not finish within 20 s: a box holds it up?"
status=0
wait "$host_pid" || status=$?
host_pid=
cat "$work/tarhost.out"
if find_box; then fail "tarhost.exe showed the module's box"; fi
((status == 2)) || fail "tarhost.exe exited with $status, not 2"
tr -d '\r' <"$work/tarhost.out" | grep -q 'damaged header at byte 2048 (entry 2): its size field is not a number' ||
  fail "tarhost.exe did not name the damaged header"
echo "PASSED: screenshot in $artifacts/warning.png"
