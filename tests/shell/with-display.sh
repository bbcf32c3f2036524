#!/bin/sh
# Runs a command on an X display of its own: Xvfb, with openbox as the
# window manager, both ended when the command ends.
set -u
fdfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fdfile" 2>/dev/null &
xvfb=$!
wm=
trap 'kill $wm $xvfb 2>/dev/null' EXIT
trap 'exit 130' INT TERM
i=0
while [ ! -s "$fdfile" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
display=":$(cat "$fdfile")"
rm -f "$fdfile"
if [ "$display" = ":" ]; then
    echo "with-display: Xvfb did not start" >&2
    exit 1
fi
DISPLAY=$display openbox >/dev/null 2>&1 &
wm=$!
# openbox is ready once it has named itself on the root window.
i=0
while ! DISPLAY=$display xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' &&
    [ $i -lt 200 ]; do
    sleep 0.05
    i=$((i + 1))
done
DISPLAY=$display "$@"
exit $?
