#!/usr/bin/env bash
# Runs ./dev demo as the README's quick start does, on the already built folder $1 instead of an
# optimised build of its own, and checks that every step of the tour showed its result. It installs
# no package (QORPPR_NO_INSTALLS): one that is missing fails the test and is named.
set -euo pipefail
build_dir="$1"
repository="$(cd "$(dirname "$0")/../.." && pwd)"
output="$(mktemp)"
trap 'rm -f "$output"' EXIT

status=0
env -u QORPPR_URL -u QORPPR_CTX -u QORPPR_SECURITY_TOKEN -u QORPPR_ODT_JSONRESPONSE_FILEPATH \
  -u KOV_HTTP_CAINFO QORPPR_INSTALL_BUILD_DIR="$build_dir" NO_COLOR=1 QORPPR_NO_INSTALLS=1 \
  "$repository/dev" demo >"$output" 2>&1 || status=$?
cat "$output"
if [ "$status" -ne 0 ]; then
  echo "FAIL ./dev demo ended with status $status"
  exit 1
fi

# A text each step of the tour prints, and the step.
expected=(
  'ProductHasPart             outgoing  Part       Planetary Gearbox 1:28|the ecosystem, flattened'
  '"DU250FinalAssembly":"7CB85E881241821788DDF8216A49817A"|get'
  '"ids":["C10BDEE0FE3CA3E11A48C942BBD2623E"]|payload'
  '"found":true|post'
  '    C10BDEE0FE3CA3E11A48C942BBD2623E|adp-id'
  '"name": "TaktTime"|prefs'
  'requests the simulator saw meanwhile: 0|replay'
  'examples/consumer (ecosystem.cpp)|the example program'
  'the security token appears nowhere in it|the simulator log'
)
if command -v dot >/dev/null; then expected+=('ecosystem.svg (|the ecosystem drawn by dot'); fi
for row in "${expected[@]}"; do
  text="${row%|*}"
  grep -qF -- "$text" "$output" || { echo "FAIL ${row##*|}: no \"$text\""; status=1; }
done
# Headings are plain text off a terminal.
if grep -q $'\033' "$output"; then echo "FAIL escape sequences in the output of a pipe"; status=1; fi
exit $status
