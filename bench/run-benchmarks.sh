#!/usr/bin/env bash
# Runs the benchmarks of a release build and, in a full run, writes bench/RESULTS.md and the
# scaling plots.
#
#   bench/run-benchmarks.sh [--smoke] BUILD_DIR
#
# Full run: a loopback nginx (HTTP and HTTPS, its certificate made here, trusted through a bundle
# of the system's CA certificates plus the test CA, named by KOV_HTTP_CAINFO; navigation answers
# over a link limited to 100 Mbit/s and over the unlimited loopback, compressed or not), answers of
# 1 to 1000 MiB, files up to 1 GiB, the whole-process comparisons with jq, Python and curl, every
# case repeated with the repetitions of all cases of an area interleaved at random, medians kept.
# Smoke run (CI): the smallest inputs, one iteration of each case, the benchmarks' own HTTP server,
# no comparisons with other programs, no report: it shows that every benchmark still works.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
smoke=0
build=""
for argument in "$@"; do
  case "$argument" in
    --smoke) smoke=1 ;;
    -*) echo "usage: $0 [--smoke] BUILD_DIR" >&2; exit 2 ;;
    *) build="$argument" ;;
  esac
done
[ -n "$build" ] || { echo "usage: $0 [--smoke] BUILD_DIR" >&2; exit 2; }
build="$(cd "$build" && pwd)"

bench_executables=()
qorppr_ws=""
bench_data_dir=""
soak=""
plm_sim=""
plm_sim_fixtures=""
# shellcheck source=/dev/null
source "$build/bench/bench-targets.sh"

say() { printf '\033[1m==> %s\033[0m\n' "$*" >&2; }

results="$build/bench/results"
rm -rf "$results"
mkdir -p "$results" "$bench_data_dir"

# Fails when a case reported an error (Google Benchmark still exits 0 then).
check_results() {
  local file="$1"
  if grep -q '"error_occurred": true' "$file"; then
    grep -B2 -A3 '"error_occurred": true' "$file" | grep -E '"(name|error_message)"' >&2
    return 1
  fi
}

run_area() {
  local executable="$1"
  shift
  local area
  area="$(basename "$executable" _bench)"
  say "benchmark: $area"
  "$executable" --benchmark_out="$results/$area.json" --benchmark_out_format=json "$@"
  check_results "$results/$area.json"
}

if [ "$smoke" -eq 1 ]; then
  export QORPPR_BENCH_SMOKE=1
  unset QORPPR_BENCH_HTTP_URL QORPPR_BENCH_HTTPS_URL QORPPR_BENCH_ONE_CA KOV_HTTP_CAINFO QORPPR_BENCH_NETWORK
  for executable in "${bench_executables[@]}"; do
    # One iteration of each case.
    run_area "$executable" --benchmark_min_time=0
  done
  if [ -n "$soak" ]; then
    say "soak: a few seconds"
    "$soak" "$plm_sim" "$plm_sim_fixtures" 3 "$results/soak.json"
  fi
  say "smoke run passed: every benchmark ran once"
  exit 0
fi

# --- Full run ---------------------------------------------------------------------------------

work="$(mktemp -d "${TMPDIR:-/tmp}/qorppr-bench-XXXXXX")"
nginx_pid=""
cleanup() {
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  if [ -n "${soak_pid:-}" ]; then
    kill "$soak_pid" 2>/dev/null || true
    wait "$soak_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

say "test certificate authority and server certificate"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -subj "/CN=QORPPR benchmark CA" -keyout "$work/ca.key" -out "$work/ca.pem" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=127.0.0.1" \
  -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
  >"$work/server.ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
  -CAcreateserial -days 2 -extfile "$work/server.ext" -out "$work/server.pem" 2>/dev/null
system_bundle=/etc/ssl/certs/ca-certificates.crt
[ -r "$system_bundle" ] || { echo "no system CA bundle at $system_bundle" >&2; exit 1; }
cat "$system_bundle" "$work/ca.pem" >"$work/bundle.pem"

# Two free loopback ports, asked of the kernel.
read -r http_port https_port < <(python3 - <<'PY'
import socket
sockets = [socket.socket() for _ in range(2)]
for s in sockets:
    s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in sockets))
PY
)

say "navigation answers for the network benchmarks, and their compressed forms"
for executable in "${bench_executables[@]}"; do
  # Registering the cases makes the answers they use.
  "$executable" --benchmark_list_tests >/dev/null
done
for answer in "$bench_data_dir"/navigation-answer-*MiB.json; do
  [ "$answer.gz" -nt "$answer" ] || gzip -k -f -6 "$answer"
done

