#!/usr/bin/python3
"""Every text the reader's windows and the two tools show a person goes
through gettext: a string literal of words handed to a widget's label,
title or tooltip, written to the terminal, or thrown as an error for the
user, must stand inside Tr("...") or TrN("...", "...", n).

    check-marked.py SOURCE_DIR

Logs (g_warning, g_debug, the trace) are for developers and stay English;
so do file formats the tools write and names of commands, options and
settings. A line that shows a literal on purpose says why with a comment
holding "untranslated:"."""

import re
import subprocess
import sys

FOLDERS = ("viewer", "shell", "browser", "tools")
# Calls whose text argument a person reads.
SINKS = [
    r"\bset_(?:title|label|text|markup|markup_with_mnemonic|tooltip_text|tooltip_markup|placeholder_text|"
    r"secondary_text|subtitle)\s*\(",
    r"accessible\w*->set_(?:name|description)\s*\(",
    r"\bGtk::(?:Label|Button|CheckButton|RadioButton|ToggleButton|MenuItem|Frame|Expander|LinkButton)\s*[({]",
    r"\b(?:Label|Button|CheckButton|RadioButton|Frame)\s+\w+\s*\{",
    r"\badd_button\s*\(",
    r"\bstd::(?:cerr|cout)\b",
    r"^\s*<<",
    r"\bf?printf\s*\(",
    r"\bfputs\s*\(",
    r"\bthrow\s+[\w:]+\s*[({]",
    r"\b(?:Failure|UsageError|ValueError|SourceError|PackError|ExtractError)\s*[({]",
    r"\b(?:Warn|warn|note|report|Failed|Execute|ExecuteMessage|ShowMessage|Broken)\s*\(",
    r"\berrors\.(?:push_back|emplace_back)\s*\(",
]
SINK = re.compile("|".join("(?:%s)" % s for s in SINKS))
LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"')
LOGS = re.compile(r"\bg_(?:warning|debug|message|info|critical|log)\b|\bTrace\w*\s*\(|logic_error|out_of_range|"
                  r"untranslated:")
PROGRAM = re.compile(r"^(?:\\r)?folioquay(?:-pack|-inspect)?(?: %s)?(?:: )?(?:%s)?(?:\\n)?$|^folioquay(?:-pack|-inspect)?: ")
# Words that are names, not prose: options, settings, formats, units.
NAMES = re.compile(r"^[\s%:;,./()\[\]#=+*<>-]*(?:--?[\w-]+|[a-z]+/[a-z+.-]+|kB|MB|GiB|\w+\.\w+)"
                   r"[\s%:;,./()\[\]#=+*<>-]*$")


def prose(text):
    text = PROGRAM.sub("", text)
    text = re.sub(r"%(?:\d+\$)?[-+ #0]*\d*(?:\.\d+)?[hlzjt]*[sdifuxXcp%]", " ", text)
    text = re.sub(r"\\[ntr\\\"']", " ", text)
    if not re.search(r"[A-Za-z]{2,}", text) or NAMES.match(text):
        return False
    # Two words, or one word beginning with a capital (a caption).
    return bool(re.search(r"[A-Za-z]{2,}[^A-Za-z\n]+[A-Za-z]{2,}", text) or re.match(r"\s*_?[A-Za-z][A-Za-z_]+\s*$", text))


def marked(line, start):
    before = line[:start]
    return re.search(r"\bTrN?\s*\(\s*$", before) or re.search(r"\bTrN?\s*\(\s*\"[^\"]*\"\s*,\s*$", before)


def main():
    root = sys.argv[1]
    files = subprocess.run(["git", "-C", root, "ls-files", *FOLDERS], capture_output=True, text=True,
                           check=True).stdout.split()
    found = []
    for name in files:
        if not name.endswith((".cpp", ".h")):
            continue
        with open("%s/%s" % (root, name), encoding="utf-8", errors="replace") as f:
            lines = f.read().split("\n")
        continuing = False
        in_tr = False  # inside a marked text that goes on over lines
        excused = False  # a statement an "untranslated:" comment stands over
        for number, line in enumerate(lines, 1):
            if in_tr:
                in_tr = not re.search(r'"\s*[),]', line)
                continue
            code = line.split("//", 1)[0] if '"' not in line.split("//", 1)[0][-1:] else line
            if excused:
                excused = not code.rstrip().endswith(";")
                continue
            if line.lstrip().startswith("//") and "untranslated:" in line:
                # The comment excuses the statement below it.
                excused = True
                continue
            if LOGS.search(line) or line.lstrip().startswith(("//", "#", "*")):
                continuing = False
                continue
            opened = re.search(r"\bTrN?\s*\(", code)
            if opened and code.count("(", opened.start()) > code.count(")", opened.start()):
                in_tr = True
            sink = SINK.search(code) or (continuing and LITERAL.match(code.strip()))
            # A call's text may go on over the next lines.
            continuing = bool(sink) and not code.rstrip().endswith(";")
            if not sink:
                continue
            for m in LITERAL.finditer(code):
                if m.start() < (sink.start() if hasattr(sink, "start") else 0):
                    continue
                if prose(m.group(1)) and not marked(code, m.start()):
                    found.append("%s:%d: %s" % (name, number, line.strip()[:110]))
                    break
    for f in found:
        print("check-marked: not marked for translation: " + f, file=sys.stderr)
    print("check-marked: %d texts not marked" % len(found) if found else "check-marked: every text is marked")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
