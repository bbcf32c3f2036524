#!/usr/bin/python3
"""Copies a documentation folder and links N of its pages into a chain: each
page of the chain, once loaded, goes on to the next. Prints the first page's
path below the copy.

    make_chain.py SRC DEST N
"""
import os
import shutil
import sys


def main():
    src, dest, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    # Symbolic links (Debian's shared scripts: jQuery, underscore) are
    # copied as the files they name, so both programs read the same bytes.
    # A link is resolved from its own folder; one that names nothing is
    # left out.
    def dangling(folder, names):
        return [n for n in names if not os.path.exists(os.path.join(folder, n))]

    shutil.copytree(src, dest, symlinks=False, ignore=dangling)
    library = os.path.join(dest, "library")
    pages = sorted(p for p in os.listdir(library) if p.endswith(".html") and not p.startswith("index"))[:count]
    for i, page in enumerate(pages):
        path = os.path.join(library, page)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        if i + 1 < len(pages):
            # The next page's address carries this page's viewport size
            # (as its fragment, which no load sees), so the bench can
            # check that both programs show the pages at one size.
            script = ('<script>addEventListener("load", function () { setTimeout(function () '
                      '{ location.href = "%s#" + innerWidth + "x" + innerHeight; }, 0); });</script>'
                      % pages[i + 1])
            at = text.rfind("</body>")
            text = text[:at] + script + text[at:] if at >= 0 else text + script
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    print("library/" + pages[0])


if __name__ == "__main__":
    main()
