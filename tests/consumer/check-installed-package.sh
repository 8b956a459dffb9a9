#!/usr/bin/env bash
# Installs the build into a fresh prefix with ./dev install, then builds and runs a consumer
# against it, once with find_package and once with pkg-config, checks that nothing points back
# into the build folder, and builds the programs of examples/consumer against the installed package
# and runs them against the installed simulator. Then moves the prefix as a whole and builds and
# runs the consumer against the moved copy, with find_package and with pkg-config.
set -euo pipefail
build_dir="$1"
source_dir="$(cd "$(dirname "$0")" && pwd)"
repository="$(cd "$source_dir/../.." && pwd)"
# shellcheck source=consumer-builds.sh
source "$source_dir/consumer-builds.sh"
prefix="$work/prefix"

echo "== ./dev install"
QORPPR_INSTALL_BUILD_DIR="$build_dir" NO_COLOR=1 "$repository/dev" install "$prefix"

build_consumers "$prefix" "$work"
echo "== find_package"
env -u LD_LIBRARY_PATH "$work/cmake-build/consumer"

echo "== pkg-config"
env -u LD_LIBRARY_PATH "$work/pc-consumer"

echo "== dependencies of the installed files"
status=0
for file in "$prefix"/lib/*.so "$prefix"/bin/* "$work/cmake-build/consumer"; do
  [ -f "$file" ] || continue
  deps="$(env -u LD_LIBRARY_PATH ldd "$file")"
  if grep -q 'not found' <<<"$deps"; then echo "unresolved dependency in $file"; status=1; fi
  if grep -qF "$build_dir" <<<"$deps"; then echo "$file points into the build folder"; status=1; fi
  if readelf -d "$file" | grep -E 'R(UN)?PATH' | grep -F "$build_dir" >/dev/null; then
    echo "$file has the build folder in its run path"; status=1
  fi
done

echo "== examples/consumer against the installed package and simulator"
examples="$work/examples"
# Warnings as errors: the examples are meant to be copied.
cmake -S "$repository/examples/consumer" -B "$examples" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wpedantic -Werror" >/dev/null
cmake --build "$examples" >/dev/null
env -u LD_LIBRARY_PATH "$prefix/bin/qorppr-plm-sim" --port 0 >"$work/port" 2>"$work/plm-sim.log" &
simulator=$!
for _ in $(seq 100); do
  [ -s "$work/port" ] || ! kill -0 "$simulator" 2>/dev/null && break
  sleep 0.1
done
port="$(head -n 1 "$work/port")"
[ -n "$port" ] || { cat "$work/plm-sim.log"; echo "the installed simulator did not start"; exit 1; }
server=(-Url "http://127.0.0.1:$port" -Ctx ctx::DU250.Plant3.Line3)

# Each example with its arguments, and a text its output must hold.
examples_table=(
  "transport|${server[*]}|ST30 Gearbox Station"
  "payloads|C10BDEE0FE3CA3E11A48C942BBD2623E|\"ids\":[\"C10BDEE0FE3CA3E11A48C942BBD2623E\"]"
  "ecosystem|${server[*]} -Relation ProductHasPart C10BDEE0FE3CA3E11A48C942BBD2623E|Planetary Gearbox 1:28"
  "flattening|$prefix/share/QORPPRWebServicesTools/plm-sim/objects.json id name|name	OP030 Mount Planetary Gearbox"
  "customization|${server[*]}|\"TaktTime\""
  "customization|${server[*]} $repository/examples/replay|\"TaktTime\""
  "identifiers|C10BDEE0FE3CA3E11A48C942BBD2623E|identificator of C10BDEE0FE3CA3E11A48C942BBD2623E"
)
for row in "${examples_table[@]}"; do
  IFS='|' read -r program arguments expected <<<"$row"
  # shellcheck disable=SC2086
  if ! output="$(env -u LD_LIBRARY_PATH -u QORPPR_ODT_JSONRESPONSE_FILEPATH "$examples/$program" $arguments 2>&1)"; then
    echo "FAIL $program $arguments: exit status not 0"; echo "$output"; status=1
  elif ! grep -qF -- "$expected" <<<"$output"; then
    echo "FAIL $program $arguments: no \"$expected\" in"; echo "$output"; status=1
  else
    echo "ok   $program"
  fi
done

echo "== the prefix moved as a whole"
kill "$simulator" 2>/dev/null || true
wait "$simulator" 2>/dev/null || true
simulator=""
moved="$work/moved/prefix"
mkdir -p "$work/moved"
mv "$prefix" "$moved"
env -u LD_LIBRARY_PATH "$moved/bin/qorppr-ws" --version
build_consumers "$moved" "$work/moved-consumers"
for consumer in "$work/moved-consumers/cmake-build/consumer" "$work/moved-consumers/pc-consumer"; do
  if ! env -u LD_LIBRARY_PATH "$consumer" >"$work/moved.log" 2>&1; then
    echo "FAIL $consumer against the moved prefix"; cat "$work/moved.log"; status=1
  # ldd's whole output first: grep -q would leave it writing to a closed pipe, which pipefail
  # counts as a failure.
  elif libraries="$(env -u LD_LIBRARY_PATH ldd "$consumer")" &&
    grep -q 'libKOVPlatform.*=> '"$moved"/ <<<"$libraries"; then
    echo "ok   ${consumer##*/} built and run against the moved prefix"
  else
    echo "FAIL $consumer does not load the moved prefix's libraries"; status=1
  fi
done
exit $status
