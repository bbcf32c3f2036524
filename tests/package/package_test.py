#!/usr/bin/python3
"""The Debian package: its listing (dpkg-deb -c) holds every file that an
install of the same build brings and nothing else, none of the desktop's
databases, and its dependencies are the libraries the programs link,
installable from the archive; lintian finds no error or warning it is
not told the reason for, and the software centre's description validates.

    package_test.py BUILD_DIR DEB
"""

import os
import shutil
import subprocess
import sys
import tempfile

BUILD, DEB = sys.argv[1], sys.argv[2]

# Libraries the reader links, by the Debian 12 package that holds each:
# dpkg-shlibdeps must have found them all.
LIBRARIES = ("libwebkit2gtk-4.1-0", "libgtkmm-3.0-1v5", "libgtk-3-0", "libmicrohttpd12", "zlib1g",
             "libpoppler-glib8", "libglib2.0-0", "libxrandr2", "libc6")


METAINFO = "/usr/share/metainfo/org.example.folioquay.metainfo.xml"


def run(*command, env=None):
    r = subprocess.run(command, capture_output=True, text=True, env=env, timeout=600)
    if r.returncode != 0:
        raise SystemExit("FAIL %s: %s%s" % (" ".join(command), r.stdout, r.stderr))
    return r.stdout


def lintian_findings():
    """Lintian's errors and warnings (the package's overrides, each with its
    reason, are applied by lintian itself); notes and pedantic tags pass."""
    if not shutil.which("lintian"):
        return ["lintian is not installed (./dev deps package)"]
    r = subprocess.run(["lintian", "--fail-on", "none", "--display-info", DEB], capture_output=True,
                       text=True, timeout=600)
    return ["lintian: " + line for line in r.stdout.splitlines() if line[:2] in ("E:", "W:")]


def metainfo_findings():
    """The software centre's description as appstreamcli validates it, with
    no network, warnings included."""
    if not shutil.which("appstreamcli"):
        return ["appstreamcli is not installed (./dev deps package)"]
    with tempfile.TemporaryDirectory() as unpacked:
        run("dpkg-deb", "-x", DEB, unpacked)
        r = subprocess.run(["appstreamcli", "validate", "--no-net", "--pedantic", unpacked + METAINFO],
                           capture_output=True, text=True, timeout=300)
    if r.returncode != 0:
        return ["appstreamcli validate: " + r.stdout + r.stderr]
    return []


def main():
    failures = []
    with tempfile.TemporaryDirectory() as stage:
        run("cmake", "--install", BUILD, env=dict(os.environ, DESTDIR=stage))
        installed = set()
        for root, _, files in os.walk(stage):
            for f in files:
                installed.add("/" + os.path.relpath(os.path.join(root, f), stage))

    listed = set()
    for line in run("dpkg-deb", "-c", DEB).splitlines():
        mode, path = line.split()[0], line.split(None, 5)[5]
        if mode.startswith("-"):
            listed.add(path[1:] if path.startswith("./") else path)
    if listed != installed:
        failures.append("the package lists %s more and %s less than an install" %
                        (sorted(listed - installed), sorted(installed - listed)))
    for wanted in ("/usr/bin/folioquay", "/usr/bin/folioquay-pack", "/usr/bin/folioquay-inspect",
                   "/usr/share/applications/folioquay.desktop", "/usr/share/mime/packages/folioquay.xml",
                   "/usr/share/icons/hicolor/scalable/apps/folioquay.svg",
                   "/usr/share/icons/hicolor/48x48/apps/folioquay.png",
                   "/usr/share/locale/pl/LC_MESSAGES/folioquay.mo", "/usr/share/man/man1/folioquay.1.gz",
                   "/usr/share/doc/folioquay/copyright", "/usr/share/doc/folioquay/changelog.gz",
                   "/usr/share/doc/folioquay/examples/guide.book", METAINFO):
        if wanted not in listed:
            failures.append("the package lacks " + wanted)
    for made in ("/usr/share/mime/mime.cache", "/usr/share/applications/mimeinfo.cache"):
        if made in listed:
            failures.append("the package carries the system's database " + made)

    fields = {f: run("dpkg-deb", "-f", DEB, f).strip() for f in ("Package", "Version", "Depends")}
    if fields["Package"] != "folioquay":
        failures.append("package name " + fields["Package"])
    depends = [d.strip().split()[0] for d in fields["Depends"].replace("|", ",").split(",")]
    for lib in LIBRARIES:
        if lib not in depends:
            failures.append("Depends lacks %s: %s" % (lib, fields["Depends"]))

    # The dependencies resolve against the archive (a simulation: nothing
    # is installed).
    if shutil.which("apt-get"):
        r = subprocess.run(["apt-get", "install", "-s", "-q", os.path.abspath(DEB)], capture_output=True,
                           text=True, timeout=300)
        if r.returncode != 0:
            failures.append("apt-get cannot install the package: " + r.stdout + r.stderr)

    failures += lintian_findings() + metainfo_findings()

    for f in failures:
        print("FAIL package: " + f, file=sys.stderr)
    if not failures:
        print("PASS package %s %s (%d files)" % (fields["Package"], fields["Version"], len(listed)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