say "nginx on 127.0.0.1:$http_port (HTTP) and 127.0.0.1:$https_port (HTTPS)"
mkdir -p "$work/nginx/www" "$work/nginx/temp"
head -c 2048 /dev/zero | tr '\0' 'x' >"$work/nginx/www/answer-2k"
user_line=""
[ "$(id -u)" -ne 0 ] || user_line="user root;"
cat >"$work/nginx/nginx.conf" <<NGINX
$user_line
daemon off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/temp/body;
  proxy_temp_path $work/nginx/temp/proxy;
  fastcgi_temp_path $work/nginx/temp/fastcgi;
  uwsgi_temp_path $work/nginx/temp/uwsgi;
  scgi_temp_path $work/nginx/temp/scgi;
  keepalive_requests 1000000;
  keepalive_timeout 300s;
  client_max_body_size 256m;
  client_body_buffer_size 1m;
  ssl_protocols TLSv1.2 TLSv1.3;
  ssl_session_cache shared:bench:1m;
  default_type application/json;
  server {
    listen 127.0.0.1:$http_port;
    listen 127.0.0.1:$https_port ssl;
    ssl_certificate $work/server.pem;
    ssl_certificate_key $work/server.key;
    root $work/nginx/www;
    location = /answer-2k { }
    location = /post { return 200 '{"ok":true}'; }
    location = /resources/tulrelnav/navigate/getecosystem { return 200 '[]'; }
    # The navigation answers: over a link of 100 Mbit/s (12.5 MB/s) compressed as they are sent,
    # over the unlimited loopback compressed as they are sent, and compressed beforehand.
    location /limited/ {
      alias $bench_data_dir/;
      limit_rate 12500k;
      gzip on;
      gzip_comp_level 1;
      gzip_types application/json;
    }
    location /live/ {
      alias $bench_data_dir/;
      gzip on;
      gzip_comp_level 1;
      gzip_types application/json;
    }
    location /static/ {
      alias $bench_data_dir/;
      gzip_static on;
    }
  }
}
NGINX
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
nginx_pid=$!
for _ in $(seq 1 100); do
  curl -sf -o /dev/null "http://127.0.0.1:$http_port/answer-2k" &&
    curl -sf -o /dev/null --cacert "$work/ca.pem" "https://127.0.0.1:$https_port/answer-2k" && break
  kill -0 "$nginx_pid" 2>/dev/null || { cat "$work/nginx/error.log" >&2; exit 1; }
  sleep 0.1
done
curl -sf -o /dev/null --cacert "$work/ca.pem" "https://127.0.0.1:$https_port/answer-2k"

export QORPPR_BENCH_HTTP_URL="http://127.0.0.1:$http_port"
export QORPPR_BENCH_HTTPS_URL="https://127.0.0.1:$https_port"
export KOV_HTTP_CAINFO="$work/bundle.pem"
export QORPPR_BENCH_ONE_CA="$work/ca.pem"
export QORPPR_BENCH_PROCESSES=1
export QORPPR_BENCH_NETWORK=1
export QORPPR_BENCH_WS="$qorppr_ws"
unset QORPPR_BENCH_SMOKE

# Every case of an area runs the same number of repetitions (the interleaving needs them to repeat
# alike), each at least 0.2 s of iterations, or one iteration of the slower cases.
repetitions="${QORPPR_BENCH_REPETITIONS:-7}"
common=(--benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true
  --benchmark_min_time="${QORPPR_BENCH_MIN_TIME:-0.2}" --benchmark_display_aggregates_only=true)

# The soak run (bench/soak.cpp) goes on beside the benchmarks: it sleeps between its calls, which
# take a few milliseconds each, and only its counts and memory are reported.
soak_pid=""
if [ -n "$soak" ]; then
  soak_seconds="${QORPPR_BENCH_SOAK_SECONDS:-600}"
  say "soak: GET and POST against the simulator over HTTPS for $soak_seconds s, in the background"
  "$soak" "$plm_sim" "$plm_sim_fixtures" "$soak_seconds" "$results/soak.json" \
    >"$results/soak.log" 2>&1 &
  soak_pid=$!
fi

started=$SECONDS
for executable in "${bench_executables[@]}"; do
  run_area "$executable" "${common[@]}"
done
say "benchmarks took $((SECONDS - started)) s"

if [ -n "$soak_pid" ]; then
  say "soak: waiting for its end"
  if ! wait "$soak_pid"; then
    cat "$results/soak.log" >&2
    say "soak: a call failed or was not logged exactly once"
    exit 1
  fi
  cat "$results/soak.json" >&2
fi

# The three flatteners must agree on what they find, or the comparison means nothing.
if [ -n "$qorppr_ws" ] && [ -x "$qorppr_ws" ]; then
  answer="$(ls "$bench_data_dir"/navigation-answer-*-1MiB.json | head -n 1)"
  keys=(id name count flag parts owner)
  key_options=()
  for key in "${keys[@]}"; do key_options+=(--key "$key"); done
  "$qorppr_ws" flatten "$answer" "${key_options[@]}" >"$results/flatten-qorppr-ws.tsv"
  jq -r -L "$here" -f "$here/flatten.jq" "$answer" --args "${keys[@]}" >"$results/flatten-jq.tsv"
  python3 "$here/flatten_walk.py" "$answer" "${keys[@]}" >"$results/flatten-python.tsv"
  if cmp -s "$results/flatten-qorppr-ws.tsv" "$results/flatten-jq.tsv" &&
    cmp -s "$results/flatten-qorppr-ws.tsv" "$results/flatten-python.tsv"; then
    echo "same" >"$results/flatten-agreement.txt"
  else
    echo "different" >"$results/flatten-agreement.txt"
    say "warning: qorppr-ws, jq and Python flatten the 1 MiB answer differently"
  fi
fi

say "bench/RESULTS.md and the plots"
python3 "$here/report.py" --results "$results" --output-dir "$here" \
  --source-dir "$(dirname "$here")" --repetitions "$repetitions"
