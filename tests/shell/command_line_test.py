#!/usr/bin/python3
"""The reader's arguments, on the real program without any display: what
--help and --version print, and that any other option is refused with the
usage and status 2 before a book or a window is opened.

    command_line_test.py READER VERSION
"""

import os
import subprocess
import sys
import tempfile

READER, VERSION = sys.argv[1], sys.argv[2]

# Arguments, exit status, texts that must be on standard output, texts that
# must be on standard error.
CASES = [
    (["--help"], 0, ["Usage: folioquay [BOOK]", "--version", "FOLIOQUAY_CODEPAGE", "FOLIOQUAY_TRACE",
                     "LANGUAGE", "XDG_CONFIG_HOME", "Tessan/Folioquay/3.0/eBooks/GUID/Configuration.ini",
                     "XDG_RUNTIME_DIR/folioquay/run-*/fonts"], []),
    (["--version"], 0, ["folioquay " + VERSION + "\n"], []),
    (["--version", "--help"], 0, ["folioquay " + VERSION], []),
    (["-x"], 2, [], ['unknown option "-x"', "Usage: folioquay [BOOK]"]),
    (["--helpme"], 2, [], ['unknown option "--helpme"', "Usage:"]),
    (["-"], 2, [], ['unknown option "-"']),
    (["--"], 2, [], ['unknown option "--"']),
    (["--display=:0"], 2, [], ['unknown option "--display=:0"']),
    (["no-such.book", "--zoom"], 2, [], ['unknown option "--zoom"']),
    # A book that is not there is no option: the system's message.
    (["no-such.book"], 1, [], ["no-such.book", "No such file or directory"]),
]


def main():
    failures = []
    with tempfile.TemporaryDirectory() as home:
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "LANG": "C.UTF-8"}
        for args, status, out_wanted, err_wanted in CASES:
            # No display is given: an option must be answered before the
            # program needs one.
            r = subprocess.run([READER] + args, env=env, cwd=home, capture_output=True, text=True, timeout=30)
            name = " ".join(args)
            if r.returncode != status:
                failures.append("%s: status %d, expected %d (%s)" % (name, r.returncode, status, r.stderr))
            for text in out_wanted:
                if text not in r.stdout:
                    failures.append("%s: %r not on standard output:\n%s" % (name, text, r.stdout))
            for text in err_wanted:
                if text not in r.stderr:
                    failures.append("%s: %r not on standard error:\n%s" % (name, text, r.stderr))
            if status == 0 and r.stderr:
                failures.append("%s: nothing on standard error, got %r" % (name, r.stderr))
            if status == 2 and r.stdout:
                failures.append("%s: nothing on standard output, got %r" % (name, r.stdout))
    for f in failures:
        print("FAIL " + f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
