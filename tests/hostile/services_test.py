#!/usr/bin/python3
"""A book's page asks for another service of this machine in every way a
page can (fetch with a body, a picture, a WebSocket, a navigation; by
127.x.y.z, localhost and its subdomains, [::1], 0.0.0.0, a user part, a
decimal address): a second server that the test runs on a loopback port
hears none of it, while the same server reached by the machine's network
address (an intranet, for the page) hears its request.

    services_test.py --reader PATH --books PATH
"""

import argparse
import http.server
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gui"))
import gui_test as gui  # noqa: E402
from gui_test import Failure, check, wait_for  # noqa: E402

HEARD = []


class Handler(http.server.BaseHTTPRequestHandler):
    def _answer(self):
        HEARD.append(self.path)
        self.send_response(200)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")

    do_GET = do_POST = do_PUT = _answer

    def log_message(self, *args):
        pass


class V6Server(http.server.ThreadingHTTPServer):
    address_family = socket.AF_INET6


def network_address():
    """An address of this machine that is not a loopback one, if it has one."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        try:
            s.connect(("10.255.255.255", 1))
            address = s.getsockname()[0]
        except OSError:
            return None
    return None if address.startswith("127.") else address


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--reader", required=True)
    parser.add_argument("--books", required=True)
    args = parser.parse_args()
    gui.ARGS = argparse.Namespace(reader=args.reader, shots=None)
    work = tempfile.mkdtemp(prefix="folioquay-services-")
    gui.WORK = work
    servers = []
    try:
        server = http.server.ThreadingHTTPServer(("0.0.0.0", 0), Handler)
        port = server.server_address[1]
        servers.append(server)
        try:
            servers.append(V6Server(("::1", port), Handler))
        except OSError:
            pass
        for s in servers:
            threading.Thread(target=s.serve_forever, daemon=True).start()
        host = network_address()
        subprocess.run([args.books, work, str(port), host or "192.0.2.1"], check=True)
        reader = gui.Reader(os.path.join(work, "services.book"), gui.new_home("services"))
        try:
            gui.wait_window("Services Book", reader.process.pid)
            first = reader.wait_trace("document-complete top")[0]
            if host:
                wait_for("the request to the machine's network address", lambda: "/intranet" in HEARD, 15)
            # The navigation comes 1.5 s after the load.
            wait_for("the navigation refused", lambda: any("another service of this machine is refused" in l
                                                          for _, l in reader.lines), 15)
            time.sleep(1.0)
            check([p for p in HEARD if p != "/intranet"] == [], "the other local service heard: %s" % HEARD)
            pages = reader.traces("document-complete top")
            check(pages == [first], "the book window stays on the book: %s" % pages)
            reader.kill()
        finally:
            reader.kill()
    except Failure as e:
        print("FAIL services: %s" % e, file=sys.stderr)
        return 1
    finally:
        for s in servers:
            s.shutdown()
        shutil.rmtree(work, ignore_errors=True)
    print("PASS services (network address %s)" % (host or "none"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
