# Sourced by the package checks: their scratch folder and its cleanup, and the consumer built
# against an installed prefix. Expects build_dir, source_dir and repository set.

work="$(mktemp -d)"
simulator=""
# shellcheck disable=SC2317  # called by the trap
cleanup() {
  if [ -n "$simulator" ]; then
    kill "$simulator" 2>/dev/null || true
    wait "$simulator" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Builds consumer.cpp against the installation under PREFIX into FOLDER, once with find_package
# (FOLDER/cmake-build/consumer) and once with pkg-config (FOLDER/pc-consumer).
build_consumers() {
  local prefix="$1" folder="$2" flags
  mkdir -p "$folder"
  cmake -S "$source_dir" -B "$folder/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$folder/cmake-build" >/dev/null
  flags="$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs QORPPRWebServicesTools)"
  # shellcheck disable=SC2086
  c++ "$source_dir/consumer.cpp" $flags -o "$folder/pc-consumer"
}
