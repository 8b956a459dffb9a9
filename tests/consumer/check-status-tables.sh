#!/usr/bin/env bash
# Every named transport status of the HTTP client appears, with its number, in the status table of
# README.md and in that of QORPPRWebServicesCalls.h, so that a status added to the client cannot
# go undocumented.
set -euo pipefail
root="$1"
readme="$root/README.md"
calls="$root/WebServicesTools/QORPPRWebServicesCalls.h"
statuses="$(sed -nE 's/^inline constexpr int (KOVHttp[A-Za-z]+) = ([0-9]+);.*/\1 \2/p' \
  "$root/PlatformInterfaces/KOVHttpClient.h")"
[ -n "$statuses" ] || { echo "no named statuses found in KOVHttpClient.h"; exit 1; }
status=0
while read -r name value; do
  if ! grep -qE "^\| $value \| \`$name\` \|" "$readme"; then
    echo "README.md: no row \"| $value | \`$name\` | ...\" in the status table"
    status=1
  fi
  if ! grep -qE "^//[[:space:]]+${value}[[:space:]].*$name([^A-Za-z]|$)" "$calls"; then
    echo "QORPPRWebServicesCalls.h: no line \"$value $name ...\" in the status table"
    status=1
  fi
done <<<"$statuses"
[ "$status" -ne 0 ] || echo "$(wc -l <<<"$statuses") named statuses documented in both tables"
exit $status
