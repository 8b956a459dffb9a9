#!/usr/bin/env bash
# The library is written for a 64-bit Windows application: every source of WebServicesTools/
# must compile for x86-64 Windows against the platform contract (PlatformInterfaces/) alone,
# without the stand-in's additions (PlatformStandIn/include/), warnings as errors.
set -euo pipefail
compiler="$1"
source_dir="$2"
status=0
for source in "$source_dir"/WebServicesTools/*.cpp; do
  if "$compiler" -std=c++20 -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor \
      -Woverloaded-virtual -Werror -DQORPPR_WEBSERVICESTOOLS_BUILDING \
      -I"$source_dir/WebServicesTools" -I"$source_dir/WebServicesTools/private" \
      -I"$source_dir/PlatformInterfaces" \
      -c "$source" -o /dev/null; then
    echo "ok   $(basename "$source")"
  else
    echo "FAIL $(basename "$source")"
    status=1
  fi
done
exit $status
