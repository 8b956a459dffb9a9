#!/usr/bin/env bash
# Makes the Debian package of the build with ./dev package (lintian must accept it), unpacks it into
# a scratch root, and runs what it holds from there: qorppr-ws --version, qorppr-ws against the
# packaged simulator and against the packaged replay examples, and a consumer built against the
# packaged headers and libraries with find_package and with pkg-config.
set -euo pipefail
build_dir="$1"
source_dir="$(cd "$(dirname "$0")" && pwd)"
repository="$(cd "$source_dir/../.." && pwd)"
# shellcheck source=consumer-builds.sh
source "$source_dir/consumer-builds.sh"

echo "== ./dev package"
QORPPR_INSTALL_BUILD_DIR="$build_dir" NO_COLOR=1 "$repository/dev" package
deb="$(find "$build_dir/package" -maxdepth 1 -name '*.deb' | head -n 1)"
root="$work/root"
dpkg -x "$deb" "$root"
usr="$root/usr"
run() { env -u LD_LIBRARY_PATH -u QORPPR_ODT_JSONRESPONSE_FILEPATH -u QORPPR_URL -u QORPPR_CTX "$@"; }

status=0
# Prints "ok" for the check $1 when the text $2 holds the text $3, and "FAIL" otherwise.
check() {
  if grep -qF -- "$3" <<<"$2"; then
    echo "ok   $1"
  else
    echo "FAIL $1: no \"$3\" in"; echo "$2"; status=1
  fi
}

echo "== the tools, from the scratch root"
check "qorppr-ws --version" "$(run "$usr/bin/qorppr-ws" --version 2>&1)" \
  "qorppr-ws $(dpkg-deb -f "$deb" Version)"
check "qorppr-ws roles, replayed from the packaged examples" \
  "$(run "$usr/bin/qorppr-ws" roles --replay-dir "$usr/share/QORPPRWebServicesTools/replay" 2>&1)" \
  '"role": "LineSupervisor"'
run "$usr/bin/qorppr-plm-sim" --port 0 >"$work/port" 2>"$work/plm-sim.log" &
simulator=$!
for _ in $(seq 100); do
  [ -s "$work/port" ] || ! kill -0 "$simulator" 2>/dev/null && break
  sleep 0.1
done
port="$(head -n 1 "$work/port")"
[ -n "$port" ] || { cat "$work/plm-sim.log"; echo "the packaged simulator did not start"; exit 1; }
check "qorppr-ws roles, asked of the packaged simulator" \
  "$(run "$usr/bin/qorppr-ws" roles --url "http://127.0.0.1:$port" --ctx ctx::DU250.Plant3.Line3 2>&1)" \
  '"role": "LineSupervisor"'

echo "== a consumer built against the scratch root"
build_consumers "$usr" "$work"
for consumer in "$work/cmake-build/consumer" "$work/pc-consumer"; do
  if ! output="$(run "$consumer" 2>&1)"; then
    echo "FAIL $consumer"; echo "$output"; status=1
  else
    check "${consumer##*/} loads the packaged libraries" "$(run ldd "$consumer")" \
      "libKOVPlatform.so.2 => $usr/"
  fi
done
exit $status
