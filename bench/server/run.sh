#!/usr/bin/env bash
# The page server against nginx (sendfile on and off) serving the same 2 KB
# page, 50 KB page and 500 KB picture (ours from a book, nginx from plain
# files), on equal cores: both servers are held to the same cores (taskset)
# and nginx runs as many workers as the page server has threads; wrk runs on
# other cores with 8 and 64 kept-alive connections, in rounds that take the
# three servers in turn (medians are compared). Then cold requests (curl, a
# new connection each) and the server's resident memory under load: after 64
# connections x 1000 requests and with 6 slow readers of a 200 MiB page.
# Prints the figures of both, their ratios and the configuration compared.
set -euo pipefail
build="${1:-build/default}"
host="$build/bench/server/bench_server_host"
load="$build/bench/server/bench_server_load"
duration="${BENCH_SERVER_DURATION:-5s}"
cold_runs="${BENCH_SERVER_COLD_RUNS:-50}"
huge_mib="${BENCH_SERVER_HUGE_MIB:-200}"
slow_seconds="${BENCH_SERVER_SLOW_SECONDS:-15}"
rounds="${BENCH_SERVER_ROUNDS:-3}"
# Four cores for the servers and four for wrk where the machine has eight;
# on a smaller one, half and half.
cores="$(nproc)"
half=$(( cores >= 8 ? 4 : (cores >= 2 ? cores / 2 : 1) ))
server_cores="${BENCH_SERVER_CORES:-0-$(( half - 1 ))}"
client_cores="${BENCH_SERVER_CLIENT_CORES:-$(( cores >= 2 ? half : 0 ))-$(( cores >= 2 ? 2 * half - 1 : 0 ))}"
for tool in wrk nginx curl taskset; do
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

rss() { awk '/^VmRSS:/ {print $2}' "/proc/$host_pid/status"; }

# Our server runs until its standard input closes.
mkfifo "$work/in"
taskset -c "$server_cores" "$host" "$work" "$huge_mib" <"$work/in" >"$work/host.out" &
host_pid=$!
exec {host_in}>"$work/in"
for _ in $(seq 1200); do [ -s "$work/host.out" ] && break; sleep 0.05; done
read -r port page_size chapter_size picture_size nginx_workers <"$work/host.out"
sleep 1
rss_start="$(rss)"

# nginx with no access log, kept-alive connections not cut short; the same
# with sendfile off sends from memory, as the page server must.
free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
nginx_port="$(free_port)"
copy_port="$(free_port)"
chmod -R a+rX "$work"
for variant in on off; do
  if [ "$variant" = on ]; then p="$nginx_port"; pidf="$work/nginx.pid"; else p="$copy_port"; pidf="$work/nginx-copy.pid"; fi
  cat >"$work/nginx-$variant.conf" <<CONF
worker_processes $nginx_workers;
pid $pidf;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile $variant;
  tcp_nopush on;
  keepalive_requests 1000000;
  default_type application/octet-stream;
  server { listen 127.0.0.1:$p; root $work/files; }
}
CONF
  taskset -c "$server_cores" nginx -p "$work" -c "$work/nginx-$variant.conf" -g 'daemon on;'
done
for p in "$nginx_port" "$copy_port"; do
  for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$p/page.html" && break; sleep 0.05; done
done
for f in page.html chapter.html picture.png; do
  for p in "$port" "$nginx_port" "$copy_port"; do
    cmp -s <(curl -s "http://127.0.0.1:$p/$f") "$work/files/$f" || { echo "bench/server: /$f on $p differs" >&2; exit 1; }
  done
done

# Memory after 64 connections x 1000 requests of the 50 KB page.
taskset -c "$client_cores" "$load" "$port" /chapter.html 64 1000 >"$work/load.out"
sleep 2
rss_after_load="$(rss)"

load_before="$(cut -d' ' -f1 /proc/loadavg)"
for round in $(seq "$rounds"); do
  for f in page chapter picture; do
    case $f in page|chapter) file=$f.html ;; picture) file=picture.png ;; esac
    for c in 8 64; do
      t=$(( c == 8 ? 2 : 4 ))
      for side in ours on off; do
        case $side in ours) p=$port ;; on) p=$nginx_port ;; off) p=$copy_port ;; esac
        taskset -c "$client_cores" wrk -t$t -c$c -d"$duration" --latency "http://127.0.0.1:$p/$file" \
          >"$work/$side-$f-$c-$round"
      done
    done
  done
done
load_after="$(cut -d' ' -f1 /proc/loadavg)"

