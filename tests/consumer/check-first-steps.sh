#!/usr/bin/env bash
# Runs the README's "first steps" block as a new user pastes it: after ./dev install into the
# default prefix of a fresh home folder, in an empty folder, with none of the tool's settings in
# the environment; then checks what each command printed.
set -euo pipefail
build_dir="$1"
repository="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/run"

# The fenced block after the marker line.
block="$(awk '/^<!-- tests\/consumer\/check-first-steps.sh/ { marked = 1; next }
  marked && /^```/ { if (inside) exit; inside = 1; next }
  inside { print }' "$repository/README.md")"
[ -n "$block" ] || { echo "no first-steps block in README.md"; exit 1; }

HOME="$work/home" QORPPR_INSTALL_BUILD_DIR="$build_dir" NO_COLOR=1 "$repository/dev" install >/dev/null

# The simulator the block starts is stopped however the block ends.
status=0
(cd "$work/run" && env -u QORPPR_URL -u QORPPR_CTX -u QORPPR_SECURITY_TOKEN \
  -u QORPPR_ODT_JSONRESPONSE_FILEPATH -u KOV_HTTP_CAINFO -u LD_LIBRARY_PATH HOME="$work/home" \
  bash -euo pipefail -c "trap 'kill \$(jobs -p) 2>/dev/null || true' EXIT
$block") >"$work/output" 2>&1 || status=$?
cat "$work/output"
if [ "$status" -ne 0 ]; then
  echo "FAIL the block ended with status $status"
  exit 1
fi

# What the block's commands must have printed, one row per command.
expected=(
  '"familyID": "OOTBRolesLayoutView"'
  '"name": "TaktTime"'
  'name	Planetary Gearbox 1:28'
  'relation	ProductHasPart'
  'C10BDEE0FE3CA3E11A48C942BBD2623E'
)
for text in "${expected[@]}"; do
  grep -qF -- "$text" "$work/output" || { echo "FAIL no \"$text\" in the output"; status=1; }
done
[ -s "$work/run/answer.json" ] || { echo "FAIL no answer.json"; status=1; }
exit $status
