#!/usr/bin/env bash
# The page server against nginx, serving the same 2 KB page and 500 KB picture
# (ours from a book, nginx from plain files): wrk with 8 kept-alive
# connections for 10 s each, then cold requests (curl, new connection each).
# Prints the figures of both and their ratio.
set -euo pipefail
build="${1:-build/default}"
host="$build/bench/server/bench_server_host"
duration="${BENCH_SERVER_DURATION:-10s}"
cold_runs="${BENCH_SERVER_COLD_RUNS:-50}"
# One nginx worker by default: the page server answers one lookup at a time.
nginx_workers="${BENCH_NGINX_WORKERS:-1}"
for tool in wrk nginx curl; do
  command -v "$tool" >/dev/null || { echo "bench/server: $tool is missing (./dev deps)" >&2; exit 1; }
done

work="$(mktemp -d)"
host_pid=""
cleanup() {
  for pid in "$work/nginx.pid" "$work/nginx-copy.pid"; do
    if [ -f "$pid" ]; then kill "$(cat "$pid")" 2>/dev/null || true; fi
  done
  if [ -n "$host_pid" ]; then
    exec {host_in}>&- 2>/dev/null || true
    wait "$host_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Our server runs until its standard input closes.
mkfifo "$work/in"
"$host" "$work" <"$work/in" >"$work/host.out" &
host_pid=$!
exec {host_in}>"$work/in"
for _ in $(seq 100); do [ -s "$work/host.out" ] && break; sleep 0.05; done
read -r port page_size picture_size <"$work/host.out"

# nginx with no access log, sendfile, kept-alive connections not cut short.
nginx_port="$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
chmod -R a+rX "$work"
cat >"$work/nginx.conf" <<CONF
worker_processes $nginx_workers;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  default_type application/octet-stream;
  server { listen 127.0.0.1:$nginx_port; root $work/files; }
}
CONF
nginx -p "$work" -c "$work/nginx.conf" -g 'daemon on;'
# The same nginx without sendfile: it then sends from memory, as the page
# server must (its pages are inflated into memory, never files), so this
# shows how much of the gap on large files is sendfile's zero copy.
copy_port="$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
sed -e "s/sendfile on;/sendfile off;/" -e "s/127.0.0.1:$nginx_port/127.0.0.1:$copy_port/" \
    -e "s|pid $work/nginx.pid;|pid $work/nginx-copy.pid;|" "$work/nginx.conf" >"$work/nginx-copy.conf"
nginx -p "$work" -c "$work/nginx-copy.conf" -g 'daemon on;'
for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$nginx_port/page.html" && break; sleep 0.05; done

for p in page.html picture.png; do
  cmp -s <(curl -s "http://127.0.0.1:$port/$p") "$work/files/$p" || { echo "bench/server: our /$p differs" >&2; exit 1; }
  cmp -s <(curl -s "http://127.0.0.1:$nginx_port/$p") "$work/files/$p" || { echo "bench/server: nginx /$p differs" >&2; exit 1; }
done

run_wrk() { # url -> file
  wrk -t2 -c8 -d"$duration" --latency "$1" >"$2"
}
run_wrk "http://127.0.0.1:$port/page.html" "$work/ours-page"
run_wrk "http://127.0.0.1:$nginx_port/page.html" "$work/nginx-page"
run_wrk "http://127.0.0.1:$port/picture.png" "$work/ours-picture"
run_wrk "http://127.0.0.1:$nginx_port/picture.png" "$work/nginx-picture"
for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$copy_port/picture.png" && break; sleep 0.05; done
run_wrk "http://127.0.0.1:$copy_port/picture.png" "$work/nginx-copy-picture"

# Cold requests, alternating between the two servers.
: >"$work/cold-ours"; : >"$work/cold-nginx"
for _ in $(seq "$cold_runs"); do
  curl -s -o /dev/null -w '%{time_total}\n' "http://127.0.0.1:$port/page.html" >>"$work/cold-ours"
  curl -s -o /dev/null -w '%{time_total}\n' "http://127.0.0.1:$nginx_port/page.html" >>"$work/cold-nginx"
done

/usr/bin/python3 - "$work" "$page_size" "$picture_size" "$nginx_workers" <<'PY'
import re, statistics, sys
work, page_size, picture_size, workers = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
print("wrk 8 connections, kept alive; nginx with %s worker(s)" % workers)
def ms(value, unit):
    return float(value) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]
def wrk(name):
    text = open(f"{work}/{name}").read()
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
    p99 = ms(*re.search(r"99%\s+([\d.]+)(us|ms|s)\b", text).groups())
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)|Socket errors: .*", text)
    return rps, p99, errors.group(0) if errors else ""
for label, key, target in (("%.1f KB page" % (page_size / 1024), "page", 0.5),
                           ("%.0f KB picture" % (picture_size / 1024), "picture", 0.8)):
    o, n = wrk("ours-" + key), wrk("nginx-" + key)
    print("%s: ours %.0f req/s (p99 %.2f ms), nginx %.0f req/s (p99 %.2f ms); ratio %.2fx (target >= %.1fx)%s" % (
        label, o[0], o[1], n[0], n[1], o[0] / n[0], target,
        "".join("  [%s: %s]" % (who, e) for who, e in (("ours", o[2]), ("nginx", n[2])) if e)))
o, n = wrk("ours-picture"), wrk("nginx-copy-picture")
print("%.0f KB picture against nginx without sendfile: ours %.0f req/s, nginx %.0f req/s (p99 %.2f ms); ratio %.2fx" % (
    picture_size / 1024, o[0], n[0], n[1], o[0] / n[0]))
def cold(name):
    return statistics.median(float(x) for x in open(f"{work}/{name}")) * 1000
o, n = cold("cold-ours"), cold("cold-nginx")
print("cold request, %.1f KB page (median of curl runs): ours %.3f ms, nginx %.3f ms; ratio %.2fx (target <= 2x)" % (
    page_size / 1024, o, n, o / n))
PY