# Six slow readers of the 200 MiB page: the peak while they read, and after.
rss_slow_peak=0
"$load" "$port" /huge.html 6 slow "$slow_seconds" >"$work/slow.out" &
slow_pid=$!
while kill -0 "$slow_pid" 2>/dev/null; do
  r="$(rss)"; [ "$r" -gt "$rss_slow_peak" ] && rss_slow_peak="$r"
  sleep 0.25
done
wait "$slow_pid" || true
sleep 2
rss_after_slow="$(rss)"

: >"$work/cold-ours"; : >"$work/cold-nginx"
for _ in $(seq "$cold_runs"); do
  taskset -c "$client_cores" curl -s -o /dev/null -w '%{time_total}\n' "http://127.0.0.1:$port/page.html" \
    >>"$work/cold-ours"
  taskset -c "$client_cores" curl -s -o /dev/null -w '%{time_total}\n' "http://127.0.0.1:$nginx_port/page.html" \
    >>"$work/cold-nginx"
done

/usr/bin/python3 - "$work" "$page_size" "$chapter_size" "$picture_size" "$nginx_workers" \
  "$rss_start" "$rss_after_load" "$rss_slow_peak" "$rss_after_slow" "$huge_mib" \
  "$server_cores" "$client_cores" "$rounds" "$duration" "$load_before" "$load_after" <<'PY'
import re, statistics, sys
work = sys.argv[1]
sizes = dict(page=int(sys.argv[2]), chapter=int(sys.argv[3]), picture=int(sys.argv[4]))
workers = sys.argv[5]
rss_start, rss_load, rss_peak, rss_slow = (int(x) for x in sys.argv[6:10])
huge = sys.argv[10]
server_cores, client_cores, rounds, duration, load_before, load_after = sys.argv[11:17]
rounds = int(rounds)
def ms(value, unit):
    return float(value) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]
def wrk_one(name):
    text = open(f"{work}/{name}").read()
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
    p99 = ms(*re.search(r"99%\s+([\d.]+)(us|ms|s)\b", text).groups())
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)|Socket errors: .*", text)
    return rps, p99, errors.group(0) if errors else ""
def wrk(name):
    runs = [wrk_one(f"{name}-{r}") for r in range(1, rounds + 1)]
    return (statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs),
            "; ".join(r[2] for r in runs if r[2]))
config = ("ours: %s threads on cores %s; nginx: %s workers on cores %s (taskset), sendfile on / off; "
          "wrk on cores %s, kept-alive connections, %s per run, medians of %d interleaved rounds; "
          "load average %s before, %s after" % (workers, server_cores, workers, server_cores, client_cores,
                                               duration, rounds, load_before, load_after))
print("server bench: " + config)
for f, label in (("page", "HTML page"), ("chapter", "HTML page"), ("picture", "picture")):
    for c in (8, 64):
        o, on, off = wrk(f"ours-{f}-{c}"), wrk(f"on-{f}-{c}"), wrk(f"off-{f}-{c}")
        line = ("%4.0f KB %s, %2d conn: ours %7.0f req/s, p99 %.2f ms | nginx (%s workers) sendfile off %7.0f, "
                "p99 %.2f ms: throughput %.2fx (target >= 1.0x), p99 %.2fx (target <= 1.0x) | sendfile on %7.0f, "
                "p99 %.2f ms: throughput %.2fx, p99 %.2fx" % (
                    sizes[f] / 1024, label, c, o[0], o[1], workers, off[0], off[1], o[0] / off[0],
                    o[1] / off[1], on[0], on[1], o[0] / on[0], o[1] / on[1]))
        errs = "".join("  [%s: %s]" % (w, r[2]) for w, r in (("ours", o), ("on", on), ("off", off)) if r[2])
        print(line + errs)
def cold(name):
    return statistics.median(float(x) for x in open(f"{work}/{name}")) * 1000
o, n = cold("cold-ours"), cold("cold-nginx")
print("cold request, 2 KB page (median of curl runs on cores %s): ours %.3f ms, nginx (%s workers, sendfile on) "
      "%.3f ms; ratio %.2fx (target <= 2x)" % (client_cores, o, workers, n, o / n))
answered = open(f"{work}/load.out").read().split()
print("server resident memory: %d MiB at start; %d MiB after 64 x 1000 requests (%s answered, %s failed), "
      "+%d MiB; %d MiB at most while 6 slow readers read the %s MiB page, %d MiB after (+%d MiB; target: "
      "within 50 MB of the start)" % (
          rss_start / 1024, rss_load / 1024, answered[0], answered[1], (rss_load - rss_start) / 1024,
          rss_peak / 1024, huge, rss_slow / 1024, (rss_slow - rss_start) / 1024))
PY
