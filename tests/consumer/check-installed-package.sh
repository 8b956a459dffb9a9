#!/usr/bin/env bash
# Installs the build into a fresh prefix, then builds and runs a consumer against it, once with
# find_package and once with pkg-config, and checks that nothing points back into the build folder.
set -euo pipefail
build_dir="$1"
source_dir="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake --install "$build_dir" --prefix "$prefix" >/dev/null

echo "== find_package"
cmake -S "$source_dir" -B "$work/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build"
env -u LD_LIBRARY_PATH "$work/cmake-build/consumer"

echo "== pkg-config"
flags="$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs QORPPRWebServicesTools)"
# shellcheck disable=SC2086
c++ "$source_dir/consumer.cpp" $flags -o "$work/pc-consumer"
env -u LD_LIBRARY_PATH "$work/pc-consumer"

echo "== dependencies of the installed files"
status=0
for file in "$prefix"/lib/*.so "$prefix"/bin/* "$work/cmake-build/consumer"; do
  [ -f "$file" ] || continue
  deps="$(env -u LD_LIBRARY_PATH ldd "$file")"
  if grep -q 'not found' <<<"$deps"; then echo "unresolved dependency in $file"; status=1; fi
  if grep -qF "$build_dir" <<<"$deps"; then echo "$file points into the build folder"; status=1; fi
  if readelf -d "$file" | grep -E 'R(UN)?PATH' | grep -qF "$build_dir"; then
    echo "$file has the build folder in its run path"; status=1
  fi
done
exit $status
