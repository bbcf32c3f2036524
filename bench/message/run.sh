#!/bin/bash
# The message dialog showing a 4 MB message with 100 000 links (target:
# under a second), against the same text in a plain text view, on an X
# display of its own.
#   bench/message/run.sh BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "${1:-build/default}" && pwd)"
bench="$build/bench/message/folioquay-bench-message"
display=(/usr/bin/python3 "$here/../../tests/gui/harness.py" --)
lines="$("${display[@]}" "$bench" 4 100000)"
# The largest message a book keeps (1 MiB) as one paragraph.
one="$("${display[@]}" "$bench" 1 25000 oneline)"
/usr/bin/python3 - "$lines" "$one" <<'PY'
import json, os, sys
load = " ".join(open("/proc/loadavg").read().split()[:3])
print("yardstick: a plain Gtk::TextView, 396 x 210 (the message box's text area), word-and-character wrapping, "
      "the same text with its long paragraphs broken at 2048 bytes, nothing marked, in the same process right "
      "after the message box; one run of each, time from show to the first draw; %d cores, load average %s"
      % (os.cpu_count(), load))
for arg, shape in ((sys.argv[1], "in lines of 400 bytes"), (sys.argv[2], "in one paragraph")):
    r = json.loads(arg.strip().splitlines()[-1])
    print("message of %.0f MB %s with %d links: shown in %.0f ms (target < 1000 ms); the same text in a plain "
          "text view %.0f ms, ratio %.2fx" % (r["megabytes"], shape, r["links"], r["message_ms"],
                                             r["plain_view_ms"], r["message_ms"] / r["plain_view_ms"]))
    print("  link detection: %.1f ms for the whole text, %.1f ms for a quarter of it (%.2fx for 4x the text)" % (
        r["detect_ms"], r["detect_quarter_ms"], r["detect_ms"] / r["detect_quarter_ms"]))
PY
