#!/bin/bash
# Runs a command on an X display of its own: a new Xvfb on a free display
# number, with openbox as window manager, both ended afterwards. The screen
# is 1024 x 768 x 24 unless FOLIOQUAY_TEST_SCREEN says otherwise.
#   run-with-display.sh COMMAND [ARGS...]
set -u

screen=${FOLIOQUAY_TEST_SCREEN:-1024x768x24}
xvfb_pid=
wm_pid=

cleanup() {
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    [ -n "$wm_pid" ] && wait "$wm_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && wait "$xvfb_pid" 2>/dev/null
}
trap cleanup EXIT
trap 'exit 130' INT TERM

for tool in Xvfb openbox xdpyinfo; do
    command -v "$tool" >/dev/null || { echo "run-with-display: $tool is not installed" >&2; exit 1; }
done

# Xvfb picks a free display number itself and writes it to fd 3, so tests
# running side by side never meet on one display.
numfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset +extension RANDR 3>"$numfile" >/dev/null 2>&1 &
xvfb_pid=$!
n=
for _ in $(seq 1 200); do
    kill -0 "$xvfb_pid" 2>/dev/null || break
    n=$(tr -dc '0-9' <"$numfile")
    if [ -n "$n" ] && DISPLAY=":$n" xdpyinfo >/dev/null 2>&1; then break; fi
    n=
    sleep 0.05
done
rm -f "$numfile"
[ -n "$n" ] || { echo "run-with-display: could not start Xvfb" >&2; exit 1; }
export DISPLAY=":$n"

# A window manager, unless one already runs on this display.
if ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
    openbox --sm-disable >/dev/null 2>&1 &
    wm_pid=$!
    for _ in $(seq 1 100); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
        sleep 0.05
    done
fi

"$@"
exit $?
